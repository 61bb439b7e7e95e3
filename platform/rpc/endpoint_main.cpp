// jsonrpc_endpoint [-l ADDRESS] [-p PORT] [-o NAME=NUMBER ...] CONFIG
//
// Serves the JSON-RPC methods that CONFIG binds on ADDRESS (default
// 127.0.0.1), PORT (default 0: any free port). -o sets a limit of the HTTP
// listener: request_time_limit_ms, connections_per_peer, worker_idle_ms.
// The first line of standard output is "listening on ADDRESS:PORT".
// SIGTERM or SIGINT ends it. It raises its soft descriptor limit to the
// hard one at its start: the listener's and the methods' bounds follow.
// --help prints the usage; a usage error exits 2.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brt/natoi.h"
#include "platform/net/descriptor_limit.h"
#include "platform/rpc/endpoint_config.h"
#include "platform/rpc/json_rpc_endpoint.h"

namespace {

int usage(const char* program, bool asked = false) {
  std::fprintf(asked ? stdout : stderr, "usage: %s [-l ADDRESS] [-p PORT] [-o NAME=NUMBER ...] CONFIG\n",
               program);
  return asked ? 0 : 2;
}

const option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};

}  // namespace

int main(int argc, char* argv[]) {
  std::string address = "127.0.0.1";
  int port = 0;
  HTTP_Limits limits;
  int opt;
  while ((opt = getopt_long(argc, argv, "l:p:o:h", LONG_OPTIONS, nullptr)) != -1) {
    switch (opt) {
      case 'h':
        return usage(argv[0], true);
      case 'l':
        address = optarg;
        break;
      case 'p': {
        const char* end = optarg + std::strlen(optarg);
        const char* stop = nullptr;
        errno = 0;
        port = natoi<int>(static_cast<const char*>(optarg), end, &stop);
        if (errno != 0 || stop != end || port < 0 || port > 65535) return usage(argv[0]);
        break;
      }
      case 'o':
        if (!set_http_limit(limits, optarg)) return usage(argv[0]);
        break;
      default:
        return usage(argv[0]);
    }
  }
  if (optind + 1 != argc) return usage(argv[0]);

  // The signals are taken by one thread; every other thread blocks them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  raise_descriptor_limit();
  std::vector<Endpoint_Binding> bindings;
  std::string error;
  JSON_RPC_Endpoint endpoint;
  if (!load_endpoint_config(argv[optind], bindings, &error) || !endpoint.bind_methods(bindings, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  int bound = endpoint.listen(address, port, limits, &error);
  if (bound < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  std::printf("listening on %s:%d\n", address.c_str(), bound);
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&ending, &sig);
    endpoint.stop();
  });
  bool served = endpoint.serve();
  // Served to the end without a signal (a failed accept loop): wake the waiter.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return served ? 0 : 1;
}
