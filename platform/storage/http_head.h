/*
 * Names of the HTTP headers that the product's requests and storage options
 * carry, by index.
 */
#ifndef PLATFORM_STORAGE_HTTP_HEAD_H
#define PLATFORM_STORAGE_HTTP_HEAD_H

// The host's access key.
const int HTTP_HEAD_ACCESS_KEY = 49;

// The header's name, or null when the index has none.
const char* http_head_string(int index);

#endif
