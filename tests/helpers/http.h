// A small HTTP/1.1 client for tests: one request per connection, on
// loopback, with a timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace upsprobe::testing {

struct HttpReply {
  int status = 0;                              // 0: no reply (refused, closed or timed out)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Sends `request` as it stands to 127.0.0.1:`port`, from the loopback
// address `from`, and reads the reply until the server closes the
// connection.
HttpReply HttpExchange(std::uint16_t port, const std::string& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       const char* from = "127.0.0.1");

// GET `target` (path and query) with `headers` and "Connection: close".
HttpReply HttpGet(std::uint16_t port, const std::string& target,
                  const std::map<std::string, std::string>& headers = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(10),
                  const char* from = "127.0.0.1");

// Opens a connection and keeps it, sending `start` and nothing more: a
// client that never finishes its request. Closed when destroyed.
class StalledClient {
 public:
  StalledClient(std::uint16_t port, const std::string& start);
  ~StalledClient();
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  // Sends a little more of the request; false once the server closed it.
  bool Send(const std::string& more);
  // Sends the rest of the request and reads the reply until the server
  // closes the connection.
  HttpReply Finish(const std::string& rest,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int fd_ = -1;
};

}  // namespace upsprobe::testing
