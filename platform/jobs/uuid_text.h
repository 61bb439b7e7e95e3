#ifndef PLATFORM_JOBS_UUID_TEXT_H
#define PLATFORM_JOBS_UUID_TEXT_H

#include <string>

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hex digits of either case) into
// 16 bytes; false, and `out` zeroed, for any other text.
bool uuid_string_to_binary(const std::string& text, unsigned char out[16]);

#endif
