// REST client of the product server: a GET, or a POST of one JSON
// document, whose answer is one JSON document. One connection handle per object; an object is used by one
// thread at a time.
#ifndef PLATFORM_WEBSVC_JSON_RESTFUL_CLIENT_H
#define PLATFORM_WEBSVC_JSON_RESTFUL_CLIENT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/json_value/json_spirit_value.h"
#include "platform/websvc/http_request.h"
#include "platform/websvc/retry_rule.h"

class JSON_RESTful_Client {
 public:
  static const size_t DEFAULT_BODY_LIMIT = 16 * 1024 * 1024;

  // `verify_peer`: with `ssl`, the server's certificate and host name are
  // checked (a client that does not check is for nothing but tests of the
  // check). `connect_seconds` bounds each connect, `idle_seconds` a stall
  // of the answer, `total_seconds` each whole attempt; `retries` more
  // attempts follow one that could not reach the server. Busy answers are
  // tried again as Retry_Rule says, whatever `retries`.
  JSON_RESTful_Client(const std::string& host, uint16_t port, bool ssl, bool verify_peer,
                      long connect_seconds, long idle_seconds, long total_seconds, int retries);
  virtual ~JSON_RESTful_Client();
  JSON_RESTful_Client(const JSON_RESTful_Client&) = delete;
  JSON_RESTful_Client& operator=(const JSON_RESTful_Client&) = delete;

  // True only for a 2xx answer whose body is exactly one JSON document of
  // at most the body limit; `value` is then that document and is otherwise
  // left as it was.
  bool get(HTTP_Request& request, json_spirit::Value& value);
  // The same for a POST request carrying `body` as its JSON document.
  bool post(HTTP_Request& request, const json_spirit::Value& body, json_spirit::Value& value);

  // HTTP status of the last answer; 0 when none came.
  long status() const { return status_; }
  // Why the last call failed; never holds a header value.
  const std::string& error() const { return error_; }

  void body_limit(size_t bytes) { body_limit_ = bytes; }
  // CA certificates to check the server against; empty for the system's.
  // Starts as WebSocket_Options' setting.
  void ca_file(const std::string& path) { ca_file_ = path; }
  // The caller's time: no attempt but the first starts, and none runs,
  // past this point or the end of the busy time, whichever is later; a
  // server that cannot be reached is tried again only until this point.
  void deadline(std::chrono::steady_clock::time_point when);
  void retry_waits(const Retry_Waits& waits) { waits_ = waits; }
  // Other 5xx answers are tried again until the deadline: for calls that
  // may be repeated.
  void retry_server_errors(bool on) { server_errors_ = on; }

 private:
  typedef std::chrono::steady_clock Clock;
  bool call(const HTTP_Request& request, const std::string* sent, json_spirit::Value& value);
  // True when a whole answer came (of any status); `report` says what the
  // attempt gave. `start`: when the call began.
  bool attempt(const HTTP_Request& request, const std::string* sent, Clock::time_point start,
               std::string& body, Attempt_Report& report);
  std::optional<std::chrono::milliseconds> caller_left() const;
  std::string url(const HTTP_Request& request) const;

  void* curl_;  // CURL*
  std::string host_;
  uint16_t port_;
  bool ssl_;
  bool verify_peer_;
  long connect_seconds_;
  long idle_seconds_;
  long total_seconds_;
  int retries_;
  size_t body_limit_ = DEFAULT_BODY_LIMIT;
  std::string ca_file_;
  bool has_deadline_ = false;
  Clock::time_point deadline_;
  Retry_Waits waits_;
  bool server_errors_ = false;
  long status_ = 0;
  std::string error_;
};

// The client towards the product server this agent is attached to
// (WebSocket_Options), with the usual time-outs.
class Upstream_JSON_RESTful_Client : public JSON_RESTful_Client {
 public:
  // `flags`: none defined yet; pass 0.
  explicit Upstream_JSON_RESTful_Client(int flags);
};

#endif
