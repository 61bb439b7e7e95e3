#include "platform/rpc/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

const char NO_ANSWER_IN_TIME[] = "no answer from the name service in time";

// One request to the name service, kept whole while the service works on
// it, whoever still waits.
struct Lookup {
  std::string name;
  addrinfo hints{};
  gaicb request{};
  gaicb* list[1] = {&request};

  explicit Lookup(const std::string& host) : name(host) {
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    request.ar_name = name.c_str();
    request.ar_request = &hints;
  }
  ~Lookup() {
    if (request.ar_result) freeaddrinfo(request.ar_result);
  }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
};

std::mutex abandoned_mutex;
// Given up by their callers; freed once the name service is done with them.
// Never destroyed itself: the name service's threads may still write into
// a request while the process exits.
std::vector<std::unique_ptr<Lookup>>* abandoned = new std::vector<std::unique_ptr<Lookup>>;

// With abandoned_mutex held.
void reap_abandoned() {
  for (auto l = abandoned->begin(); l != abandoned->end();)
    l = gai_error(&(*l)->request) == EAI_INPROGRESS ? l + 1 : abandoned->erase(l);
}

void abandon(std::unique_ptr<Lookup> lookup) {
  std::lock_guard<std::mutex> lock(abandoned_mutex);
  if (gai_cancel(&lookup->request) == EAI_NOTCANCELED) abandoned->push_back(std::move(lookup));
}

bool too_many_abandoned() {
  std::lock_guard<std::mutex> lock(abandoned_mutex);
  reap_abandoned();
  return abandoned->size() >= MAX_ABANDONED_LOOKUPS;
}

}  // namespace

bool lookup_ipv4(const std::string& host, Clock::time_point deadline, std::string& address, std::string& error) {
  char text[INET_ADDRSTRLEN];
  in_addr numeric{};
  if (inet_aton(host.c_str(), &numeric) != 0) {
    address = inet_ntop(AF_INET, &numeric, text, sizeof text);
    return true;
  }
  if (host.empty() || host.size() >= NI_MAXHOST || std::memchr(host.data(), '\0', host.size())) {
    error = "not a host name";
    return false;
  }
  // A caller whose time is up starts no lookup that would only be abandoned.
  if (Clock::now() >= deadline) {
    error = NO_ANSWER_IN_TIME;
    return false;
  }
  if (too_many_abandoned()) {
    error = "the name service is not answering";
    return false;
  }
  auto lookup = std::make_unique<Lookup>(host);
  int rc = getaddrinfo_a(GAI_NOWAIT, lookup->list, 1, nullptr);
  if (rc != 0) {
    error = gai_strerror(rc);
    return false;
  }
  while ((rc = gai_error(&lookup->request)) == EAI_INPROGRESS) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      abandon(std::move(lookup));
      error = NO_ANSWER_IN_TIME;
      return false;
    }
    timespec wait{};
    timespec* limit = nullptr;
    if (deadline != Clock::time_point::max()) {
      const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
      limit = &wait;
    }
    gai_suspend(lookup->list, 1, limit);
  }
  if (rc != 0 || !lookup->request.ar_result) {
    error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return false;
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(lookup->request.ar_result->ai_addr);
  address = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return true;
}
