/*
 * Host names to IPv4 addresses for the calls of a process, without a
 * thread per lookup: an address or a name of the hosts file is answered
 * at once; any other name is one query of a c-ares channel, driven by one
 * thread of the resolver's own, with a time limit on every try. A name
 * service that never answers holds only the lookups that asked it, and
 * those only as long as their callers want them or their tries last;
 * lookups in flight are bounded per caller and in total.
 */
#ifndef PLATFORM_RPC_NAME_RESOLVER_H
#define PLATFORM_RPC_NAME_RESOLVER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Name_Resolver {
 public:
  struct Settings {
    enum {
      DEFAULT_TRY_MS = 2000,
      DEFAULT_TRIES = 2,
      // Lookups in flight at most, whatever the descriptor limit, and one
      // for every DESCRIPTORS_PER_LOOKUP descriptors below it: each keeps
      // its caller's connection, and the listener keeps a quarter of the
      // descriptors, so that hung names hold half of it at most.
      MAX_TOTAL = 256,
      MIN_TOTAL = 8,
      DESCRIPTORS_PER_LOOKUP = 8,
      // A caller holds an eighth of them, at least two.
      CALLERS_IN_TOTAL = 8,
      MIN_PER_CALLER = 2
    };
    // "host[:port],...", as ares_set_servers_ports_csv reads it; empty:
    // those of /etc/resolv.conf.
    std::string servers;
    // Each try waits this long, the next one twice as long, and so on.
    int try_ms = DEFAULT_TRY_MS;
    int tries = DEFAULT_TRIES;
    // Queries in flight, those whose callers gave up included.
    size_t per_caller = MAX_TOTAL / CALLERS_IN_TOTAL;
    size_t total = MAX_TOTAL;

    // Sets the bounds for the soft descriptor limit `descriptors` (0:
    // unknown, as for no limit).
    void bound_for(size_t descriptors);
  };

  // The environment variable that names the process's name servers
  // (Settings::servers), read by process_settings alone.
  static const char NAME_SERVERS_ENV[];
  // The servers from the environment, the bounds from the descriptor limit.
  static Settings process_settings();
  // The process's resolver, made on first use from process_settings and
  // never destroyed: its thread may run while the process exits.
  static Name_Resolver& shared();

  explicit Name_Resolver(const Settings& settings);
  // Lookups still in flight end with "the resolver stops".
  ~Name_Resolver();
  Name_Resolver(const Name_Resolver&) = delete;
  Name_Resolver& operator=(const Name_Resolver&) = delete;

  class Query;
  // A query's end: found (the dotted quad in `text`) or not (why, in
  // `text`). Called on the resolver's thread, never under its lock.
  typedef std::function<void(bool found, const std::string& text)> Done;

  enum Outcome {
    FOUND,    // an address, in `text`
    FAILED,   // no address for it, why in `text`
    BUSY,     // the caller's or the process's lookups in flight are at their bound
    STARTED,  // `query` runs; `done` is called once, unless given up first
  };
  // Finds `name` for `caller` (an address, as JSON_RPC_Channel::caller).
  Outcome find(const std::string& name, const std::string& caller, Done done, std::shared_ptr<Query>& query,
               std::string& text);
  // True when `query` was given up before its end: `done` is never
  // called. False when its end came first: `done` has returned by then.
  bool give_up(const std::shared_ptr<Query>& query);

  // Waits for `name` at most until `deadline` (time_point::max(): as long
  // as its tries last); false with the reason in `text` when it has no
  // address by then.
  bool find_by(const std::string& name, const std::string& caller, std::chrono::steady_clock::time_point deadline,
               std::string& text);

  // Queries in flight, those given up included.
  size_t in_flight() const;

 private:
  struct Channels;

  // The resolver's thread: waits on the channel's sockets and timers.
  void run();
  // With mutex_ held, from the channel's callback: `query` is over.
  void ended(Query* query, int status, const std::string& address);
  void wake();

  const Settings settings_;
  std::unique_ptr<Channels> channels_;
  mutable std::mutex mutex_;
  std::condition_variable done_;  // a query's `done` returned
  std::map<std::string, size_t> per_caller_;
  size_t total_ = 0;
  // Ended with `done` still to call, by run() out of the lock.
  std::vector<std::shared_ptr<Query>> ended_;
  std::map<Query*, std::shared_ptr<Query>> running_;  // in the channel
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
};

#endif
