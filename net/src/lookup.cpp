// Host names to IPv4 and IPv6 addresses, all looked up at the same time with glibc's
// asynchronous resolver and waited for no longer than the timeout.
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "net/lookup.h"

namespace upsprobe {

namespace {

// What every lookup asks for.
addrinfo Hints() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Only the families the machine has an address of: an IPv6 answer is of
  // no use on a host without IPv6.
  hints.ai_flags = AI_ADDRCONFIG;
  return hints;
}

// One lookup as glibc holds it: the request points at the name and the
// hints, so all three live together and move nowhere while it runs.
struct Lookup {
  explicit Lookup(std::string host) : name(std::move(host)), hints(Hints()) {
    request.ar_name = name.c_str();
    request.ar_request = &hints;
  }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() {
    if (request.ar_result != nullptr) ::freeaddrinfo(request.ar_result);
  }

  std::string name;
  addrinfo hints{};
  gaicb request{};
};

// Lookups that were still running in one of glibc's threads when their
// reading gave up on them: they may be freed only once glibc is done with
// them. At most one per name of the readings that gave up, and each reading
// frees those that have finished since.
std::mutex abandonedMutex;
std::vector<std::unique_ptr<Lookup>>& Abandoned() {
  static auto* abandoned = new std::vector<std::unique_ptr<Lookup>>;
  return *abandoned;
}

void FreeFinishedAbandoned() {
  const std::lock_guard lock(abandonedMutex);
  auto& abandoned = Abandoned();
  std::erase_if(abandoned, [](const std::unique_ptr<Lookup>& lookup) {
    return ::gai_error(&lookup->request) != EAI_INPROGRESS;
  });
}

void Abandon(std::unique_ptr<Lookup> lookup) {
  const std::lock_guard lock(abandonedMutex);
  Abandoned().push_back(std::move(lookup));
}

HostAddress Failure(LookupFailure failure) {
  HostAddress result;
  result.failure = failure;
  return result;
}

// The answer of a lookup's addresses: the first IPv4 one, else the first
// IPv6 one. A name with both is read over IPv4, as Net-SNMP's tools read
// it, so "localhost" still finds an agent that listens on 127.0.0.1 only.
HostAddress Answer(const addrinfo* found) {
  for (const int family : {AF_INET, AF_INET6}) {
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
      if (info->ai_addr == nullptr || info->ai_family != family) continue;
      HostAddress result;
      if (family == AF_INET && info->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in address{};
        std::memcpy(&address, info->ai_addr, sizeof address);
        result.address = address.sin_addr;
        return result;
      }
      if (family == AF_INET6 && info->ai_addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 address{};
        std::memcpy(&address, info->ai_addr, sizeof address);
        result.address = address.sin6_addr;
        return result;
      }
    }
  }
  return Failure(LookupFailure::kNotFound);
}

// The answer of a finished lookup.
HostAddress Answer(Lookup& lookup) {
  if (::gai_error(&lookup.request) != 0) return Failure(LookupFailure::kNotFound);
  return Answer(lookup.request.ar_result);
}

}  // namespace

HostAddress LookUpHost(const std::string& name) {
  if (const auto address = ParseIpAddress(name)) {
    HostAddress result;
    result.address = *address;
    return result;
  }
  if (name.find('\0') != std::string::npos) return Failure(LookupFailure::kNotFound);
  const addrinfo hints = Hints();
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
    return Failure(LookupFailure::kNotFound);
  }
  const HostAddress result = Answer(found);
  ::freeaddrinfo(found);
  return result;
}

std::vector<HostAddress> LookUpHosts(const std::vector<std::string>& names,
                                     std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  FreeFinishedAbandoned();

  std::vector<HostAddress> results(names.size());
  // Each distinct name is looked up once.
  std::map<std::string, std::unique_ptr<Lookup>> lookups;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (const auto address = ParseIpAddress(name)) {
      results[i].address = *address;
    } else if (name.find('\0') != std::string::npos) {
      // A name with a NUL in it would be looked up cut short.
      results[i].failure = LookupFailure::kNotFound;
    } else if (!lookups.contains(name)) {
      lookups.emplace(name, std::make_unique<Lookup>(name));
    }
  }

  std::vector<gaicb*> running;
  for (auto& [name, lookup] : lookups) running.push_back(&lookup->request);
  if (!running.empty()) {
    // Resources short for some requests: those report their error below.
    ::getaddrinfo_a(GAI_NOWAIT, running.data(), static_cast<int>(running.size()), nullptr);
  }
  for (;;) {
    // Finished requests leave the list; gai_suspend skips null entries.
    bool anyRunning = false;
    for (gaicb*& request : running) {
      if (request != nullptr && ::gai_error(request) != EAI_INPROGRESS) request = nullptr;
      anyRunning = anyRunning || request != nullptr;
    }
    if (!anyRunning) break;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<std::time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    ::gai_suspend(running.data(), static_cast<int>(running.size()), &wait);
  }

  std::map<std::string, HostAddress> found;
  for (auto& [name, lookup] : lookups) {
    if (::gai_error(&lookup->request) == EAI_INPROGRESS &&
        ::gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
      // A glibc thread is still working on it and will write to it.
      found[name] = Failure(LookupFailure::kTimeout);
      Abandon(std::move(lookup));
      continue;
    }
    // Finished, possibly just now, or taken off glibc's queue before it ran.
    found[name] = ::gai_error(&lookup->request) == EAI_CANCELED ? Failure(LookupFailure::kTimeout)
                                                                : Answer(*lookup);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (const auto it = found.find(names[i]); it != found.end()) results[i] = it->second;
  }
  return results;
}

}  // namespace upsprobe
