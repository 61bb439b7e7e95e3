// What the agent tests share: a session whose log lines are kept, a server
// connection accepted over loopback with a scripted client, and requests
// written from their version 9 bodies in any wire version.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/conn_peer.h"
#include "ndmp/agent/ndmagents.h"

namespace agent_test {

struct Logged_Line {
  ACE_Log_Priority priority;
  std::string tag;
  std::string text;
  int level = -1;  // of a line logged with a numeric level; -1 for an ACE line
};

// The lines logged through the sinks attached to it.
struct Session_Log {
  std::vector<Logged_Line> lines;

  Session_Log() = default;
  ~Session_Log();
  Session_Log(const Session_Log&) = delete;
  Session_Log& operator=(const Session_Log&) = delete;
  // Delivers the lines of `sink` here, those with a numeric level too.
  void attach(ndmlog* sink);
  // How many lines read exactly `text`.
  int count(const std::string& text) const;
  bool has(ACE_Log_Priority priority, const std::string& tag, const std::string& text) const;
};

// A session whose log lines go to `log`, tagged "SERVER_SESS".
std::unique_ptr<ndm_session> new_session(Session_Log* log);

// A session serving one accepted connection of `version`; the client end is
// scripted by the test, the server steps with serve().
struct Server {
  Session_Log log;
  std::unique_ptr<ndm_session> sess;
  std::unique_ptr<conn_test::Conn> conn;
  std::unique_ptr<conn_test::Peer> client;
  int version;

  explicit Server(int version);
  bool ok() const { return ready_; }
  // One receive-dispatch-reply step.
  int serve();
  // Sends the request and serves it.
  int request(ndmp_msg_buf* msg);
  // The next reply the client reads; false at the end of the connection.
  bool reply(ndmp_msg_buf* msg);
  // Authenticates by text with `id` and `password`; the reply's body error.
  int authenticate(const char* id, const char* password, unsigned long sequence);

 private:
  bool ready_ = false;
};

// A request of wire `version` carrying the version 9 body `body9` (null:
// zeroed) of `message9`. A message without translation keeps its number
// and a zeroed body.
ndmp_msg_buf wire_request(int version, int message9, const ndmp_msg_body* body9,
                          unsigned long sequence);
// Whether `version` has a codec for `message9` (by its translation row, or
// under the same number with a zeroed body).
bool offered(int version, int message9);
// Frees a received message unless it came as a header alone.
void release(ndmp_msg_buf* msg);
// One record of a request whose message has no codec: its header alone.
std::string unknown_record(int version, int message, unsigned long sequence);

// A version 9 client authentication body; the strings are the caller's.
ndmp_msg_body text_auth_body(const char* id, const char* password);
ndmp_msg_body md5_auth_body(const char* id, const char digest[16]);

}  // namespace agent_test
