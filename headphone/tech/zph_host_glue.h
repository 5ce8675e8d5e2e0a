// Host glue of the headphone technology: sizes and creates an engine
// instance from the room-model loader's sizing values, and routes every
// parameter call to the loader first and, when the loader does not own
// the number, to the engine library.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_api.h"
#include "roommodel/zph_app.h"

extern "C" {

// Bytes an instance of the host configuration needs in caller memory.
int32_t axo_zph_host_get_size();
// Creates an engine instance sized by the loader's current values and a
// block of 512. On success the context takes the instance (its function
// pointers are set again) and *out the instance; on failure *out is null
// and the context is left as it was. Null out: -10006.
int32_t axo_zph_host_create(ZphHostContext* context, ZphInstance** out);
// Lays out an instance of the host configuration in caller memory.
int32_t axo_zph_host_init(void* memory);
// Offers the parameter to the loader; a number the loader does not own
// (10003) goes to the engine library on `instance`.
int32_t axo_zph_host_set_parameter(ZphHostContext* context, ZphInstance* instance, uint32_t number,
                                   const void* value);
// The same for reads, on the context's instance. Null value: -2. For the
// loader's text parameters the text itself is copied into `value`: up to
// ZPH_APP_PATH_CAPACITY (256) bytes for a file path, ZPH_APP_UUID_CAPACITY
// (64) for a UUID text, terminator included; `value` must hold that many.
int32_t axo_zph_host_get_parameter(ZphHostContext* context, uint32_t number, void* value);

// Reads the room (`number` QEL_PARAM_ZPH_APP_ROOM_ID_I32) or headphone
// equaliser (QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32) at `index` from the
// QELCS file at `qelcsPath`, with the table of `sampleRate`, and hands the
// record out without installing it (ZphAppSelectFromQelcs): *record is
// malloc'd, or null when nothing was selected. `instance` names the engine
// instance the record is meant for; nothing is read from it or written to
// it. Takes no object lock.
int32_t axo_zph_host_select_model(ZphInstance* instance, const char* qelcsPath, uint32_t number,
                                  int32_t index, int32_t sampleRate, void** record);

}  // extern "C"

// A context whose function pointers are the engine library's and which
// holds no instance yet: every call through it is safe before and after a
// failed creation (the engine library refuses a null instance).
ZphHostContext axo_zph_host_empty_context();
