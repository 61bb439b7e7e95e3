/*
 * Starts the product server binary as a child process on a free loopback port and learns the port
 * from the first line the child prints; it also offers a port nothing listens on and makes a
 * throwaway CA with a server certificate through openssl. The constructor forks and execs, and
 * leaves port at 0 whenever the child cannot be started or prints no port in time, which is why
 * tests begin with ASSERT_GT on the port. stop sends SIGTERM, waits up to STOP_MS, kills the child
 * if it is still running and returns its exit status; the destructor calls stop, and any later
 * call returns -1.
 */
#include "product_server_process.h"

#include <sys/resource.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/process.h"

namespace test {

namespace {

const int START_MS = 10000;
const int STOP_MS = 10000;

// The first line the child prints, within the time-out.
std::string first_line(int fd, int timeout_ms) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return std::string();
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::string();
    line.append(buffer, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

Product_Server_Process::Product_Server_Process(const std::vector<std::string>& args, int descriptors) {
  // The caller's arguments follow the listen address, which asks for port 0 so the system chooses
  // a free one.
  std::vector<std::string> argv = {PRODUCT_SERVER_PATH, "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_args;
  // execv needs non-const pointers, taken into the argv strings, which stay alive in this scope
  // until the exec.
  for (std::string& a : argv) c_args.push_back(&a[0]);
  c_args.push_back(nullptr);
  int out[2];
  // O_CLOEXEC closes both pipe ends at exec; dup2 clears that flag on the copy, so only descriptor
  // 1 reaches the server.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(out[1], 1);
    const rlimit limit{static_cast<rlim_t>(descriptors), static_cast<rlim_t>(descriptors)};
    // When a descriptor limit is given, a failed setrlimit exits with 126 and a failed exec with
    // 127, so stop's result tells the two apart.
    if (descriptors > 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    execv(c_args[0], c_args.data());
    _exit(127);
  }
  // Closing the parent's write end lets the read see EOF as soon as the child exits, instead of
  // waiting out START_MS.
  close(out[1]);
  if (pid_ > 0) {
    const std::string line = first_line(out[0], START_MS);
    // Only a line of digits counts as the port; any other first line leaves port at 0.
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
      port_ = std::stoi(line);
  }
  close(out[0]);
}

Product_Server_Process::~Product_Server_Process() { stop(); }

int Product_Server_Process::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_MS);
  pid_t done;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    usleep(5000);
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  port_ = 0;
  // The exit code is returned only for a child that exited normally; one ended by a signal,
  // SIGKILL included, gives -1.
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding to port 0 gets a free port from the system; 0 is returned if bind or getsockname fails.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(fd);
    return 0;
  }
  close(fd);  // bound, never listened: connections are refused
  return ntohs(addr.sin_port);
}

// Three openssl runs make a CA, a server key with a signing request, and a server certificate
// signed by that CA and carrying the given subjectAltName, leaving ca.pem, server.pem and
// server.key in the folder; any run that fails or outlasts 20 seconds makes the result false.
bool make_test_certificates(const std::string& folder, const std::string& san) {
  const std::string ext = folder + "/server.ext";
  std::ofstream(ext) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       folder + "/ca.key",
       "-out",
       folder + "/ca.pem",
       "-days",
       "2",
       "-subj",
       "/CN=Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", folder + "/server.key", "-out", folder + "/server.csr", "-subj",
       "/CN=test server"},
      {"openssl", "x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.pem",
       "-CAkey", folder + "/ca.key", "-CAcreateserial", "-out", folder + "/server.pem", "-days",
       "2", "-extfile", ext},
  };
  for (const auto& step : steps) {
    const Run_Result r = run_command(step, 20000, true);
    if (!r.finished || r.status != 0) return false;
  }
  return true;
}

}  // namespace test
