/*
 * Gives the two options parsers their key tables and their top-level strings and numbers;
 * Options_Parser_T walks the frames. A key found in the table sets the frame's key, its value goes
 * into the record when one is being filled, and its bit is ORed into the frame's masks.
 */
#include "ndmp/job/options_parsers.h"

#include "brt/natoi.h"

namespace ndmp {

namespace {

enum : unsigned { B_COMPRESSION = 1, B_LEVEL = 2, B_ENV = 4, B_ADDRESS = 8 };
enum : unsigned { R_ENV = 1, R_ADDRESS = 2 };

}  // namespace

// The number in each entry is the key's length: "compression" 11, "tapesrvd_address" 16.
const Key2_Value_T<unsigned> Backup_Options_Parser::key_table_1[] = {
    {"compression", 11, B_COMPRESSION},
    {"compression_level", 17, B_LEVEL},
    {"env", 3, B_ENV},
    {"tapesrvd_address", 16, B_ADDRESS},
    {nullptr, 0, 0}};

bool Backup_Options_Parser::store_string(unsigned key, const char* text, size_t len) {
  Backup_Options* o = record();
  switch (key) {
    case B_COMPRESSION:
      if (o) {
        // The name is kept beside the value so that a name of no method is written back as given.
        o->compression(compression_name_to_value(text, static_cast<long>(len)));
        o->compression_name(std::string(text, len));
      }
      return true;
    case B_ADDRESS:
      if (o) o->tapesrvd_address(std::string(text, len));
      return true;
  }
  return false;
}

int Backup_Options_Parser::handle_number_i(const char* text, size_t len) {
  if (depth() != 1) return fail(PART_ERR_UNEXPECTED, "number not expected here");
  JSON_State_Ex& f = top();
  // A number outside an object, or under a key not in the table, is taken and ignored.
  if (!f.obj || !f.key) return 1;
  if (f.key == B_LEVEL) {
    if (Backup_Options* o = record()) o->compression_level(natoi<int>(text, text + len));
  }
  // The bit is set whether or not a record is being filled.
  f.masks |= f.key;
  return 1;
}

const Key2_Value_T<unsigned> Restore_Options_Parser::key_table_1[] = {
    {"env", 3, R_ENV},
    {"tapesrvd_address", 16, R_ADDRESS},
    {nullptr, 0, 0}};

bool Restore_Options_Parser::store_string(unsigned key, const char* text, size_t len) {
  // Only the address is a string here; "env" as a string is refused as the wrong type.
  if (key != R_ADDRESS) return false;
  if (Restore_Options* o = record()) o->tapesrvd_address(std::string(text, len));
  return true;
}

}  // namespace ndmp
