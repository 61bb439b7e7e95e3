/*
 * Serves NDMP data-service connections on one thread with a single poll loop. run polls a wake
 * pipe, the listening socket, and for each session its connection plus whatever its image stream
 * waits on. serve_one reads one request, dispatch finds its row in HANDLERS and checks the
 * session's gate, then calls the handler directly or through version 9 translation, and the reply
 * returns on the same connection. What tests read (requests, halts, ended counts, dump-filer
 * state) sits under mutex_ and wakes changed_. Sessions, image counters and patterns belong to the
 * service thread. start sets everything up before the thread runs; stop wakes and joins it.
 */
#include "support/ndmp_data_service.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_xmt.h"
#include "support/ndmp_data_service_session.h"

namespace test {

namespace {

// A peer that stops halfway through a message holds the service at most
// this long.
const int SERVICE_STALL_LIMIT_MS = 5000;

// Later messages (data, notifications) add their rows here.
const Data_Service_Handler_Row HANDLERS[] = {
    {NDMP0_CONNECT_OPEN, GATE_NONE, data_service_connect_open},
    {NDMP0_CONNECT_CLOSE, GATE_NONE, data_service_connect_close},
    {NDMP9_CONNECT_CLIENT_AUTH, GATE_OPENED, data_service_connect_client_auth},
    {NDMP9_CONFIG_GET_AUTH_ATTR, GATE_OPENED, data_service_config_get_auth_attr},
    {NDMP9_CONFIG_GET_SERVER_INFO, GATE_OPENED, data_service_config_get_server_info},
    {NDMP9_CONFIG_GET_HOST_INFO, GATE_AUTHENTICATED, data_service_config_get_host_info},
    {NDMP9_CONFIG_GET_CONNECTION_TYPE, GATE_AUTHENTICATED,
     data_service_config_get_connection_type},
    {NDMP9_CONFIG_GET_BUTYPE_INFO, GATE_AUTHENTICATED, data_service_config_get_butype_info},
    {NDMP9_CONFIG_GET_FS_INFO, GATE_AUTHENTICATED, data_service_config_get_fs_info},
    {NDMP9_DATA_GET_STATE, GATE_AUTHENTICATED, data_service_data_get_state, true},
    {NDMP9_DATA_START_BACKUP, GATE_AUTHENTICATED, data_service_data_start_backup, true},
    {NDMP9_DATA_START_RECOVER, GATE_AUTHENTICATED, data_service_data_start_recover, true},
    {NDMP9_DATA_ABORT, GATE_AUTHENTICATED, data_service_data_abort, true},
    {NDMP9_DATA_GET_ENV, GATE_AUTHENTICATED, data_service_data_get_env, true},
    {NDMP9_DATA_STOP, GATE_AUTHENTICATED, data_service_data_stop, true},
    {NDMP9_DATA_LISTEN, GATE_AUTHENTICATED, data_service_data_listen, true},
    {NDMP9_DATA_CONNECT, GATE_AUTHENTICATED, data_service_data_connect, true},
    {0, GATE_NONE, nullptr},
};

// The row of a message: of the wire number, or of the version 9 number it
// translates to (`xlate` then set).
const Data_Service_Handler_Row* find_handler(int version, int message, const reqrep_xlate** xlate) {
  *xlate = nullptr;
  // First pass: rows not marked v9 match the wire message number as it stands, whatever the
  // connection's version.
  for (const Data_Service_Handler_Row* row = HANDLERS; row->serve != nullptr; row++)
    if (!row->v9 && row->message == message) return row;
  // Otherwise the version's translate table maps the wire number to its version 9 number, which
  // selects a v9 row. No table or no mapping means no handler, and dispatch refuses the request
  // NOT_SUPPORTED.
  const reqrep_xlate* table = reqrep_xlate_lookup_version(version);
  const reqrep_xlate* x = table ? ndmp_reqrep_by_vx(table, message) : nullptr;
  if (x == nullptr) return nullptr;
  for (const Data_Service_Handler_Row* row = HANDLERS; row->serve != nullptr; row++) {
    if (row->v9 && row->message == x->v9_message) {
      *xlate = x;
      return row;
    }
  }
  return nullptr;
}

// Serves a version 9 row: request in, reply out, each translated.
void serve_translated(Data_Service_Call& call, const Data_Service_Handler_Row* handler,
                      const reqrep_xlate* xlate) {
  ndmp_msg_buf request9;
  // Zeroed before translation, because it is freed on both the failure path and the success path.
  std::memset(&request9, 0, sizeof request9);
  request9.protocol_version = 9;
  request9.header = call.request.header;
  request9.header.message = static_cast<ndmp0_message>(xlate->v9_message);
  call.reply9.protocol_version = 9;
  // reply9 starts from the wire reply's header with the version 9 message number; the handler
  // fills it, and the body is translated back below.
  call.reply9.header = call.reply.header;
  call.reply9.header.message = request9.header.message;
  if (xlate->request_xto9(&call.request.body, &request9.body) < 0) {
    ndmnmb_free(&request9);
    call.refuse(NDMP0_UNDEFINED_ERR);
    return;
  }
  // request9 lives on this stack frame, so the pointer is cleared again before the function
  // returns.
  call.request9 = &request9;
  handler->serve(call);
  call.request9 = nullptr;
  ndmnmb_free(&request9);
  // A refused call, or one that owes no reply, needs no translation back: the header error goes
  // out as it is.
  if (call.reply.header.error != NDMP0_NO_ERR || !call.answer) return;
  if (xlate->reply_9tox(&call.reply9.body, &call.reply.body) < 0) {
    ndmnmb_free(&call.reply);
    call.refuse(NDMP0_UNDEFINED_ERR);
    return;
  }
  // The translated body now belongs to this call and is freed in serve_one after sending.
  call.reply_owned = true;
}

// The greeting goes out through the call hook: offer the configured version
// instead of the connection's own highest.
int offer_configured_version(ndmconn* conn, ndmp_xa_buf* xa) {
  // context points to the session only while accept_connection runs ndmconn_accept.
  const auto* session = static_cast<const Data_Service_Session*>(conn->context);
  // Only the NOTIFY_CONNECTED greeting is rewritten; any other call passes through unchanged.
  if (xa->request.header.message == NDMP0_NOTIFY_CONNECTED)
    xa->request.body.ndmp0_notify_connected_request_body.protocol_version =
        static_cast<u_short>(session->config.highest_version);
  return ndmconn_call(conn, xa);
}

// Silent after authentication: requests are recorded, never answered.
bool silent_now(const Data_Service_Session& s) {
  return s.config.silence == Data_Service_Silence::AFTER_AUTH && s.authenticated;
}

// A connection that is never answered is still watched for its end; what
// arrives is dropped.
void drain(Data_Service_Session& s) {
  char scratch[4096];
  ssize_t n = ndmchan_fd_read(s.conn->chan.fd, scratch, sizeof scratch);
  // A read of 0 is the peer's close, and any error other than would-block also ends the session;
  // the bytes read are dropped.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) s.ending = true;
}

bool gate_open(const Data_Service_Session& s, Data_Service_Gate gate, int* error) {
  // The first check covers gates from GATE_OPENED up and the second those from GATE_AUTHENTICATED
  // up. Version 0 means CONNECT_OPEN has not set a version, which gives ILLEGAL_STATE; a missing
  // authentication gives NOT_AUTHORIZED.
  if (gate >= GATE_OPENED && s.version == 0) {
    *error = NDMP0_ILLEGAL_STATE_ERR;
    return false;
  }
  if (gate >= GATE_AUTHENTICATED && !s.authenticated) {
    *error = NDMP0_NOT_AUTHORIZED_ERR;
    return false;
  }
  return true;
}

void dispatch(Data_Service_Call& call) {
  const ndmp_msg_buf& request = call.request;
  const ndmp_xdr_message_table* row =
      ndmp_xmt_lookup(request.protocol_version, request.header.message);
  // A reply is owed only when the XDR table has a reply codec for this message; one without it
  // gets no answer, even when refused.
  call.answer = row != nullptr && row->xdr_reply != nullptr;
  const reqrep_xlate* xlate = nullptr;
  const Data_Service_Handler_Row* handler =
      find_handler(request.protocol_version, request.header.message, &xlate);
  int refusal = 0;
  // Refusals carry their error in the reply header only; the body stays zeroed.
  if (handler == nullptr)
    call.refuse(NDMP0_NOT_SUPPORTED_ERR);
  else if (!gate_open(call.session, handler->gate, &refusal))
    call.refuse(refusal);
  else if (xlate != nullptr)
    serve_translated(call, handler, xlate);
  else
    handler->serve(call);
}

// Reads one message and answers it. A message that does not decode ends
// the connection, as does its end.
void serve_one(Data_Service_Session& s) {
  // A connection taken silently never got a greeting, so its bytes are read and dropped rather
  // than decoded.
  if (s.config.silence == Data_Service_Silence::AT_ACCEPT) return drain(s);

  ndmp_msg_buf request;
  if (ndmconn_recv_nmb(s.conn, &request) != 0) {
    s.ending = true;
    return;
  }
  if (request.header.message_type != NDMP0_MESSAGE_REQUEST) {
    ndmnmb_free(&request);  // a stray reply: nothing asked for it
    return;
  }

  bool silent = silent_now(s);  // before the handler: the reply that authenticates still goes
  Data_Service_Call call(s, request);
  if (silent)
    call.answer = false;
  else
    dispatch(call);
  // Every received request is recorded, whether silent, refused or served, before any reply is
  // sent.
  s.service.record(call.record);
  // A failed send marks the session ending; run ends it after this turn.
  if (call.answer && ndmconn_send_nmb(s.conn, &call.reply) != 0) s.ending = true;
  // The body is freed only when reply_owned says it belongs to this call.
  if (call.reply_owned) ndmnmb_free(&call.reply);
  ndmnmb_free(&request);
}

}  // namespace

Data_Service_Call::Data_Service_Call(Data_Service_Session& s, ndmp_msg_buf& r)
    : session(s), request(r) {
  // Both replies start zeroed. reply copies the request's version and message, and takes its
  // sequence as reply_sequence.
  std::memset(&reply, 0, sizeof reply);
  std::memset(&reply9, 0, sizeof reply9);
  reply.protocol_version = r.protocol_version;
  reply.header.message_type = NDMP0_MESSAGE_REPLY;
  reply.header.message = r.header.message;
  reply.header.reply_sequence = r.header.sequence;
  // The session's version is copied before any handler runs, so a CONNECT_OPEN is recorded with
  // the version it had before opening.
  record.connection = s.number;
  record.version = s.version;
  record.message = r.header.message;
}

void Data_Service_Call::refuse(int error) {
  // Stores the code directly in the header as a version 0 error.
  reply.header.error = static_cast<ndmp0_error>(error);
}

void Data_Service_Call::set_error(int error) {
  // Unlike refuse, the code passes through ndmnmb_set_reply_error_raw as a version 9 error.
  ndmnmb_set_reply_error_raw(&reply, static_cast<ndmp9_error>(error));
}

// Sends an unsolicited request built from a version 9 body, translated to the connection's
// version. It does nothing when that version has no counterpart message.
void data_service_post(Data_Service_Session& s, int v9_message, ndmp_msg_body* body9) {
  const reqrep_xlate* table = reqrep_xlate_lookup_version(s.conn->protocol_version);
  const reqrep_xlate* x = table ? ndmp_reqrep_by_v9(table, v9_message) : nullptr;
  if (x == nullptr) return;
  ndmp_msg_buf post;
  std::memset(&post, 0, sizeof post);
  post.protocol_version = static_cast<unsigned char>(s.conn->protocol_version);
  post.header.message_type = NDMP0_MESSAGE_REQUEST;
  post.header.message = static_cast<ndmp0_message>(x->vx_message);
  // A failed translation sends nothing and keeps the session; only a failed send ends it.
  if (x->request_9tox(body9, &post.body) >= 0 && ndmconn_send_nmb(s.conn, &post) != 0)
    s.ending = true;
  ndmnmb_free(&post);
}

Ndmp_Data_Service::Ndmp_Data_Service(Data_Service_Config config)
    : config_(std::move(config)), pattern_(config_.image.seed, config_.image.content) {
  // One pattern per distinct seed in either list, the main image's seed excluded: with main seed 1
  // and lists seeded 1, 2, 2 and 3, patterns for 2 and 3 are added.
  for (const auto* list : {&config_.backups, &config_.recovers})
    for (const Data_Service_Image& image : *list) {
      bool known = image.seed == pattern_.seed();
      for (const auto& p : list_patterns_) known = known || p->seed() == image.seed;
      if (!known) list_patterns_.emplace_back(new Image_Pattern(image.seed));
    }
}

const Data_Service_Image& Ndmp_Data_Service::next_image(bool backup, const Image_Pattern** pattern) {
  const std::vector<Data_Service_Image>& list = backup ? config_.backups : config_.recovers;
  size_t& started = backup ? backups_started_ : recovers_started_;
  // Each call takes the next element of its own list and falls back to config_.image once the list
  // is used up: with two backups listed, the third backup uses config_.image.
  const Data_Service_Image& image = started < list.size() ? list[started] : config_.image;
  started++;
  *pattern = &pattern_;
  for (const auto& p : list_patterns_)
    if (p->seed() == image.seed) *pattern = p.get();
  return image;
}

std::vector<Data_Service_Outcome> Ndmp_Data_Service::outcomes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_;
}

Ndmp_Data_Service::~Ndmp_Data_Service() { stop(); }

bool Ndmp_Data_Service::start() {
  // A second start while the thread runs fails.
  if (thread_.joinable()) return false;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  // Lets a fixed port be bound again soon after an earlier socket on it was closed.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(config_.port));
  socklen_t len = sizeof sa;
  // Only a numeric IPv4 address is accepted.
  if (inet_pton(AF_INET, config_.address.c_str(), &sa.sin_addr) != 1) {
    stop();
    return false;
  }
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Closes whatever was opened so far; the thread is not running yet, so no join happens.
    stop();
    return false;
  }
  // getsockname wrote the bound address back into sa, which gives the ephemeral port when
  // config_.port is 0.
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

void Ndmp_Data_Service::stop() {
  if (thread_.joinable()) {
    char wake = 1;
    // One byte in the wake pipe makes poll report fds[0], which ends run. The write is retried on
    // EINTR.
    while (write(wake_fds_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // Every descriptor is reset to -1, so a second stop, such as the destructor's, closes nothing
  // twice.
  for (int* fd : {&listen_fd_, &wake_fds_[0], &wake_fds_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void Ndmp_Data_Service::run() {
  std::vector<pollfd> fds;
  for (;;) {
    // Index 0 is the wake pipe and index 1 the listener; session entries follow.
    fds.assign({{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}});
    // Per session: its connection, then what its image stream waits on.
    std::vector<size_t> first(sessions_.size() + 1);
    // first[i] is where session i's entries begin and first[i + 1] where they end. With two
    // sessions whose streams add 1 and 2 entries, first is {2, 4, 7}, and session 0 gets 4 - 2 - 1
    // = 1 stream entry.
    for (size_t i = 0; i < sessions_.size(); i++) {
      first[i] = fds.size();
      fds.push_back({sessions_[i]->conn->chan.fd, POLLIN, 0});
      data_service_stream_events(*sessions_[i], fds);
    }
    first[sessions_.size()] = fds.size();
    // No time-out: the loop sleeps until a descriptor or the wake pipe is ready. Any poll error
    // other than EINTR ends the loop as a wake does.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    // Sessions accepted in this turn have no entries in fds, so only the first `known` sessions
    // are served.
    const size_t known = sessions_.size();
    if (fds[1].revents != 0) accept_connection();
    // Served in the order polled; the sessions accepted just now wait.
    for (size_t i = 0; i < known; i++) {
      Data_Service_Session& s = *sessions_[i];
      if (fds[first[i]].revents != 0) serve_one(s);
      if (!s.ending)
        data_service_stream_step(s, &fds[first[i] + 1], first[i + 1] - first[i] - 1);
    }
    for (auto& s : sessions_)
      if (s->ending) end_session(s);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), nullptr), sessions_.end());
  }
  // On a wake or a poll failure, every remaining session is ended and counted in ended_.
  for (auto& s : sessions_) end_session(s);
  sessions_.clear();
}

void Ndmp_Data_Service::accept_connection() {
  // The listener is non-blocking, so a readiness with no connection behind it gives -1 here and is
  // ignored.
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  int number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers start at 1 and are taken before setup, so a connection whose setup fails still
    // counts as accepted.
    number = ++accepted_;
  }
  auto session = std::make_unique<Data_Service_Session>(*this, number);
  session->conn = ndmconn_initialize(nullptr, "#S");
  if (session->conn == nullptr) {
    close(fd);
    // Also counts it in ended_, so wait_for_ended still balances against connections_accepted.
    end_session(session);
    return;
  }
  ndmconn* conn = session->conn;
  conn->stall_limit_ms = SERVICE_STALL_LIMIT_MS;
  if (config_.silence == Data_Service_Silence::AT_ACCEPT) {
    // Without ndmconn_accept no greeting goes out; the descriptor now belongs to the channel and
    // is closed with the connection.
    ndmchan_start_readchk(&conn->chan, fd);  // closed with the connection
  } else {
    conn->context = session.get();
    // The hook is swapped only around ndmconn_accept, so the greeting offers
    // config.highest_version. It is restored right after, so later calls go straight to
    // ndmconn_call.
    conn->call = offer_configured_version;
    ndmconn_accept(conn, fd);
    conn->call = ndmconn_call;
    conn->context = nullptr;
  }
  sessions_.push_back(std::move(session));
}

void Ndmp_Data_Service::end_session(std::unique_ptr<Data_Service_Session>& session) {
  if (!session) return;
  // The socket is closed before ended_ is counted, so a waiter never sees the count run ahead of
  // the close.
  session.reset();  // closes the socket
  std::lock_guard<std::mutex> lock(mutex_);
  ended_++;
  changed_.notify_all();
}

void Ndmp_Data_Service::record(const Data_Service_Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  // Wakes any wait on changed_; requests() and messages() read copies taken under the lock.
  changed_.notify_all();
}

std::vector<Data_Service_Request> Ndmp_Data_Service::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<int> Ndmp_Data_Service::messages() const {
  std::vector<int> out;
  for (const auto& r : requests()) out.push_back(r.message);
  return out;
}

void Ndmp_Data_Service::record_halt(const Data_Service_Outcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  // outcome_ keeps only the latest halt; history_ keeps every one in order.
  outcome_ = outcome;
  history_.push_back(outcome);
  halts_++;
  changed_.notify_all();
}

bool Ndmp_Data_Service::wait_for_halt(Data_Service_Outcome* out, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // halts_ is never reset, so after any halt has happened, later waits return the latest outcome
  // at once.
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return halts_ > 0; }))
    return false;
  *out = outcome_;
  return true;
}

// Every dump-filer access takes mutex_, because tests call these from their own thread while
// handlers reach dump_ from the service thread.
uint64_t Ndmp_Data_Service::make_changes(const std::string& volume, uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  return dump_.make_changes(volume, n);
}

uint64_t Ndmp_Data_Service::changes(const std::string& volume) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dump_.changes(volume);
}

uint64_t Ndmp_Data_Service::dump_date(const std::string& volume, int level) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dump_.date(volume, level);
}

Restored_State Ndmp_Data_Service::restored(const std::string& volume) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dump_.restored(volume);
}

void Ndmp_Data_Service::reset_restored() {
  std::lock_guard<std::mutex> lock(mutex_);
  dump_.reset_restored();
}

Dump_Header Ndmp_Data_Service::dump_backup(const std::string& fs, int level) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The backup's header is sized from config_.change_bytes per change.
  return dump_.backup(fs, level, config_.change_bytes);
}

void Ndmp_Data_Service::dump_dated(const std::string& fs, const Dump_Header& header) {
  std::lock_guard<std::mutex> lock(mutex_);
  dump_.set_date(fs, header);
}

void Ndmp_Data_Service::dump_recovered(const std::string& fs, const Dump_Header& header) {
  std::lock_guard<std::mutex> lock(mutex_);
  dump_.recovered(fs, header);
}

int Ndmp_Data_Service::connections_accepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

// ended_ counts every session ended since the service was built, failed setups included, so `n` is
// a running total, not a count since the call.
bool Ndmp_Data_Service::wait_for_ended(int n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return ended_ >= n; });
}

}  // namespace test
