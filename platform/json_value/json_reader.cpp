/*
 * Turns JSON text into a Value by driving yajl's push parser with Document_Builder's callbacks,
 * which build the tree as events arrive. Parser owns one yajl handle and its builder. feed() may
 * be called with any number of pieces, and each piece is first screened for unpaired surrogate
 * escapes. finish() completes the parse and moves the root out only on success. Errors are kept as
 * text with a byte position, and only the first one is kept. parse_json feeds a buffer in one
 * piece, while load_json streams a file through feed_file in 64 KiB reads.
 */
#include "platform/json_value/json_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yajl/yajl_parse.h>

#include <ace/Log_Msg.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/yajl/surrogate_check.h"
#include "platform/yajl/utf8_check.h"

namespace json_spirit {

namespace {

// Builds the value from yajl's events. A callback that refuses the input
// records why and returns 0, which stops the parse.
class Document_Builder {
 public:
  static const yajl_callbacks callbacks;

  Value root;
  std::string error;

 private:
  int add(Value&& v);
  int open(Value&& container);
  int close();
  int fail(std::string why) {
    error = std::move(why);
    return 0;
  }
  int add_text(const unsigned char* s, size_t len, bool key);
  int add_number(const char* s, size_t len);

  static Document_Builder& self(void* ctx) { return *static_cast<Document_Builder*>(ctx); }
  static int on_null(void* ctx) { return self(ctx).add(Value()); }
  static int on_boolean(void* ctx, int b) { return self(ctx).add(Value(b != 0)); }
  static int on_number(void* ctx, const char* s, size_t len) { return self(ctx).add_number(s, len); }
  static int on_string(void* ctx, const unsigned char* s, size_t len) {
    return self(ctx).add_text(s, len, false);
  }
  static int on_start_map(void* ctx) { return self(ctx).open(Value(Object())); }
  static int on_map_key(void* ctx, const unsigned char* s, size_t len) {
    return self(ctx).add_text(s, len, true);
  }
  static int on_end(void* ctx) { return self(ctx).close(); }
  static int on_start_array(void* ctx) { return self(ctx).open(Value(Array())); }

  // Only the last entry is ever appended to, so the Values that the outer pointers name are never
  // moved while they are open.
  std::vector<Value*> open_;  // containers from the root down
  std::string key_;           // pending key of the innermost object
  Value* last_ = nullptr;     // where add() put its value
};

// The slots follow yajl's order: null, boolean, integer, double, number, string, start map, map
// key, end map, start array, end array. Because integer and double are left null, yajl hands every
// number as raw text to on_number, and add_number decides its type.
const yajl_callbacks Document_Builder::callbacks = {
    on_null,      on_boolean, nullptr, nullptr,        on_number, on_string,
    on_start_map, on_map_key, on_end,  on_start_array, on_end,
};

// With nothing open, the value becomes the root. Otherwise it is appended to the innermost array,
// or inserted into the innermost object under the key that on_map_key left in key_. std::map
// refuses an existing key, so {"a":1,"a":2} fails here. last_ lets open() push the container it
// just placed.
int Document_Builder::add(Value&& v) {
  if (open_.empty()) {
    root = std::move(v);
    last_ = &root;
    return 1;
  }
  Value& parent = *open_.back();
  if (parent.type() == array_type) {
    Array& a = parent.get_array();
    a.push_back(std::move(v));
    last_ = &a.back();
    return 1;
  }
  auto ins = parent.get_obj().emplace(std::move(key_), std::move(v));
  if (!ins.second) return fail("duplicate key \"" + ins.first->first + "\"");
  last_ = &ins.first->second;
  return 1;
}

// The depth is checked before the container is placed. With MAX_JSON_DEPTH at 64, 64 nested arrays
// are accepted and the 65th "[" fails.
int Document_Builder::open(Value&& container) {
  if (open_.size() >= MAX_JSON_DEPTH)
    return fail("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  if (!add(std::move(container))) return 0;
  open_.push_back(last_);
  return 1;
}

// Ends of maps and arrays both land here. The finished container stays where add() put it; only
// its pointer leaves the stack.
int Document_Builder::close() {
  open_.pop_back();
  return 1;
}

// Strings and keys are checked whole. A key only waits in key_ until add() consumes it for the
// value that follows.
int Document_Builder::add_text(const unsigned char* s, size_t len, bool key) {
  if (utf8_valid_prefix(s, len) != len) return fail(key ? "invalid UTF-8 in a key" : "invalid UTF-8 in a string");
  if (key) {
    key_.assign(reinterpret_cast<const char*>(s), len);
    return 1;
  }
  return add(Value(std::string(reinterpret_cast<const char*>(s), len)));
}

// The text decides the type: any '.', 'e' or 'E' makes a double, a leading '-' makes a signed
// 64-bit integer, and anything else makes an unsigned one. For example, "18446744073709551615"
// fits uint64_t and becomes an integer above INT64_MAX, "-9223372036854775809" overflows int64_t
// and fails, and from_chars reports "1e400" as out of range. The r.ptr != end test rejects text
// that from_chars reads only in part.
int Document_Builder::add_number(const char* s, size_t len) {
  const char* end = s + len;
  const std::string text(s, len);
  if (std::memchr(s, '.', len) || std::memchr(s, 'e', len) || std::memchr(s, 'E', len)) {
    double d = 0;
    auto r = std::from_chars(s, end, d);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d))
      return fail("number out of range: " + text);
    return add(Value(d));
  }
  if (s[0] == '-') {
    int64_t n = 0;
    auto r = std::from_chars(s, end, n);
    if (r.ec != std::errc() || r.ptr != end) return fail("integer out of range: " + text);
    return add(Value(n));
  }
  uint64_t n = 0;
  auto r = std::from_chars(s, end, n);
  if (r.ec != std::errc() || r.ptr != end) return fail("integer out of range: " + text);
  return add(Value(n));
}

// One parse, fed in pieces.
class Parser {
 public:
  // builder_ is declared before handle_, so it is constructed when its address becomes yajl's
  // context. When yajl_alloc fails, handle_ is null, and feed and finish then report out of
  // memory.
  Parser() : handle_(yajl_alloc(&Document_Builder::callbacks, nullptr, &builder_)) {}
  ~Parser() {
    if (handle_) yajl_free(handle_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // offset_ counts the bytes of earlier pieces. A bad escape 10 bytes into a second 65536-byte
  // piece is therefore reported at byte 65546. A scan result below len is taken as the position of
  // the bad escape.
  bool feed(const char* data, size_t len) {
    if (!handle_) return fail_text("out of memory");
    const size_t bad = surrogates_.scan(data, len);
    if (bad < len) return fail_text("unpaired surrogate escape (at byte " + std::to_string(offset_ + bad) + ")");
    return check(yajl_parse(handle_, reinterpret_cast<const unsigned char*>(data), len), data, len);
  }

  // yajl_complete_parse reports a document cut short, such as "[1". out is assigned only after it
  // succeeds, so a failed parse leaves the target as it was.
  bool finish(Value& out) {
    if (!handle_) return fail_text("out of memory");
    if (!check(yajl_complete_parse(handle_), nullptr, 0)) return false;
    out = std::move(builder_.root);
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // yajl_get_bytes_consumed counts only the bytes of the last piece, so it is added to offset_
  // before offset_ advances, giving the position in the whole text. A cancel from a callback
  // carries the builder's own message. Other statuses take yajl's message with trailing newlines
  // and spaces trimmed. A final period is dropped so the position can follow it.
  bool check(yajl_status st, const char* data, size_t len) {
    const size_t at = offset_ + (data ? yajl_get_bytes_consumed(handle_) : 0);
    if (data) offset_ += len;
    if (st == yajl_status_ok) return true;
    std::string why;
    if (st == yajl_status_client_canceled) {
      why = builder_.error;
    } else {
      unsigned char* msg = yajl_get_error(handle_, 0, nullptr, 0);
      why = msg ? reinterpret_cast<const char*>(msg) : "parse error";
      if (msg) yajl_free_error(handle_, msg);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    }
    if (!why.empty() && why.back() == '.') why.pop_back();
    return fail_text(why + (data ? " (at byte " + std::to_string(at) + ")" : " (at the end)"));
  }

  // Only the first error is kept, so a later failure cannot hide its cause.
  bool fail_text(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  Document_Builder builder_;
  Surrogate_Checker surrogates_;
  yajl_handle handle_;
  size_t offset_ = 0;
  std::string error_;
};

void set_error(std::string* error, const std::string& why) {
  if (error) *error = why;
}

// Reads a regular file into the parser, refusing anything beyond the limit.
bool feed_file(const char* path, Parser& parser, std::string& why) {
  // O_NONBLOCK keeps the open from waiting on a FIFO before S_ISREG refuses it. Closer closes fd
  // on every return below.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = std::string("cannot stat: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > MAX_JSON_FILE_SIZE) {
    why = "larger than " + std::to_string(MAX_JSON_FILE_SIZE) + " bytes";
    return false;
  }
  std::vector<char> buf(64 * 1024);
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    total += static_cast<size_t>(n);
    // The size was checked by fstat, but the file can grow after that, so the bytes actually read
    // are counted too.
    if (total > MAX_JSON_FILE_SIZE) {
      why = "larger than " + std::to_string(MAX_JSON_FILE_SIZE) + " bytes";
      return false;
    }
    if (!parser.feed(buf.data(), static_cast<size_t>(n))) {
      why = parser.error();
      return false;
    }
  }
}

}  // namespace

bool parse_json(const char* text, size_t length, Value& out, std::string* error) {
  Parser parser;
  // A null text is accepted only with length 0, in which case it is fed as an empty piece. A null
  // text with a length fails with "no text".
  if ((text || length == 0) && parser.feed(text ? text : "", length) && parser.finish(out)) return true;
  set_error(error, text || length == 0 ? parser.error() : "no text");
  return false;
}

bool parse_json(const std::string& text, Value& out, std::string* error) {
  return parse_json(text.data(), text.size(), out, error);
}

bool load_json(const char* path, Value& out, int flags, std::string* error) {
  std::string why;
  Parser parser;
  if (!path) {
    why = "no path";
  } else if (feed_file(path, parser, why) && parser.finish(out)) {
    return true;
  } else if (why.empty()) {
    why = parser.error();
  }
  ACE_DEBUG(((flags & JSON_LOG_ERRORS) ? LM_ERROR : LM_DEBUG, ACE_TEXT("Failed to load JSON from %C: %C\n"),
             path ? path : "(null)", why.c_str()));
  set_error(error, why);
  return false;
}

}  // namespace json_spirit
