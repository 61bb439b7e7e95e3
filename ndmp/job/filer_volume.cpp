/*
 * Names a filer volume by the filer's IPv4 address as its data agent is reached (or its host
 * record's id when that does not resolve) and the dumped path; filer_volume_of resolves the agent
 * first, and digest hashes both parts into one text that file names use.
 */
#include "ndmp/job/filer_volume.h"

#include <arpa/inet.h>

#include "platform/runtime/sha1_text.h"

namespace ndmp {

std::string Filer_Volume::digest() const {
  // A newline is in no address, so no two volumes give one text.
  return sha1_text("filer volume\n" + host + "\n" + path);
}

Filer_Volume filer_volume(const std::string& host_id, const sockaddr_in* resolved, const std::string& path) {
  Filer_Volume volume;
  volume.path = path;
  char text[INET_ADDRSTRLEN] = "";
  // A null address or one inet_ntop cannot print gives "host id <id>", so the host record's id
  // names the filer instead.
  if (resolved && inet_ntop(AF_INET, &resolved->sin_addr, text, sizeof text))
    volume.host = text;
  else
    volume.host = "host id " + host_id;
  return volume;
}

Filer_Volume filer_volume_of(const std::string& host_id, const ndmagent& agent, const std::string& path) {
  // Resolved from a copy, so whatever the call does to its argument leaves `agent` as given.
  ndmagent copy = agent;
  sockaddr_in sin;
  const bool resolved = ndmagent_to_sockaddr_in(&copy, &sin) == 0;
  return filer_volume(host_id, resolved ? &sin : nullptr, path);
}

}  // namespace ndmp
