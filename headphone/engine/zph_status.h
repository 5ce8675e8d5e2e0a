// Status codes of the headphone engine library.
#pragma once

#include <cstdint>

enum : int32_t {
  QEL_OK = 0,
  QEL_ERR_UNSUPPORTED = -10001,      // unsupported value, record not found
  QEL_ERR_BUFFER_TOO_SMALL = -10002, // caller memory or buffer too small
  QEL_ERR_MISALIGNED = -10003,       // memory not aligned to 8 bytes
  QEL_ERR_OUT_OF_MEMORY = -10004,    // allocation failed, no allocator given
  QEL_ERR_SIZE_MISMATCH = -10005,    // laid-out size differs from the size function
  QEL_ERR_INVALID_ARG = -10006,      // null argument, value out of range
  QEL_ERR_INVALID_FILE = -10007,     // configuration-set file cannot be parsed
  QEL_ERR_INVALID_SIZE = -10012,     // transform size, channel count, record id
  QEL_ERR_FILE_OPEN = -10013,        // file cannot be opened
  QEL_ERR_READ = -10014,             // read callback reported an error
  QEL_ERR_WRONG_STATE = -10019,      // call in the wrong state
  QEL_ERR_CORRUPT_DATA = -10020,     // data short, inconsistent or beyond the end
  QEL_ERR_BAD_FORMAT = -10022,       // file kind, chunk id, size or version refused
  QEL_INFO_PARTIAL_READ = 10002,     // a read callback answered with fewer bytes
  QEL_INFO_NOT_HANDLED = 10003,      // not this callee's parameter: forward it
  QEL_INFO_NOT_SETTABLE = 10004,     // read-only parameter
  QEL_INFO_NOT_READABLE = 10005,     // command parameter, cannot be read
};

// The value check and the block adapter report -2, the sample converter -3.
enum : int32_t {
  ZPH_VALUE_REFUSED = -2,
  ZPH_FORMAT_UNKNOWN = -3,
};
