#include "roommodel/zph_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "roommodel/qelcs_reader.h"

namespace {

// The values are positional and follow the field order of ZphAppState: 12 channel pairs, BRIR
// length 1024, equaliser length 128, ZPC source, equaliser index -1 (none), two UUID texts, two
// empty paths and room index 0. A field added or moved in the struct shifts them all.
constexpr ZphAppState kInitialState = {
    12, 1024, 128, ZPH_APP_SOURCE_ZPC, -1, "unknown", "unknown", "", "", 0,
};

// Guards g_state and is held for a whole request, file reading included. It is not recursive, so
// code reached from a request must not call a public function that takes it.
std::mutex g_lock;
ZphAppState g_state = kInitialState;

// Reads the NUL-terminated text that `value` points to a pointer to, into
// dst (capacity bytes with the terminator). A longer text is refused when
// `refuseLong`, else cut.
int32_t StoreText(char* dst, size_t capacity, const void* value, bool refuseLong) {
  if (value == nullptr) return QEL_ERR_INVALID_ARG;
  const char* text = *static_cast<const char* const*>(value);
  if (text == nullptr) return QEL_ERR_INVALID_ARG;
  // strnlen stops at the capacity, so an overlong text is not read to its end. With capacity 64,
  // 63 characters give n = 63 and fit with the terminator; 64 or more give n = 64, which is
  // refused or cut to 63. The refusal comes before the copy, so dst keeps its old text.
  const size_t n = strnlen(text, capacity);
  if (n >= capacity && refuseLong) return QEL_ERR_INVALID_ARG;
  const size_t kept = n < capacity ? n : capacity - 1;
  std::memcpy(dst, text, kept);
  dst[kept] = '\0';
  return QEL_OK;
}

// Copies bytewise, so `value` needs no int32 alignment. On a null value `out` keeps what it had,
// which lets callers pass a state field directly.
int32_t ReadInt(const void* value, int32_t* out) {
  if (value == nullptr) return QEL_ERR_INVALID_ARG;
  std::memcpy(out, value, sizeof *out);
  return QEL_OK;
}

// ---------------------------------------------------------------------------
// ZPC requests.

// One request's file image and parser; everything is released when the
// session ends.
struct ZpcSession {
  // The parser reads through ZphAppReadAt, which returns pointers into these bytes, so the image
  // must not change or go away while the parser is in use.
  rm::FileImage image;
  // Zeroed memory in which the parser is created. It is owned here and freed separately from the
  // parser's closing.
  void* object = nullptr;
  void* tables = nullptr;
  ZphParser* parser = nullptr;

  ZpcSession() = default;
  // A copy would free the same blocks twice, and its parser would still read through the first
  // session's image.
  ZpcSession(const ZpcSession&) = delete;
  ZpcSession& operator=(const ZpcSession&) = delete;
  ~ZpcSession() {
    // The parser is closed before its tables and its own memory are freed. The image is a member
    // and is destroyed after this body, so it outlives the parser as well.
    ZphParserClose(parser);
    std::free(tables);
    std::free(object);
  }

  // Reads the file and runs the parser up to its scan. The parser steps
  // report their failure through the debug print.
  int32_t Open(const ZphAppState& s) {
    // UINT64_MAX means no size limit, so the default branch in practice stands for a file that
    // cannot be read. An allocation failure has its own code, the same one used for the other
    // memory failures below.
    switch (rm::ReadFileImage(s.zpcPath, UINT64_MAX, &image)) {
      case rm::FileResult::kOk:
        break;
      case rm::FileResult::kNoMemory:
        return QEL_ERR_BUFFER_TOO_SMALL;
      default:
        return QEL_ERR_FILE_OPEN;
    }
    // Value initialisation zeroes the fields that are not set here. The sizing values come from
    // the loader state, so a change to them takes effect with the next session.
    ZphParserConfig config{};
    config.readSize = 4096;
    config.readCallback = &ZphAppReadAt;
    config.channelPairs = static_cast<uint32_t>(s.channelPairs);
    config.brirLength = static_cast<uint32_t>(s.brirLength);
    config.hpeqLength = static_cast<uint32_t>(s.hpeqLength);
    // The callback gets this address back as its userData, so the session must stay where it is
    // while the parser lives.
    config.userData = &image;

    object = std::calloc(1, ZphParserGetObjectSize());
    if (object == nullptr) return QEL_ERR_BUFFER_TOO_SMALL;
    ZphParser* p = nullptr;
    int32_t rc = ZphParserCreate(&p, object, nullptr, &config);
    if (rc < 0) {
      ZphDebugPrint("Failed to create parser \n");
      return rc;
    }
    // Stored only once creation has succeeded; after a failed creation the member is still null
    // when the destructor runs.
    parser = p;
    // The order of the steps is fixed: the header supplies the record count that sizes the tables,
    // the tables must be assigned before the scan fills them, and records can be counted and read
    // only after the scan.
    rc = ZphParserReadHeader(parser);
    if (rc < 0) {
      ZphDebugPrint("Failed to parse header \n");
      return rc;
    }
    uint64_t bytes = 0;
    rc = ZphParserGetMemorySize(parser, &bytes);
    if (rc < 0) {
      ZphDebugPrint("Failed to get chunk buffer size \n");
      return rc;
    }
    // The tables grow with the record count a header announces (about 4 KiB
    // per record); a file that asks for more than the limit is refused like
    // memory that cannot be had.
    if (bytes > ZPH_APP_MAX_TABLE_BYTES) {
      ZphDebugPrint("Failed to assign chunk buffers \n");
      return QEL_ERR_BUFFER_TOO_SMALL;
    }
    if (bytes > 0) {
      // The tables belong to the session, not to the parser, and the destructor frees them on
      // every path, including the failures below.
      tables = std::calloc(1, bytes);
      if (tables == nullptr) {
        ZphDebugPrint("Failed to assign chunk buffers \n");
        return QEL_ERR_BUFFER_TOO_SMALL;
      }
    }
    // A file without records asks for 0 bytes, which the parser refuses.
    rc = ZphParserSetMemory(parser, tables, bytes);
    if (rc < 0) {
      ZphDebugPrint("Failed to assign chunk buffers \n");
      return rc;
    }
    rc = ZphParserScan(parser);
    if (rc < 0) {
      ZphDebugPrint("Failed to read core chunks \n");
      return rc;
    }
    return QEL_OK;
  }
};

// What differs between selecting a room and a headphone equaliser.
struct RoomKind {
  using Info = ZphRoomInfo;
  // Printed on standard output both when no record matches and when the UUID text is malformed.
  static constexpr const char* kNotFound = "Room model not found\n";
  static int32_t Count(ZphParser* p, int32_t* n) { return ZphParserGetRoomCount(p, n); }
  static int32_t Describe(ZphParser* p, int32_t i, Info* info) { return ZphParserGetRoomInfo(p, i, info); }
  static int32_t Read(ZphParser* p, int32_t i, void* out, uint64_t n) {
    return ZphParserReadRoomAt(p, i, out, n);
  }
  // Points into g_state, so FindRecord may write through it only with the lock held.
  static char* UuidText() { return g_state.roomUuidText; }
  static constexpr const char* kArray = "room";
  static std::string Comment(int32_t i, const Info& info, const char* uuid) {
    return rm::Format("/* Room %d: Name=%s UUID=%s ChannelMask=0x%08x Bytes=%d */\n", static_cast<int>(i),
                      info.name, uuid, static_cast<unsigned>(info.channelMask), static_cast<int>(info.bytes));
  }
};

// Offers the same member names as RoomKind, because FindRecord and DumpAll are templates that use
// nothing else of a kind. A member added for one template must be added to both structs.
struct EqKind {
  using Info = ZphHeadphoneEqInfo;
  static constexpr const char* kNotFound = "Headphone EQ not found\n";
  static int32_t Count(ZphParser* p, int32_t* n) { return ZphParserGetHeadphoneEqCount(p, n); }
  static int32_t Describe(ZphParser* p, int32_t i, Info* info) {
    return ZphParserGetHeadphoneEqInfo(p, i, info);
  }
  static int32_t Read(ZphParser* p, int32_t i, void* out, uint64_t n) {
    return ZphParserReadHeadphoneEqAt(p, i, out, n);
  }
  static char* UuidText() { return g_state.headphoneUuidText; }
  static constexpr const char* kArray = "headphone";
  static std::string Comment(int32_t i, const Info& info, const char* uuid) {
    return rm::Format("/* Headphone %d: Name=%s UUID=%s Bytes=%d */\n", static_cast<int>(i), info.name, uuid,
                      static_cast<int>(info.bytes));
  }
};

// Selects the first record whose 16 UUID bytes equal `uuid`, or without a
// UUID the record at `index`, and builds it. The record is read by its
// position, so a repeated UUID never yields another record's data.
template <typename Kind>
int32_t FindRecord(ZpcSession& s, const uint8_t* uuid, int32_t index, void** record,
                   typename Kind::Info* info) {
  *record = nullptr;
  int32_t count = 0;
  int32_t rc = Kind::Count(s.parser, &count);
  if (rc < 0) return rc;
  int32_t found = -1;
  // The loop ends as soon as `found` is set, so `info` still describes the selected record
  // afterwards. With 3 records and index 1 it describes records 0 and 1 and stops. An index of -1
  // or 3 matches nothing, and the request ends as not found.
  for (int32_t i = 0; i < count && found < 0; ++i) {
    rc = Kind::Describe(s.parser, i, info);
    if (rc < 0) return rc;
    if (uuid != nullptr ? std::memcmp(info->uuid, uuid, 16) == 0 : i == index) found = i;
  }
  if (found < 0) {
    std::fputs(Kind::kNotFound, stdout);
    return QEL_ERR_INVALID_ARG;
  }
  // A record is built from data in the file: one larger than the file plus
  // its 40-byte header cannot be real, so it is refused before allocating.
  if (uint64_t{info->bytes} > s.image.bytes.size() + ZPH_ROOM_OFFSET_SHIFT) {
    return QEL_ERR_BUFFER_TOO_SMALL;
  }
  void* block = std::malloc(info->bytes);
  if (block == nullptr) return QEL_ERR_BUFFER_TOO_SMALL;
  // Until this succeeds the block belongs to this function, which frees it on failure and leaves
  // *record null. On success the caller owns it and must free it.
  rc = Kind::Read(s.parser, found, block, info->bytes);
  if (rc < 0) {
    std::free(block);
    return rc;
  }
  char text[37];
  rm::FormatUuid(info->uuid, text);
  // The stored text changes only after a successful build. 37 bytes, terminator included, fit the
  // 64 of the state field. A dump passes through here for each record too, so it leaves the text
  // of the last record it built.
  std::memcpy(Kind::UuidText(), text, sizeof text);
  *record = block;
  return rc;
}

// Has no shortcut for index -1, unlike the equaliser: for a room, -1 is simply an index that
// matches no record.
int32_t FindRoomModel(ZpcSession& s, const uint8_t* uuid, int32_t index, void** record,
                      ZphRoomInfo* info) {
  return FindRecord<RoomKind>(s, uuid, index, record, info);
}

int32_t FindHeadphoneEq(ZpcSession& s, const uint8_t* uuid, int32_t index, void** record,
                        ZphHeadphoneEqInfo* info) {
  // Index -1 means "none" only without a UUID; with one, the index plays no part in the search.
  // The null record with QEL_OK is what tells SelectAndInstall to install nothing.
  if (uuid == nullptr && index == -1) {  // no equaliser selected
    *record = nullptr;
    return QEL_OK;
  }
  return FindRecord<EqKind>(s, uuid, index, record, info);
}

void PrintZpcExtRef(int16_t type, const char* ref) {
  // The cast through uint16_t prints the type unsigned, so -1 appears as 65535.
  std::printf("        extRefType=%d", static_cast<int>(static_cast<uint16_t>(type)));
  const bool none = type == -1 || ref == nullptr || ref[0] == '\0';
  std::printf("%s\n", none ? "\n" : ref);
}

// Prints while it reads, rooms first and then equalisers. A record that cannot be described ends
// the list with its error, after the lines already printed.
int32_t ZpcList(ZpcSession& s) {
  int32_t rooms = 0, eqs = 0;
  int32_t rc = ZphParserGetRoomCount(s.parser, &rooms);
  if (rc < 0) return rc;
  rc = ZphParserGetHeadphoneEqCount(s.parser, &eqs);
  if (rc < 0) return rc;
  ZphDebugPrint("ZPC file %s\n", g_state.zpcPath);
  char uuid[37];
  for (int32_t i = 0; i < rooms; ++i) {
    ZphRoomInfo info;
    rc = ZphParserGetRoomInfo(s.parser, i, &info);
    if (rc < 0) return rc;
    rm::FormatUuid(info.uuid, uuid);
    std::printf("Room %d: Name=%s", static_cast<int>(i), info.name);
    std::printf(" UUID=%s", uuid);
    std::printf(" ChannelMask=0x%08x Bytes=%d\n", static_cast<unsigned>(info.channelMask),
                static_cast<int>(info.bytes));
    PrintZpcExtRef(info.extRefType, info.extRef);
  }
  for (int32_t i = 0; i < eqs; ++i) {
    ZphHeadphoneEqInfo info;
    rc = ZphParserGetHeadphoneEqInfo(s.parser, i, &info);
    if (rc < 0) return rc;
    rm::FormatUuid(info.uuid, uuid);
    std::printf("Headphone %d: Name=%s", static_cast<int>(i), info.name);
    std::printf(" UUID=%s Bytes=%d\n", uuid, static_cast<int>(info.bytes));
    PrintZpcExtRef(info.extRefType, info.extRef);
  }
  return QEL_OK;
}

// Writes every record of one kind, selected by index, into the dump.
template <typename Kind>
int32_t DumpAll(ZpcSession& s, FILE* f) {
  int32_t count = 0;
  int32_t rc = Kind::Count(s.parser, &count);
  if (rc < 0) return rc;
  for (int32_t i = 0; i < count; ++i) {
    void* rec = nullptr;
    typename Kind::Info info;
    // Selecting by index rather than by UUID gives every record its own entry even if UUIDs
    // repeat. FindRecord walks from record 0 each time, so the work grows with the square of the
    // count.
    rc = FindRecord<Kind>(s, nullptr, i, &rec, &info);
    if (rc < 0) return rc;
    char uuid[37];
    rm::FormatUuid(info.uuid, uuid);
    const uint8_t* u = info.uuid;
    // The array name takes the first four UUID bytes: a room whose UUID starts 1a 2b 3c 4d becomes
    // room_0x1a2b3c4d.
    rm::WriteDumpEntry(f, rm::Format("/* ZPC file %s */\n", g_state.zpcPath), Kind::Comment(i, info, uuid),
                       rm::Format("%s_0x%02x%02x%02x%02x", Kind::kArray, u[0], u[1], u[2], u[3]),
                       static_cast<const uint8_t*>(rec), info.bytes);
    // The words have been written by now, so only one record is held in memory at a time.
    std::free(rec);
  }
  return QEL_OK;
}

// Opening with "wb" empties an existing dump before any record is read. The equalisers are written
// only if all rooms succeeded; after a failure the file stays with what was written so far.
int32_t ZpcDump(ZpcSession& s) {
  FILE* f = std::fopen(ZPH_APP_DUMP_FILE, "wb");
  if (f == nullptr) return QEL_ERR_FILE_OPEN;
  int32_t rc = DumpAll<RoomKind>(s, f);
  if (rc >= 0) rc = DumpAll<EqKind>(s, f);
  // A dump that could not be written completely is not a success.
  const bool failed = std::ferror(f) != 0;
  // fclose stands first in the condition so that it runs whatever `failed` says; it can itself
  // report an error when it flushes buffered data. An earlier error from the records keeps
  // precedence over the file error.
  if (std::fclose(f) != 0 || failed) rc = rc < 0 ? rc : QEL_ERR_FILE_OPEN;
  return rc;
}

int32_t ZpcSelect(ZpcSession& s, int32_t request, const char* uuidText, int32_t index, void** record) {
  uint8_t uuid[16];
  const uint8_t* selector = nullptr;
  if (uuidText != nullptr) {
    // A malformed text is treated like an unknown UUID, with the same message and code. The
    // initial text "unknown" has 7 characters, not 36, and so ends here.
    if (!rm::ParseUuidStrict(uuidText, uuid)) {
      std::fputs(request == ZPH_APP_REQUEST_ROOM ? RoomKind::kNotFound : EqKind::kNotFound, stdout);
      return QEL_ERR_INVALID_ARG;
    }
    selector = uuid;
  }
  if (request == ZPH_APP_REQUEST_ROOM) {
    ZphRoomInfo info;
    return FindRoomModel(s, selector, index, record, &info);
  }
  ZphHeadphoneEqInfo info;
  return FindHeadphoneEq(s, selector, index, record, &info);
}

// Each request opens a session of its own, so the file is read afresh and a change on disk is
// seen. The session ends on return, but the record is a separate block and stays valid for the
// caller.
int32_t ZpcRequest(int32_t request, const char* uuidText, int32_t index, void** record) {
  ZpcSession s;
  const int32_t rc = s.Open(g_state);
  if (rc < 0) return rc;
  switch (request) {
    case ZPH_APP_REQUEST_LIST:
      return ZpcList(s);
    case ZPH_APP_REQUEST_DUMP:
      return ZpcDump(s);
    default:
      return ZpcSelect(s, request, uuidText, index, record);
  }
}

// ---------------------------------------------------------------------------
// Requests and installation, with the lock held.

int32_t LoadModelsLocked(const ZphHostContext* ctx, int32_t request, const char* uuidText,
                         int32_t index, void** record) {
  // StartRequest also sets the record pointer to null for a selection, so a request that fails
  // early leaves no stale pointer. List and dump may pass a null `record`.
  if (ctx == nullptr || !rm::StartRequest(request, record)) return QEL_ERR_INVALID_ARG;
  if (g_state.source == ZPH_APP_SOURCE_ZPC) return ZpcRequest(request, uuidText, index, record);
  // Only the QELCS reader needs the input sample rate, so a host context without getParam is
  // enough for ZPC requests.
  if (ctx->getParam == nullptr) return QEL_ERR_INVALID_ARG;
  int32_t rate = 0;
  const int32_t rc = ctx->getParam(ctx->instance, QEL_PARAM_INPUT_SAMPLERATE_I32, &rate);
  if (rc < 0) return rc;
  return QelcsLoadModels(g_state.qelcsPath, request, uuidText, index, record, rate);
}

// Runs a selection and hands its record to the engine. A room is handed
// over even when nothing was selected (the engine refuses the null record);
// an equaliser only when one was. The record is released either way.
int32_t SelectAndInstall(const ZphHostContext* ctx, int32_t request, const char* uuidText,
                         int32_t index) {
  void* record = nullptr;
  int32_t rc = LoadModelsLocked(ctx, request, uuidText, index, &record);
  if (rc < 0) return rc;
  const bool room = request == ZPH_APP_REQUEST_ROOM;
  // Comes before the setParam check, so deselecting the equaliser succeeds even when the context
  // has no setParam. It sends nothing to the engine.
  if (record == nullptr && !room) return QEL_OK;
  if (ctx->setParam == nullptr) {
    std::free(record);
    return QEL_ERR_INVALID_ARG;
  }
  rc = ctx->setParam(ctx->instance,
                     room ? QEL_PARAM_ZPH_ROOM_MODEL_PTR : QEL_PARAM_ZPH_HEADPHONE_EQ_PTR, record);
  // The record is gone once setParam has returned, so the receiver must take what it needs during
  // the call and not keep the pointer.
  std::free(record);
  return rc;
}

// Works because the loader numbers run without a gap from E0 to EA. A new parameter must extend
// that run and move the last number.
bool IsLoaderNumber(uint32_t number) {
  return number >= QEL_PARAM_ZPH_APP_FIRST && number <= QEL_PARAM_ZPH_APP_LAST;
}

// Stores a file path (refusing one that does not fit), empties the path of
// the other kind and makes this kind the source. Nothing is read.
int32_t SetPath(char* path, char* other, int32_t source, const void* value) {
  // A refused path returns before anything else changes, so the previous path, the other path and
  // the source all stay in force. 255 bytes fit, 256 do not.
  const int32_t rc = StoreText(path, ZPH_APP_PATH_CAPACITY, value, true);
  if (rc < 0) return rc;
  other[0] = '\0';
  g_state.source = source;
  return QEL_OK;
}

int32_t SetParamLocked(const ZphHostContext* ctx, uint32_t number, const void* value) {
  ZphAppState& s = g_state;
  int32_t rc = QEL_OK;
  int32_t v = 0;
  switch (number) {
    case QEL_PARAM_ZPH_APP_ZPC_FILE_STR:
      return SetPath(s.zpcPath, s.qelcsPath, ZPH_APP_SOURCE_ZPC, value);
    case QEL_PARAM_ZPH_APP_QELCS_FILE_STR:
      return SetPath(s.qelcsPath, s.zpcPath, ZPH_APP_SOURCE_QELCS, value);
    case QEL_PARAM_ZPH_APP_ROOM_ID_I32:
      if ((rc = ReadInt(value, &v)) < 0) return rc;
      // Stored before the selection runs, so the index stays set even when the request fails, and
      // reading the parameter returns it.
      s.roomIndex = v;
      return SelectAndInstall(ctx, ZPH_APP_REQUEST_ROOM, nullptr, v);
    case QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32:
      if ((rc = ReadInt(value, &v)) < 0) return rc;
      s.headphoneEqIndex = v;
      return SelectAndInstall(ctx, ZPH_APP_REQUEST_HEADPHONE_EQ, nullptr, v);
    case QEL_PARAM_ZPH_APP_ROOM_UUID_STR:
    case QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR: {
      const bool room = number == QEL_PARAM_ZPH_APP_ROOM_UUID_STR;
      char* stored = room ? s.roomUuidText : s.headphoneUuidText;
      // Unlike a path, a long text is cut to 63 characters rather than refused. As with the index,
      // the new text remains stored if the selection then fails.
      rc = StoreText(stored, ZPH_APP_UUID_CAPACITY, value, false);
      if (rc < 0) return rc;
      // The request may overwrite the stored text with the canonical text
      // of what it finds: select with a copy.
      char text[ZPH_APP_UUID_CAPACITY];
      std::memcpy(text, stored, sizeof text);
      // The index goes along with the text, but the ZPC search ignores it because the UUID pointer
      // is not null.
      return SelectAndInstall(ctx, room ? ZPH_APP_REQUEST_ROOM : ZPH_APP_REQUEST_HEADPHONE_EQ, text,
                              room ? s.roomIndex : s.headphoneEqIndex);
    }
    case QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32:
      // Written straight into the state. No request is run and no engine is told; the value is
      // used when the next parser or engine instance is set up.
      return ReadInt(value, &s.channelPairs);
    case QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32:
      return ReadInt(value, &s.hpeqLength);
    case QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32:
      return ReadInt(value, &s.brirLength);
    case QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL:
      return LoadModelsLocked(ctx, ZPH_APP_REQUEST_LIST, nullptr, 0, nullptr);
    case QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL:
      return LoadModelsLocked(ctx, ZPH_APP_REQUEST_DUMP, nullptr, 0, nullptr);
    default:
      return QEL_INFO_NOT_HANDLED;
  }
}

}  // namespace

int32_t ZphAppSetParam(const ZphHostContext* ctx, uint32_t number, const void* value) {
  // The number is tested before the context, so a foreign parameter gives "not handled" even with
  // a null context, and a caller can go on to offer it elsewhere.
  if (!IsLoaderNumber(number)) return QEL_INFO_NOT_HANDLED;
  if (ctx == nullptr) return QEL_ERR_INVALID_ARG;
  // Held through the ctx->getParam and ctx->setParam calls a request makes. Those callbacks must
  // not come back into the loader, or the thread would wait for itself.
  std::lock_guard<std::mutex> guard(g_lock);
  return SetParamLocked(ctx, number, value);
}

int32_t ZphAppGetParam(const ZphHostContext* ctx, uint32_t number, void* out) {
  if (out == nullptr) return QEL_ERR_INVALID_ARG;
  if (!IsLoaderNumber(number)) return QEL_INFO_NOT_HANDLED;
  if (ctx == nullptr) return QEL_ERR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(g_lock);
  const ZphAppState& s = g_state;
  auto copyText = [out](const char* text, size_t capacity) {
    std::memcpy(out, text, strnlen(text, capacity - 1) + 1);
    return QEL_OK;
  };
  auto copyInt = [out](int32_t v) {
    std::memcpy(out, &v, sizeof v);
    return QEL_OK;
  };
  switch (number) {
    case QEL_PARAM_ZPH_APP_ZPC_FILE_STR:
      return copyText(s.zpcPath, ZPH_APP_PATH_CAPACITY);
    case QEL_PARAM_ZPH_APP_QELCS_FILE_STR:
      return copyText(s.qelcsPath, ZPH_APP_PATH_CAPACITY);
    case QEL_PARAM_ZPH_APP_ROOM_UUID_STR:
      return copyText(s.roomUuidText, ZPH_APP_UUID_CAPACITY);
    case QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR:
      return copyText(s.headphoneUuidText, ZPH_APP_UUID_CAPACITY);
    case QEL_PARAM_ZPH_APP_ROOM_ID_I32:
      return copyInt(s.roomIndex);
    case QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32:
      return copyInt(s.headphoneEqIndex);
    case QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32:
      return copyInt(s.channelPairs);
    case QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32:
      return copyInt(s.hpeqLength);
    case QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32:
      return copyInt(s.brirLength);
    default:  // the two actions carry no value
      return QEL_ERR_INVALID_ARG;
  }
}

int32_t ZphAppLoadModels(const ZphHostContext* ctx, int32_t request, const char* uuidText,
                         int32_t index, void** record) {
  std::lock_guard<std::mutex> guard(g_lock);
  return LoadModelsLocked(ctx, request, uuidText, index, record);
}

int32_t ZphAppSelectFromQelcs(const char* qelcsPath, uint32_t number, int32_t index, int32_t sampleRate,
                              void** record) {
  if (record == nullptr) return QEL_ERR_INVALID_ARG;
  *record = nullptr;
  const bool room = number == QEL_PARAM_ZPH_APP_ROOM_ID_I32;
  if (qelcsPath == nullptr || (!room && number != QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32)) {
    return QEL_ERR_INVALID_ARG;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  ZphAppState& s = g_state;
  const int32_t rc = SetPath(s.qelcsPath, s.zpcPath, ZPH_APP_SOURCE_QELCS, &qelcsPath);
  if (rc < 0) return rc;
  (room ? s.roomIndex : s.headphoneEqIndex) = index;
  return QelcsLoadModels(s.qelcsPath, room ? ZPH_APP_REQUEST_ROOM : ZPH_APP_REQUEST_HEADPHONE_EQ, nullptr,
                         index, record, sampleRate);
}

// Copies under the lock, so the fields belong together and no half-finished change is seen. A null
// `out` is ignored.
void ZphAppGetState(ZphAppState* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> guard(g_lock);
  *out = g_state;
}

void ZphAppResetForTest() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state = kInitialState;
}

int32_t ZphAppReadAt(const uint8_t** data, uint32_t* length, ZphParser* /*parser*/, uint64_t offset,
                     uint32_t wanted, void* userData) {
  const auto* image = static_cast<const rm::FileImage*>(userData);
  if (data == nullptr || length == nullptr || image == nullptr) return -1;
  *data = nullptr;
  const uint64_t size = image->bytes.size();
  // The offset is tested first so that size - offset cannot wrap below zero, and offset + wanted
  // is never formed, as it could overflow. With 100 bytes, offset 90 and 10 wanted succeeds, while
  // 11 fails; offset 100 with 0 wanted also succeeds.
  if (offset > size || wanted > size - offset) {
    *length = 0;
    return -1;
  }
  *data = image->bytes.data() + offset;
  *length = wanted;
  return 0;
}

// ---------------------------------------------------------------------------
// Descriptor rows.

namespace {

constexpr FdnValueDescriptor kPathRule = FdnTextRuleOf(ZPH_APP_PATH_CAPACITY, "none");
constexpr FdnValueDescriptor kUuidRule = FdnTextRuleOf(ZPH_APP_UUID_CAPACITY, "unknown");
constexpr FdnValueDescriptor kRoomIdRule = FdnInt32RangeRule(0, 2147483647, 1, 0);
constexpr FdnValueDescriptor kEqIdRule = FdnInt32RangeRule(-1, 2147483647, 1, -1);
constexpr FdnValueDescriptor kActionRule = FdnCommandRule();
constexpr FdnValueDescriptor kPairsRule = FdnInt32RangeRule(0, 32, 1, 12);
constexpr FdnValueDescriptor kBrirRule = FdnInt32RangeRule(0, 65536, 1, 1024);
constexpr FdnValueDescriptor kHpeqRule = FdnInt32RangeRule(0, 65536, 1, 128);

// Fills the descriptor fields that are the same in all rows, so a row states only what differs. It
// stores the rule's address, which is why the rules are objects at namespace scope.
constexpr ZphParamDescriptor Row(uint32_t number, const FdnValueDescriptor* rule, const char* id,
                             const char* shortLabel, const char* label, const char* description,
                             const char* option, uint32_t flags) {
  return ZphParamDescriptor{1, number, rule, id, shortLabel, label, description, "", option, 0.0f, flags, nullptr};
}

const ZphParamDescriptor kRows1[] = {
    Row(QEL_PARAM_ZPH_APP_ZPC_FILE_STR, &kPathRule, "QEL_PARAM_ZPH_APP_ZPC_FILE_STR", "ZPC file",
        "room model zpc file", "read room model zpc file", "--zph-zpc-file", 0x8),
    Row(QEL_PARAM_ZPH_APP_QELCS_FILE_STR, &kPathRule, "QEL_PARAM_ZPH_APP_QELCS_FILE_STR", "QELCS file",
        "room model qelcs file", "read room model qelcs file", "--zph-qelcs-file", 0x8),
    Row(QEL_PARAM_ZPH_APP_ROOM_ID_I32, &kRoomIdRule, "QEL_PARAM_ZPH_APP_ROOM_ID_I32", "room id",
        "room model id", "select room model by index", "--zph-room-id", 0x8),
    Row(QEL_PARAM_ZPH_APP_ROOM_UUID_STR, &kUuidRule, "QEL_PARAM_ZPH_APP_ROOM_UUID_STR", "room uuid",
        "room model uuid", "select room model by uuid", "--zph-room-uuid", 0x8),
    Row(QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, &kEqIdRule, "QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32",
        "hp eq id", "headphone equalizer id",
        "select headphone equalizer by index. Use -1 to disable headphone equalizer.",
        "--zph-headphone-eq-id", 0x8),
    Row(QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR, &kUuidRule, "QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR",
        "hp eq uuid", "headphone equalizer uuid", "select headphone equalizer in ZPC file by uuid",
        "--zph-headphone-eq-uuid", 0x8),
    Row(QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, &kActionRule, "QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL", "Show", "Show",
        "Display room models", "--zph-zpc-show", 0x40),
    Row(QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, &kActionRule, "QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL", "Dump", "Dump",
        "Dump room models to file qel-zph-rmtable.c", "--zph-zpc-dump", 0x40),
};

// The rows stand in the order E6, E8, E7, so a row must be looked up by its number and not by its
// position.
const ZphParamDescriptor kRows2[] = {
    Row(QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32, &kPairsRule, "QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32", "Ch pairs",
        "Channel pairs", "Set max number of channel pairs", "--zph-channel-pairs", 0x8),
    Row(QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32, &kBrirRule, "QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32",
        "Brir length", "Brir filter length", "Set max Brir filter length", "--zph-brir-filt-length", 0x8),
    Row(QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32, &kHpeqRule, "QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32",
        "Hpeq length", "Hpeq filt length", "Set max Hpeq filter length", "--zph-hpeq-filt-length", 0x8),
};

}  // namespace

// The counts come from the arrays, 8 and 3 rows, so an added row is included by itself. Together
// they cover the eleven numbers E0 to EA. The second group's null texts mark it as having no
// heading.
const ZphParamGroup kZphAppParamGroups[2] = {
    {"ZPC", "ZPC/QELCS Parser", "QEL Zelphi ZPC/QELCS Parser", kRows1, static_cast<int32_t>(std::size(kRows1))},
    {nullptr, nullptr, nullptr, kRows2, static_cast<int32_t>(std::size(kRows2))},
};
