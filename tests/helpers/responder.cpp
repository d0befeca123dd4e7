#include "helpers/responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

#include "ups/catalogue.h"

namespace upsprobe::testing {

namespace {

// Binds a loopback address of 127.0.0.0/8, or ::1.
UniqueFd BindLoopback(std::uint16_t port, const char* host = "127.0.0.1") {
  const bool v6 = std::string_view(host).find(':') != std::string_view::npos;
  UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("socket");
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (v6) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, host, &address.sin6_addr) != 1 ||
        !IN6_IS_ADDR_LOOPBACK(&address.sin6_addr)) {
      throw std::runtime_error("not a loopback address");
    }
    size = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
      throw std::runtime_error("not a loopback address");
    }
    size = sizeof address;
  }
  // Room for a whole fleet's requests arriving at once; beyond the
  // system's maximum only as root.
  const int receiveBuffer = 8 << 20;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) !=
      0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    throw std::runtime_error("bind");
  }
  return fd;
}

std::uint16_t PortOf(const UniqueFd& fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return address.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace

Responder::Responder(Script script)
    : script_(std::move(script)), socket_(BindLoopback(0)), otherSocket_(BindLoopback(0)) {
  port_ = PortOf(socket_);
  thread_ = std::thread([this] { Run(); });
}

Responder::Responder(Script script, const char* address, std::uint16_t port)
    : script_(std::move(script)),
      socket_(BindLoopback(port, address)),
      otherSocket_(BindLoopback(0, address)) {
  port_ = PortOf(socket_);
  thread_ = std::thread([this] { Run(); });
}

Responder::~Responder() {
  stop_ = true;
  thread_.join();
}

std::vector<std::vector<std::uint8_t>> Responder::received() const {
  const std::lock_guard lock(mutex_);
  return received_;
}

void Responder::Run() {
  std::vector<std::uint8_t> buffer(65536);
  while (!stop_) {
    pollfd wait{socket_.get(), POLLIN, 0};
    if (::poll(&wait, 1, 20) <= 0) continue;
    sockaddr_storage from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) continue;
    const std::vector<std::uint8_t> request(buffer.begin(), buffer.begin() + n);
    {
      const std::lock_guard lock(mutex_);
      received_.push_back(request);
    }
    for (const Outgoing& out : script_(request)) {
      if (out.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(out.delayMs));
      ::sendto(out.fromOtherPort ? otherSocket_.get() : socket_.get(), out.datagram.data(),
               out.datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
    }
  }
}

Responder::Script AgentScript(std::map<std::string, ber::Value> objects) {
  return [objects = std::move(objects)](const std::vector<std::uint8_t>& datagram) {
    const auto request = ber::DecodeRequest(datagram);
    if (!request || request->community != kCommunity) return std::vector<Outgoing>{};
    std::vector<ber::Binding> bindings;
    for (std::size_t i = 0; i < request->oids.size(); ++i) {
      const auto found = objects.find(request->oids[i]);
      if (found == objects.end()) {
        return std::vector<Outgoing>{{ber::EncodeGetResponse(
            request->community, request->requestId, ber::error_status::kNoSuchName,
            static_cast<std::int64_t>(i + 1), {{request->oids[i], ber::Value::Null()}})}};
      }
      bindings.push_back({found->first, found->second});
    }
    return std::vector<Outgoing>{
        {ber::EncodeGetResponse(request->community, request->requestId, 0, 0, bindings)}};
  };
}

}  // namespace upsprobe::testing
