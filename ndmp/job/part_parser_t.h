// What the four parsers of job sources and options share: the record being
// built, the frame stack, the reason of the last stop, and the key table
// lookups at the top level.
#ifndef NDMP_JOB_PART_PARSER_T_H
#define NDMP_JOB_PART_PARSER_T_H

#include <ace/Log_Msg.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "brt/json_ctx.h"
#include "brt/key_value.h"
#include "brt/yajl_parser.h"

namespace ndmp {

// Reasons of a stopped parse (err()).
enum Part_Parse_Error {
  PART_ERR_NO_FRAME = 3,      // a key or an end with no open object or array
  PART_ERR_WRONG_TYPE = 5,    // a known key of the options with a value of another type
  PART_ERR_MISSING_KEY = 7,   // a required key of a source is missing
  PART_ERR_UNEXPECTED = 9     // a value where none is expected
};

template <typename T, typename R, typename F>
class Part_Parser_T : public YAJL_Parser<T> {
 public:
  typedef typename YAJL_Parser<T>::Result Result;

  Part_Parser_T() : err_(0) {
    R* r = new (std::nothrow) R();
    if (r)
      result_ = Result(r);
    else
      errno = ENOMEM;
  }

  Result result() override { return result_; }
  int err() const { return err_; }

 protected:
  // Null when the record could not be made; nothing is stored then.
  R* record() { return static_cast<R*>(result_.get()); }
  size_t depth() const { return states_.size(); }
  F& top() { return states_.back(); }

  int fail(int err, const char* why) {
    err_ = err;
    return this->stop(why);
  }

  int push(bool obj) {
    states_.emplace_back(obj);
    return 1;
  }

  // A key: its bit at the top level, nothing deeper.
  int take_key(const Key2_Value_T<unsigned>* table, const char* text, size_t len) {
    if (states_.empty()) return fail(PART_ERR_NO_FRAME, "key outside an object");
    if (states_.size() == 1) top().key = get_key_value_entry(table, text, len)->value;
    return 1;
  }

  // End of an object; at the top the required keys must have been seen,
  // each missing one logged from the lowest bit up.
  int end_object(const Key2_Value_T<unsigned>* table, uint64_t required) {
    if (states_.empty()) return fail(PART_ERR_NO_FRAME, "end of an object that was not opened");
    if (states_.size() == 1 && required) {
      const uint64_t missing = required & ~top().masks;
      if (missing) {
        for (uint64_t bit = 1; bit && bit <= missing; bit <<= 1) {
          if (!(missing & bit)) continue;
          const Key2_Value_T<unsigned>* row = get_key_value_entry(table, static_cast<unsigned>(bit));
          ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to parse job definition source, lack of '%C'.\n"),
                     row->key ? row->key : "?"));
        }
        return fail(PART_ERR_MISSING_KEY, "a required key is missing");
      }
    }
    states_.pop_back();
    return 1;
  }

  int err_;
  Result result_;
  std::vector<F> states_;
};

}  // namespace ndmp

#endif
