// 64-bit alert identifiers: level (bits 60-63), reserved (45-59), the
// common flag (44), facility (36-43), module (28-35), message type (20-27)
// and code (0-19).
#ifndef PLATFORM_JOBS_ERROR_ID_H
#define PLATFORM_JOBS_ERROR_ID_H

#include <cstdint>

namespace brt {

typedef uint64_t Error_ID_Val;

// Bit 44, the common flag.
const Error_ID_Val FLAG_COMMON = 0x100000000000ULL;
const unsigned LV_ERROR = 7;

// Each argument is masked to its field's width, so a wider value loses its high bits: a module of
// 0x1ff becomes 0xff. The reserved bits and the common flag stay 0. Example: level 7, facility 1,
// module 2, message type 3 and code 4 give 0x7000001020300004.
constexpr Error_ID_Val make_error_id(unsigned level, unsigned facility, unsigned module,
                                     unsigned message_type, unsigned code) {
  return (Error_ID_Val(level & 0xf) << 60) | (Error_ID_Val(facility & 0xff) << 36) |
         (Error_ID_Val(module & 0xff) << 28) | (Error_ID_Val(message_type & 0xff) << 20) |
         Error_ID_Val(code & 0xfffff);
}

struct Error_ID_Fields {
  unsigned level;
  unsigned reserved;
  bool common;
  unsigned facility;
  unsigned module;
  unsigned message_type;
  unsigned code;
};

constexpr Error_ID_Fields decode_error_id(Error_ID_Val id) {
  // The inverse of make_error_id, field by field. It also yields the reserved bits and the common
  // flag, which make_error_id never sets.
  return Error_ID_Fields{unsigned(id >> 60 & 0xf),  unsigned(id >> 45 & 0x7fff),
                         (id & FLAG_COMMON) != 0,    unsigned(id >> 36 & 0xff),
                         unsigned(id >> 28 & 0xff),  unsigned(id >> 20 & 0xff),
                         unsigned(id & 0xfffff)};
}

}  // namespace brt

#endif
