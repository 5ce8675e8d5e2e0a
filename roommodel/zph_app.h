// Room-model loader ("ZPC/QELCS Parser"): the application parameters that
// name a room-model file (ZPC or QELCS), select a room model and a
// headphone equaliser from it, list or dump its content, and size new engine
// instances. A selection reads the file, builds the install record and hands
// it to the engine instance of the calling object through its host context.
//
// The loader state is one record for the whole library, shared by every
// headphone object. Every entry point takes the loader's own mutex, so calls
// from different objects never overlap; callers that hold an object lock
// take it before the loader's, and the loader never takes an object lock.
// A headphone technology object keeps its own QELCS path and selects with
// ZphAppSelectFromQelcs, which sets the path and reads the file in one
// step under the mutex, so an object never reads another object's file.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_api.h"
#include "headphone/engine/zph_param_table.h"
#include "headphone/engine/zph_zpc.h"
#include "roommodel/rm_support.h"

// Loader parameter numbers.
inline constexpr uint32_t QEL_PARAM_ZPH_APP_ZPC_FILE_STR = 0x100160E0;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_QELCS_FILE_STR = 0x100160E1;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_ROOM_ID_I32 = 0x100160E2;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_ROOM_UUID_STR = 0x100160E3;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32 = 0x100160E4;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR = 0x100160E5;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32 = 0x100160E6;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32 = 0x100160E7;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32 = 0x100160E8;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL = 0x100160E9;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL = 0x100160EA;

inline constexpr uint32_t QEL_PARAM_ZPH_APP_FIRST = QEL_PARAM_ZPH_APP_ZPC_FILE_STR;
inline constexpr uint32_t QEL_PARAM_ZPH_APP_LAST = QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL;

// Capacities of the stored texts, terminator included; also the most
// ZphAppGetParam copies into its `out` buffer for a text parameter.
inline constexpr uint32_t ZPH_APP_PATH_CAPACITY = 256;
inline constexpr uint32_t ZPH_APP_UUID_CAPACITY = 64;

// The loader state.
struct ZphAppState {
  int32_t channelPairs;      // sizing of new engine instances and of ZPC parsers
  int32_t brirLength;
  int32_t hpeqLength;
  int32_t source;            // 1: requests read the ZPC file; 0: the QELCS file
  int32_t headphoneEqIndex;  // last headphone-equaliser index set
  char roomUuidText[ZPH_APP_UUID_CAPACITY];       // last set, or canonical text of the last ZPC room found
  char headphoneUuidText[ZPH_APP_UUID_CAPACITY];  // the same for headphone equalisers
  char zpcPath[ZPH_APP_PATH_CAPACITY];
  char qelcsPath[ZPH_APP_PATH_CAPACITY];
  int32_t roomIndex;         // last room index set
};

inline constexpr int32_t ZPH_APP_SOURCE_QELCS = 0;
inline constexpr int32_t ZPH_APP_SOURCE_ZPC = 1;

// Sets one loader parameter for the object whose context is given.
// `value` points to an int32 (E2, E4, E6-E8) or to a pointer to a
// NUL-terminated text (E0, E1, E3, E5); the actions E9 and EA take none.
//   E0 / E1: store the ZPC / QELCS path, empty the other one, select that
//            source; nothing is read. A path over 255 bytes is refused.
//   E2 / E3: select a room by index / UUID text and install it through
//            ctx->setParam (QEL_PARAM_ZPH_ROOM_MODEL_PTR), also when the
//            request selected nothing (the engine then refuses the null
//            record).
//   E4 / E5: the same for a headphone equaliser, installed only when one
//            was selected (index -1 selects none and gives 0).
//   E6-E8:   sizing values (channel pairs, equaliser length, BRIR length).
//   E9 / EA: list on standard output / dump into ZPH_APP_DUMP_FILE.
// A failing request is returned at once with nothing installed; otherwise
// the install result. Numbers outside E0..EA give 10003 and change
// nothing; a null context, value or text -10006.
int32_t ZphAppSetParam(const ZphHostContext* ctx, uint32_t number, const void* value);

// Reads one loader parameter. For E0, E1, E3 and E5 the stored text is
// copied into `out` (not a pointer to it): the text and its terminator,
// up to ZPH_APP_PATH_CAPACITY (256) bytes for the paths E0 and E1 and up
// to ZPH_APP_UUID_CAPACITY (64) bytes for the UUID texts E3 and E5, so
// `out` must be a buffer of that many bytes. For E2, E4 and E6-E8 an int32
// is written. A null out gives -10006 for any number; E9 and EA give
// -10006; numbers outside E0..EA 10003.
int32_t ZphAppGetParam(const ZphHostContext* ctx, uint32_t number, void* out);

// Runs one ZphAppRequest on the file of the current source. `uuidText` is
// null for selection by index. For requests 2 and 3 *record receives the
// record built (malloc'd, released by the caller with free) or null when
// nothing was selected.
int32_t ZphAppLoadModels(const ZphHostContext* ctx, int32_t request, const char* uuidText,
                         int32_t index, void** record);

// A selection for one headphone technology object, which keeps a QELCS
// path of its own. As one step under the loader's lock: `qelcsPath`
// becomes the loader's QELCS path as E1 would make it (a path over 255
// bytes is refused with -10006), the index is stored as E2 (`number`
// QEL_PARAM_ZPH_APP_ROOM_ID_I32) or E4 (QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32)
// stores it, and that room or headphone equaliser is read from the file
// with the table of `sampleRate`. The record is handed out, not installed:
// *record receives it (malloc'd, released by the caller with free) or null
// when nothing was selected, and the caller installs it in its engine
// instance as E2 / E4 would. Results as for the request; another number
// or a null path or record gives -10006.
int32_t ZphAppSelectFromQelcs(const char* qelcsPath, uint32_t number, int32_t index, int32_t sampleRate,
                              void** record);

// A copy of the whole loader state, taken under the lock (the headphone
// technology reads the sizing values from it when it creates an engine).
void ZphAppGetState(ZphAppState* out);

// Puts the loader state back to its initial values. For tests.
void ZphAppResetForTest();

// The ZphReadCallback of the loader's ZPC requests: answers from the whole
// file image in `userData` (an rm::FileImage). A range not wholly inside
// the image gives -1.
int32_t ZphAppReadAt(const uint8_t** data, uint32_t* length, ZphParser* parser, uint64_t offset,
                     uint32_t wanted, void* userData);

// Largest record-table memory a ZPC file may ask the parser for.
inline constexpr uint64_t ZPH_APP_MAX_TABLE_BYTES = uint64_t{64} << 20;

// The loader's parameter rows in the engine library's descriptor form, in
// two groups: its parameters, headed by {"ZPC", "ZPC/QELCS Parser",
// "QEL Zelphi ZPC/QELCS Parser"}, and the sizing values, without a
// heading. Nothing in the library reads them; they describe the loader to
// tools.
extern const ZphParamGroup kZphAppParamGroups[2];
