// The printers' entry points: the header line of each version, and the
// choice of a version's body printer.
#include "ndmp/core/ndmp_pp.h"

#include "ndmp/core/ndmp_enum_str.h"
#include "ndmp/core/ndmp_pp_line.h"

namespace {

// Starts a fresh line over buf, so each call overwrites the caller's buffer.
int pp_header(const ndmp0_header *header, char *buf, const char *(*message_name)(int),
              const char *(*error_name)(int)) {
  ndmp_pp_line line;
  ndmp_pp_line_init(&line, buf, NDMP_PP_LINE_SIZE);
  return ndmp_pp_header_line(&line, header, message_name, error_name);
}

typedef int (*body_printer)(int message, const void *body, int lineno, char *buf);

// Printers are indexed by version number.
int pp_body(int vers, int message, const void *body, int lineno, char *buf,
            const body_printer (&printers)[5]) {
  // The bounds test comes before indexing. Version 1 has a null slot, so it falls through to the
  // marker like negative versions and versions above 4.
  body_printer printer = vers >= 0 && vers <= 4 ? printers[vers] : nullptr;
  if (printer) return printer(message, body, lineno, buf);
  ndmp_pp_line line;
  ndmp_pp_line_init(&line, buf, NDMP_PP_LINE_SIZE);
  // Version 9, for example, gives "<<INVALID MSG VERS=9>>". The -1 matches the header's "no
  // printer" result.
  ndmp_pp_linef(&line, "<<INVALID MSG VERS=%d>>", vers);
  return -1;
}

// The index equals the version, and slot 1 is null because version 1 has no printer.
const body_printer request_printers[5] = {ndmp0_pp_request, nullptr, ndmp2_pp_request,
                                          ndmp3_pp_request, ndmp4_pp_request};
const body_printer reply_printers[5] = {ndmp0_pp_reply, nullptr, ndmp2_pp_reply, ndmp3_pp_reply,
                                        ndmp4_pp_reply};

}  // namespace

int ndmp0_pp_header(const ndmp0_header *header, char *buf) {
  return pp_header(header, buf, ndmp0_message_to_str, ndmp0_error_to_str);
}

int ndmp2_pp_header(const ndmp0_header *header, char *buf) {
  return pp_header(header, buf, ndmp2_message_to_str, ndmp2_error_to_str);
}

int ndmp3_pp_header(const ndmp0_header *header, char *buf) {
  return pp_header(header, buf, ndmp3_message_to_str, ndmp3_error_to_str);
}

int ndmp4_pp_header(const ndmp0_header *header, char *buf) {
  return pp_header(header, buf, ndmp4_message_to_str, ndmp4_error_to_str);
}

// The result follows ndmp_pp_header_line: 1, 0 or -1.
int ndmp_pp_header(int vers, const ndmp0_header *header, char *buf) {
  switch (vers) {
    case 0:
      return ndmp0_pp_header(header, buf);
    case 2:
      return ndmp2_pp_header(header, buf);
    case 3:
      return ndmp3_pp_header(header, buf);
    case 4:
      return ndmp4_pp_header(header, buf);
  }
  ndmp_pp_line line;
  ndmp_pp_line_init(&line, buf, NDMP_PP_LINE_SIZE);
  // The prefix stays in the line and the header text is appended after it. Version 9 thus prints
  // as "V9? C ..." with the message named from the version 0 table.
  ndmp_pp_linef(&line, "V%d? ", vers);
  return ndmp_pp_header_line(&line, header, ndmp0_message_to_str, ndmp0_error_to_str);
}

int ndmp_pp_request(int vers, int message, const void *body, int lineno, char *buf) {
  return pp_body(vers, message, body, lineno, buf, request_printers);
}

int ndmp_pp_reply(int vers, int message, const void *body, int lineno, char *buf) {
  return pp_body(vers, message, body, lineno, buf, reply_printers);
}
