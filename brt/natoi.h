// Bounded decimal parsing with overflow detection; the outcome is in errno.
#ifndef BRT_NATOI_H
#define BRT_NATOI_H

#include <cerrno>
#include <cstddef>
#include <limits>
#include <type_traits>

// Whether parsing may start at `begin`; natoi never calls it on an empty
// range. Iterators (string iterators) only need a first character other
// than NUL.
template <typename It, bool Signed>
struct natoi_traits {
  static bool pre_cond(It begin) { return *begin != '\0'; }
};

// Pointers may also be null.
template <typename C, bool Signed>
struct natoi_traits<C*, Signed> {
  static bool pre_cond(C* begin) { return begin != nullptr && *begin != '\0'; }
};

// Parses an optionally signed decimal number of type T from [begin, end).
// errno: 0 on success, ERANGE on overflow (result: T's maximum), EINVAL
// when there is no digit or a '-' precedes an unsigned number (result 0).
// *stop: past the last digit, or begin when nothing was parsed.
template <typename T, typename It>
T natoi(It begin, It end, It* stop = nullptr) {
  static_assert(std::is_integral<T>::value, "natoi parses integers");
  using U = typename std::make_unsigned<T>::type;

  if (stop) *stop = begin;
  if (begin == end || !natoi_traits<It, std::is_signed<T>::value>::pre_cond(begin)) {
    errno = EINVAL;
    return 0;
  }

  It it = begin;
  bool negative = false;
  if (*it == '+') {
    ++it;
  } else if (*it == '-') {
    if (!std::is_signed<T>::value) {
      errno = EINVAL;
      return 0;
    }
    negative = true;
    ++it;
  }

  // In the unsigned type, so that the most negative value fits.
  const U bound = static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
  const It digits = it;
  U value = 0;
  bool overflow = false;
  for (; it != end && *it >= '0' && *it <= '9'; ++it) {
    const U digit = static_cast<U>(*it - '0');
    if (value > bound / 10 || (value == bound / 10 && digit > bound % 10)) {
      overflow = true;
      break;
    }
    value = static_cast<U>(value * 10 + digit);
  }
  // The stop position lies past the whole number even when it overflowed.
  while (it != end && *it >= '0' && *it <= '9') ++it;

  if (overflow) {
    if (stop) *stop = it;
    errno = ERANGE;
    return std::numeric_limits<T>::max();
  }
  if (it == digits) {
    errno = EINVAL;
    return 0;
  }
  if (stop) *stop = it;
  errno = 0;
  if (negative && value != 0) return static_cast<T>(-static_cast<T>(value - 1) - 1);
  return static_cast<T>(value);
}

// The same over text .. text + length, without a stop position.
template <typename T, typename It,
          typename = typename std::enable_if<std::is_pointer<It>::value>::type>
T natoi(It text, size_t length) {
  return natoi<T, It>(text, text ? text + length : text, nullptr);
}

#endif
