// Our SNMPv3 codec against an agent written by others: Debian's snmpsim
// (snmpsimd, on pysnmp) serving the known UPS to one SNMPv3 user. The codec
// reads the same nine values Net-SNMP's snmpget reads from it, and the
// Reports it sends come out named.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "helpers/child_process.h"
#include "helpers/responder.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_peer.h"
#include "sim/known_ups.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

Credentials ShaAesUser() {
  Credentials user;
  user.version = SnmpVersion::kV3;
  user.username = "shaaes";
  user.securityLevel = SecurityLevel::kAuthPriv;
  user.authProtocol = AuthProtocol::kSha1;
  user.authPassword = "an auth passphrase";
  user.privProtocol = PrivProtocol::kAes128;
  user.privPassword = "a priv passphrase";
  return user;
}

std::vector<std::string> KnownOids() {
  std::vector<std::string> oids;
  for (const auto& [oid, value] : KnownUpsObjects()) oids.push_back(oid);
  return oids;
}

// The known UPS as snmpsim's .snmprec: OID|type tag in decimal|value.
std::string Snmprec() {
  std::string records;
  for (const auto& [oid, value] : KnownUpsObjects()) {
    records += oid + "|" + std::to_string(value.type) + "|" +
               ber::ValueText(value.type, value.contents).value_or("") + "\n";
  }
  return records;
}

bool SnmpsimAvailable() {
  return testing::RunCommand({{"sh", "-c", "command -v snmpsimd && command -v snmpget"}}).ok();
}

// snmpsimd on a loopback port of its own, its data, cache and log in a
// folder of its own; as nobody when the test runs as root.
class Snmpsim {
 public:
  explicit Snmpsim(const Credentials& user) {
    // snmpsim picks a data file by transport: UDP over IPv4 (transport ID
    // 1.3.6.1.6.1.1.0), then the reader's address.
    const std::string data = dir_.File("data");
    const std::string byTransport = data + "/1.3.6.1.6.1.1.0";
    const std::string cache = dir_.File("cache");
    ::mkdir(data.c_str(), 0755);
    ::mkdir(byTransport.c_str(), 0755);
    ::mkdir(cache.c_str(), 0755);
    std::ofstream(byTransport + "/127.0.0.1.snmprec") << Snmprec();
    std::vector<std::string> argv = {"snmpsimd",
                                     "--data-dir=" + data,
                                     "--cache-dir=" + cache,
                                     "--logging-method=file:" + dir_.File("snmpsim.log"),
                                     "--v3-user=" + user.username,
                                     "--v3-auth-key=" + user.authPassword,
                                     "--v3-auth-proto=SHA",
                                     "--v3-priv-key=" + user.privPassword,
                                     "--v3-priv-proto=AES"};
    if (::geteuid() == 0) {
      // snmpsimd refuses to stay root; nobody must read the data and
      // write the cache and log.
      const passwd* nobody = ::getpwnam("nobody");
      const group* nogroup = ::getgrnam("nogroup");
      if (nobody == nullptr || nogroup == nullptr) return;
      ::chmod(dir_.path().c_str(), 0755);
      for (const std::string& path : {dir_.path(), cache}) {
        if (::chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) return;
      }
      argv.push_back("--process-user=nobody");
      argv.push_back("--process-group=nogroup");
    }
    for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
      port_ = testing::UnusedUdpPort();
      auto args = argv;
      args.push_back("--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port_));
      auto process = std::make_unique<ChildProcess>(
          testing::ChildOptions{args, {}, dir_.File("stdout"), dir_.File("stderr")});
      // It indexes its data first: a few seconds.
      if (process->started() && testing::WaitForV3Agent(port_, *process, 30s)) {
        process_ = std::move(process);
      }
    }
  }
  ~Snmpsim() {
    if (process_) process_->Stop(SIGTERM);
  }
  bool running() const { return process_ != nullptr; }
  std::uint16_t port() const { return port_; }
  std::string why() const {
    std::ifstream log(dir_.File("stderr"));
    std::ostringstream text;
    text << log.rdbuf();
    return "snmpsimd did not answer; its standard error:\n" + text.str();
  }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

class SnmpsimPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (SnmpsimAvailable()) agent_ = new Snmpsim(ShaAesUser());
  }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }
  void SetUp() override {
    if (agent_ == nullptr) {
      GTEST_SKIP() << "snmpsimd or snmpget is not installed (packages snmpsim, snmp)";
    }
    ASSERT_TRUE(agent_->running()) << agent_->why();
  }

  static Snmpsim* agent_;
  TempDir home_;
};

Snmpsim* SnmpsimPeer::agent_ = nullptr;

TEST_F(SnmpsimPeer, CodecReadsWhatSnmpgetReads) {
  std::string error;
  const auto netSnmp =
      testing::NetSnmpGetV3(home_, agent_->port(), ShaAesUser(), KnownOids(), &error);
  ASSERT_TRUE(netSnmp) << error;
  const testing::V3Read read = testing::ReadV3(agent_->port(), ShaAesUser(), KnownOids());
  ASSERT_TRUE(read.discovery) << "no answer to discovery";
  EXPECT_EQ(read.discovery->report, v3::ReportReason::kUnknownEngineId);
  ASSERT_TRUE(read.answered);
  ASSERT_EQ(read.failure, usm::Failure::kNone) << usm::FailureText(read.failure);
  const auto known = KnownUpsObjects();
  for (const auto& [oid, value] : known) {
    ASSERT_TRUE(netSnmp->count(oid)) << oid;
    EXPECT_EQ(read.values.at(oid), netSnmp->at(oid)) << oid;
    EXPECT_EQ(read.values.at(oid), ber::ValueText(value.type, value.contents)) << oid;
  }
}

// What is wrong comes out named, as far as snmpsim tells: pysnmp sends a
// Report of an unknown user only where it can read the request's PDU (at
// noAuthNoPriv), and answers a wrong digest with a Report authenticated
// with the user's real keys, which the codec finds as a wrong digest, as
// Net-SNMP's snmpget does ("Authentication failed").
TEST_F(SnmpsimPeer, WhatIsWrongComesOutNamed) {
  auto stranger = ShaAesUser();
  stranger.username = "stranger";
  stranger.securityLevel = SecurityLevel::kNoAuthNoPriv;
  const testing::V3Read unknown = testing::ReadV3(agent_->port(), stranger, {KnownOids()[0]});
  ASSERT_TRUE(unknown.answered) << "no answer for an unknown user";
  EXPECT_EQ(unknown.failure, usm::Failure::kNone) << usm::FailureText(unknown.failure);
  EXPECT_EQ(unknown.report, v3::ReportReason::kUnknownUserName)
      << v3::ReportReasonText(unknown.report);
  EXPECT_EQ(unknown.values.at(KnownOids()[0]), std::nullopt);

  for (const SecurityLevel level : {SecurityLevel::kAuthNoPriv, SecurityLevel::kAuthPriv}) {
    auto wrongAuth = ShaAesUser();
    wrongAuth.authPassword = "not the auth passphrase";
    wrongAuth.securityLevel = level;
    const testing::V3Read read = testing::ReadV3(agent_->port(), wrongAuth, {KnownOids()[0]});
    ASSERT_TRUE(read.answered) << "no answer for a wrong auth passphrase";
    EXPECT_EQ(read.failure, usm::Failure::kWrongDigest) << usm::FailureText(read.failure);
    EXPECT_EQ(read.values.at(KnownOids()[0]), std::nullopt);
  }
  std::string error;
  auto wrongAuth = ShaAesUser();
  wrongAuth.authPassword = "not the auth passphrase";
  EXPECT_FALSE(testing::NetSnmpGetV3(home_, agent_->port(), wrongAuth, {KnownOids()[0]}, &error));
  EXPECT_NE(error.find("Authentication failed"), std::string::npos) << error;
}

}  // namespace
}  // namespace upsprobe
