/*
 * Options of the storage client that come from the pool, and the LAN-free
 * device a job prepares for the tape server.
 */
#ifndef PLATFORM_STORAGE_POOL_OPTIONS_H
#define PLATFORM_STORAGE_POOL_OPTIONS_H

#include <memory>
#include <string>

#include "brt/pool_info.h"
#include "platform/storage/client_io.h"

// The pool's settings; false for a pool whose settings this store cannot
// honour (it keeps no image encrypted, so it refuses a pool that asks for
// encryption rather than store its images in the clear).
bool set_options_by_pool(Client_IO_Base::Options& options, const Pool_Info& pool);

// Marks the access as this agent's.
void set_d2t_access_rpc(Client_IO_Base::Options& options);

// Checks the LAN-free pool at `url` for use: its folder is writable when
// `writable`, else `subdir` exists in it. Records the pool's device in
// `options` as MOUNTED_DEVICE_OPTION and returns a client connected with
// them; null, saying why in `error` when given, on failure.
std::unique_ptr<Client_IO_Ex> prepare_lanfree(const std::string& url, const std::string& subdir,
                                              Client_IO_Base::Options& options, bool writable, std::string* error);

#endif
