#include "sim/simulated_ups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "probe/probe.h"

namespace upsprobe {

namespace {

std::uint32_t Rounded(double value) { return static_cast<std::uint32_t>(std::lround(value)); }

// About an hour at 40 % load, less as the load grows.
double SettledRunTimeSeconds(double load) { return 3600.0 * 40.0 / load; }

// The objects' OIDs in OID order, the order a walk reads them in.
const std::array<const char*, kReadings.size()>& WalkOrder() {
  static const auto order = [] {
    std::array<const char*, kReadings.size()> oids{};
    std::transform(kReadings.begin(), kReadings.end(), oids.begin(),
                   [](const ReadingRow& row) { return row.oid; });
    std::sort(oids.begin(), oids.end(),
              [](const char* a, const char* b) { return ber::CompareOids(a, b) < 0; });
    return oids;
  }();
  return order;
}

// The first object after `oid` in OID order, or nullptr past the last.
const char* NextObject(std::string_view oid) {
  for (const char* candidate : WalkOrder()) {
    if (ber::CompareOids(candidate, oid) > 0) return candidate;
  }
  return nullptr;
}

}  // namespace

std::string LogText(std::string_view text, std::size_t limit) {
  static constexpr std::string_view kCut = "...";
  std::string out;
  std::vector<std::size_t> pieceStarts;  // so a cut never splits an escape
  for (const char c : text) {
    const auto octet = static_cast<unsigned char>(c);
    char piece[5] = {c, '\0'};
    if (c == '\\') {
      std::snprintf(piece, sizeof piece, "\\\\");
    } else if (octet < 0x20 || octet >= 0x7F) {
      std::snprintf(piece, sizeof piece, "\\x%02X", octet);
    }
    const std::string_view pieceText(piece);
    if (out.size() + pieceText.size() > limit) {
      while (!pieceStarts.empty() && out.size() + kCut.size() > limit) {
        out.resize(pieceStarts.back());
        pieceStarts.pop_back();
      }
      return out.append(kCut.substr(0, limit - out.size()));
    }
    pieceStarts.push_back(out.size());
    out += pieceText;
  }
  return out;
}

SimulatedUps::SimulatedUps(std::uint64_t seed, std::string sysName)
    : sysName_(std::move(sysName)), random_(seed), runTimeSeconds_(SettledRunTimeSeconds(load_)) {}

void SimulatedUps::Drift() {
  std::normal_distribution<double> step(0.0, 1.0);
  load_ = std::clamp(load_ + 0.3 * step(random_), 10.0, 85.0);
  // The run time follows the load with some delay: it falls while the load
  // is high and recovers as it drops.
  runTimeSeconds_ += 0.05 * (SettledRunTimeSeconds(load_) - runTimeSeconds_);
  // The batteries warm up under load, slowly.
  const double settled = 22.0 + load_ / 10.0;
  temperature_ += 0.1 * (settled - temperature_) + 0.1 * step(random_);
  inputVoltage_ = std::clamp(inputVoltage_ + 0.5 * step(random_), 220.0, 240.0);
  frequency_ = std::clamp(frequency_ + 0.05 * step(random_), 49.5, 50.5);
}

std::optional<ber::Value> SimulatedUps::ValueOf(const std::string& oid) const {
  using V = ber::Value;
  const ReadingRow* row = FindReading(oid);
  if (row == nullptr) return std::nullopt;
  switch (row->id) {
    case ReadingId::SysName:
      return V::OctetString(sysName_);
    case ReadingId::InputFrequency:
      return V::Gauge32(Rounded(frequency_));
    case ReadingId::InputVoltage:
      return V::Gauge32(Rounded(inputVoltage_));
    case ReadingId::OutputVoltage:
      return V::Gauge32(230);
    case ReadingId::OutputLoad:
      return V::Gauge32(Rounded(load_));
    case ReadingId::OutputCurrent:
      // A 1500 VA unit at 230 V draws about 6.5 A at full load.
      return V::Gauge32(Rounded(load_ * 0.065));
    case ReadingId::BatteryTemperature:
      return V::Gauge32(Rounded(temperature_));
    case ReadingId::BatteryCapacity:
      return V::Gauge32(100);
    case ReadingId::RunTimeRemaining:
      // Whole seconds, in hundredths of a second.
      return V::TimeTicks(static_cast<std::uint32_t>(runTimeSeconds_) * 100);
  }
  return std::nullopt;
}

SimulatedUps::Answer SimulatedUps::Handle(ber::ByteView datagram) {
  const auto request = ber::DecodeRequest(datagram);
  if (!request) return {std::nullopt, "refused: not a well-formed SNMP message"};
  if (request->version != 0) {
    return {std::nullopt, LogText("refused: not SNMPv1 (version field " +
                                  std::to_string(request->version) + ")")};
  }
  const bool next = request->pduType == ber::tag::kGetNextRequest;
  if (request->pduType != ber::tag::kGetRequest && !next) {
    return {std::nullopt, "refused: not a GetRequest or GetNextRequest"};
  }
  // What was asked, only as much of it as the log line can show.
  std::string asked = next ? "getnext" : "get";
  for (const auto& oid : request->oids) {
    if (asked.size() > kLogLineLimit) break;
    asked += " " + oid.substr(0, kLogLineLimit);
  }
  if (request->community != kCommunity) {
    return {std::nullopt, LogText(asked + " -> no answer: wrong community")};
  }

  Drift();
  std::vector<ber::Binding> bindings;
  std::string answered;
  for (std::size_t i = 0; i < request->oids.size(); ++i) {
    const std::string& oid = request->oids[i];
    const char* name = next ? NextObject(oid) : oid.c_str();
    auto value = name == nullptr ? std::nullopt : ValueOf(name);
    if (!value) {
      // noSuchName names the first object it cannot answer, counted from 1.
      // Past the last object, a v1 walk ends here.
      std::vector<ber::Binding> echoed;
      if (next) {
        for (const auto& askedOid : request->oids) echoed.push_back({askedOid, ber::Value::Null()});
      } else {
        echoed.push_back({oid, ber::Value::Null()});
      }
      return {ber::EncodeGetResponse(request->community, request->requestId,
                                     ber::error_status::kNoSuchName,
                                     static_cast<std::int64_t>(i + 1), echoed),
              LogText(asked + " -> noSuchName")};
    }
    const auto text = ber::ValueText(value->type, value->contents);
    if (answered.size() <= kLogLineLimit) {
      answered += " ";
      if (next) answered += std::string(name) + "=";
      answered += text.value_or("");
    }
    bindings.push_back({name, std::move(*value)});
  }
  return {ber::EncodeGetResponse(request->community, request->requestId, 0, 0, bindings),
          LogText(asked + " ->" + answered)};
}

}  // namespace upsprobe
