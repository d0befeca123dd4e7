// Feeds arbitrary text to what the exporter makes of a request before
// anything is sent: the scrape timeout header (the first line), and each
// further line as a target, an address, an allow-list entry, a
// configuration's target entry, a Host header and a name the exporter
// answers to. Besides never crashing or hanging, what is taken must read
// back the same: a target written out again parses to itself, an address
// to its octets, an entry added (to the allow list or as a configured
// target) admits itself, and a name added is answered with a port and in
// another case; a Host header is answered or not whatever its case.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/target.h"
#include "exporter/exporter.h"
#include "exporter/target.h"

namespace {

using upsprobe::IpAddress;
using upsprobe::ParseIpAddress;
using upsprobe::exporter::AllowList;
using upsprobe::exporter::HostNames;
using upsprobe::exporter::ParseTarget;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

void CheckTarget(std::string_view line) {
  const auto target = ParseTarget(line, 161);
  if (!target) return;
  Check(!target->host.empty() && target->port != 0);
  Check(target->host.find_first_of("[]") == std::string::npos);
  const std::string written =
      (target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host) +
      ":" + std::to_string(target->port);
  const auto again = ParseTarget(written, 1);
  Check(again && again->host == target->host && again->port == target->port);
  // One UPS however its name's or address's letters are written.
  const auto upper = ParseTarget(Upper(written), 1);
  Check(upper && upsprobe::exporter::TargetKey(*upper) == upsprobe::exporter::TargetKey(*target));
}

void CheckAddress(std::string_view line) {
  const auto address = ParseIpAddress(line);
  if (!address) return;
  Check(address->family == AF_INET || address->family == AF_INET6);
  char text[INET6_ADDRSTRLEN] = {};
  Check(::inet_ntop(address->family, &address->bytes, text, sizeof text) != nullptr);
  const auto again = ParseIpAddress(text);
  Check(again && *again == *address);
}

void CheckEntry(AllowList& allow, std::string_view line) {
  if (!allow.Add(line)) return;
  Check(!allow.empty());
  const std::size_t slash = line.find('/');
  if (slash == std::string_view::npos) {
    Check(allow.AllowsHost(line));
    return;
  }
  const auto base = ParseIpAddress(line.substr(0, slash));
  Check(base && allow.AllowsAddress(*base));
}

// A configured target entry matches what it names, on its own port.
void CheckConfiguredTarget(std::string_view line) {
  const auto entry = upsprobe::ParseConfiguredTarget(line, nullptr);
  if (!entry) return;
  const std::string host =
      entry->name.empty() ? upsprobe::IpAddressText(entry->range.base) : entry->name;
  Check(entry->Matches(host, entry->port, 161));
  Check(entry->Specificity() > 0 || entry->range.prefix == 0);
}

void CheckHost(HostNames& names, std::string_view line) {
  const std::string header(line);
  // As the HTTP library hands it over: up to its first zero.
  const bool accepted = names.Accepts(header.c_str());
  Check(names.Accepts(Upper(header.c_str()).c_str()) == accepted);
  if (!names.Add(line)) return;
  Check(!ParseIpAddress(line));
  Check(names.Accepts(header.c_str()));
  Check(names.Accepts((Upper(header) + ":11161").c_str()));
  if (header.back() != '.') Check(names.Accepts((header + ".").c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t firstEnd = std::min(text.find('\n'), text.size());
  // The header as the HTTP library hands it over: up to its first zero.
  const std::string header = text.substr(0, firstEnd);
  const unsigned attempts = static_cast<unsigned>(size % 4);  // 0 counts as 1
  const auto timeout =
      upsprobe::exporter::ProbeTimeout(header.c_str(), attempts, std::chrono::milliseconds(5000));
  Check(timeout.count() >= upsprobe::exporter::kLeastProbeTimeout.count() &&
        timeout.count() <= 5000);
  // --timeout below the least: it alone bounds the wait.
  const auto shortest =
      upsprobe::exporter::ProbeTimeout(header.c_str(), attempts, std::chrono::milliseconds(50));
  Check(shortest.count() == 50);

  AllowList allow;
  HostNames names;
  Check(names.Accepts(nullptr));
  std::vector<std::string_view> lines;
  std::string_view rest = std::string_view(text).substr(std::min(firstEnd + 1, text.size()));
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  for (const std::string_view line : lines) {
    CheckTarget(line);
    CheckAddress(line);
    CheckEntry(allow, line);
    CheckConfiguredTarget(line);
    CheckHost(names, line);
  }
  // Asked of the whole list, every line as a host and as an address.
  for (const std::string_view line : lines) {
    (void)allow.AllowsHost(line);
    if (const auto address = ParseIpAddress(line)) (void)allow.AllowsAddress(*address);
  }
  return 0;
}
