// A small synchronous NDMP client: one connection to a filer's NDMP
// server, authenticated, that asks for its host, file systems, backup types
// and connection types. Requests are built in the negotiated version itself;
// answers are copied into records that own their text. One object per
// thread.
#ifndef NDMP_CORE_CONTROL_AGENT_H
#define NDMP_CORE_CONTROL_AGENT_H

#include <ace/Basic_Types.h>

#include <map>
#include <string>
#include <vector>

#include "ndmp/core/ndmconn.h"

namespace ndmp {

struct Host_Info {
  std::string hostname;
  std::string os_type;
  std::string os_vers;
  std::string hostid;
  std::string vendor;
  std::string product;
  std::string revision;
  std::vector<std::string> auths;  // names of the authentication types offered
};

struct File_System_Info {
  std::string logical_device;
  std::string physical_device;
  std::string type;
  std::string status;
  // -1 when the server marked the value invalid.
  ACE_INT64 total_size = 0;
  ACE_INT64 used_size = 0;
  ACE_INT64 avail_size = 0;
  ACE_INT64 total_inodes = 0;
  ACE_INT64 used_inodes = 0;
  std::map<std::string, std::string> env;
};

struct Backup_Type_Info {
  std::string butype_name;
  bool backup_file_history = false;
  bool backup_filelist = false;
  bool recover_filelist = false;
  bool backup_direct = false;
  bool recover_direct = false;
  bool backup_incremental = false;
  bool recover_incremental = false;
  bool backup_utf8 = false;
  bool recover_utf8 = false;
  bool backup_fh_file = false;
  bool backup_fh_dir = false;
  bool recover_file_history = false;
  bool recover_fh_file = false;
  bool recover_fh_dir = false;
  std::map<std::string, std::string> default_env;
};

// Every operation returns 0 on success, else the failed call's result or -1,
// with errmsg() saying why (also logged at LM_ERROR).
class Control_Agent {
 public:
  // A filer that does not answer must not hold a query's thread for good.
  enum {
    DEFAULT_CONNECT_TIME_LIMIT_MS = 60 * 1000,
    DEFAULT_REPLY_TIME_LIMIT_MS = 5 * 60 * 1000
  };

  Control_Agent();
  ~Control_Agent();
  Control_Agent(const Control_Agent&) = delete;
  Control_Agent& operator=(const Control_Agent&) = delete;

  // `port` 0 is the NDMP port; `auth_type` is 't' text, 'm' MD5, 'n' none or
  // 'v' no exchange. `account` and `password` may be null.
  int connect_open(const char* host, int port, int auth_type, const char* account,
                   const char* password);
  int connect_close();
  int protocol_version() const;

  int config_get_host_info(Host_Info& info);
  int config_get_connection_type(std::vector<std::string>& types);
  int config_get_butype_info(std::vector<Backup_Type_Info>& list);
  int config_get_fs_info(std::vector<File_System_Info>& list);

  const std::string& errmsg() const { return errmsg_; }

  // How long the next connect may take, and how long each wait for a reply
  // may last, open connection included; negative: no limit.
  void set_time_limits(int connect_ms, int reply_ms);
  // Once `fd` is readable, every wait of the connection, the next connect
  // included, fails at once: how a stopping host cuts a call to a silent
  // filer short from another thread. Negative: none. The caller keeps it
  // open while the agent may use it.
  void set_cancel_fd(int fd);

 private:
  bool connected() const;
  int fail(const std::string& text, int result = -1);
  // 0 when `operation` may ask now: connected, in a version from
  // `lowest_version` to 4; else the failure reported.
  int may_ask(const char* operation, const char* failed, int lowest_version);
  // Asks `message` in the connection's version: the decoded reply's body,
  // to be released with free_reply(); null with the call's result in `rc`
  // and `failed` reported.
  const ndmp_msg_body* ask(int message, const char* failed, int* rc);
  void free_reply();

  ndmagent agent_;
  ndmlog log_;
  ndmconn* conn_ = nullptr;
  bool authenticated_ = false;
  std::string errmsg_;
  int connect_limit_ms_ = DEFAULT_CONNECT_TIME_LIMIT_MS;
  int reply_limit_ms_ = DEFAULT_REPLY_TIME_LIMIT_MS;
  int cancel_fd_ = -1;
};

}  // namespace ndmp

#endif
