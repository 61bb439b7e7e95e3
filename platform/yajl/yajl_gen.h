#ifndef PLATFORM_YAJL_YAJL_GEN_H
#define PLATFORM_YAJL_YAJL_GEN_H

#include <yajl/yajl_gen.h>

#include <cstddef>
#include <string>

// JSON writer over a yajl generator, UTF-8 of every string checked. The
// first failure sticks: later calls write nothing and return it, so a
// document is never continued past a value that could not be written.
class YAJL_Gen {
 public:
  // A generator of its own (compact output).
  YAJL_Gen();
  // Writes into g, which stays the caller's; UTF-8 checking is switched on.
  explicit YAJL_Gen(yajl_gen g);
  ~YAJL_Gen();

  YAJL_Gen(const YAJL_Gen&) = delete;
  YAJL_Gen& operator=(const YAJL_Gen&) = delete;

  yajl_gen get() const { return gen_; }

  yajl_gen_status map_open();
  yajl_gen_status map_close();
  yajl_gen_status array_open();
  yajl_gen_status array_close();
  yajl_gen_status string(const char* text, size_t len);
  yajl_gen_status string(const char* text);
  yajl_gen_status string(const std::string& text) { return string(text.data(), text.size()); }
  yajl_gen_status integer(long long value);
  yajl_gen_status floating(double value);
  yajl_gen_status boolean(bool value);
  yajl_gen_status null();

  // The first failure of this writer, or yajl_gen_status_ok.
  yajl_gen_status status() const { return status_; }
  bool ok() const { return status_ == yajl_gen_status_ok; }

  // The text written so far; false (and out untouched) after a failure or
  // while an object or array opened through this writer is still open.
  bool text(std::string& out) const;

 private:
  yajl_gen_status check(yajl_gen_status st);
  // Opens (change 1) or closes (change -1) an object or array.
  yajl_gen_status nest(yajl_gen_status (*op)(yajl_gen), int change);

  yajl_gen gen_;
  bool owned_;
  int open_;  // containers opened and not yet closed through this writer
  yajl_gen_status status_;
};

#endif
