/*
 * Declares the two parsers that read a job's source object from JSON, one per kind of job, each
 * filling its record through the handlers Part_Parser_T calls. A key found in key_table_1 becomes
 * one bit in the current frame; each value taken sets that bit in the frame's mask, and the end of
 * the object checks the required bits.
 */
#ifndef NDMP_JOB_SOURCE_PARSERS_H
#define NDMP_JOB_SOURCE_PARSERS_H

#include "brt/json_ctx.h"
#include "brt/key_value.h"
#include "ndmp/job/backup_source.h"
#include "ndmp/job/part_parser_t.h"
#include "ndmp/job/restore_source.h"

namespace ndmp {

// {"id", "name", "minor_resource_id", "minor_resource_name"}; "id" and
// "minor_resource_id" required.
class Backup_Source_Parser : public Part_Parser_T<Job_Source, Backup_Source, JSON_State> {
 public:
  // Rows of key text, its length and its bit, closed by a null row.
  static const Key2_Value_T<unsigned> key_table_1[];

 protected:
  int handle_string_i(const char* text, size_t len) override;
  int handle_start_map_i() override;
  int handle_map_key_i(const char* text, size_t len) override;
  int handle_end_map_i() override;
  int handle_start_array_i() override;
};

// {"id", "name", "catalog_uuid", "entries": [strings]}; all but "name"
// required.
class Restore_Source_Parser : public Part_Parser_T<Job_Source, Restore_Source, JSON_State> {
 public:
  // "entries" holds the fourth bit, the only key read as an array.
  static const Key2_Value_T<unsigned> key_table_1[];

 protected:
  int handle_string_i(const char* text, size_t len) override;
  int handle_start_map_i() override;
  int handle_map_key_i(const char* text, size_t len) override;
  int handle_end_map_i() override;
  int handle_start_array_i() override;
  int handle_end_array_i() override;
};

}  // namespace ndmp

#endif
