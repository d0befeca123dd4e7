// upsprobe-read's Prometheus output as node_exporter's textfile collector
// serves it: written atomically into the collector's folder, then scraped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "helpers/child_process.h"
#include "helpers/http.h"
#include "helpers/ports.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "sim/known_ups.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;

TEST(NodeExporter, ServesTheSamplesUpsprobeReadWrote) {
  // The package's executable name, used both to skip when it is absent and to start it.
  const char* const exporter = "prometheus-node-exporter";
  if (!testing::Installed(exporter)) {
    GTEST_SKIP() << "node_exporter is not installed (package prometheus-node-exporter)";
  }
  testing::Snmpd agent(KnownUpsObjects());
  ASSERT_TRUE(agent.running()) << agent.why();
  const testing::TempDir dir;
  // The Prometheus file goes into dir, which is also the collector's folder, so it must exist
  // before the exporter's first scrape.
  const auto read =
      testing::RunCommand({{UPSPROBE_READ, "--port", std::to_string(agent.port()), "--format",
                            "prometheus", "--output", dir.File("upsprobe.prom"), "127.0.0.1"}});
  ASSERT_EQ(read.exitCode, 0) << read.err;

  // Only the textfile collector, on a port of its own: another is tried
  // when the one chosen is taken before the exporter binds it.
  std::unique_ptr<testing::ChildProcess> process;
  std::optional<std::string> metrics;
  // Up to five ports; a port taken between choosing and binding makes the exporter exit, which
  // ends the inner loop.
  for (int attempt = 0; attempt < 5 && !metrics; ++attempt) {
    const std::uint16_t port = testing::UnusedTcpPort();
    process = std::make_unique<testing::ChildProcess>(
        testing::ChildOptions({exporter, "--collector.disable-defaults", "--collector.textfile",
                               "--collector.textfile.directory=" + dir.path(),
                               "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                              {}, "", dir.File("exporter.log")));
    ASSERT_TRUE(process->started()) << process->error();
    // Up to 100 scrapes 50 ms apart, each waiting at most two seconds for a reply.
    for (int i = 0; i < 100 && !metrics && process->Running(); ++i) {
      const testing::HttpReply reply = testing::HttpGet(port, "/metrics", {}, 2s);
      // Status 0 is taken as no HTTP reply yet, as while nothing listens; any other status keeps
      // the body.
      if (reply.status != 0) {
        metrics = reply.body;
      } else {
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  ASSERT_TRUE(metrics) << "node_exporter did not answer";
  EXPECT_NE(metrics->find("upsprobe_up{host=\"127.0.0.1\"} 1\n"), std::string::npos) << *metrics;
  EXPECT_NE(metrics->find("upsprobe_info{host=\"127.0.0.1\",manufacturer=\"APC\",mib=\"apc\","
                          "model=\"Smart-UPS 1500\",sysname=\"ups-lab\"} 1\n"),
            std::string::npos);
  // The known UPS's 17% load appears as the ratio 0.17, and its 62-minute runtime as 3720 seconds.
  EXPECT_NE(metrics->find("upsprobe_output_load_ratio{host=\"127.0.0.1\"} 0.17\n"),
            std::string::npos);
  EXPECT_NE(metrics->find("upsprobe_battery_runtime_seconds{host=\"127.0.0.1\"} 3720\n"),
            std::string::npos);
  // A scrape error of 0 shows the collector parsed the written file.
  EXPECT_NE(metrics->find("node_textfile_scrape_error 0\n"), std::string::npos);
}

}  // namespace
}  // namespace upsprobe
