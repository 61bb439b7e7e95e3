// The product-server stand-in: serves pool records, NAS hosts and
// resources and the catalog of backup sets over HTTP or HTTPS from one
// SQLite database. The port it listens on is the first line it prints on
// standard output; what it serves is said on standard error.
// With --encrypt-password it only prints the stored form of the password
// read from standard input, as the host records and the JSON-RPC methods
// take it.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "common/stored_password_key.h"
#include "platform/json_value/json_reader.h"
#include "platform/net/exclusive_listen.h"
#include "platform/net/guarded_http_server.h"
#include "platform/product_server/default_seed.h"
#include "platform/product_server/record_store.h"
#include "platform/product_server/server_options.h"
#include "platform/product_server/server_routes.h"
#include "platform/runtime/product_env.h"
#include "platform/runtime/string_cipher.h"

namespace {

const char* const DEFAULT_DB = "/var/opt/brenvik/vellisk3/product_server/records.db";
const time_t READ_SECONDS = 10;
const time_t WRITE_SECONDS = 10;

int fail(const std::string& why) {
  std::fprintf(stderr, "product_server: %s\n", why.c_str());
  return 1;
}

// Reads one line from standard input (without echo on a terminal) and
// prints its stored form.
int print_stored_password() {
  termios saved;
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fprintf(stderr, "password: ");
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return fail("no password on standard input");
  const std::string stored =
      encrypt_string(password, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH);
  if (stored.empty()) return fail("cannot encipher the password");
  std::printf("%s\n", stored.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace product_server;
  Server_Options options;
  std::string error;
  if (!parse_server_options(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "product_server: %s\n%s", error.c_str(), SERVER_USAGE);
    return 1;
  }
  if (options.help) {
    std::fputs(SERVER_USAGE, stdout);
    return 0;
  }
  if (options.encrypt_password) return print_stored_password();

  // Signals go to the one thread that waits for them; none to the workers.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (options.db_path.empty()) {
    options.db_path = brt::product_path(DEFAULT_DB);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(options.db_path).parent_path(), ec);
  }
  Record_Store store;
  if (!store.open(options.db_path, error))
    return fail("database " + options.db_path + ": " + error);
  if (!store.open_warning().empty())
    std::fprintf(stderr, "product_server: warning: database %s: %s\n", options.db_path.c_str(),
                 store.open_warning().c_str());

  json_spirit::Value seed;
  if (!options.seed_path.empty()) {
    if (!json_spirit::load_json(options.seed_path.c_str(), seed, 0, &error))
      return fail("seed " + options.seed_path + ": " + error);
  } else if (store.empty()) {
    if (!default_seed(seed, error)) return fail(error);
    std::fprintf(stderr, "product_server: a new database, with the pool \"%s\" in %s and the access key in %s\n",
                 DEFAULT_POOL_UUID, brt::product_path(DEFAULT_POOL_FOLDER).c_str(),
                 brt::product_path(DEFAULT_ACCESS_KEY_FILE).c_str());
  }
  if (!seed.is_null() && !store.apply_seed(seed, error)) return fail("seed: " + error);

  std::unique_ptr<httplib::Server> server;
  if (options.tls_cert.empty()) {
    server.reset(new Guarded_HTTP_Server(options.limits));
  } else {
    // The head comes enciphered: the library reads it unbounded, from its
    // own pool of workers, without the guarded server's count of
    // connections or deadline.
    auto tls =
        std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
    if (!tls->is_valid()) return fail("cannot load the TLS certificate or key");
    server = std::move(tls);
  }
  server->set_read_timeout(READ_SECONDS, 0);
  server->set_write_timeout(WRITE_SECONDS, 0);
  add_routes(*server, store);

  const int port = bind_exclusive(*server, options.address, options.port, &error);
  if (port <= 0) return fail(error);
  std::printf("%d\n", port);
  std::fflush(stdout);
  std::fprintf(stderr,
               "product_server: serving the records in %s on %s://%s:%d (the port is the first line of "
               "standard output) until SIGTERM or Ctrl-C\n",
               options.db_path.c_str(), options.tls_cert.empty() ? "http" : "https", options.address.c_str(),
               port);

  std::thread stopper([&server, &stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server->stop();
  });
  const bool served = server->listen_after_bind();
  // Wakes the waiting thread when the server ended on its own.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return served ? 0 : fail("the listener failed");
}
