// The volume a filer dates its dumps by. A dump filer keeps its dump dates
// per file system of its own, whatever records of ours name it: two NAS
// volume resources of one path on one filer share one chain of dates, and
// so share the lock of their runs and count each other's runs for the
// level.
#ifndef NDMP_JOB_FILER_VOLUME_H
#define NDMP_JOB_FILER_VOLUME_H

#include <netinet/in.h>

#include <string>

#include "ndmp/core/ndmconn.h"

namespace ndmp {

struct Filer_Volume {
  // The filer's IPv4 address as its data agent is reached, without the
  // port (one machine keeps one set of dump dates), or "host id <id>" when
  // the address does not resolve.
  std::string host;
  // The file system it dumps, as the backup names it.
  std::string path;

  // The text logs name it by.
  std::string text() const { return host + " " + path; }
  // The digest files of it are named by.
  std::string digest() const;
};

// The filer volume of `path` on the filer that the host record `host_id`
// names, reached at `resolved` (null when its address does not resolve).
Filer_Volume filer_volume(const std::string& host_id, const sockaddr_in* resolved, const std::string& path);

// The same, resolving `agent`'s address the way its connection does.
Filer_Volume filer_volume_of(const std::string& host_id, const ndmagent& agent, const std::string& path);

}  // namespace ndmp

#endif
