#include "ndmp/tamgr/child_listening.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The socket table's state of a listening socket.
const char* const TCP_LISTEN = "0A";

bool ended(const std::string& proc) {
  std::ifstream stat(proc + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The name in parentheses may hold anything; the state follows it.
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return true;
  const char state = text[paren + 2];
  return state == 'Z' || state == 'X';
}

std::set<std::string> socket_inodes(const std::string& proc) {
  std::set<std::string> inodes;
  DIR* fds = ::opendir((proc + "/fd").c_str());
  if (!fds) return inodes;
  while (dirent* e = ::readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    char link[64];
    const ssize_t n = ::readlink((proc + "/fd/" + e->d_name).c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    const std::string target(link, static_cast<size_t>(n));
    // "socket:[INODE]"
    if (target.compare(0, 8, "socket:[") == 0 && target.back() == ']') {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  ::closedir(fds);
  return inodes;
}

// A row of the table lists the slot, both addresses, the state, five
// counters and timers, the uid, a time-out and the inode.
bool listens_in(const std::string& table, const std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode))
      continue;
    if (state == TCP_LISTEN && inodes.count(inode)) return true;
  }
  return false;
}

}  // namespace

Child_Listening child_listening(pid_t pid) {
  if (pid <= 0) return Child_Listening::ended;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (ended(proc)) return Child_Listening::ended;
  const std::set<std::string> inodes = socket_inodes(proc);
  if (inodes.empty()) return Child_Listening::not_yet;
  // The tables of the child's own network namespace.
  if (listens_in(proc + "/net/tcp", inodes) || listens_in(proc + "/net/tcp6", inodes))
    return Child_Listening::listening;
  return Child_Listening::not_yet;
}
