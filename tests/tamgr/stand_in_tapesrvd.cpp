// A child for the tape agent manager's tests, run as
//   stand_in_tapesrvd <config_path> <pidfile>
// It appends its pid to $STAND_IN_RUNS (one line per start), then runs the
// comma-separated steps of $STAND_IN_STEPS:
//   out:TEXT  err:TEXT   a line on standard output / standard error
//   bytes:N   line:N     N bytes of 'y' without / with a line end
//   config               the configuration file as one line on stdout
//   ignore-term          SIGTERM is ignored from now on
//   note-term            on SIGTERM, append "term" to $STAND_IN_RUNS and exit 0
//   listen:PORT          listen on 127.0.0.1:PORT and serve "ok\n" to
//                        every connection (forever)
//   exit:CODE            exit with CODE
//   wait                 sleep until killed
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::exit(90);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void print(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

void ys(size_t n, bool line_end) {
  const std::string chunk(64 * 1024, 'y');
  while (n > 0) {
    const size_t part = n < chunk.size() ? n : chunk.size();
    write_all(1, chunk.data(), part);
    n -= part;
  }
  if (line_end) print(1, "\n");
}

// Where note-term writes; set before the handler is.
std::string term_note;

void note_term(int) {
  const int fd = ::open(term_note.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd >= 0) {
    (void)::write(fd, "term\n", 5);
    ::close(fd);
  }
  ::_exit(0);
}

[[noreturn]] void serve(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    print(2, "cannot listen\n");
    std::exit(91);
  }
  print(1, "listening on " + std::to_string(port) + "\n");
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    (void)::write(c, "ok\n", 3);
    ::close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  if (const char* runs = std::getenv("STAND_IN_RUNS")) {
    std::ofstream(runs, std::ios::app) << ::getpid() << "\n";
  }
  const char* steps_env = std::getenv("STAND_IN_STEPS");
  std::stringstream steps(steps_env ? steps_env : "wait");
  for (std::string step; std::getline(steps, step, ',');) {
    const size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "out") {
      print(1, arg + "\n");
    } else if (verb == "err") {
      print(2, arg + "\n");
    } else if (verb == "bytes" || verb == "line") {
      ys(std::strtoul(arg.c_str(), nullptr, 10), verb == "line");
    } else if (verb == "config") {
      std::ifstream in(argv[1]);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      print(1, "config " + text + "\n");
    } else if (verb == "ignore-term") {
      ::signal(SIGTERM, SIG_IGN);
    } else if (verb == "note-term") {
      const char* runs = std::getenv("STAND_IN_RUNS");
      term_note = runs ? runs : "/dev/null";
      ::signal(SIGTERM, note_term);
    } else if (verb == "listen") {
      serve(std::atoi(arg.c_str()));
    } else if (verb == "exit") {
      return std::atoi(arg.c_str());
    } else if (verb == "wait") {
      for (;;) ::pause();
    }
  }
  return 0;
}
