// Tracing of a connection: error tokens, messages through the snoop
// printers, and hex dumps of what goes over the socket.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "ndmp/core/ndmconn.h"
#include "ndmp/core/ndmp_pp.h"

namespace {

// Hex digits for sixteen bytes take 2 + 15 × 3 = 47 characters, which is why a Hex_Lines line
// buffer holds 49 with its terminator.
const unsigned BYTES_PER_LINE = 16;
// In a record mark, the top bit flags the last fragment of a record and the low 31 bits give the
// fragment's length; for example, 0x8000001c is a last fragment of 28 bytes.
const uint32_t LAST_FRAGMENT = 0x80000000u;
const uint32_t FRAGMENT_LENGTH = 0x7fffffffu;
// Bytes before this offset in a record are always shown, even for a message that carries
// credentials.
const unsigned long HEADER_SIZE = 24;

// Big-endian read of four bytes; for example, 00 00 09 01 gives 0x901.
uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Bodies with a password, a digest or a server's own credentials: the
// client's and the server's authentication.
bool carries_credentials(const unsigned char* head) {
  // The message type sits at offset 8 of the record and the message code at offset 12, both
  // big-endian.
  uint32_t type = be32(head + 8);
  uint32_t message = be32(head + 12);
  return (type == NDMP0_MESSAGE_REQUEST && message == 0x901) ||
         (type == NDMP0_MESSAGE_REPLY && message == 0x903);
}

// Sixteen bytes to a line, logged at level 9.
class Hex_Lines {
 public:
  explicit Hex_Lines(ndmconn* conn) : conn_(conn) {}
  // Flushing on destruction logs a partly filled last line when a dump function returns.
  ~Hex_Lines() { flush(); }

  // Each byte after the first on a line takes a leading space, and a hidden byte prints as "**" so
  // the columns keep their width.
  void add(unsigned char byte, bool hidden) {
    static const char digits[] = "0123456789abcdef";
    char* p = line_ + len_;
    if (count_ > 0) *p++ = ' ';
    *p++ = hidden ? '*' : digits[byte >> 4];
    *p++ = hidden ? '*' : digits[byte & 0xf];
    *p = '\0';
    len_ = static_cast<unsigned>(p - line_);
    if (++count_ == BYTES_PER_LINE) flush();
  }

  void flush() {
    // An empty line is not logged, so a dump of exactly 32 bytes gives two lines and nothing more
    // from the destructor.
    if (count_ > 0) ndmconn_snoop(conn_, 9, "%s", line_);
    count_ = 0;
    len_ = 0;
    line_[0] = '\0';
  }

 private:
  ndmconn* conn_;
  char line_[BYTES_PER_LINE * 3 + 1] = "";
  unsigned len_ = 0;
  unsigned count_ = 0;
};

// Level 9 or more, the level at which flush logs its lines.
bool dumping(const ndmconn* conn) { return conn->snoop_log != nullptr && conn->snoop_level > 8; }

}  // namespace

// Only the pointer is kept, so the text must outlive its use here; the result is always -1, so the
// call can stand as a failing function's return value.
int ndmconn_set_err_msg(ndmconn* conn, const char* err_msg) {
  conn->last_err_msg = err_msg;
  ndmconn_snoop(conn, 4, "ERR=%s", err_msg);
  return -1;
}

const char* ndmconn_get_err_msg(ndmconn* conn) {
  return conn->last_err_msg ? conn->last_err_msg : "-no-error-";
}

int ndmconn_set_snoop(ndmconn* conn, ndmlog* log, int level) {
  conn->snoop_log = log;
  conn->snoop_level = level;
  return 0;
}

void ndmconn_clear_snoop(ndmconn* conn) {
  conn->snoop_log = nullptr;
  conn->snoop_level = 0;
}

void ndmconn_snoop(ndmconn* conn, int level, const char* fmt, ...) {
  // A message is logged only when its level is at most the snoop level; at snoop level 5, for
  // example, the level-9 hex lines are dropped.
  if (conn->snoop_log == nullptr || conn->snoop_level < level) return;
  va_list ap;
  va_start(ap, fmt);
  ndm_logfv(conn->snoop_log, conn->chan.name, level, fmt, ap);
  va_end(ap);
}

void ndmconn_snoop_nmb(ndmconn* conn, ndmp_msg_buf* nmb, const char* whence) {
  // The connection's own level is passed on, so ndmnmb_snoop decides by it whether body lines
  // (level 6 and up) are printed.
  if (conn->snoop_log == nullptr || conn->snoop_level < 5) return;
  ndmnmb_snoop(conn->snoop_log, conn->chan.name, conn->snoop_level, nmb, whence);
}

void ndmnmb_snoop(ndmlog* log, const char* tag, int level, ndmp_msg_buf* nmb,
                  const char* whence) {
  if (log == nullptr || level <= 4) return;
  char buf[NDMP_PP_LINE_SIZE];
  int vers = nmb->protocol_version;
  int n_body = ndmp_pp_header(vers, &nmb->header, buf);

  // The first character of the header text goes before '>' for most messages and after it when
  // whence begins with 'R'.
  char mark[3] = {buf[0], '>', '\0'};
  if (whence != nullptr && whence[0] == 'R') {
    mark[0] = '>';
    mark[1] = buf[0];
  }
  // The first two characters of the header text are skipped, unless the text is shorter than that.
  const char* rest = buf[0] != '\0' && buf[1] != '\0' ? buf + 2 : "";
  ndm_logf(log, tag, 5, "%s %s", mark, rest);
  if (level < 6 || n_body < 1) return;

  int message = nmb->header.message;
  bool request = nmb->header.message_type == NDMP0_MESSAGE_REQUEST;
  ndmp_pp_begin_body();
  for (int i = 0;;) {
    int n = request ? ndmp_pp_request(vers, message, &nmb->body, i, buf)
                    : ndmp_pp_reply(vers, message, &nmb->body, i, buf);
    if (n == 0) break;
    ndm_logf(log, tag, 6, "   %s", buf);
    if (++i >= n) break;
  }
  ndmp_pp_end_body();
}

void ndmconn_hex_dump(ndmconn* conn, const char* data, unsigned len) {
  if (!dumping(conn)) return;
  Hex_Lines lines(conn);
  for (unsigned i = 0; i < len; i++) lines.add(static_cast<unsigned char>(data[i]), false);
}

void ndmconn_dump_stream(ndmconn* conn, ndmconn_dump_track* t, const char* data, unsigned len) {
  // The tracking goes on with the dump off, so that turning it on amid a
  // record cannot show a password.
  bool show = dumping(conn);
  Hex_Lines lines(conn);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  unsigned i = 0;
  while (i < len) {
    // A mark is gathered byte by byte in t, since it may be split across calls.
    if (t->mark_have < sizeof t->mark) {
      t->mark[t->mark_have++] = p[i];
      if (show) lines.add(p[i], false);
      i++;
      if (t->mark_have == sizeof t->mark) {
        uint32_t mark = be32(t->mark);
        // rec_off counts bytes across all fragments of a record, so it restarts only after a last
        // fragment.
        if (!t->frag_more) t->rec_off = 0;
        t->frag_more = (mark & LAST_FRAGMENT) == 0;
        t->frag_left = mark & FRAGMENT_LENGTH;
        // An empty fragment is followed straight away by another mark.
        if (t->frag_left == 0) t->mark_have = 0;
      }
      continue;
    }
    // Never past this fragment; for example, with 100 bytes at hand and 28 left in the fragment,
    // 28 are handled and the next mark is read from the remaining 72.
    unsigned n = static_cast<unsigned>(std::min<unsigned long>(len - i, t->frag_left));
    // The record's first bytes are kept in t, so the credential check still works when the header
    // arrived in an earlier call.
    if (t->rec_off < sizeof t->head) {
      unsigned long k = std::min<unsigned long>(n, sizeof t->head - t->rec_off);
      memcpy(t->head + t->rec_off, p + i, k);
    }
    if (show) {
      for (unsigned k = 0; k < n; k++) {
        bool hidden = t->rec_off + k >= HEADER_SIZE && carries_credentials(t->head);
        lines.add(p[i + k], hidden);
      }
    }
    t->rec_off += n;
    t->frag_left -= n;
    i += n;
    if (t->frag_left == 0) t->mark_have = 0;
  }
}
