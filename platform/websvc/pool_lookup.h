// The record of a storage pool, asked of the product server.
#ifndef PLATFORM_WEBSVC_POOL_LOOKUP_H
#define PLATFORM_WEBSVC_POOL_LOOKUP_H

#include <cstdint>
#include <string>

#include "brt/pool_info.h"
#include "platform/json_value/json_spirit_value.h"

// Path of the pool lookup; query "pool_uuid", "device_uuid", "read_only".
extern const char* const POOL_INFO_PATH;

// `info` from the pool record of the server's answer; false, `info`
// unchanged, when a member is missing or of the wrong type.
bool pool_info_from_json(const json_spirit::Value& record, Pool_Info& info);

// The pool `pool_uuid` as the server at host:port (TLS with `ssl`) knows it
// for `device_uuid` (empty: any device). Tries for up to `max_seconds_retry`
// seconds to reach the server, and for busy answers at least the busy
// time (Retry_Rule). False when the pool is unknown, on an answer
// that is not 2xx or not a pool record, or when the server cannot be
// reached in time; `info` is only changed on success. The arguments after
// the retry seconds are kept for callers and not read.
bool get_pool_info(const char* host, uint16_t port, bool ssl, const std::string& pool_uuid,
                   const std::string& device_uuid, Pool_Info& info, bool read_only,
                   unsigned max_seconds_retry, const void* = nullptr, bool = true, bool = false,
                   const void* = nullptr, const void* = nullptr, bool = false);

// The same on the product server this agent is attached to.
bool get_pool_info(const std::string& pool_uuid, const std::string& device_uuid, Pool_Info& info,
                   bool read_only, unsigned max_seconds_retry, const void* = nullptr, bool = true,
                   const void* = nullptr, const void* = nullptr, bool = false);

#endif
