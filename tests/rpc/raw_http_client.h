// HTTP clients on raw sockets, for what an HTTP library does not do: speak
// from a chosen loopback address (127.0.0.0/8 is all loopback, so each
// address is a peer of its own) and send a request one header line at a
// time, as a hostile client does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/json_value/json_value.h"

namespace test {

// A connection from `source` to 127.0.0.1:`port`; -1 on failure.
inline int connect_from(const char* source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

struct Raw_Answer {
  bool received = false;  // a whole answer within the time-out
  int status = 0;
  json_spirit::Value reply;  // the body read as JSON
};

// Sends `request` (all of it, head and body) from `source` and reads the
// answer to the end of the connection.
inline Raw_Answer exchange_from(const char* source, int port, const std::string& request, int timeout_ms) {
  Raw_Answer answer;
  int fd = connect_from(source, port);
  if (fd < 0) return answer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string text;
  if (send_all(fd, request)) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        answer.received = n == 0;
        break;
      }
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t head_end = text.find("\r\n\r\n");
  if (!answer.received || text.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) {
    answer.received = false;
    return answer;
  }
  answer.status = std::stoi(text.substr(9, 3));
  json_spirit::parse_json(text.substr(head_end + 4), answer.reply);
  return answer;
}

// A POST of `body` to "/" as `content_type`, head and body.
inline std::string post_request(const std::string& body, const std::string& content_type = "application/json") {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// POSTs `body` to "/" from `source` as `content_type`.
inline Raw_Answer post_from(const char* source, int port, const std::string& body, int timeout_ms,
                            const std::string& content_type = "application/json") {
  return exchange_from(source, port, post_request(body, content_type), timeout_ms);
}

// Opens a request on the connection `fd` and sends one more header line
// every `line_ms`, never ending it: how long until the server closed the
// connection or answered, or -1 when it still held it after `give_up_ms`.
// Closes `fd`.
inline long slow_request_held_ms(int fd, int line_ms, int give_up_ms) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  long held = -1;
  bool open = send_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (int line = 0; open && elapsed() < give_up_ms; ++line) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, line_ms) != 0) break;  // answered or closed
    open = send_all(fd, "X-Line-" + std::to_string(line) + ": slow\r\n");
  }
  if (elapsed() < give_up_ms) held = static_cast<long>(elapsed());
  close(fd);
  return held;
}

}  // namespace test
