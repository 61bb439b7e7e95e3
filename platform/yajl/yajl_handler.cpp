/*
 * Runs a yajl parse over one buffer and routes each parser event to the virtual handle_*_i methods
 * of a YAJL_Handler, after the base checks for top-level kind, nesting depth and strict UTF-8.
 * parse() first refuses unpaired surrogate escapes, then feeds the text to yajl and turns its
 * status into PARSE_OK, PARSE_CANCELLED or PARSE_ERROR with a message and byte offset. Handler
 * methods return 0 to stop the parse; refuse() marks that as an error, while a stop without
 * refuse() is reported as a cancellation.
 */
#include "platform/yajl/yajl_handler.h"

#include "platform/yajl/surrogate_check.h"
#include "platform/yajl/utf8_check.h"

#include <yajl/yajl_parse.h>

#include <algorithm>
#include <charconv>
#include <cxxabi.h>
#include <exception>
#include <memory>

namespace {

// Copies yajl's message, frees yajl's buffer, and trims trailing newlines and spaces so that a
// byte offset can be appended.
std::string yajl_message(yajl_handle h) {
  unsigned char* text = yajl_get_error(h, 0, nullptr, 0);
  if (!text) return "parse error";
  std::string s(reinterpret_cast<const char*>(text));
  yajl_free_error(h, text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// The C side of the parse: every callback goes through the checks of the
// handler base and keeps exceptions from unwinding through the C parser.
struct YAJL_Handler::Events {
  template <typename F>
  static int guarded(void* ctx, F&& f) {
    auto* h = static_cast<YAJL_Handler*>(ctx);
    try {
      return f(h) ? 1 : 0;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      return h->refuse(std::string("handler failed: ") + e.what());
    } catch (...) {
      return h->refuse("handler failed");
    }
  }

  static int on_null(void* ctx) {
    return guarded(ctx, [](YAJL_Handler* h) { return h->admit(false) && h->handle_null_i(); });
  }
  static int on_boolean(void* ctx, int value) {
    return guarded(ctx, [value](YAJL_Handler* h) {
      return h->admit(false) && h->handle_boolean_i(value != 0);
    });
  }
  static int on_number(void* ctx, const char* text, size_t len) {
    return guarded(ctx, [=](YAJL_Handler* h) {
      return h->admit(false) && h->handle_number_i(text, len);
    });
  }
  static int on_string(void* ctx, const unsigned char* text, size_t len) {
    return guarded(ctx, [=](YAJL_Handler* h) {
      const char* s = reinterpret_cast<const char*>(text);
      return h->admit(false) && h->checked(s, len) && h->handle_string_i(s, len);
    });
  }
  // Maps pass true to admit, since an object is the one value allowed at the top when
  // Top_Level::OBJECT is set; keys skip admit because they occur only inside a map.
  static int on_start_map(void* ctx) {
    return guarded(ctx, [](YAJL_Handler* h) {
      return h->admit(true) && h->enter() && h->handle_start_map_i();
    });
  }
  static int on_map_key(void* ctx, const unsigned char* text, size_t len) {
    return guarded(ctx, [=](YAJL_Handler* h) {
      const char* s = reinterpret_cast<const char*>(text);
      return h->checked(s, len) && h->handle_map_key_i(s, len);
    });
  }
  static int on_end_map(void* ctx) {
    return guarded(ctx, [](YAJL_Handler* h) { return h->leave() && h->handle_end_map_i(); });
  }
  static int on_start_array(void* ctx) {
    return guarded(ctx, [](YAJL_Handler* h) {
      return h->admit(false) && h->enter() && h->handle_start_array_i();
    });
  }
  static int on_end_array(void* ctx) {
    return guarded(ctx, [](YAJL_Handler* h) { return h->leave() && h->handle_end_array_i(); });
  }

  // With a number callback installed YAJL never calls the integer and
  // double slots; handle_number_i hands numbers on instead.
  static constexpr yajl_callbacks table = {
      on_null,      on_boolean, nullptr,        nullptr,         on_number,   on_string,
      on_start_map, on_map_key, on_end_map,     on_start_array,  on_end_array,
  };
};

YAJL_Handler::YAJL_Handler(Top_Level top) : top_(top), depth_(0), refused_(false) {}

YAJL_Handler::~YAJL_Handler() {}

YAJL_Handler::Parse_Status YAJL_Handler::parse(const char* text, size_t len) {
  // State is reset on each call, so one handler can parse several texts in turn; the unique_ptr
  // frees the yajl handle on every return.
  depth_ = 0;
  refused_ = false;
  error_.clear();

  std::unique_ptr<yajl_handle_t, void (*)(yajl_handle)> h(
      yajl_alloc(&Events::table, nullptr, this), yajl_free);
  if (!h) {
    error_ = "out of memory";
    return PARSE_ERROR;
  }
  static const char empty[] = "";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text ? text : empty);
  // A null text is parsed as an empty one.
  if (!text) len = 0;

  // Refused before any event: yajl would hand the string on rewritten.
  const size_t bad = Surrogate_Checker().scan(reinterpret_cast<const char*>(bytes), len);
  if (bad < len) {
    refuse("unpaired surrogate escape (at byte " + std::to_string(bad) + ")");
    return PARSE_ERROR;
  }

  yajl_status st = yajl_parse(h.get(), bytes, len);
  size_t at = yajl_get_bytes_consumed(h.get());
  if (st == yajl_status_ok) {
    st = yajl_complete_parse(h.get());
    at = len;
  }
  if (st == yajl_status_ok) {
    error_.clear();
    return PARSE_OK;
  }

  // A message set by the handler through refuse() or stop() is kept on cancellation; yajl's own
  // message is used for its errors or when the handler gave none.
  if (st == yajl_status_error || error_.empty()) error_ = yajl_message(h.get());
  error_ += " (at byte " + std::to_string(at) + ")";
  // Cancelled only when a handler returned 0 without calling refuse(); the base checks all refuse
  // and so end in PARSE_ERROR.
  if (st == yajl_status_client_canceled && !refused_) return PARSE_CANCELLED;
  return PARSE_ERROR;
}

int YAJL_Handler::handle_null_i() { return 1; }
int YAJL_Handler::handle_boolean_i(bool) { return 1; }
int YAJL_Handler::handle_integer_i(long long) { return 1; }
int YAJL_Handler::handle_unsigned_integer_i(unsigned long long) { return 1; }
int YAJL_Handler::handle_double_i(double) { return 1; }

int YAJL_Handler::handle_number_i(const char* text, size_t len) {
  const char* end = text + len;
  // A number is integral when it has no '.', 'e' or 'E'. It is tried as long long, then as
  // unsigned long long, so 18446744073709551615 reaches handle_unsigned_integer_i while
  // -9223372036854775809 fits neither and is refused.
  const bool integral = std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
  if (integral) {
    long long value = 0;
    auto r = std::from_chars(text, end, value);
    if (r.ec == std::errc() && r.ptr == end) return handle_integer_i(value);
    unsigned long long big = 0;
    r = std::from_chars(text, end, big);
    if (r.ec == std::errc() && r.ptr == end) return handle_unsigned_integer_i(big);
  } else {
    double value = 0;
    auto r = std::from_chars(text, end, value);
    if (r.ec == std::errc() && r.ptr == end) return handle_double_i(value);
  }
  return refuse("number out of range");
}

int YAJL_Handler::handle_string_i(const char*, size_t) { return 1; }
int YAJL_Handler::handle_start_map_i() { return 1; }
int YAJL_Handler::handle_map_key_i(const char*, size_t) { return 1; }
int YAJL_Handler::handle_end_map_i() { return 1; }
int YAJL_Handler::handle_start_array_i() { return 1; }
int YAJL_Handler::handle_end_array_i() { return 1; }

// Keeps the first message and leaves refused_ unset, so parse() reports a cancellation; the try
// keeps an allocation failure from escaping into yajl.
int YAJL_Handler::stop(const std::string& why) {
  try {
    if (error_.empty()) error_ = why;
  } catch (...) {
  }
  return 0;
}

// Overwrites any earlier message and marks the parse as an error.
int YAJL_Handler::refuse(const std::string& why) {
  refused_ = true;
  try {
    error_ = why;
  } catch (...) {
  }
  return 0;
}

int YAJL_Handler::admit(bool is_object) {
  if (depth_ == 0 && top_ == Top_Level::OBJECT && !is_object)
    return refuse("top level is not an object");
  return 1;
}

int YAJL_Handler::checked(const char* text, size_t len) {
  return utf8_is_valid(text, len) ? 1 : refuse("invalid UTF-8 in a string");
}

int YAJL_Handler::enter() {
  // Refuses an object or array opened when depth_ is already MAX_DEPTH; leave() never takes depth_
  // below zero.
  if (depth_ >= MAX_DEPTH) return refuse("nested deeper than " + std::to_string(MAX_DEPTH));
  ++depth_;
  return 1;
}

int YAJL_Handler::leave() {
  if (depth_ > 0) --depth_;
  return 1;
}
