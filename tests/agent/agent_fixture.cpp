/*
 * Implements the shared agent-test helpers: log callbacks that route a session's lines into a
 * Session_Log, a Server that puts a fresh session on one end of a loopback pair while a scripted
 * Peer holds the other, and builders of wire requests from version 9 bodies. A process-wide map,
 * guarded by a mutex, links each ndmlog to the Session_Log that keeps its lines; attach adds
 * entries and the destructor removes them, so the callbacks drop lines of logs no longer attached.
 * Server::request sends through the client and then runs one dispatch step, so a reply can be read
 * only after request returns.
 */
#include "agent_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <mutex>

#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_xmt.h"

namespace agent_test {

namespace {

// The two callbacks, attach and the destructor all take this lock before touching sinks.
std::mutex sinks_mutex;
// Each attached ndmlog and the Session_Log that keeps its lines; a log with no entry has its lines
// dropped.
std::map<ndmlog*, Session_Log*> sinks;

// Kept lines with an ACE priority: a null tag becomes an empty string and level stays at its
// default of -1.
void keep_line(ndmlog* log, const char* tag, ACE_Log_Priority priority, const char* msg) {
  std::lock_guard<std::mutex> lock(sinks_mutex);
  auto it = sinks.find(log);
  if (it != sinks.end()) it->second->lines.push_back({priority, tag ? tag : "", msg});
}

// Lines with a numeric level are kept at LM_DEBUG, with that level recorded.
void keep_level_line(ndmlog* log, const char* tag, int level, const char* msg) {
  std::lock_guard<std::mutex> lock(sinks_mutex);
  auto it = sinks.find(log);
  if (it != sinks.end()) it->second->lines.push_back({LM_DEBUG, tag ? tag : "", msg, level});
}

}  // namespace

// Attaching the same sink again points it at this log instead, since the map entry is overwritten.
void Session_Log::attach(ndmlog* sink) {
  sink->deliver = keep_level_line;
  sink->ace_deliver = keep_line;
  std::lock_guard<std::mutex> lock(sinks_mutex);
  sinks[sink] = this;
}

// Erases every entry that points here, so a sink that outlives this log stops writing into a
// destroyed object.
Session_Log::~Session_Log() {
  std::lock_guard<std::mutex> lock(sinks_mutex);
  for (auto it = sinks.begin(); it != sinks.end();)
    it = it->second == this ? sinks.erase(it) : std::next(it);
}

// Only exact matches count; a line that merely contains `text` does not.
int Session_Log::count(const std::string& text) const {
  int n = 0;
  for (const auto& line : lines) n += line.text == text;
  return n;
}

bool Session_Log::has(ACE_Log_Priority priority, const std::string& tag,
                      const std::string& text) const {
  for (const auto& line : lines)
    if (line.priority == priority && line.tag == tag && line.text == text) return true;
  return false;
}

std::unique_ptr<ndm_session> new_session(Session_Log* log) {
  auto sess = std::make_unique<ndm_session>();
  log->attach(&sess->param.log);
  sess->param.log_tag = "SERVER_SESS";
  return sess;
}

// Construction can stop part way: when the connection cannot be made or cannot adopt our end of
// the pair in version `v`, the constructor returns with ready_ still false and ok() reports it.
Server::Server(int v) : version(v) {
  sess = new_session(&log);
  conn_test::Tcp_Pair pair;
  conn = std::make_unique<conn_test::Conn>("#C");
  client = std::make_unique<conn_test::Peer>(pair.take_peer());
  if (conn->get() == nullptr || !conn_test::adopt(conn->get(), pair.take_ours(), *client, v)) return;
  (*conn)->context = sess.get();
  ready_ = true;
}

int Server::serve() { return ndma_dispatch_conn(sess.get(), conn->get()); }

// A failed send returns -100 without serving.
int Server::request(ndmp_msg_buf* msg) {
  if (!client->send_message(msg)) return -100;
  return serve();
}

bool Server::reply(ndmp_msg_buf* msg) { return client->read_message(version, msg); }

// Returns -1 when the request step fails or no reply comes, -2 when the reply came with an error
// in its header, else the error in the reply's body, 0 on success.
int Server::authenticate(const char* id, const char* password, unsigned long sequence) {
  ndmp_msg_body body = text_auth_body(id, password);
  ndmp_msg_buf msg = wire_request(version, NDMP9_CONNECT_CLIENT_AUTH, &body, sequence);
  int rc = request(&msg);
  // Only the encoded request is freed here; the id and password still belong to the caller.
  ndmnmb_free(&msg);
  ndmp_msg_buf got;
  if (rc != 0 || !reply(&got)) return -1;
  int err = got.header.error ? -2 : ndmnmb_get_reply_error(&got);
  ndmnmb_free(&got);
  return err;
}

namespace {

// The wire number of `message9` in `version`: its translation row's, else
// the same number.
int wire_number(int version, int message9, const reqrep_xlate** row) {
  // With no table for the version, or no row for the message, *row is null and the version 9
  // number is used as the wire number.
  const reqrep_xlate* table = reqrep_xlate_lookup_version(version);
  *row = table ? ndmp_reqrep_by_v9(table, message9) : nullptr;
  return *row ? (*row)->vx_message : message9;
}

}  // namespace

// True when the version's transmit table has an entry under the wire number.
bool offered(int version, int message9) {
  const reqrep_xlate* row;
  return ndmp_xmt_lookup(version, wire_number(version, message9, &row)) != nullptr;
}

// A message with an error in its header has no decoded body, so nothing is freed for it.
void release(ndmp_msg_buf* msg) {
  if (msg->header.error == NDMP0_NO_ERR) ndmnmb_free(msg);
}

ndmp_msg_buf wire_request(int version, int message9, const ndmp_msg_body* body9,
                          unsigned long sequence) {
  const reqrep_xlate* row;
  int number = wire_number(version, message9, &row);
  ndmp_msg_buf msg = conn_test::message(version, NDMP0_MESSAGE_REQUEST, number, sequence);
  if (row == nullptr) return msg;  // a zeroed body
  ndmp_msg_body zero;
  memset(&zero, 0, sizeof zero);
  // A null body9 is translated from a zeroed version 9 body; a failed translation marks the test
  // failed, but the message is still returned.
  if (row->request_9tox(body9 ? body9 : &zero, &msg.body) < 0) ADD_FAILURE() << "translation";
  return msg;
}

std::string unknown_record(int version, int message, unsigned long sequence) {
  ndmp_msg_buf msg = conn_test::message(version, NDMP0_MESSAGE_REQUEST, message, sequence, 0,
                                        NDMP0_NOT_SUPPORTED_ERR);  // encodes the header alone
  std::string data = conn_test::record_data(&msg);
  // The header alone encodes to 24 bytes; its last four are then set to zero before the record is
  // split into fragments.
  if (data.size() != 24) ADD_FAILURE() << "header of " << data.size() << " bytes";
  data.replace(20, 4, std::string(4, '\0'));
  return conn_test::fragments(data, {});
}

// The strings are pointed to, not copied, so they must outlive every use of the body.
ndmp_msg_body text_auth_body(const char* id, const char* password) {
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  ndmp9_auth_data& auth = body.ndmp9_connect_client_auth_request_body.auth_data;
  auth.auth_type = NDMP9_AUTH_TEXT;
  auth.ndmp9_auth_data_u.auth_text.auth_id = const_cast<char*>(id);
  auth.ndmp9_auth_data_u.auth_text.auth_password = const_cast<char*>(password);
  return body;
}

// The 16 digest bytes are copied into the body; `id` is only pointed to.
ndmp_msg_body md5_auth_body(const char* id, const char digest[16]) {
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  ndmp9_auth_data& auth = body.ndmp9_connect_client_auth_request_body.auth_data;
  auth.auth_type = NDMP9_AUTH_MD5;
  auth.ndmp9_auth_data_u.auth_md5.auth_id = const_cast<char*>(id);
  memcpy(auth.ndmp9_auth_data_u.auth_md5.auth_digest, digest, 16);
  return body;
}

}  // namespace agent_test
