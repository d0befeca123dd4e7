#include "helpers/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/unique_fd.h"

namespace upsprobe::testing {

namespace {

int Connect(std::uint16_t port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // The port is picked at connect, as without the bind: thousands of
  // connections do not run out of ports.
  const int deferPort = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &deferPort, sizeof deferPort);
  if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

HttpReply Parse(const std::string& raw) {
  HttpReply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos || raw.size() < 12) return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  std::size_t line = raw.find("\r\n") + 2;
  while (line < end) {
    const std::size_t next = raw.find("\r\n", line);
    const std::string header = raw.substr(line, next - line);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = header.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[name] = value;
    }
    line = next + 2;
  }
  reply.body = raw.substr(end + 4);
  return reply;
}

// Sends `request` on `fd` and reads the reply until the server closes.
HttpReply Exchange(int fd, const std::string& request, std::chrono::milliseconds timeout) {
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer before it read everything
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;  // what came so far
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  return Parse(raw);
}

}  // namespace

HttpReply HttpExchange(std::uint16_t port, const std::string& request,
                       std::chrono::milliseconds timeout, const char* from) {
  const UniqueFd fd(Connect(port, from));
  if (!fd) return {};
  return Exchange(fd.get(), request, timeout);
}

HttpReply HttpGet(std::uint16_t port, const std::string& target,
                  const std::map<std::string, std::string>& headers,
                  std::chrono::milliseconds timeout, const char* from) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  return HttpExchange(port, request + "\r\n", timeout, from);
}

StalledClient::StalledClient(std::uint16_t port, const std::string& start) : fd_(Connect(port)) {
  if (fd_ >= 0) ::send(fd_, start.data(), start.size(), MSG_NOSIGNAL);
}

bool StalledClient::Send(const std::string& more) {
  return fd_ >= 0 &&
         ::send(fd_, more.data(), more.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(more.size());
}

HttpReply StalledClient::Finish(const std::string& rest, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return {};
  return Exchange(fd_, rest, timeout);
}

StalledClient::~StalledClient() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace upsprobe::testing
