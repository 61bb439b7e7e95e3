// What both NDMP jobs set up before a session: the filer's and the tape
// server's agent addresses and the storage of a LAN-free pool. Each logs its
// own failure; the executors raise the alerts.
#ifndef NDMP_JOB_UTILS_H
#define NDMP_JOB_UTILS_H

#include <map>
#include <string>

#include "ndmp/core/ndmconn.h"

namespace ndmp {

// Port of tapesrvd.
const int TAPESRVD_PORT = 10000;

// The filer's address and credentials from the product server's NDMP host
// record `host_id`. `agent` comes zeroed; it may be partly filled when this
// fails.
bool set_data_agent(const std::string& host_id, ndmagent& agent);

// tapesrvd at `tapesrvd_address`, asked for the filer's protocol version.
bool set_tape_agent(int protocol_version, const std::string& tapesrvd_address, ndmagent& agent);

// Looks up the pool of an image; for a pool reached LAN-free opens its
// storage and leaves in `mounted_devices` what the tape server needs to
// reach it. `mounted_devices` is cleared once the pool is found.
bool prepare_lanfree_device(const std::string& pool_uuid, const std::string& device_uuid,
                            const std::string& subdir, int max_seconds_retry, bool read_only,
                            std::map<std::string, std::string>& mounted_devices);

}  // namespace ndmp

#endif
