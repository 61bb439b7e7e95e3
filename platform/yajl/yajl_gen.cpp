/*
 * Wraps a yajl generator so each write first checks the sticky status, passes the value to yajl
 * and records any failure. It counts open containers so that text() hands out only a complete
 * document.
 */
#include "platform/yajl/yajl_gen.h"

#include "platform/yajl/utf8_check.h"

#include <cstring>

// Both constructors also switch on yajl's own UTF-8 validation, alongside the stricter check made
// in string().
YAJL_Gen::YAJL_Gen()
    : gen_(yajl_gen_alloc(nullptr)), owned_(true), open_(0), status_(yajl_gen_status_ok) {
  // yajl has no status for a failed allocation; "in error state" is the
  // closest and keeps every later call refused.
  if (!gen_) status_ = yajl_gen_in_error_state;
  else yajl_gen_config(gen_, yajl_gen_validate_utf8, 1);
}

YAJL_Gen::YAJL_Gen(yajl_gen g) : gen_(g), owned_(false), open_(0), status_(yajl_gen_status_ok) {
  if (!gen_) status_ = yajl_gen_in_error_state;
  else yajl_gen_config(gen_, yajl_gen_validate_utf8, 1);
}

YAJL_Gen::~YAJL_Gen() {
  if (owned_ && gen_) yajl_gen_free(gen_);
}

// Every public writer returns early once status_ is not ok, so only the first failure ever reaches
// here and is kept.
yajl_gen_status YAJL_Gen::check(yajl_gen_status st) {
  if (st != yajl_gen_status_ok) status_ = st;
  return st;
}

yajl_gen_status YAJL_Gen::nest(yajl_gen_status (*op)(yajl_gen), int change) {
  if (!ok()) return status_;
  // open_ moves only when yajl accepted the open or close, so a refused close does not unbalance
  // the count.
  if (check(op(gen_)) == yajl_gen_status_ok) open_ += change;
  return status_;
}

yajl_gen_status YAJL_Gen::map_open() { return nest(yajl_gen_map_open, 1); }
yajl_gen_status YAJL_Gen::map_close() { return nest(yajl_gen_map_close, -1); }
yajl_gen_status YAJL_Gen::array_open() { return nest(yajl_gen_array_open, 1); }
yajl_gen_status YAJL_Gen::array_close() { return nest(yajl_gen_array_close, -1); }

yajl_gen_status YAJL_Gen::string(const char* text, size_t len) {
  if (!ok()) return status_;
  // A null pointer with a length is refused; a null with length 0 is written as the empty string.
  if (!text && len) return check(yajl_gen_invalid_string);
  // utf8_is_valid refuses overlong forms, surrogates and code points above U+10FFFF before yajl
  // sees the bytes.
  if (text && !utf8_is_valid(text, len)) return check(yajl_gen_invalid_string);
  static const char empty[] = "";
  return check(yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(text ? text : empty), len));
}

yajl_gen_status YAJL_Gen::string(const char* text) {
  if (!text) return ok() ? check(yajl_gen_invalid_string) : status_;
  return string(text, std::strlen(text));
}

yajl_gen_status YAJL_Gen::integer(long long value) {
  if (!ok()) return status_;
  return check(yajl_gen_integer(gen_, value));
}

yajl_gen_status YAJL_Gen::floating(double value) {
  if (!ok()) return status_;
  return check(yajl_gen_double(gen_, value));
}

yajl_gen_status YAJL_Gen::boolean(bool value) {
  if (!ok()) return status_;
  return check(yajl_gen_bool(gen_, value ? 1 : 0));
}

yajl_gen_status YAJL_Gen::null() {
  if (!ok()) return status_;
  return check(yajl_gen_null(gen_));
}

bool YAJL_Gen::text(std::string& out) const {
  if (!ok() || open_ != 0) return false;
  const unsigned char* buf = nullptr;
  size_t len = 0;
  if (yajl_gen_get_buf(gen_, &buf, &len) != yajl_gen_status_ok) return false;
  out.assign(reinterpret_cast<const char*>(buf), len);
  return true;
}
