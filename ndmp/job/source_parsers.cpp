#include "ndmp/job/source_parsers.h"

#include <string>

namespace ndmp {

namespace {

enum : unsigned { KEY_ID = 1, KEY_NAME = 2, KEY_RESOURCE = 4, KEY_FOURTH = 8 };

// The base's id and name; false for any other key.
bool set_common(Job_Source* src, unsigned key, const std::string& value) {
  if (key == KEY_ID) {
    if (src) src->id(value);
    return true;
  }
  if (key == KEY_NAME) {
    if (src) src->name(value);
    return true;
  }
  return false;
}

}  // namespace

const Key2_Value_T<unsigned> Backup_Source_Parser::key_table_1[] = {
    {"id", 2, KEY_ID},
    {"name", 4, KEY_NAME},
    {"minor_resource_id", 17, KEY_RESOURCE},
    {"minor_resource_name", 19, KEY_FOURTH},
    {nullptr, 0, 0}};

int Backup_Source_Parser::handle_start_map_i() { return push(true); }

int Backup_Source_Parser::handle_map_key_i(const char* text, size_t len) { return take_key(key_table_1, text, len); }

int Backup_Source_Parser::handle_end_map_i() { return end_object(key_table_1, KEY_ID | KEY_RESOURCE); }

// No member of a backup source is an array; an array's strings must not be
// taken one after another for the key around it.
int Backup_Source_Parser::handle_start_array_i() { return fail(PART_ERR_UNEXPECTED, "array not expected here"); }

int Backup_Source_Parser::handle_string_i(const char* text, size_t len) {
  if (depth() != 1) return fail(PART_ERR_UNEXPECTED, "string not expected here");
  JSON_State& f = top();
  if (!f.obj || !f.key) return 1;
  const std::string value(text, len);
  Backup_Source* src = record();
  if (!set_common(src, static_cast<unsigned>(f.key), value) && src) {
    if (f.key == KEY_RESOURCE)
      src->minor_resource_id(value);
    else if (f.key == KEY_FOURTH)
      src->minor_resource_name(value);
  }
  f.masks |= f.key;
  return 1;
}

const Key2_Value_T<unsigned> Restore_Source_Parser::key_table_1[] = {
    {"id", 2, KEY_ID},
    {"name", 4, KEY_NAME},
    {"catalog_uuid", 12, KEY_RESOURCE},
    {"entries", 7, KEY_FOURTH},
    {nullptr, 0, 0}};

int Restore_Source_Parser::handle_start_map_i() { return push(true); }

int Restore_Source_Parser::handle_map_key_i(const char* text, size_t len) {
  return take_key(key_table_1, text, len);
}

int Restore_Source_Parser::handle_end_map_i() {
  return end_object(key_table_1, KEY_ID | KEY_RESOURCE | KEY_FOURTH);
}

// Only "entries" holds an array among the known keys; an array under
// another known key would otherwise be dropped without a word. Arrays
// under unknown keys and nested ones are passed over.
int Restore_Source_Parser::handle_start_array_i() {
  if (depth() == 1 && top().obj && top().key && top().key != KEY_FOURTH)
    return fail(PART_ERR_UNEXPECTED, "array not expected here");
  return push(false);
}

int Restore_Source_Parser::handle_end_array_i() {
  if (states_.empty()) return fail(PART_ERR_NO_FRAME, "end of an array that was not opened");
  states_.pop_back();
  if (!states_.empty() && top().key == KEY_FOURTH) top().masks |= KEY_FOURTH;
  return 1;
}

int Restore_Source_Parser::handle_string_i(const char* text, size_t len) {
  if (depth() == 2) {
    if (!top().obj && states_[0].key == KEY_FOURTH) {
      if (Restore_Source* src = record()) src->entries().emplace_back(text, len);
    }
    return 1;
  }
  if (depth() != 1) return fail(PART_ERR_UNEXPECTED, "string not expected here");
  JSON_State& f = top();
  if (!f.obj || !f.key) return 1;
  if (f.key == KEY_FOURTH) return fail(PART_ERR_UNEXPECTED, "\"entries\" is an array of strings");
  const std::string value(text, len);
  Restore_Source* src = record();
  if (!set_common(src, static_cast<unsigned>(f.key), value) && src) src->catalog_uuid(value);
  f.masks |= f.key;
  return 1;
}

}  // namespace ndmp
