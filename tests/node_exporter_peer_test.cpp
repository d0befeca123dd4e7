// upsprobe-read's Prometheus output as node_exporter's textfile collector
// serves it: written atomically into the collector's folder, then scraped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/unique_fd.h"
#include "helpers/child_process.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "sim/known_ups.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;

std::uint16_t UnusedTcpPort() {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// The body of GET `path` from 127.0.0.1:`port`; nothing when there is no
// answer within two seconds.
std::optional<std::string> HttpGet(std::uint16_t port, const std::string& path) {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string response;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait{fd.get(), POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t body = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.", 0) != 0 || body == std::string::npos) return std::nullopt;
  return response.substr(body + 4);
}

TEST(NodeExporter, ServesTheSamplesUpsprobeReadWrote) {
  const char* const exporter = "prometheus-node-exporter";
  if (!testing::RunCommand({{"sh", "-c", std::string("command -v ") + exporter}}).ok()) {
    GTEST_SKIP() << "node_exporter is not installed (package prometheus-node-exporter)";
  }
  testing::Snmpd agent(KnownUpsObjects());
  ASSERT_TRUE(agent.running()) << agent.why();
  const testing::TempDir dir;
  const auto read =
      testing::RunCommand({{UPSPROBE_READ, "--port", std::to_string(agent.port()), "--format",
                            "prometheus", "--output", dir.File("upsprobe.prom"), "127.0.0.1"}});
  ASSERT_EQ(read.exitCode, 0) << read.err;

  // Only the textfile collector, on a port of its own: another is tried
  // when the one chosen is taken before the exporter binds it.
  std::unique_ptr<testing::ChildProcess> process;
  std::optional<std::string> metrics;
  for (int attempt = 0; attempt < 5 && !metrics; ++attempt) {
    const std::uint16_t port = UnusedTcpPort();
    process = std::make_unique<testing::ChildProcess>(
        testing::ChildOptions({exporter, "--collector.disable-defaults", "--collector.textfile",
                               "--collector.textfile.directory=" + dir.path(),
                               "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                              {}, "", dir.File("exporter.log")));
    ASSERT_TRUE(process->started()) << process->error();
    for (int i = 0; i < 100 && !metrics && process->Running(); ++i) {
      metrics = HttpGet(port, "/metrics");
      if (!metrics) std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(metrics) << "node_exporter did not answer";
  EXPECT_NE(metrics->find("upsprobe_up{host=\"127.0.0.1\"} 1\n"), std::string::npos) << *metrics;
  EXPECT_NE(metrics->find("upsprobe_info{host=\"127.0.0.1\",sysname=\"ups-lab\"} 1\n"),
            std::string::npos);
  EXPECT_NE(metrics->find("upsprobe_output_load_ratio{host=\"127.0.0.1\"} 0.17\n"),
            std::string::npos);
  EXPECT_NE(metrics->find("upsprobe_battery_runtime_seconds{host=\"127.0.0.1\"} 3720\n"),
            std::string::npos);
  EXPECT_NE(metrics->find("node_textfile_scrape_error 0\n"), std::string::npos);
}

}  // namespace
}  // namespace upsprobe
