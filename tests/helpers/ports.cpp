#include "helpers/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/unique_fd.h"

namespace upsprobe::testing {

namespace {

// Binds a socket of `type` to 127.0.0.1 and a port the system picks, and
// gives that port; 0 when it cannot.
std::uint16_t PickedPort(int type) {
  const UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

}  // namespace

std::uint16_t UnusedUdpPort() { return PickedPort(SOCK_DGRAM); }

std::uint16_t UnusedTcpPort() { return PickedPort(SOCK_STREAM); }

}  // namespace upsprobe::testing
