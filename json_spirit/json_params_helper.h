/*
 * The JSON array of message parameters that goes with a job alert:
 * params_to_array(params, host, port) gives [host, port].
 */
#ifndef JSON_SPIRIT_JSON_PARAMS_HELPER_H
#define JSON_SPIRIT_JSON_PARAMS_HELPER_H

#include <utility>

#include "platform/json_value/json_spirit_value.h"

namespace json_spirit {

template <typename... Values>
void params_to_array(Value& result, Values&&... values) {
  Array array;
  array.reserve(sizeof...(Values));
  (array.emplace_back(std::forward<Values>(values)), ...);
  result = Value(std::move(array));
}

}  // namespace json_spirit

#endif
