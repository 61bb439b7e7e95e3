/*
 * What every snoop printer builds its line with: bounded appends into the
 * caller's buffer, and the shapes that several versions print alike.
 * A line longer than the buffer is cut and ends in "...".
 */
#ifndef NDMP_PP_LINE_H
#define NDMP_PP_LINE_H

#include <limits.h>
#include <rpc/rpc.h>
#include <stddef.h>

#include "ndmp/core/ndmp0_xdr.h"

struct ndmp_pp_line {
  char *buf;
  size_t size;
  size_t len;
};

/* Starts an empty line in `buf` of `size` bytes (at least 1). */
void ndmp_pp_line_init(struct ndmp_pp_line *line, char *buf, size_t size);

void ndmp_pp_linef(struct ndmp_pp_line *line, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* True once the line has been cut: further appends would be lost. */
bool ndmp_pp_line_full(const struct ndmp_pp_line *line);

/* A string of a body, or a fixed text for one that was never decoded. */
const char *ndmp_pp_str(const char *text);

/* "<label>[<len>]={ xx xx ... }", one hexadecimal pair per byte; no bytes
 * when they were never decoded. */
void ndmp_pp_hex_list(struct ndmp_pp_line *line, const char *label, u_int len, const char *bytes);

/* The markers and fixed results shared by all versions. */
int ndmp_pp_invalid_msg(struct ndmp_pp_line *line);   /* "<<INVALID MSG>>", -1 */
int ndmp_pp_illegal_reply(struct ndmp_pp_line *line); /* "<<ILLEGAL REPLY>>", 1 */
int ndmp_pp_unimplemented(struct ndmp_pp_line *line); /* "<<unimplemented pp>>", 1 */
int ndmp_pp_error_only(struct ndmp_pp_line *line, const char *error_name); /* "error=%s", 1 */

/* Elements of a decoded array; none when the array was never filled. */
template <class T>
inline int ndmp_pp_count(u_int len, const T *val) {
  if (!val) return 0;
  return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}
#define NDMP_PP_COUNT(array, field) ndmp_pp_count((array).field##_len, (array).field##_val)

/* A sum of line counts, held below INT_MAX. */
inline int ndmp_pp_lines(long long n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

/* "<prefix>[k] name='..' value='..'" for element k of an environment. */
template <class Pval>
inline void ndmp_pp_env_line(struct ndmp_pp_line *line, const char *prefix, int k,
                             const Pval *env) {
  ndmp_pp_linef(line, "%s[%d] name='%s' value='%s'", prefix, k, ndmp_pp_str(env[k].name),
                ndmp_pp_str(env[k].value));
}

/* " name name ... }": the names of a list of enumerated values, closing a
 * "<label>[<n>]={" that the caller printed. */
template <class E>
inline void ndmp_pp_name_list(struct ndmp_pp_line *line, int n, const E *values,
                              const char *(*name)(int)) {
  for (int i = 0; i < n && !ndmp_pp_line_full(line); ++i)
    ndmp_pp_linef(line, " %s", name(values[i]));
  ndmp_pp_linef(line, " }");
}

/* A CONNECT_CLIENT_AUTH request: the type, and the id of a text or MD5
 * authentication; never the password or digest. `arm` is the version's
 * union member of the authentication data. */
template <class Auth_Data, class Arm>
inline void ndmp_pp_client_auth(struct ndmp_pp_line *line, const Auth_Data &auth,
                                Arm Auth_Data::*arm, const char *(*type_name)(int)) {
  ndmp_pp_linef(line, "auth_type=%s", type_name(auth.auth_type));
  switch (static_cast<int>(auth.auth_type)) {
    case 0:  // none
      break;
    case 1:  // text
      ndmp_pp_linef(line, " auth_id=%s", ndmp_pp_str((auth.*arm).auth_text.auth_id));
      break;
    case 2:  // MD5
      ndmp_pp_linef(line, " auth_id=%s", ndmp_pp_str((auth.*arm).auth_md5.auth_id));
      break;
    default:
      ndmp_pp_linef(line, " ????");
  }
}

/* NOTIFY_DATA_READ, MOVER_SET_WINDOW and MOVER_READ: an offset and a length. */
template <class Request>
inline int ndmp_pp_offset_length(struct ndmp_pp_line *line, const void *body) {
  auto *p = static_cast<const Request *>(body);
  ndmp_pp_linef(line, "offset=%lld length=%lld", static_cast<long long>(p->offset),
                static_cast<long long>(p->length));
  return 1;
}

/* The execute-CDB request of SCSI and TAPE, alike in every version. */
template <class Request>
inline int ndmp_pp_execute_cdb_request(struct ndmp_pp_line *line, int lineno, const Request *r) {
  switch (lineno) {
    case 0:
      ndmp_pp_linef(line, "flags=0x%lx timeout=%ld datain_len=%ld",
                    static_cast<unsigned long>(r->flags), static_cast<long>(r->timeout),
                    static_cast<long>(r->datain_len));
      break;
    case 1:
      ndmp_pp_hex_list(line, "cmd", r->cdb.cdb_len, r->cdb.cdb_val);
      break;
  }
  return 2;
}

template <class Reply>
inline int ndmp_pp_execute_cdb_reply(struct ndmp_pp_line *line, int lineno, const Reply *r,
                                     const char *error_name) {
  switch (lineno) {
    case 0:
      ndmp_pp_linef(line, "error=%s status=%02x dataout_len=%ld datain_len=%d", error_name,
                    r->status, static_cast<long>(r->dataout_len), NDMP_PP_COUNT(r->datain, datain));
      break;
    case 1:
      ndmp_pp_hex_list(line, "sense", r->ext_sense.ext_sense_len, r->ext_sense.ext_sense_val);
      break;
  }
  return 2;
}

/* A body of an environment list: the summary on line 0 (printed by
 * `summary`), then one line per variable. */
template <class Pval, class Summary>
inline int ndmp_pp_env_body(struct ndmp_pp_line *line, int lineno, const char *prefix, int n_env,
                            const Pval *env, Summary summary) {
  if (lineno == 0)
    summary();
  else if (lineno > 0 && lineno <= n_env)
    ndmp_pp_env_line(line, prefix, lineno - 1, env);
  return ndmp_pp_lines(1LL + n_env);
}

/* Runs a version's body printer on the caller's buffer. A missing body
 * prints as one that was never decoded; a line number outside the lines
 * that the printer counts is "--INVALID--", whatever it wrote. */
typedef int (*ndmp_pp_body_fn)(struct ndmp_pp_line *line, int message, const void *body,
                               int lineno);
int ndmp_pp_body(ndmp_pp_body_fn printer, int message, const void *body, int lineno, char *buf);

/* The header line of any version, with that version's names. */
int ndmp_pp_header_line(struct ndmp_pp_line *line, const ndmp0_header *header,
                        const char *(*message_name)(int), const char *(*error_name)(int));

#endif
