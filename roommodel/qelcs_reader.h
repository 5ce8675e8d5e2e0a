// Reader of QELCS room-model files: one serialized configuration set
// (com.qel.pb.kro.Qelcs) whose listening models carry room models and
// headphone equalisers with a coefficient table per sample rate.
//
// A request lists the elements on standard output, dumps them as C tables
// into "qel-zph-rmtable.c" in the current directory, or builds the install
// record (ZphRoomModelData / ZphHeadphoneEqData) of one element from its
// table at the engine's input rate. Rooms are numbered by one running index
// over all listening models in file order; headphone equalisers by another.
//
// Everything in the file is untrusted: a table is used only when it holds
// every value its element's header fields describe (64-bit arithmetic), so
// a record never promises the engine more data than it carries.
#pragma once

#include <cstdint>
#include <string_view>

#include "roommodel/rm_support.h"

namespace com::qel::pb::model {
class roomModel;
class headphoneEq;
}  // namespace com::qel::pb::model

// Files above this size are refused before parsing.
inline constexpr uint64_t QELCS_MAX_FILE_BYTES = uint64_t{64} << 20;

// Builder results; QelcsLoadModels turns both into -10019.
enum : int32_t {
  QELCS_NO_TABLE = -998,     // no table at the rate, an empty table, or one
                             // shorter than the header fields require
  QELCS_BUFFER_SHORT = -997, // buffer below the record size
};

// Carries out one request on the QELCS file at `path`. `uuidText` (null for
// selection by index) is compared with each element's stored text exactly.
// For requests 2 and 3 *record receives the record built (malloc'd, owned
// by the caller, released with free) or stays null when nothing matched;
// when several elements match, the last in file order is handed out.
// Results: 0; -10006 (null path or record argument for a selection, or a
// headphone equaliser that matches nothing, with "Headphone EQ not found\n";
// index -1 selects no equaliser and gives 0); -10013 (the file cannot be
// read, or the dump file cannot be written); -10007 with
// "Invalid qelcs file\n" (not one complete message, or over 64 MiB);
// -10002 (a record cannot be allocated); -10019 (the selected or dumped
// element has no usable table at `sampleRate`). A room that matches nothing
// gives 0 and no record.
int32_t QelcsLoadModels(const char* path, int32_t request, const char* uuidText, int32_t index,
                        void** record, int32_t sampleRate);

// The same on a file image already in memory; `path` only names the file
// in the dump.
int32_t QelcsLoadModelsFromImage(const uint8_t* data, uint64_t size, const char* path,
                                 int32_t request, const char* uuidText, int32_t index,
                                 void** record, int32_t sampleRate);

// Bytes of the room record at `sampleRate`: 40 + 2n for the chosen table of
// n values, 0 when there is no table of that rate.
uint64_t QelcsGetRoomDataSize(const com::qel::pb::model::roomModel& room, int32_t sampleRate);

// Builds the room record into `buffer` (any alignment). QELCS_NO_TABLE when
// there is no table, an empty one, or fewer than 2P + 2P x brirLength
// values; QELCS_BUFFER_SHORT when size is below 40 + 2n; else 0.
int32_t QelcsGetRoomData(const com::qel::pb::model::roomModel& room, void* buffer, uint64_t size,
                         int32_t sampleRate);

// Bytes of the equaliser record: 24 + 2n, or 540 when ihpirLength exceeds
// 128 (the record then carries 128 taps per ear); 0 without a table.
uint64_t QelcsGetHeadphoneDataSize(const com::qel::pb::model::headphoneEq& eq,
                                   int32_t sampleRate);

// Builds the equaliser record. QELCS_NO_TABLE when there is no table, an
// empty one, or fewer than 2 + 2 x ihpirLength values; QELCS_BUFFER_SHORT
// when size is below QelcsGetHeadphoneDataSize; else 0.
int32_t QelcsGetHeadphoneData(const com::qel::pb::model::headphoneEq& eq, void* buffer,
                              uint64_t size, int32_t sampleRate);

// UUID bytes of a stored text: all zero unless the text is exactly 36
// characters; then hex-digit pairs are taken in order (other characters
// skipped, a digit not followed by a digit ends the scan) until 16 bytes
// are filled. True when all 16 were filled.
bool QelcsUuidFromText(std::string_view text, uint8_t out[16]);
