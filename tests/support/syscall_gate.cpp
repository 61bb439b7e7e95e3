#include "support/syscall_gate.h"

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace test {

namespace {

// A filter that gives `action` to the calls `numbers` and lets all others
// through; -1 when the kernel refuses it, else the listener's descriptor
// for SECCOMP_RET_USER_NOTIF (0 for other actions).
int install(std::initializer_list<long> numbers, unsigned action, unsigned flags) {
  std::vector<sock_filter> code;
  code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  const unsigned char count = static_cast<unsigned char>(numbers.size());
  unsigned char left = count;
  for (long nr : numbers) {
    // Jump to the action (after the remaining tests and the allow) on a match.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), static_cast<unsigned char>(left), 0));
    --left;
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  const long r = syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
  return r < 0 ? -1 : static_cast<int>(r);
}

}  // namespace

bool fail_syscalls(std::initializer_list<long> numbers, int error) {
  return install(numbers, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA), 0) >= 0;
}

Syscall_Stall::~Syscall_Stall() {
  stop_ = true;
  if (server_.joinable()) server_.join();
  if (listener_ >= 0) ::close(listener_);
}

bool Syscall_Stall::arm(std::initializer_list<long> numbers) {
  // The server is started first, so that the filter leaves its calls alone.
  int ready[2];
  if (pipe(ready) != 0) return false;
  server_ = std::thread([this, ready] {
    char byte;
    const bool go = ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    if (go) serve();
  });
  listener_ = install(numbers, SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER);
  const char byte = listener_ >= 0 ? 1 : 0;
  const bool told = ::write(ready[1], &byte, 1) == 1;
  ::close(ready[1]);
  return told && listener_ >= 0;
}

void Syscall_Stall::serve() {
  while (!stop_) {
    pollfd ready = {listener_, POLLIN, 0};
    if (poll(&ready, 1, 20) != 1) continue;
    if (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    seccomp_notif call;
    std::memset(&call, 0, sizeof call);
    if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return;  // the listener is gone
    }
    at_call_();
    seccomp_notif_resp answer;
    std::memset(&answer, 0, sizeof answer);
    answer.id = call.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
}

}  // namespace test
