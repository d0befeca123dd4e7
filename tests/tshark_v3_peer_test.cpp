// Wireshark's dissector as an independent reader of our SNMPv3 messages:
// given the user's passphrases, tshark authenticates the golden request,
// decrypts it and dissects the GetRequest inside, without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "helpers/child_process.h"
#include "helpers/hex.h"
#include "helpers/temp_dir.h"
#include "v3_golden.h"

namespace upsprobe {
namespace {

using testing::Hex;
using testing::RunCommand;
using testing::TempDir;

void AppendLittle(std::string& out, std::uint32_t value, int octets) {
  for (int i = 0; i < octets; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendBig(std::string& out, std::uint32_t value, int octets) {
  for (int i = octets - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A capture file with one UDP datagram from 127.0.0.1:40000 to
// 127.0.0.1:161 carrying `payload` (raw IPv4 link type; checksums left 0,
// which tshark does not check by default).
std::string CaptureOf(const std::vector<std::uint8_t>& payload) {
  const auto udpLength = static_cast<std::uint32_t>(8 + payload.size());
  std::string ip;
  AppendBig(ip, 0x4500, 2);  // version 4, header 20 octets
  AppendBig(ip, 20 + udpLength, 2);
  AppendBig(ip, 1, 2);       // identification
  AppendBig(ip, 0, 2);       // no fragments
  AppendBig(ip, 0x4011, 2);  // TTL 64, UDP
  AppendBig(ip, 0, 2);       // header checksum
  AppendBig(ip, 0x7F000001, 4);
  AppendBig(ip, 0x7F000001, 4);
  AppendBig(ip, 40000, 2);
  AppendBig(ip, 161, 2);
  AppendBig(ip, udpLength, 2);
  AppendBig(ip, 0, 2);  // no UDP checksum
  ip.append(payload.begin(), payload.end());

  std::string file;
  AppendLittle(file, 0xA1B2C3D4, 4);  // pcap, microseconds
  AppendLittle(file, 2, 2);
  AppendLittle(file, 4, 2);
  AppendLittle(file, 0, 4);
  AppendLittle(file, 0, 4);
  AppendLittle(file, 65535, 4);
  AppendLittle(file, 101, 4);  // LINKTYPE_RAW
  AppendLittle(file, 0, 4);    // time
  AppendLittle(file, 0, 4);
  AppendLittle(file, static_cast<std::uint32_t>(ip.size()), 4);
  AppendLittle(file, static_cast<std::uint32_t>(ip.size()), 4);
  return file + ip;
}

bool TsharkAvailable() { return testing::Installed("tshark"); }

// tshark's full dissection of the golden request with the given
// passphrases. Its own preferences live in `home`. An empty engine ID in
// the users table localises the keys to each packet's engine.
std::string Dissect(const TempDir& home, const std::string& authPassphrase) {
  const std::string capture = home.File("golden.pcap");
  std::ofstream(capture, std::ios::binary) << CaptureOf(Hex(v3::golden::kAuthPrivRequest));
  const std::string users = std::string("uat:snmp_users:\"\",\"") + v3::golden::kUserName +
                            "\",\"SHA2-256\",\"" + authPassphrase + "\",\"AES\",\"" +
                            v3::golden::kPrivPassphrase + "\"";
  const auto result =
      RunCommand({{"tshark", "-n", "-r", capture, "-V", "-o", users},
                  {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.File("config")}}},
                 std::chrono::seconds(50));
  EXPECT_TRUE(result.ok()) << result.err;
  return result.out;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(TsharkV3Peer, AuthenticatesDecryptsAndDissectsTheGoldenRequest) {
  if (!TsharkAvailable()) GTEST_SKIP() << "tshark is not installed (package tshark)";
  const TempDir home;
  const std::string dissection = Dissect(home, v3::golden::kAuthPassphrase);
  EXPECT_TRUE(Contains(dissection, "[Authentication: OK]")) << dissection;
  EXPECT_TRUE(Contains(dissection, "Decrypted ScopedPDU")) << dissection;
  EXPECT_TRUE(Contains(dissection, "msgUserName: upsprobe")) << dissection;
  EXPECT_TRUE(Contains(dissection, "msgAuthoritativeEngineBoots: 3")) << dissection;
  EXPECT_TRUE(Contains(dissection, "msgAuthoritativeEngineTime: 1234")) << dissection;
  EXPECT_TRUE(Contains(dissection, "get-request")) << dissection;
  EXPECT_TRUE(Contains(dissection, "request-id: 287454020")) << dissection;  // 0x11223344
  EXPECT_TRUE(Contains(dissection, "Object Name: 1.3.6.1.2.1.1.5.0")) << dissection;
  EXPECT_FALSE(Contains(dissection, "Severity level: Warning")) << dissection;
  EXPECT_FALSE(Contains(dissection, "Severity level: Error")) << dissection;
  EXPECT_FALSE(Contains(dissection, "Malformed")) << dissection;
}

// The check above can fail: with another passphrase tshark calls the
// digest wrong.
TEST(TsharkV3Peer, FindsTheDigestWrongWithAnotherPassphrase) {
  if (!TsharkAvailable()) GTEST_SKIP() << "tshark is not installed (package tshark)";
  const TempDir home;
  const std::string dissection = Dissect(home, "another passphrase");
  EXPECT_TRUE(Contains(dissection, "SNMP Authentication Error")) << dissection;
  EXPECT_TRUE(Contains(dissection, "Severity level: Warning")) << dissection;
}

}  // namespace
}  // namespace upsprobe
