#include "platform/net/guarded_http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/net/bounded_head.h"
#include "platform/net/connection_to_give_up.h"
#include "platform/net/deadline_stream.h"
#include "platform/net/descriptor_limit.h"
#include "platform/net/worker_pool.h"

namespace {

typedef std::chrono::steady_clock Clock;

// How many sockets a newcomer looks at for a connection that sent nothing
// since last seen, before it takes the one silent longest as last known.
const int MAX_LOOKS_FOR_SILENCE = 16;

const char BUSY_ANSWER[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A body in chunks is refused from the head: the library would read each
// chunk's size line without bound.
bool refused_chunked(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header("Transfer-Encoding")) return false;
  res.status = 411;
  return true;
}

}  // namespace

// The accept loop hands each accepted socket to its task queue at once;
// this one counts it there, on the accepting thread, rather than when a
// worker is free, and gives only the admitted ones to the workers.
class Guarded_HTTP_Server::At_Accept : public httplib::TaskQueue {
 public:
  explicit At_Accept(Guarded_HTTP_Server& server)
      : server_(server), workers_(server.max_connections_, server.limits_.worker_idle_ms) {
    server_.workers_ = &workers_;
  }

  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    server_.cut_reading();
    workers_.shutdown();
    server_.workers_ = nullptr;
  }

 private:
  Guarded_HTTP_Server& server_;
  Worker_Pool workers_;
};

thread_local Guarded_HTTP_Server* Guarded_HTTP_Server::serving_server_ = nullptr;
thread_local Guarded_HTTP_Server::Connection* Guarded_HTTP_Server::serving_ = nullptr;

Guarded_HTTP_Server::Guarded_HTTP_Server(const HTTP_Limits& limits)
    : limits_(limits), max_connections_(connections_for(soft_descriptor_limit())) {
  new_task_queue = [this] { return new At_Accept(*this); };
  set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    return refused_chunked(req, res) ? HandlerResponse::Handled : HandlerResponse::Unhandled;
  });
  // A client that waits for the go-ahead is told before it sends the body.
  set_expect_100_continue_handler(
      [](const httplib::Request& req, httplib::Response& res) { return refused_chunked(req, res) ? res.status : 100; });
}

size_t Guarded_HTTP_Server::connections_for(size_t descriptors) {
  if (descriptors == 0 || descriptors / 4 > MAX_CONNECTIONS) return MAX_CONNECTIONS;
  return std::max<size_t>(descriptors / 4, 1);
}

void Guarded_HTTP_Server::post_body(const std::string& pattern, Body_Handler handler) {
  Post(pattern, [this, handler](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
    if (req.is_multipart_form_data()) {
      res.status = 415;
      return;
    }
    // A body announced larger than the limit is passed over by the reader
    // (413); what the reader gives stops at the limit here all the same.
    std::string body;
    bool over = false;
    const bool whole = read([&](const char* data, size_t n) {
      over = n > payload_max_length_ - body.size();
      if (!over) body.append(data, n);
      return !over;
    });
    if (over) res.status = 413;
    if (!whole) return;
    keep(false);
    handler(req, body, res);
  });
}

void Guarded_HTTP_Server::keep_connection() { keep(true); }

void Guarded_HTTP_Server::keep(bool keyed) {
  if (!serving_) return;
  std::lock_guard<std::mutex> lock(serving_server_->mutex_);
  serving_->reading = false;
  if (!keyed || !serving_->per_peer) return;
  serving_->per_peer = false;
  if (serving_->counted) serving_server_->uncount_of_peer(serving_->peer);
}

bool Guarded_HTTP_Server::client_gone() {
  if (!serving_) return false;
  pollfd p{serving_->sock, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Guarded_HTTP_Server::Connection* Guarded_HTTP_Server::to_give_up(const std::string& peer, size_t held) {
  // A connection cut keeps its descriptor until its worker closes it:
  // while many wait for that (workers short of CPU under a flood), none
  // more is cut.
  if (open_ >= 2 * max_connections_) return nullptr;
  std::vector<Connection*> connections;
  std::vector<Give_Up_Candidate> candidates;
  for (Connection& c : connections_) {
    if (!c.reading || !c.counted) continue;
    connections.push_back(&c);
    candidates.push_back(Give_Up_Candidate{peers_.find(c.peer)->second, c.peer == peer, c.activity.heard(),
                                           c.activity.in_hand(), false, Waiting::NOTHING_NEW});
  }
  // The one chosen is looked at before it goes: what came unseen counts as
  // heard now, and a whole head waiting puts it in the server's hands, so
  // the choice is made again. After a few looks the one chosen goes as it
  // is: silent longest as far as is known.
  for (int looks = 0;; ++looks) {
    const size_t i = connection_to_give_up(candidates, held);
    if (i == NO_CONNECTION) return nullptr;
    Give_Up_Candidate& chosen = candidates[i];
    if (chosen.looked || looks == MAX_LOOKS_FOR_SILENCE) return connections[i];
    Connection& c = *connections[i];
    chosen.found = look_at_waiting(c.sock, c.activity);
    chosen.looked = true;
    chosen.heard = c.activity.heard();
    chosen.in_hand = c.activity.in_hand();
  }
}

bool Guarded_HTTP_Server::admit(const std::string& peer) {
  auto p = peers_.emplace(peer, 0).first;
  const size_t held = p->second;
  Connection* cut = nullptr;
  if (held >= limits_.connections_per_peer || counted_ >= max_connections_) {
    cut = to_give_up(peer, held);
    if (!cut) {
      if (held == 0) peers_.erase(p);
      return false;
    }
  }
  ++p->second;
  ++counted_;
  if (cut) {
    uncount(*cut);
    if (cut->started) {
      shutdown(cut->sock, SHUT_RDWR);  // its worker sees the end at once
    } else {
      // Its worker is still to come: its descriptor goes now, and the
      // worker only forgets it.
      close(cut->sock);
      cut->sock = -1;
      --open_;
    }
  }
  return true;
}

void Guarded_HTTP_Server::uncount(Connection& c) {
  if (!c.counted) return;
  c.counted = false;
  --counted_;
  if (c.per_peer) uncount_of_peer(c.peer);
}

void Guarded_HTTP_Server::uncount_of_peer(const std::string& peer) {
  auto p = peers_.find(peer);
  if (p != peers_.end() && --p->second == 0) peers_.erase(p);
}

void Guarded_HTTP_Server::cut_reading() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Connection& c : connections_)
    if (c.reading && c.sock >= 0) shutdown(c.sock, SHUT_RDWR);
}

bool Guarded_HTTP_Server::process_and_close_socket(socket_t sock) {
  const Clock::time_point accepted = Clock::now();
  std::string peer;
  int port = -1;
  peer_of(sock, peer, port);
  Connection_Ref c;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c = workers_ && admit(peer) ? connections_.emplace(connections_.end(), sock, peer, accepted) : connections_.end();
    if (c != connections_.end()) ++open_;
  }
  if (c == connections_.end()) {
    // What fits into the socket, or nothing.
    send(sock, BUSY_ANSWER, sizeof BUSY_ANSWER - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return false;
  }
  workers_->enqueue([this, c] { serve(c); });
  return true;
}

void Guarded_HTTP_Server::serve(Connection_Ref c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (c->sock < 0) {
      connections_.erase(c);  // cut before its turn came
      return;
    }
    c->started = true;
  }
  const int idle_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
  const int write_ms = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  const socket_t sock = c->sock;
  const Clock::time_point deadline = c->accepted + std::chrono::milliseconds(limits_.request_time_limit_ms);
  const Head_Wait head = wait_for_head(sock, deadline, idle_ms, MAX_HEAD_BYTES, &c->activity);
  if (head == Head_Wait::TOO_LARGE) refuse_head(sock);
  if (head == Head_Wait::WHOLE) {
    Deadline_Stream stream(sock, deadline, idle_ms, write_ms, &c->activity);
    serving_server_ = this;
    serving_ = &*c;
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    serving_ = nullptr;
    serving_server_ = nullptr;
    // A peer still sending (a body past the limit, or one never read) sees
    // our end, and what it sends meanwhile is dropped for a short while, or
    // until cut, rather than its taking as long as the deadline lets it.
    c->activity.answered();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      c->reading = true;
    }
    linger_after_answer(sock, deadline);
  }
  {
    // Once out of the list, nobody else shuts the socket down: its number
    // may be reused as soon as it is closed.
    std::lock_guard<std::mutex> lock(mutex_);
    uncount(*c);
    connections_.erase(c);
    --open_;
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
}
