// One JSON document through the parser frame as the job parsers use it:
// a frame per open container, key texts kept, every string written back.
// Whatever the input, the frames stay within the nesting limit, a
// successful parse closes every frame, and what the parser accepted the
// writer can write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "brt/json_ctx.h"
#include "brt/yajl_parser.h"
#include "platform/yajl/yajl_gen.h"

namespace {

struct Record {
  std::string last;
};

class Frame_Parser : public YAJL_Parser<Record> {
 public:
  Frame_Parser() : result_(new Record) {}
  Result result() override { return result_; }

  std::vector<JSON_State_Ex> states_;

 protected:
  int handle_start_map_i() override { return push(true); }
  int handle_start_array_i() override { return push(false); }
  int handle_map_key_i(const char* s, size_t n) override {
    if (states_.empty()) abort();
    states_.back().name.assign(s, n);
    return write(s, n);
  }
  int handle_string_i(const char* s, size_t n) override {
    result_->last.assign(s, n);
    return write(s, n);
  }
  int handle_end_map_i() override { return pop(); }
  int handle_end_array_i() override { return pop(); }

 private:
  int push(bool obj) {
    states_.emplace_back(obj);
    if (states_.size() > MAX_DEPTH) abort();
    return 1;
  }
  int pop() {
    if (states_.empty()) abort();
    states_.pop_back();
    return 1;
  }
  int write(const char* s, size_t n) {
    YAJL_Gen g;
    if (g.string(s, n) != yajl_gen_status_ok) abort();
    return 1;
  }

  Result result_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Frame_Parser p;
  YAJL_Handler::Parse_Status st = p.parse(reinterpret_cast<const char*>(data), size);
  if (st == YAJL_Handler::PARSE_OK && !p.states_.empty()) abort();
  if (st != YAJL_Handler::PARSE_OK && p.error().empty()) abort();
  return 0;
}
