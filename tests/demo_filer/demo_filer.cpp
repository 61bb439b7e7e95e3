// demo_filer [--bytes N] [--seed N] [--volume PATH] [--account NAME] [--password TEXT]
//
// The test data service as a filer with one volume, for running the system
// without one: a backup streams a deterministic image of N bytes (default
// 64 MiB), a recover reads one back and checks it byte for byte. The first
// line of standard output is "listening on 127.0.0.1:PORT". On SIGTERM or
// SIGINT it prints what its last operation came to as one line,
//   backup: N bytes sent, halted REASON
//   recover: N bytes received, image verified byte for byte
//   recover: N bytes received, image NOT verified
//   no operation
// and exits 0 when that was a recover that verified, 1 otherwise (2 for a
// usage error; --help prints the usage and exits 0).
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "brt/natoi.h"
#include "support/ndmp_data_service.h"

namespace {

const int DATA_OP_BACKUP = 1;   // NDMP9_DATA_OP_BACKUP
const int DATA_OP_RECOVER = 2;  // NDMP9_DATA_OP_RECOVER
const int HALT_SUCCESSFUL = 1;

int usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: demo_filer [--bytes N] [--seed N] [--volume PATH] [--account NAME] [--password TEXT]\n");
  return asked ? 0 : 2;
}

bool number(const char* text, uint64_t& out) {
  const char* end = text + std::strlen(text);
  const char* stop = nullptr;
  errno = 0;
  out = natoi<uint64_t>(text, end, &stop);
  return errno == 0 && stop == end && stop != text;
}

}  // namespace

int main(int argc, char* argv[]) {
  test::Data_Service_Config config;
  config.image.length = 64ULL << 20;
  std::string volume = "/vol/vol0";
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") return usage(true);
    if (i + 1 >= argc) return usage();
    const char* value = argv[i + 1];
    uint64_t n = 0;
    if (name == "--bytes" && number(value, n)) {
      config.image.length = n;
    } else if (name == "--seed" && number(value, n) && n <= UINT32_MAX) {
      config.image.seed = static_cast<uint32_t>(n);
    } else if (name == "--volume" && value[0] == '/') {
      volume = value;
    } else if (name == "--account" && value[0]) {
      config.account = value;
    } else if (name == "--password" && value[0]) {
      config.password = value;
    } else {
      return usage();
    }
  }
  test::Data_Service_Fs fs;
  fs.logical_device = volume;
  fs.physical_device = volume;
  fs.type = "WAFL";
  fs.status = "online";
  fs.total_size = config.image.length * 2;
  fs.used_size = config.image.length;
  fs.avail_size = config.image.length;
  config.file_systems = {fs};
  test::Data_Service_Butype dump;
  dump.name = "dump";
  config.backup_types = {dump};

  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  test::Ndmp_Data_Service service(config);
  if (!service.start()) {
    std::fprintf(stderr, "demo_filer: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", service.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&ending, &sig);

  test::Data_Service_Outcome last;
  const bool halted = service.wait_for_halt(&last, 0);
  service.stop();
  if (!halted) {
    std::printf("no operation\n");
    return 1;
  }
  if (last.operation == DATA_OP_RECOVER) {
    std::printf("recover: %llu bytes received, image %s\n", static_cast<unsigned long long>(last.bytes),
                last.image_ok ? "verified byte for byte" : "NOT verified");
    return last.image_ok && last.halt_reason == HALT_SUCCESSFUL ? 0 : 1;
  }
  std::printf("%s: %llu bytes sent, halt reason %d\n", last.operation == DATA_OP_BACKUP ? "backup" : "operation",
              static_cast<unsigned long long>(last.bytes), last.halt_reason);
  return 1;
}
