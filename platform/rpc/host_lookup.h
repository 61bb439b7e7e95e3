/*
 * A host's IPv4 address, looked up without a wait past the caller's
 * deadline: a name service that never answers holds nobody longer than
 * its own caller's time.
 */
#ifndef PLATFORM_RPC_HOST_LOOKUP_H
#define PLATFORM_RPC_HOST_LOOKUP_H

#include <chrono>
#include <string>

// Lookups given up at their deadline and still running, at most: beyond
// them a name is refused at once rather than piling up in the name
// service's queue.
const size_t MAX_ABANDONED_LOOKUPS = 256;

// The address of `host` as a dotted quad in `address`: an address in any
// form inet_aton reads at once, a name through the name service, waiting
// no longer than `deadline` (time_point::max(): as long as it takes).
// False, with the reason in `error`, when there is none by then.
bool lookup_ipv4(const std::string& host, std::chrono::steady_clock::time_point deadline, std::string& address,
                 std::string& error);

#endif
