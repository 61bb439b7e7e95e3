/*
 * The get-state replies of tape, data and mover, which versions 2, 3 and 4
 * print alike but for a few fields. V names the version: `version`, the
 * name functions of its enumerations and `print_addr` for its address.
 */
#ifndef NDMP_PP_STATE_H
#define NDMP_PP_STATE_H

#include "ndmp/core/ndmp_pp_line.h"

/* Versions 3 and 4 open with the mask of values the agent did not report. */
template <int version, class Reply>
inline void ndmp_pp_state_mask(struct ndmp_pp_line *line, const Reply *p) {
  /* Version 2 replies have neither member, so nothing is printed for it. The `if constexpr`
     branches keep each version from naming a member its Reply lacks. The trailing space separates
     the mask from the "error=" that follows on the same line. */
  if constexpr (version == 3) {
    ndmp_pp_linef(line, "invalid=%lx ", static_cast<unsigned long>(p->invalid));
  } else if constexpr (version == 4) {
    ndmp_pp_linef(line, "unsupp=%lx ", static_cast<unsigned long>(p->unsupported));
  }
}

/* Three lines in every version, and the result is always 3. A `lineno` outside 0 to 2 prints
   nothing, and ndmp_pp_body then shows it as "--INVALID--". */
template <class V, class Reply>
inline int ndmp_pp_tape_get_state(struct ndmp_pp_line *line, const Reply *p, int lineno) {
  switch (lineno) {
    case 0:
      ndmp_pp_state_mask<V::version>(line, p);
      ndmp_pp_linef(line, "error=%s flags=0x%lx file_num=%ld", V::error(p->error),
                    static_cast<unsigned long>(p->flags), static_cast<long>(p->file_num));
      break;
    case 1:
      ndmp_pp_linef(line, "soft_errors=%lu block_size=%lu blockno=%lu",
                    static_cast<unsigned long>(p->soft_errors),
                    static_cast<unsigned long>(p->block_size),
                    static_cast<unsigned long>(p->blockno));
      break;
    case 2:
      ndmp_pp_linef(line, "total_space=%lld space_remain=%lld",
                    static_cast<long long>(p->total_space),
                    static_cast<long long>(p->space_remain));
      if constexpr (V::version == 3) {
        ndmp_pp_linef(line, " partition=%lu", static_cast<unsigned long>(p->partition));
      }
      break;
  }
  return 3;
}

template <class V, class Reply>
inline int ndmp_pp_data_get_state(struct ndmp_pp_line *line, const Reply *p, int lineno) {
  switch (lineno) {
    case 0:
      ndmp_pp_state_mask<V::version>(line, p);
      ndmp_pp_linef(line, "error=%s op=%s", V::error(p->error), V::data_operation(p->operation));
      break;
    case 1:
      ndmp_pp_linef(line, "state=%s", V::data_state(p->state));
      break;
    case 2:
      ndmp_pp_linef(line, "halt_reason=%s", V::data_halt_reason(p->halt_reason));
      break;
    case 3:
      ndmp_pp_linef(line, "bytes_processed=%lld est_bytes_remain=%lld",
                    static_cast<long long>(p->bytes_processed),
                    static_cast<long long>(p->est_bytes_remain));
      break;
    case 4:
      ndmp_pp_linef(line, "est_time_remain=%ld", static_cast<long>(p->est_time_remain));
      /* Version 2 names the address member `mover`, and versions 3 and 4 name it
         `data_connection_addr`. Either way, V::print_addr appends it to this same line after the
         label. */
      if constexpr (V::version == 2) {
        ndmp_pp_linef(line, " mover=");
        V::print_addr(line, &p->mover);
      } else {
        ndmp_pp_linef(line, " data_conn_addr=");
        V::print_addr(line, &p->data_connection_addr);
      }
      break;
    case 5:
      ndmp_pp_linef(line, "read_offset=%lld read_length=%lld",
                    static_cast<long long>(p->read_offset), static_cast<long long>(p->read_length));
      break;
  }
  return 6;
}

/* Five lines in version 2; versions 3 and 4 add the data connection's
 * address. */
template <class V, class Reply>
inline int ndmp_pp_mover_get_state(struct ndmp_pp_line *line, const Reply *p, int lineno) {
  switch (lineno) {
    case 0:
      ndmp_pp_linef(line, "error=%s state=%s", V::error(p->error), V::mover_state(p->state));
      break;
    case 1:
      ndmp_pp_linef(line, "pause_reason=%s", V::mover_pause_reason(p->pause_reason));
      break;
    case 2:
      ndmp_pp_linef(line, "halt_reason=%s", V::mover_halt_reason(p->halt_reason));
      break;
    case 3:
      ndmp_pp_linef(line, "record_size=%lu record_num=%lu",
                    static_cast<unsigned long>(p->record_size),
                    static_cast<unsigned long>(p->record_num));
      /* The count of bytes the mover has handled is bytes_moved in version 4 and data_written in
         versions 2 and 3. */
      if constexpr (V::version == 4) {
        ndmp_pp_linef(line, " bytes_moved=%lld", static_cast<long long>(p->bytes_moved));
      } else {
        ndmp_pp_linef(line, " data_written=%lld", static_cast<long long>(p->data_written));
      }
      break;
    case 4:
      ndmp_pp_linef(
          line, "seek=%lld to_read=%lld win_off=%lld win_len=%lld",
          static_cast<long long>(p->seek_position), static_cast<long long>(p->bytes_left_to_read),
          static_cast<long long>(p->window_offset), static_cast<long long>(p->window_length));
      break;
    case 5:
      if constexpr (V::version != 2) {
        ndmp_pp_linef(line, "data_conn_addr=");
        V::print_addr(line, &p->data_connection_addr);
      }
      break;
  }
  return V::version == 2 ? 5 : 6;
}

#endif
