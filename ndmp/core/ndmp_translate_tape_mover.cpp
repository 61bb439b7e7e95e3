// Tape and mover bodies of versions 2, 3 and 4 to version 9 and back.
#include <type_traits>

#include "ndmp/core/ndmp_translate_by_type.h"

namespace {

// Members that versions name otherwise.
NDMP_MEMBER_NAMED(bytes_moved, bytes_moved)
NDMP_MEMBER_NAMED(bytes_moved, data_written)
NDMP_MEMBER_NAMED(listen_address, data_connection_addr)
NDMP_MEMBER_NAMED(listen_address, mover)
NDMP_MEMBER_NAMED(listen_address, connect_addr)
NDMP_MEMBER_NAMED(record_length, record_size)
NDMP_MEMBER_NAMED(record_length, len)

// Members that only some versions' mover state has.
template <typename R, typename = void>
struct has_mover_address : std::false_type {};
// This specialization is chosen only when R::data_connection_addr names a member. For any other
// type the substitution fails quietly, and the false primary template applies.
template <typename R>
struct has_mover_address<R, std::void_t<decltype(R::data_connection_addr)>> : std::true_type {};

template <typename R, typename = void>
struct has_mover_mode : std::false_type {};
template <typename R>
struct has_mover_mode<R, std::void_t<decltype(R::mode)>> : std::true_type {};

// A member renamed in a body would quietly stop being translated.
static_assert(has_mover_address<ndmp3_mover_get_state_reply>::value);
static_assert(has_mover_address<ndmp4_mover_get_state_reply>::value);
static_assert(has_mover_address<ndmp9_mover_get_state_reply>::value);
// Version 2 must lack the member. Otherwise the address branch of translate_mover_get_state_reply
// would compile for it.
static_assert(!has_mover_address<ndmp2_mover_get_state_reply>::value);
static_assert(has_mover_mode<ndmp4_mover_get_state_reply>::value);
static_assert(has_mover_mode<ndmp9_mover_get_state_reply>::value);

// Tape.

template <typename S, typename D>
int translate_tape_open_request(const S* src, D* dst) {
  // The enum result is held back so that the device name is still copied whatever that result is.
  // Only a failed copy overrides it with -1.
  int rc = ndmp_translate_enum(src->mode, &dst->mode);
  if (convert_strdup(ndmp_device_name(src->device), &ndmp_device_name(dst->device)) < 0) return -1;
  return rc;
}

// Bits of the version 3 `invalid` and version 4 `unsupported` members of the
// tape state: values the drive does not report.
enum {
  // One set of bit values serves both the version 3 `invalid` mask and the version 4 `unsupported`
  // mask, so the same tables map both onto version 9 validity.
  TAPE_FILE_NUM_ABSENT = 0x1,
  TAPE_SOFT_ERRORS_ABSENT = 0x2,
  TAPE_BLOCK_SIZE_ABSENT = 0x4,
  TAPE_BLOCKNO_ABSENT = 0x8,
  TAPE_TOTAL_SPACE_ABSENT = 0x10,
  TAPE_SPACE_REMAIN_ABSENT = 0x20,
  TAPE_PARTITION_ABSENT = 0x40  // version 3
};

// Pointer-to-member rows let one loop reach each 32-bit tape value by its bit. For example, bit
// 0x4 selects block_size.
const struct {
  u_long bit;
  ndmp9_valid_u_long ndmp9_tape_get_state_reply::*value;
} tape_long_bits[] = {
    {TAPE_FILE_NUM_ABSENT, &ndmp9_tape_get_state_reply::file_num},
    {TAPE_SOFT_ERRORS_ABSENT, &ndmp9_tape_get_state_reply::soft_errors},
    {TAPE_BLOCK_SIZE_ABSENT, &ndmp9_tape_get_state_reply::block_size},
    {TAPE_BLOCKNO_ABSENT, &ndmp9_tape_get_state_reply::blockno},
};

// The 64-bit values get a table of their own because their version 9 member type differs and they
// are marked with convert_invalid_u_quad_9.
const struct {
  u_long bit;
  ndmp9_valid_u_quad ndmp9_tape_get_state_reply::*value;
} tape_quad_bits[] = {
    {TAPE_TOTAL_SPACE_ABSENT, &ndmp9_tape_get_state_reply::total_space},
    {TAPE_SPACE_REMAIN_ABSENT, &ndmp9_tape_get_state_reply::space_remain},
};

void mark_tape_absent(u_long bits, ndmp9_tape_get_state_reply* dst) {
  for (const auto& b : tape_long_bits)
    if (bits & b.bit) convert_invalid_u_long_9(&(dst->*b.value));
  for (const auto& b : tape_quad_bits)
    if (bits & b.bit) convert_invalid_u_quad_9(&(dst->*b.value));
}

// Inverse of mark_tape_absent. For example, blockno and space_remain invalid give 0x8 | 0x20 =
// 0x28. The partition bit is never set here.
u_long tape_absent_bits(const ndmp9_tape_get_state_reply* src) {
  u_long bits = 0;
  for (const auto& b : tape_long_bits)
    if ((src->*b.value).valid == NDMP9_VALIDITY_INVALID) bits |= b.bit;
  for (const auto& b : tape_quad_bits)
    if ((src->*b.value).valid == NDMP9_VALIDITY_INVALID) bits |= b.bit;
  return bits;
}

// Version 2 has no bits; version 3 does not carry the partition.
void tape_absent(const ndmp2_tape_get_state_reply*, ndmp9_tape_get_state_reply*) {}
void tape_absent(const ndmp3_tape_get_state_reply* src, ndmp9_tape_get_state_reply* dst) {
  mark_tape_absent(src->invalid, dst);
}
void tape_absent(const ndmp4_tape_get_state_reply* src, ndmp9_tape_get_state_reply* dst) {
  mark_tape_absent(src->unsupported, dst);
}
void tape_absent(const ndmp9_tape_get_state_reply*, ndmp2_tape_get_state_reply*) {}
void tape_absent(const ndmp9_tape_get_state_reply* src, ndmp3_tape_get_state_reply* dst) {
  // Version 9 carries no partition, so a version 3 reply always reports it absent. Even with every
  // value valid, invalid is 0x40.
  dst->invalid = tape_absent_bits(src) | TAPE_PARTITION_ABSENT;
}
void tape_absent(const ndmp9_tape_get_state_reply* src, ndmp4_tape_get_state_reply* dst) {
  dst->unsupported = tape_absent_bits(src);
}

// The state and open mode are not on the wires: they stay as the
// destination holds them.
template <typename S, typename D>
int translate_tape_get_state_reply(const S* src, D* dst) {
  // The enum result is dropped, and the function returns 0 in every case, so no value fails a tape
  // state reply.
  ndmp_translate_enum(src->error, &dst->error);
  // The flags are copied as raw bits with no per-version mapping.
  dst->flags = src->flags;
  ndmp_translate_valid(&src->file_num, &dst->file_num);
  ndmp_translate_valid(&src->soft_errors, &dst->soft_errors);
  ndmp_translate_valid(&src->block_size, &dst->block_size);
  ndmp_translate_valid(&src->blockno, &dst->blockno);
  ndmp_translate_valid(&src->total_space, &dst->total_space);
  ndmp_translate_valid(&src->space_remain, &dst->space_remain);
  // This must run after the value copies above, so that the absent marks it sets are not
  // overwritten by them.
  tape_absent(src, dst);
  return 0;
}

template <typename S, typename D>
int translate_tape_mtio_request(const S* src, D* dst) {
  dst->count = src->count;
  // The count is copied unchanged. Only the operation's enum translation decides the result.
  return ndmp_translate_enum(src->tape_op, &dst->tape_op);
}

template <typename S, typename D>
int translate_tape_mtio_reply(const S* src, D* dst) {
  dst->resid_count = src->resid_count;
  return ndmp_translate_enum(src->error, &dst->error);
}

template <typename S, typename D>
int translate_tape_write_request(const S* src, D* dst) {
  // The bytes and their length move together, so the destination length always describes the
  // destination buffer the helper fills.
  return ndmp_translate_bytes(src->data_out.data_out_val, src->data_out.data_out_len,
                              &dst->data_out.data_out_val, &dst->data_out.data_out_len);
}

template <typename S, typename D>
int translate_tape_write_reply(const S* src, D* dst) {
  dst->count = src->count;
  return ndmp_translate_enum(src->error, &dst->error);
}

template <typename S, typename D>
int translate_tape_read_request(const S* src, D* dst) {
  // A read request holds only a count, so this translation cannot fail.
  dst->count = src->count;
  return 0;
}

template <typename S, typename D>
int translate_tape_read_reply(const S* src, D* dst) {
  // The error's enum result is dropped. Only the copy of the read bytes decides the return.
  ndmp_translate_enum(src->error, &dst->error);
  return ndmp_translate_bytes(src->data_in.data_in_val, src->data_in.data_in_len,
                              &dst->data_in.data_in_val, &dst->data_in.data_in_len);
}

// Mover.

// Version 2 has no address (version 9 keeps LOCAL); only version 4 has the
// mode. An address a wire cannot express fails the reply rather than leave
// it a body that cannot be sent; one received that version 9 cannot hold is
// zeroed and typed -1, so that a monitor keeps the rest of the state.
template <typename S, typename D>
int translate_mover_get_state_reply(const S* src, D* dst) {
  // The error's result is left out of rc, while the results for state, pause reason and halt
  // reason are summed into it.
  ndmp_translate_enum(src->error, &dst->error);
  int rc = ndmp_translate_enum(src->state, &dst->state);
  rc += ndmp_translate_enum(src->pause_reason, &dst->pause_reason);
  rc += ndmp_translate_enum(src->halt_reason, &dst->halt_reason);
  dst->record_size = src->record_size;
  dst->record_num = src->record_num;
  // bytes_moved reaches whichever of bytes_moved or data_written the type has, so one line serves
  // every version.
  bytes_moved(*dst) = bytes_moved(*src);
  dst->seek_position = src->seek_position;
  dst->bytes_left_to_read = src->bytes_left_to_read;
  dst->window_offset = src->window_offset;
  dst->window_length = src->window_length;
  // The mode is translated only when both sides have it, that is, between versions 4 and 9. For
  // other pairs, dst->mode keeps what it held.
  if constexpr (has_mover_mode<S>::value && has_mover_mode<D>::value)
    rc += ndmp_translate_enum(src->mode, &dst->mode);
  if constexpr (has_mover_address<S>::value && has_mover_address<D>::value) {
    if (ndmp_translate_part(&src->data_connection_addr, &dst->data_connection_addr) < 0) {
      // Toward a wire version the whole reply fails here. Toward version 9, control falls through
      // to the marking below.
      if constexpr (!std::is_same_v<D, ndmp9_mover_get_state_reply>) return -1;
      // Type -1 marks the address as unusable, and every field already copied above stays in
      // place.
      ndmp_translate_addr_type(-1, &dst->data_connection_addr);
    }
  }
  return rc;
}

// Values without a row pass unchanged, and are not counted.
template <typename S, typename D>
int translate_mover_listen_request(const S* src, D* dst) {
  // Both results are dropped and 0 is returned, so an unmapped mode or address type passes through
  // as its number.
  ndmp_translate_enum(src->mode, &dst->mode);
  ndmp_translate_enum(src->addr_type, &dst->addr_type);
  return 0;
}

template <typename S, typename D>
int translate_mover_listen_reply(const S* src, D* dst) {
  ndmp_translate_enum(src->error, &dst->error);
  // listen_address reaches data_connection_addr, mover or connect_addr, whichever the body type
  // has.
  return ndmp_translate_part(&listen_address(*src), &listen_address(*dst));
}

template <typename S, typename D>
int translate_mover_connect_request(const S* src, D* dst) {
  ndmp_translate_enum(src->mode, &dst->mode);
  return ndmp_translate_part(&src->addr, &dst->addr);
}

template <typename S, typename D>
int translate_mover_set_window_request(const S* src, D* dst) {
  dst->offset = src->offset;
  dst->length = src->length;
  return 0;
}

template <typename S, typename D>
int translate_mover_read_request(const S* src, D* dst) {
  // A read request carries the same offset and length as set_window, so it reuses that template.
  return translate_mover_set_window_request(src, dst);
}

template <typename S, typename D>
int translate_mover_set_record_size_request(const S* src, D* dst) {
  // record_length maps record_size on one side to len on the other, or to record_size again where
  // both use that name.
  record_length(*dst) = record_length(*src);
  return 0;
}

}  // namespace

// Each list applies NDMP_DEFINE_XLATE_PAIR to the tape and mover bodies of its version. These
// lines are where the templates above are built.
NDMP2_TAPE_MOVER_XLATE(NDMP_DEFINE_XLATE_PAIR)
NDMP3_TAPE_MOVER_XLATE(NDMP_DEFINE_XLATE_PAIR)
NDMP4_TAPE_MOVER_XLATE(NDMP_DEFINE_XLATE_PAIR)
