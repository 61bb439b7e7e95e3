// Value texts for the messages of failed internal checks.
#ifndef BRT_TO_STRING_H
#define BRT_TO_STRING_H

#include <string>
#include <type_traits>

namespace brt {

// A plain char is a character: its text is the character itself.
inline std::string to_string(char value) { return std::string(1, value); }

// Integers in decimal; enumerations as their number.
template <typename T>
std::string to_string(T value) {
  static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                "value texts exist for integers and enumerations");
  if constexpr (std::is_enum<T>::value) {
    return to_string(static_cast<typename std::underlying_type<T>::type>(value));
  } else if constexpr (std::is_signed<T>::value) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return std::to_string(static_cast<unsigned long long>(value));
  }
}

// Empty when the value's text is `text` itself (a literal needs no repeat);
// otherwise prefix + value text + suffix. A null prefix or suffix is empty.
template <typename T>
std::string to_string_if_ne(T&& value, const char* text, const char* prefix,
                            const char* suffix) {
  std::string s = to_string(value);
  if (text != nullptr && s == text) return std::string();
  std::string out = prefix ? prefix : "";
  out += s;
  if (suffix) out += suffix;
  return out;
}

}  // namespace brt

template <typename T>
std::string to_string_for_brt_check_macro(T value, const char* expr) {
  return brt::to_string_if_ne(value, expr, "(", ")");
}

#endif
