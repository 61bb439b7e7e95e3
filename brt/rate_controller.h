/*
 * Rate limits: daily windows, each with a maximum transfer rate, one list
 * for the destination and one for the source, read from and written to
 * JSON arrays of {"start_time", "end_time", "max_bytes_per_second"}.
 * Times are seconds since midnight, the end inclusive; a window that wraps
 * past midnight is kept as two entries.
 */
#ifndef BRT_RATE_CONTROLLER_H
#define BRT_RATE_CONTROLLER_H

#include <ace/Log_Msg.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_spirit/json_extractor.h"
#include "json_spirit/json_inserter.h"
#include "platform/json_value/json_spirit_value.h"
#include "platform/runtime/relative_time.h"

struct Rate_Control_Entry {
  uint32_t start_time;
  uint32_t end_time;
  uint64_t max_bytes_per_second;
};

struct Rate_Limits {
  typedef std::vector<Rate_Control_Entry> Entries_Type;

  // JSON keys of the two lists.
  static const char* const dest_key;
  static const char* const src_key;

  // Runs `reader` on each list whose key names an array in `obj`; a missing
  // key leaves its list as it was. False when a reader failed or a key names
  // something else than an array.
  template <typename Reader>
  bool from_object(const json_spirit::Object& obj, Reader reader);

  // With the lexical reader (times as text) or the plain one.
  bool from_array_in_object(const json_spirit::Object& obj, bool lexical);

  // With `skip_empty` an empty list is left out.
  void to_array_in_object(json_spirit::Object& obj, bool skip_empty) const;

  Entries_Type dest_rate_limits;
  Entries_Type src_rate_limits;
};

namespace rate_limit_detail {

const uint32_t LAST_SECOND_OF_DAY = 86399;

inline uint32_t time_of_day(uint64_t seconds, const char* key) {
  if (seconds > LAST_SECOND_OF_DAY)
    throw std::range_error(std::string(key) + " " + std::to_string(seconds) + " is not a time of day");
  return static_cast<uint32_t>(seconds);
}

inline uint32_t lexical_time_of_day(const std::string& text, const char* key) {
  uint32_t seconds = 0;
  if (!relative_time_to_seconds(text.data(), text.size(), &seconds))
    throw std::invalid_argument(std::string(key) + " \"" + text + "\" is not a time of day");
  return time_of_day(seconds, key);
}

inline void log_failure(const char* why) {
  ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to parse rate control entries: %C.\n"), why));
}

// Fills `entries` afresh from `array`, each object read by `read_entry`;
// on any failure logs it and leaves `entries` empty.
template <typename Read_Entry>
bool read_entries(const json_spirit::Array& array, Rate_Limits::Entries_Type& entries, Read_Entry read_entry) {
  entries.clear();
  try {
    for (const json_spirit::Value& element : array) {
      const Rate_Control_Entry e = read_entry(element.get_obj());
      if (e.end_time < e.start_time) {
        entries.push_back({e.start_time, LAST_SECOND_OF_DAY, e.max_bytes_per_second});
        entries.push_back({0, e.end_time, e.max_bytes_per_second});
      } else {
        entries.push_back(e);
      }
    }
  } catch (const std::exception& ex) {
    log_failure(ex.what());
    entries.clear();
    return false;
  }
  return true;
}

}  // namespace rate_limit_detail

inline bool array_to_rate_entries(const json_spirit::Array& array, Rate_Limits::Entries_Type& entries) {
  return rate_limit_detail::read_entries(array, entries, [](const json_spirit::Object& obj) {
    unsigned int start = 0, end = 0;
    uint64_t rate = 0;
    json_spirit::extract_or_throw(obj)("start_time", start)("end_time", end)("max_bytes_per_second", rate);
    return Rate_Control_Entry{rate_limit_detail::time_of_day(start, "start_time"),
                              rate_limit_detail::time_of_day(end, "end_time"), rate};
  });
}

inline bool lexical_time_array_to_rate_entries(const json_spirit::Array& array,
                                               Rate_Limits::Entries_Type& entries) {
  return rate_limit_detail::read_entries(array, entries, [](const json_spirit::Object& obj) {
    uint64_t rate = 0;
    std::string start, end;
    json_spirit::extract_or_throw(obj)("max_bytes_per_second", rate)("start_time", start)("end_time", end);
    return Rate_Control_Entry{rate_limit_detail::lexical_time_of_day(start, "start_time"),
                              rate_limit_detail::lexical_time_of_day(end, "end_time"), rate};
  });
}

inline json_spirit::Array rate_entries_to_array(const Rate_Limits::Entries_Type& entries) {
  json_spirit::Array array;
  array.reserve(entries.size());
  for (const Rate_Control_Entry& e : entries) {
    json_spirit::Object obj;
    json_spirit::insert(obj)("start_time", e.start_time)("end_time", e.end_time)(
        "max_bytes_per_second", e.max_bytes_per_second);
    array.emplace_back(std::move(obj));
  }
  return array;
}

template <typename Reader>
bool Rate_Limits::from_object(const json_spirit::Object& obj, Reader reader) {
  bool ok = true;
  const char* const keys[] = {dest_key, src_key};
  Entries_Type* const lists[] = {&dest_rate_limits, &src_rate_limits};
  for (int i = 0; i < 2; ++i) {
    const json_spirit::Value* v = json_spirit::object_get_value(obj, keys[i]);
    if (!v) continue;
    if (v->type() != json_spirit::array_type) {
      rate_limit_detail::log_failure((std::string(keys[i]) + " is not an array").c_str());
      ok = false;
      continue;
    }
    if (!reader(v->get_array(), *lists[i])) ok = false;
  }
  return ok;
}

inline bool Rate_Limits::from_array_in_object(const json_spirit::Object& obj, bool lexical) {
  return lexical ? from_object(obj, lexical_time_array_to_rate_entries) : from_object(obj, array_to_rate_entries);
}

inline void Rate_Limits::to_array_in_object(json_spirit::Object& obj, bool skip_empty) const {
  json_spirit::insert(obj)(dest_key, json_spirit::skip_if(rate_entries_to_array(dest_rate_limits),
                                                          skip_empty && dest_rate_limits.empty()))(
      src_key, json_spirit::skip_if(rate_entries_to_array(src_rate_limits), skip_empty && src_rate_limits.empty()));
}

#endif
