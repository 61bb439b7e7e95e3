/*
 * An HTTP server that strangers cannot starve. A connection is counted the
 * moment it is accepted: one peer address holds a bounded number of them,
 * and all peers together a bounded number, well under the descriptor limit.
 * A connection beyond either takes the place of the one still sending its
 * request (its head, or a body promised and not all sent) that has sent
 * nothing for longest, of its own peer or of a peer holding more than its
 * own; when there is none (or many that were cut are still to be closed),
 * it is answered 503 and closed at once, never queued. A request's headers and body must arrive within a deadline
 * counted from the accept, however slowly the bytes trickle in. Each
 * connection has a worker of its own, started as it is needed and ended
 * once idle. One request per connection. Its head is bounded before it is
 * read (431 beyond); a body in chunks is refused with 411.
 */
#ifndef PLATFORM_NET_GUARDED_HTTP_SERVER_H
#define PLATFORM_NET_GUARDED_HTTP_SERVER_H

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "platform/net/http_limits.h"
#include "platform/net/peer_activity.h"

class Guarded_HTTP_Server : public httplib::Server {
 public:
  // Open connections at most, whatever the descriptor limit.
  enum { MAX_CONNECTIONS = 4096 };

  explicit Guarded_HTTP_Server(const HTTP_Limits& limits);

  // The connections it holds at once: connections_for the soft
  // descriptor limit.
  size_t max_connections() const { return max_connections_; }
  // The connections held at once under a soft descriptor limit of
  // `descriptors` (0: none): a quarter of it, so that the rest of the
  // process always has room, and at most MAX_CONNECTIONS.
  static size_t connections_for(size_t descriptors);

  // `handler` gets the body of a POST to `pattern` as it came, whatever its
  // content type, up to the payload limit (beyond it the answer is 413 and
  // the handler is not called). A multipart form is answered 415. The
  // connection is no longer given to a newcomer once the body is whole,
  // but still counts against its address's bound.
  typedef std::function<void(const httplib::Request&, const std::string& body, httplib::Response&)> Body_Handler;
  void post_body(const std::string& pattern, Body_Handler handler);

  // From a handler, once the request has shown the server's key: the
  // request the calling worker serves is one to answer, and its connection
  // is no longer given to a newcomer, however long the rest of its request
  // takes (the deadline still holds). It no longer counts against its
  // address's bound either (our own callers hold many at once from one
  // address), only against the bound of all. Does nothing on a thread that
  // serves no guarded connection.
  static void keep_connection();

  // From a handler: whether the client of the request the calling worker
  // serves has closed its connection (or ended its side of it), so that
  // nobody waits for the answer. False on a thread that serves no guarded
  // connection.
  static bool client_gone();

 private:
  typedef std::chrono::steady_clock Clock;
  class At_Accept;

  struct Connection {
    Connection(socket_t s, const std::string& p, Clock::time_point at) : sock(s), peer(p), accepted(at), activity(at) {}
    socket_t sock;  // -1 once closed before its worker came
    std::string peer;
    Clock::time_point accepted;
    Peer_Activity activity;
    bool reading = true;  // its request not yet taken: it may be cut for a newcomer
    bool counted = true;  // false once cut: its place went to another
    bool per_peer = true;  // counted against its address's bound too
    bool started = false;  // its worker has it
  };
  typedef std::list<Connection>::iterator Connection_Ref;

  // On the accepting thread: counts the connection and hands it to a
  // worker, or answers 503 and closes it.
  bool process_and_close_socket(socket_t sock) override;
  void serve(Connection_Ref c);
  // With mutex_ held: counts a connection of `peer`; false when there is no
  // place for it.
  bool admit(const std::string& peer);
  // With mutex_ held: the connection still sending its request to give up
  // for a newcomer of `peer`, which holds `held` (connection_to_give_up
  // chooses; this looks at the sockets it asks about); null when none may
  // go.
  Connection* to_give_up(const std::string& peer, size_t held);
  // The connection the calling worker serves is to be answered; `keyed`:
  // its address's bound no longer counts it.
  static void keep(bool keyed);
  void uncount(Connection& c);
  // With mutex_ held: one connection of `peer` fewer against its bound.
  void uncount_of_peer(const std::string& peer);
  // Cuts every connection still sending its request.
  void cut_reading();

  // The server and connection the calling worker serves, if any.
  static thread_local Guarded_HTTP_Server* serving_server_;
  static thread_local Connection* serving_;

  const HTTP_Limits limits_;
  const size_t max_connections_;
  httplib::TaskQueue* workers_ = nullptr;  // of the accept loop that runs
  std::mutex mutex_;
  std::map<std::string, size_t> peers_;  // counted connections by address
  std::list<Connection> connections_;    // in the order they were accepted
  size_t counted_ = 0;
  size_t open_ = 0;  // connections whose descriptors are open
};

#endif
