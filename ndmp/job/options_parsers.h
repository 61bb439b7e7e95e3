#ifndef NDMP_JOB_OPTIONS_PARSERS_H
#define NDMP_JOB_OPTIONS_PARSERS_H

#include "brt/json_ctx.h"
#include "brt/key_value.h"
#include "ndmp/job/backup_options.h"
#include "ndmp/job/part_parser_t.h"
#include "ndmp/job/restore_options.h"

namespace ndmp {

// Frames and string members of nested objects shared by both options
// parsers: the string members of any object one level down enter "env".
template <typename R>
class Options_Parser_T : public Part_Parser_T<Job_Options, R, JSON_State_Ex> {
 protected:
  typedef Part_Parser_T<Job_Options, R, JSON_State_Ex> Base;

  int handle_start_map_i() override { return this->push(true); }

  int handle_end_map_i() override { return this->end_object(nullptr, 0); }

  int handle_map_key_i(const char* text, size_t len) override {
    if (this->depth() == 2) {
      this->top().name.assign(text, len);
      return 1;
    }
    return this->take_key(key_table(), text, len);
  }

  // No options member holds an array; its strings must not be taken for
  // the key around it.
  int handle_start_array_i() override {
    if (this->depth() == 1 && this->top().key)
      return this->fail(PART_ERR_WRONG_TYPE, "array where a string or number is expected");
    return this->fail(PART_ERR_UNEXPECTED, "array not expected here");
  }

  int handle_string_i(const char* text, size_t len) override {
    if (this->depth() == 2) {
      JSON_State_Ex& f = this->top();
      if (f.obj && !f.name.empty()) {
        if (R* r = this->record()) r->env()[f.name] = std::string(text, len);
      }
      return 1;
    }
    if (this->depth() != 1) return this->fail(PART_ERR_UNEXPECTED, "string not expected here");
    JSON_State_Ex& f = this->top();
    if (!f.obj || !f.key) return 1;
    if (!store_string(static_cast<unsigned>(f.key), text, len))
      return this->fail(PART_ERR_WRONG_TYPE, "string where another type is expected");
    f.masks |= f.key;
    return 1;
  }

  virtual const Key2_Value_T<unsigned>* key_table() const = 0;
  // Stores a top-level string; false when the key wants another type.
  virtual bool store_string(unsigned key, const char* text, size_t len) = 0;
};

// {"tapesrvd_address", "compression" (a method's name), "compression_level"
// (integer), "env" {name: text}}.
class Backup_Options_Parser : public Options_Parser_T<Backup_Options> {
 public:
  static const Key2_Value_T<unsigned> key_table_1[];

 protected:
  int handle_number_i(const char* text, size_t len) override;
  const Key2_Value_T<unsigned>* key_table() const override { return key_table_1; }
  bool store_string(unsigned key, const char* text, size_t len) override;
};

// {"tapesrvd_address", "env" {name: text}}.
class Restore_Options_Parser : public Options_Parser_T<Restore_Options> {
 public:
  static const Key2_Value_T<unsigned> key_table_1[];

 protected:
  const Key2_Value_T<unsigned>* key_table() const override { return key_table_1; }
  bool store_string(unsigned key, const char* text, size_t len) override;
};

}  // namespace ndmp

#endif
