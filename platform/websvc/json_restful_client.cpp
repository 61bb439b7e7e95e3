/*
 * Sends one GET or POST over a reused libcurl easy handle and parses the answer as one JSON
 * document. call runs attempts in a loop: attempt resets the handle, derives time-outs from the
 * settings and the deadline, performs the request, and reports the status, transport error and
 * Retry-After. A Retry_Rule built from the waits, retry count and server-error setting then
 * decides whether to try again and after how long. Only a 2xx answer ends the loop and gets its
 * body parsed; status_ and error_ describe the last call.
 */
#include "platform/websvc/json_restful_client.h"

#include <curl/curl.h>

#include <ace/Log_Msg.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <random>
#include <thread>

#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/websvc/websocket_options.h"

namespace {

const long DEFAULT_SECONDS = 120;
const int DEFAULT_RETRIES = 5;

struct Body_Sink {
  std::string* body;
  size_t limit;
  bool over_limit;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  Body_Sink* sink = static_cast<Body_Sink*>(user);
  const size_t n = size * count;
  // The body never exceeds the limit, so the subtraction cannot wrap; taking fewer bytes than
  // offered makes libcurl abort the transfer.
  if (n > sink->limit - sink->body->size()) {
    sink->over_limit = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, n);
  return n;
}

// Maps libcurl results onto the few Transport_Error kinds; any code not listed becomes OTHER.
Transport_Error transport_error(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return Transport_Error::NONE;
    case CURLE_COULDNT_CONNECT:
      return Transport_Error::REFUSED;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return Transport_Error::RESET;
    case CURLE_GOT_NOTHING:
      return Transport_Error::CLOSED;
    case CURLE_OPERATION_TIMEDOUT:
      return Transport_Error::TIMED_OUT;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Transport_Error::UNRESOLVED;
    default:
      return Transport_Error::OTHER;
  }
}

// Rounded up: no time is left only once the point has passed.
long milliseconds_until(std::chrono::steady_clock::time_point end) {
  // Example: 0.3 ms left rounds to 1, still positive; only a point already passed gives 0 or less.
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
}

void global_init() {
  static std::once_flag once;
  // call_once runs curl_global_init a single time, however many objects and threads call this.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Done when the program or library loads, on the loading thread: the TLS
// library's start-up then keeps its state with that thread rather than with
// a job's thread, which the process may end before that state is freed.
const bool GLOBAL_INIT_AT_LOAD = (global_init(), true);

}  // namespace

// Time-outs are raised to at least one second and retries to at least zero, so a zero or negative
// setting cannot switch a limit off.
JSON_RESTful_Client::JSON_RESTful_Client(const std::string& host, uint16_t port, bool ssl,
                                         bool verify_peer, long connect_seconds, long idle_seconds,
                                         long total_seconds, int retries)
    : curl_(nullptr),
      host_(host),
      port_(port),
      ssl_(ssl),
      verify_peer_(verify_peer),
      connect_seconds_(std::max(1L, connect_seconds)),
      idle_seconds_(std::max(1L, idle_seconds)),
      total_seconds_(std::max(1L, total_seconds)),
      retries_(std::max(0, retries)) {
  global_init();
  curl_ = curl_easy_init();
  ca_file_ = WebSocket_Options::instance()->ca_file();
}

JSON_RESTful_Client::~JSON_RESTful_Client() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void JSON_RESTful_Client::deadline(std::chrono::steady_clock::time_point when) {
  has_deadline_ = true;
  deadline_ = when;
}

std::string JSON_RESTful_Client::url(const HTTP_Request& request) const {
  std::string url = ssl_ ? "https://" : "http://";
  const bool ipv6 = host_.find(':') != std::string::npos && host_[0] != '[';
  url += ipv6 ? "[" + host_ + "]" : host_;
  url += ":" + std::to_string(port_);
  const std::string target = request.target();
  if (target.empty() || target[0] != '/') url += '/';
  return url + target;
}

std::optional<std::chrono::milliseconds> JSON_RESTful_Client::caller_left() const {
  if (!has_deadline_) return std::nullopt;
  return std::chrono::milliseconds(milliseconds_until(deadline_));
}

bool JSON_RESTful_Client::attempt(const HTTP_Request& request, const std::string* sent,
                                  Clock::time_point start, std::string& body, Attempt_Report& report) {
  CURL* curl = static_cast<CURL*>(curl_);
  // The reset clears every option of the previous attempt, so each attempt sets all it needs
  // below.
  curl_easy_reset(curl);
  body.clear();
  report = Attempt_Report{0, Transport_Error::NONE, 0};
  Body_Sink sink{&body, body_limit_, false};
  char curl_error[CURL_ERROR_SIZE] = {};

  long total_ms = total_seconds_ * 1000;
  long connect_ms = connect_seconds_ * 1000;
  if (has_deadline_) {
    // Past a deadline already gone, a first attempt has the busy time.
    const long left = milliseconds_until(std::max(deadline_, start + waits_.busy_time));
    // With nothing left, the object's own time-outs stay in force.
    if (left > 0) {
      total_ms = std::min(total_ms, left);
      connect_ms = std::min(connect_ms, left);
    }
  }

  struct curl_slist* headers = nullptr;
  for (const auto& h : request.headers().values())
    headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  if (sent) headers = curl_slist_append(headers, "Content-Type: application/json");

  const std::string target = url(request);
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  // Only http and https are allowed and redirects are not followed, so the request stays with the
  // configured server.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when other threads
  // run.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (sent) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms);
  // A speed below one byte per second for idle_seconds ends the transfer, bounding a stalled
  // answer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle_seconds_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify_peer_ ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify_peer_ ? 2L : 0L);
  if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());

  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  // The handle keeps pointers to what this call owned.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // The status is read even after a failed transfer; it stays 0 when no answer came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status_);

  curl_off_t retry_after = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
    report.retry_after_seconds = static_cast<long>(std::min<curl_off_t>(retry_after, LONG_MAX / 1000));
  report.status = status_;

  // Checked before the result code, because the refused write also makes curl_easy_perform fail.
  if (sink.over_limit) {
    error_ = "answer body over " + std::to_string(body_limit_) + " bytes";
    report.error = Transport_Error::OTHER;
    return false;
  }
  if (code != CURLE_OK) {
    error_ = curl_error[0] ? curl_error : curl_easy_strerror(code);
    report.error = transport_error(code);
    return false;
  }
  // A non-2xx answer still counts as a whole answer; whether to retry it is left to the rule, with
  // this message as the reason.
  if (status_ < 200 || status_ > 299) error_ = "answer status " + std::to_string(status_);
  return true;
}

bool JSON_RESTful_Client::get(HTTP_Request& request, json_spirit::Value& value) {
  if (request.method() != HTTP_METHOD_GET || request.has_body()) {
    status_ = 0;
    error_ = "not a GET request";
    return false;
  }
  return call(request, nullptr, value);
}

bool JSON_RESTful_Client::post(HTTP_Request& request, const json_spirit::Value& body,
                               json_spirit::Value& value) {
  status_ = 0;
  error_.clear();
  std::string text;
  if (request.method() != HTTP_METHOD_POST || !request.has_body()) {
    error_ = "not a POST request";
    return false;
  }
  // A serialisation error goes into error_ and ends the call with status 0.
  if (!json_spirit::generate_json(body, text, false, &error_)) return false;
  return call(request, &text, value);
}

bool JSON_RESTful_Client::call(const HTTP_Request& request, const std::string* sent,
                               json_spirit::Value& value) {
  status_ = 0;
  error_.clear();
  // curl_easy_init may have returned null; every call then fails here.
  if (!curl_) {
    error_ = "no connection handle";
    return false;
  }
  std::string body;
  const Clock::time_point start = Clock::now();
  // Waits of callers that met one busy server spread apart: a generator of
  // the call's own, as sessions forked from one daemon would share one
  // seeded before the fork.
  std::mt19937 generator{std::random_device{}()};
  const Retry_Rule rule(waits_, retries_, server_errors_,
                        [&generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(generator); });
  // n is the number of the attempt just made, starting at 1.
  for (int n = 1;; ++n) {
    Attempt_Report report;
    // Only a whole 2xx answer leaves the loop; other answers and failures go to the rule.
    if (attempt(request, sent, start, body, report) && status_ >= 200 && status_ <= 299) break;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const Retry_Decision next = rule.after(report, n, elapsed, caller_left());
    if (!next.again) return false;
    ACE_DEBUG((LM_DEBUG, "%C of %C: %C; trying again in %d ms\n", sent ? "POST" : "GET",
               request.path().c_str(), error_.c_str(), static_cast<int>(next.wait.count())));
    std::this_thread::sleep_for(next.wait);
    // Time is checked again after the sleep, since the wait may have used up what remained.
    const auto left = rule.time_left(
        report, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), caller_left());
    if (left && *left <= std::chrono::milliseconds(0)) {
      error_ += " until the retry time was over";
      return false;
    }
  }
  json_spirit::Value parsed;
  std::string why;
  // The body must parse as one JSON document; otherwise the call fails even after a 2xx.
  if (!json_spirit::parse_json(body, parsed, &why)) {
    error_ = "answer body is not one JSON document: " + why;
    return false;
  }
  // value is replaced only here, so every failure leaves it as the caller gave it.
  value.swap(parsed);
  return true;
}

// Takes host, port and TLS from WebSocket_Options, always verifies the peer, and uses 120-second
// connect, idle and total time-outs with 5 retries.
Upstream_JSON_RESTful_Client::Upstream_JSON_RESTful_Client(int)
    : JSON_RESTful_Client(WebSocket_Options::instance()->host(),
                          WebSocket_Options::instance()->port(),
                          WebSocket_Options::instance()->ssl(), true, DEFAULT_SECONDS,
                          DEFAULT_SECONDS, DEFAULT_SECONDS, DEFAULT_RETRIES) {}
