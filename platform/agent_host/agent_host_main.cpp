// agent_host [CONFIG]
//
// Loads the agent library that CONFIG names (default: agent_host.conf in
// the agent's folder under the product root) and makes its services, job
// creators, instance handlers and JSON-RPC methods, as the product's agent
// does; then runs until SIGTERM, SIGINT or SIGHUP, ends them all in
// reverse order and exits 0. Its log (standard error) is one record a line:
// "time@LM_PRIORITY@text". Standard output says what started, one line each:
//   instance NAME STATE
//   listening on ADDRESS:PORT
//   ready
// "ready" only once every service has started. Exit status 1 when
// something did not start (the reason on standard error, after the log of
// what failed), 2 for a usage error; --help prints the usage and exits 0.
#include <ace/Log_Msg.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/agent_host/agent_host.h"
#include "platform/agent_host/host_config.h"
#include "platform/runtime/product_env.h"

int main(int argc, char* argv[]) {
  const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (help || argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(help ? stdout : stderr, "usage: %s [CONFIG]\n", argv[0]);
    return help ? 0 : 2;
  }
  const std::string path = argc == 2 ? argv[1] : brt::product_path(AGENT_HOST_CONFIG_FILE);

  // The ending signals are taken by this thread alone: every thread the
  // library starts inherits the block. A closed terminal (SIGHUP) ends it
  // as a stop does, or tapesrvd would be left serving unsupervised.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // When and how grave: every log line says both.
  ACE_LOG_MSG->set_flags(ACE_Log_Msg::VERBOSE_LITE);

  Host_Config config;
  std::string error;
  if (!load_host_config(path, config, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  Agent_Host host(config);
  if (!host.start(&error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  for (const std::string& i : host.instances()) std::printf("instance %s\n", i.c_str());
  if (host.rpc_port() >= 0) std::printf("listening on %s:%d\n", config.listen_address.c_str(), host.rpc_port());
  std::printf("ready\n");
  std::fflush(stdout);

  int sig = 0;
  sigwait(&ending, &sig);
  host.stop();
  return 0;
}
