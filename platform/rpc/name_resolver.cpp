/*
 * Resolves host names to IPv4 addresses: find answers numeric addresses and hosts-file names at
 * once, and turns other names into c-ares queries that are counted per caller and in total. One
 * thread in run polls the channel's sockets and an eventfd, which find and the destructor write to
 * wake it. The channel's callback reaches ended() under the lock and moves a finished query to
 * ended_; run then calls each query's done out of the lock, marks the query ENDED and notifies
 * done_. give_up races that end, and find_by builds a blocking wait up to a deadline from find and
 * give_up.
 */
#include "platform/rpc/name_resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

const char Name_Resolver::NAME_SERVERS_ENV[] = "ENDPOINT_NAME_SERVERS";

namespace {

// find_by's own deadline and the c-ares timeout status both report this text, so a caller sees one
// reason for both.
const char NO_ANSWER_IN_TIME[] = "no answer from the name service in time";

// Not found and no data read alike, and destruction or cancellation, as the destructor causes,
// read as the resolver stopping.
std::string status_text(int status) {
  switch (status) {
    case ARES_ETIMEOUT:
      return NO_ANSWER_IN_TIME;
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
      return "no such host";
    case ARES_EDESTRUCTION:
    case ARES_ECANCELLED:
      return "the resolver stops";
    default:
      return ares_strerror(status);
  }
}

// The first IPv4 address of `result`, as a dotted quad; empty when none.
std::string first_ipv4(const ares_addrinfo* result) {
  // Every node is walked, and those that are not IPv4 or have no address are skipped; a null
  // result gives empty, which the callback turns into no data.
  for (const ares_addrinfo_node* n = result ? result->nodes : nullptr; n; n = n->ai_next) {
    if (n->ai_family != AF_INET || !n->ai_addr) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  }
  return std::string();
}

}  // namespace

class Name_Resolver::Query {
 public:
  enum State {
    WAITING,   // in the channel, its caller waiting
    ENDING,    // over, its `done` running
    ENDED,     // over, its `done` returned (or found at once)
    GIVEN_UP,  // its caller gave it up; the channel may still hold it
  };
  Query(Name_Resolver* r, const std::string& c, Done d) : resolver(r), caller(c), done(std::move(d)) {}

  Name_Resolver* const resolver;
  const std::string caller;
  Done done;
  State state = WAITING;
  bool found = false;
  std::string text;
};

// The channel the queries go to.
struct Name_Resolver::Channels {
  ares_channel dns = nullptr;
  std::string error;  // when it could not be made as asked

  // The c-ares library is initialized once per process, however many resolvers are made. When init
  // fails, dns stays null; when only the server list fails, dns stays set but error is not empty,
  // so usable() is false while from_hosts_file still answers.
  explicit Channels(const Settings& s) {
    static std::once_flag library;
    std::call_once(library, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options options{};
    options.lookups = const_cast<char*>("b");  // the hosts file is read apart, first
    options.timeout = s.try_ms;
    options.tries = s.tries;
    int rc = ares_init_options(&dns, &options, ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
    if (rc != ARES_SUCCESS) {
      dns = nullptr;
      error = ares_strerror(rc);
      return;
    }
    if (!s.servers.empty() && (rc = ares_set_servers_ports_csv(dns, s.servers.c_str())) != ARES_SUCCESS)
      error = "name servers '" + s.servers + "': " + ares_strerror(rc);
  }
  ~Channels() {
    if (dns) ares_destroy(dns);
  }
  bool usable() const { return dns && error.empty(); }

  // With the resolver's lock held: the address the hosts file gives
  // `name`, or empty. No query is sent.
  std::string from_hosts_file(const std::string& name) {
    hostent* host = nullptr;
    std::string address;
    // Only the entry's first IPv4 address is taken, and the hostent is freed whenever c-ares gave
    // one, usable or not.
    if (ares_gethostbyname_file(dns, name.c_str(), AF_INET, &host) == ARES_SUCCESS && host &&
        host->h_addrtype == AF_INET && host->h_addr_list && host->h_addr_list[0]) {
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, host->h_addr_list[0], text, sizeof text)) address = text;
    }
    if (host) ares_free_hostent(host);
    return address;
  }
};

// For a soft limit of 1024 this gives 1024/8 = 128 lookups in total and 128/8 = 16 per caller. For
// 32 it gives 4, raised to 8 in total and 2 per caller. For 0 it gives 256 in total and 32 per
// caller.
void Name_Resolver::Settings::bound_for(size_t descriptors) {
  const size_t by_descriptors = std::min<size_t>(MAX_TOTAL, descriptors / DESCRIPTORS_PER_LOOKUP);
  total = descriptors == 0 ? size_t(MAX_TOTAL) : std::max<size_t>(MIN_TOTAL, by_descriptors);
  per_caller = std::max<size_t>(MIN_PER_CALLER, total / CALLERS_IN_TOTAL);
}

Name_Resolver::Settings Name_Resolver::process_settings() {
  Settings settings;
  if (const char* servers = std::getenv(NAME_SERVERS_ENV)) settings.servers = servers;
  rlimit limit{};
  // An unlimited soft limit counts as unknown, so the bounds go to their maximum.
  const bool known = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  settings.bound_for(known ? static_cast<size_t>(limit.rlim_cur) : 0);
  return settings;
}

Name_Resolver& Name_Resolver::shared() {
  static Name_Resolver* resolver = new Name_Resolver(process_settings());
  return *resolver;
}

Name_Resolver::Name_Resolver(const Settings& settings) : settings_(settings), channels_(new Channels(settings)) {
  // Without the eventfd or a usable channel no thread starts, so find fails every name that the
  // hosts file lacks.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!channels_->usable() || wake_fd_ < 0) return;
  try {
    thread_ = std::thread(&Name_Resolver::run, this);
  } catch (const std::exception& e) {
    // A failed start is recorded as the channel's error, which makes usable() false.
    channels_->error = std::string("cannot start its thread: ") + e.what();
  }
}

// stopping_ is set and the thread woken, and only after the join is the channel destroyed. Its
// callbacks then run ended() for each query still held, under the lock that ended() needs. Those
// queries and any that run had not yet answered get their done here, out of the lock, with found
// false.
Name_Resolver::~Name_Resolver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<Query>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Its callbacks end what the channel still holds.
    if (channels_->dns) ares_destroy(channels_->dns);
    channels_->dns = nullptr;
    left.swap(ended_);
  }
  for (auto& q : left)
    if (q->done) q->done(false, q->text);
  if (wake_fd_ >= 0) close(wake_fd_);
}

// Makes the eventfd readable, so that run's poll returns and rebuilds its socket list and timeout.
void Name_Resolver::wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  ssize_t rc = write(wake_fd_, &one, sizeof one);
  (void)rc;  // a full counter wakes it as well
}

size_t Name_Resolver::in_flight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

Name_Resolver::Outcome Name_Resolver::find(const std::string& name, const std::string& caller, Done done,
                                           std::shared_ptr<Query>& query, std::string& text) {
  query.reset();
  in_addr numeric{};
  if (inet_aton(name.c_str(), &numeric) != 0) {
    char address[INET_ADDRSTRLEN];
    text = inet_ntop(AF_INET, &numeric, address, sizeof address);
    return FOUND;
  }
  // Empty names, names too long for NI_MAXHOST and names with an embedded NUL are refused, since
  // c-ares reads the name as a C string.
  if (name.empty() || name.size() >= NI_MAXHOST || std::memchr(name.data(), '\0', name.size())) {
    text = "not a host name";
    return FAILED;
  }
  Done unused;  // dropped out of the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (channels_->dns) {
    text = channels_->from_hosts_file(name);
    if (!text.empty()) return FOUND;
  }
  if (!channels_->usable() || !thread_.joinable()) {
    text = "no name service: " + channels_->error;
    return FAILED;
  }
  if (stopping_) {
    text = status_text(ARES_EDESTRUCTION);
    return FAILED;
  }
  // Given up or not, a query counts until the channel lets it go: its
  // tries bound how long that takes.
  auto mine = per_caller_.emplace(caller, 0).first;
  // A new caller's zero entry is removed again when it is refused, so per_caller_ holds only
  // callers with queries in flight. With per_caller 2, a caller that has 2 queries in flight is
  // busy even while the total has room.
  if (mine->second >= settings_.per_caller || total_ >= settings_.total) {
    if (mine->second == 0) per_caller_.erase(mine);
    return BUSY;
  }
  ++mine->second;
  ++total_;
  auto q = std::make_shared<Query>(this, caller, std::move(done));
  // running_ owns the query while the channel holds only its raw pointer, so a query given up by
  // its caller lives until c-ares ends it and ended() lets it go.
  running_[q.get()] = q;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(
      channels_->dns, name.c_str(), nullptr, &hints,
      [](void* arg, int status, int, ares_addrinfo* result) {
        auto* self = static_cast<Query*>(arg);
        const std::string address = status == ARES_SUCCESS ? first_ipv4(result) : std::string();
        if (result) ares_freeaddrinfo(result);
        // A success without an IPv4 address counts as no data, so found always comes with an
        // address. The callback runs inside c-ares calls made with mutex_ held, as ended()
        // requires.
        self->resolver->ended(self, address.empty() && status == ARES_SUCCESS ? ARES_ENODATA : status, address);
      },
      q.get());
  // The query is already in ended_ here, so it is taken back out and answered through `text`. Its
  // done moves to `unused`, so it is never called and is destroyed after the lock is released.
  if (q->state == Query::ENDING) {
    // Ended inside the call: answered here rather than by the thread.
    ended_.erase(std::find(ended_.begin(), ended_.end(), q));
    q->state = Query::ENDED;
    unused.swap(q->done);
    text = q->text;
    return q->found ? FOUND : FAILED;
  }
  query = q;
  wake();  // a new socket or an earlier timeout to wait for
  return STARTED;
}

// The counts drop for every query the channel lets go, given up or not, but only a WAITING one
// gets a result and goes to ended_ for run to answer.
void Name_Resolver::ended(Query* query, int status, const std::string& address) {
  auto r = running_.find(query);
  if (r == running_.end()) return;
  std::shared_ptr<Query> q = r->second;
  running_.erase(r);
  auto mine = per_caller_.find(q->caller);
  if (mine != per_caller_.end() && --mine->second == 0) per_caller_.erase(mine);
  --total_;
  if (q->state != Query::WAITING) return;
  q->found = status == ARES_SUCCESS;
  q->text = q->found ? address : status_text(status);
  q->state = Query::ENDING;
  ended_.push_back(q);
}

// A WAITING query becomes GIVEN_UP and loses its done, so run never calls it. An ENDING query's
// done is running on the resolver's thread, so this waits on done_ until run marks it ENDED, and
// false then means done has returned.
bool Name_Resolver::give_up(const std::shared_ptr<Query>& query) {
  if (!query) return false;
  Done dropped;  // what it holds goes out of the lock
  std::unique_lock<std::mutex> lock(mutex_);
  switch (query->state) {
    case Query::WAITING:
      query->state = Query::GIVEN_UP;
      dropped.swap(query->done);
      return true;
    case Query::ENDING:
      done_.wait(lock, [&] { return query->state == Query::ENDED; });
      return false;
    case Query::ENDED:
      return false;
    case Query::GIVEN_UP:
      return true;
  }
  return false;
}

// Each round polls the eventfd in slot 0 beside the sockets the channel wants, for as long as the
// channel's next timeout, or with no limit when it has none.
void Name_Resolver::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channels_->dns, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({sockets[i], events, 0});
    }
    timeval room{};
    const timeval* next = ares_timeout(channels_->dns, nullptr, &room);
    // Rounded up so the poll does not return before the timeout is due: 1500 microseconds gives
    // (1500 + 999) / 1000 = 2 ms.
    const int wait_ms = next ? static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000) : -1;
    // The poll runs without the lock, so find and give_up are not held up; a new query wakes it
    // through the eventfd.
    lock.unlock();
    const int ready = poll(fds.data(), fds.size(), wait_ms);
    lock.lock();
    if (stopping_) break;
    // The counter is drained so that the eventfd does not stay readable and turn every later poll
    // into a spin.
    if (ready > 0 && fds[0].revents) {
      uint64_t count = 0;
      ssize_t rc = read(wake_fd_, &count, sizeof count);
      (void)rc;
    }
    for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
      const short got = fds[i].revents;
      if (!got) continue;
      // Errors and hangups are passed as readable, so that c-ares reads the failure and retries or
      // ends the query.
      ares_process_fd(channels_->dns, (got & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD,
                      (got & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Tries whose time is up.
    ares_process_fd(channels_->dns, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    if (ended_.empty()) continue;
    std::vector<std::shared_ptr<Query>> over;
    over.swap(ended_);
    std::vector<Done> dones;
    // Each done is moved out under the lock and called without it, so a done that calls back into
    // the resolver does not deadlock. The queries stay ENDING meanwhile, so a give_up waits until
    // they are marked ENDED below.
    for (auto& q : over) dones.push_back(std::move(q->done));
    lock.unlock();
    for (size_t i = 0; i < over.size(); ++i)
      if (dones[i]) dones[i](over[i]->found, over[i]->text);
    // Cleared before the lock is taken again, so what the functions hold is destroyed outside it.
    dones.clear();
    lock.lock();
    for (auto& q : over) q->state = Query::ENDED;
    done_.notify_all();
  }
}

bool Name_Resolver::find_by(const std::string& name, const std::string& caller,
                            std::chrono::steady_clock::time_point deadline, std::string& text) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable over;
    bool ended = false;
    bool found = false;
    std::string text;
  };
  // The done holds its own copy of the shared Wait, so the state it sets stays valid whichever
  // side lets go last.
  auto wait = std::make_shared<Wait>();
  std::shared_ptr<Query> query;
  const Outcome outcome = find(
      name, caller,
      [wait](bool found, const std::string& t) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->ended = true;
        wait->found = found;
        wait->text = t;
        wait->over.notify_all();
      },
      query, text);
  if (outcome == FOUND) return true;
  // find leaves `text` unset for BUSY, so it is filled here; FAILED keeps find's reason.
  if (outcome == BUSY) text = "too many names being looked up";
  if (outcome != STARTED) return false;
  std::unique_lock<std::mutex> lock(wait->mutex);
  const auto ended = [&] { return wait->ended; };
  if (deadline == std::chrono::steady_clock::time_point::max())
    wait->over.wait(lock, ended);
  else if (!wait->over.wait_until(lock, deadline, ended)) {
    // The wait lock is dropped before give_up, since give_up may wait for a done that takes this
    // same lock; when the end came first, its result is read below.
    lock.unlock();
    if (give_up(query)) {
      text = NO_ANSWER_IN_TIME;
      return false;
    }
    lock.lock();
  }
  text = wait->text;
  return wait->found;
}
