/*
 * Times of day written as text: "H:MM", "HH:MM" or "HH:MM:SS", 24-hour
 * clock, 00:00:00 to 23:59:59.
 */
#ifndef PLATFORM_RUNTIME_RELATIVE_TIME_H
#define PLATFORM_RUNTIME_RELATIVE_TIME_H

#include <cstddef>
#include <cstdint>

// Seconds since midnight of the `length` characters at `text`; false, with
// `*seconds` untouched, for anything else.
bool relative_time_to_seconds(const char* text, size_t length, uint32_t* seconds);

#endif
