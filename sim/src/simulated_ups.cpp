#include "sim/simulated_ups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "snmp/v3.h"
#include "ups/catalogue.h"

namespace upsprobe {

namespace {

std::uint32_t Rounded(double value) { return static_cast<std::uint32_t>(std::lround(value)); }

// About an hour at 40 % load, less as the load grows.
double SettledRunTimeSeconds(double load) { return 3600.0 * 40.0 / load; }

// The load every UPS starts at, in percent.
constexpr double kStartingLoad = 35.0;

// The share of the whole each phase of a three-line UPS carries: a little
// different from one another, as real loads are, adding up to the lines.
constexpr std::array<double, kMostLines> kPhaseShares = {1.04, 0.99, 0.97};

}  // namespace

struct SimulatedUps::Served {
  // A row of kObjects, the kind's own sysObjectID, or a row of kUpsMibObjects.
  enum class Source { kObjectsRow, kKindsSysObjectId, kUpsMibRow };
  std::string oid;     // the instance
  std::string object;  // the object it is an instance of, its instance's arc left off
  Source source;
  std::size_t row;    // of kObjects or kUpsMibObjects
  unsigned line = 0;  // of a line table's column, from 1; 0 for a scalar
};

namespace {

using Served = SimulatedUps::Served;

// A scalar, "X.0", of the object "X".
Served Scalar(std::string oid, Served::Source source, std::size_t row) {
  std::string object = oid.substr(0, oid.rfind('.'));
  return {std::move(oid), std::move(object), source, row, 0};
}

// What a UPS of `kind` serves, in OID order, the order a walk reads it in.
std::vector<Served> ServedOf(const UpsKind& kind) {
  std::vector<Served> served;
  served.push_back(Scalar(kSysObjectId, Served::Source::kKindsSysObjectId, 0));
  if (kind.mib == Mib::kUpsMib) {
    served.push_back(Scalar(Reading(ReadingId::SysName).oid, Served::Source::kObjectsRow,
                            static_cast<std::size_t>(ReadingId::SysName)));
    for (std::size_t i = 0; i < kUpsMibObjects.size(); ++i) {
      const UpsMibRow& row = kUpsMibObjects[i];
      if (row.table == LineTable::kNone) {
        served.push_back(Scalar(row.oid, Served::Source::kUpsMibRow, i));
        continue;
      }
      for (unsigned line = 1; line <= kind.lines; ++line) {
        served.push_back({std::string(row.oid) + "." + std::to_string(line), row.oid,
                          Served::Source::kUpsMibRow, i, line});
      }
    }
  } else {
    for (std::size_t i = 0; i < kObjects.size(); ++i) {
      served.push_back(Scalar(kObjects[i].oid, Served::Source::kObjectsRow, i));
    }
  }
  std::sort(served.begin(), served.end(),
            [](const Served& a, const Served& b) { return ber::CompareOids(a.oid, b.oid) < 0; });
  return served;
}

// The instances of each kind, made once: APC's at 0, the UPS-MIB's with
// L lines at L.
const std::vector<Served>& ServedBy(const UpsKind& kind) {
  static const auto kinds = [] {
    std::array<std::vector<Served>, kMostLines + 1> made;
    made[0] = ServedOf({Mib::kApc, 0});
    for (unsigned lines = 1; lines <= kMostLines; ++lines) {
      made[lines] = ServedOf({Mib::kUpsMib, lines});
    }
    return made;
  }();
  return kinds[kind.mib == Mib::kUpsMib ? kind.lines : 0];
}

// The first instance after `oid` in OID order, or nullptr past the last.
const Served* NextServed(const std::vector<Served>& served, std::string_view oid) {
  const auto found = std::find_if(served.begin(), served.end(), [&](const Served& candidate) {
    return ber::CompareOids(candidate.oid, oid) > 0;
  });
  return found == served.end() ? nullptr : &*found;
}

// The instance at `oid`, or nullptr.
const Served* FindServed(const std::vector<Served>& served, std::string_view oid) {
  const auto found = std::find_if(served.begin(), served.end(),
                                  [&](const Served& candidate) { return oid == candidate.oid; });
  return found == served.end() ? nullptr : &*found;
}

// Whether `oid` names another instance of one of the objects served:
// sysName.1 beside sysName.0, a line the UPS does not have.
bool AnotherInstance(const std::vector<Served>& served, std::string_view oid) {
  return std::any_of(served.begin(), served.end(),
                     [&](const Served& candidate) { return IsBelow(oid, candidate.object); });
}

// A count of hundredths of a second as TimeTicks carry it.
std::uint32_t Ticks(double seconds) {
  return static_cast<std::uint32_t>(std::clamp(seconds * 100.0, 0.0, 4294967295.0));
}

// The octets one binding takes in a message.
std::size_t BindingSize(const ber::Binding& binding) {
  ber::Bytes contents;
  ber::AppendElement(contents, ber::tag::kObjectIdentifier, ber::EncodeOid(binding.oid));
  ber::AppendElement(contents, binding.value.type, binding.value.contents);
  ber::Bytes element;
  ber::AppendElement(element, ber::tag::kSequence, contents);
  return element.size();
}

// The error-status of SNMPv2 for a request the user may not make.
constexpr std::int64_t kAuthorizationError = 16;

// What the bindings' lengths, the PDU's and the message's may add as they
// grow from one length octet to three.
constexpr std::size_t kLengthGrowth = 6;

// The room left for a GetBulk's bindings in a reply of at most `limit`
// octets whose every other part takes `overhead`.
std::size_t BulkBudget(std::size_t limit, std::size_t overhead) {
  const std::size_t reserved = overhead + kLengthGrowth;
  return limit > reserved ? limit - reserved : 0;
}

const char* LevelName(std::uint8_t flags) {
  if (flags & v3::flag::kPriv) return "authPriv";
  if (flags & v3::flag::kAuth) return "authNoPriv";
  return "noAuthNoPriv";
}

SecurityLevel LevelOf(std::uint8_t flags) {
  if (flags & v3::flag::kPriv) return SecurityLevel::kAuthPriv;
  if (flags & v3::flag::kAuth) return SecurityLevel::kAuthNoPriv;
  return SecurityLevel::kNoAuthNoPriv;
}

// The counter's name without its usmStats prefix, for the log.
const char* ReportName(v3::ReportReason reason) {
  switch (reason) {
    case v3::ReportReason::kUnsupportedSecLevel:
      return "unsupportedSecLevel";
    case v3::ReportReason::kNotInTimeWindow:
      return "notInTimeWindow";
    case v3::ReportReason::kUnknownUserName:
      return "unknownUserName";
    case v3::ReportReason::kUnknownEngineId:
      return "unknownEngineID";
    case v3::ReportReason::kWrongDigest:
      return "wrongDigest";
    case v3::ReportReason::kDecryptionError:
      return "decryptionError";
    case v3::ReportReason::kNone:
    case v3::ReportReason::kOther:
      break;
  }
  return "other";
}

// What was asked, only as much of it as a log line can show.
std::string AskedText(const ber::Pdu& request) {
  std::string asked;
  switch (request.type) {
    case ber::tag::kGetNextRequest:
      asked = "getnext";
      break;
    case ber::tag::kGetBulkRequest:
      asked = "getbulk " + std::to_string(request.errorStatus) + "/" +
              std::to_string(request.errorIndex);
      break;
    default:
      asked = "get";
  }
  for (const auto& binding : request.bindings) {
    if (asked.size() > kLogLineLimit) break;
    asked += " " + binding.oid.substr(0, kLogLineLimit);
  }
  return asked;
}

ber::Pdu PduOf(const ber::Request& request) {
  ber::Pdu pdu{request.pduType, request.requestId, request.errorStatus, request.errorIndex, {}};
  for (const auto& oid : request.oids) pdu.bindings.push_back({oid, ber::Value::Null()});
  return pdu;
}

bool IsRequestType(std::uint8_t type, bool v2) {
  return type == ber::tag::kGetRequest || type == ber::tag::kGetNextRequest ||
         (v2 && type == ber::tag::kGetBulkRequest);
}

}  // namespace

std::shared_ptr<const usm::MasterKeys> ServedUserKeys(Credentials& user, std::string* error) {
  usm::KeyFailure failure = usm::KeyFailure::kNone;
  auto master = usm::MasterKeys::Make(user, &failure);
  usm::WipePassphrases(user);
  // A cipher OpenSSL lacks (DES without its legacy provider) shows now, not
  // at the first request: localising keys fetches it.
  if (master && master->priv != PrivProtocol::kNone &&
      !usm::LocalizedKeys::Make(*master, SimulatorEngineId(""), &failure)) {
    master.reset();
  }
  if (!master) {
    if (error != nullptr) *error = usm::KeyFailureText(failure);
    return nullptr;
  }
  return std::make_shared<const usm::MasterKeys>(std::move(*master));
}

std::string SimulatedSysObjectId(Mib mib) {
  if (mib == Mib::kUpsMib) return kUpsMibRoot;
  // A Smart-UPS's network management card.
  return std::string(kApcEnterprise) + ".1.3.27";
}

std::shared_ptr<const AgentAccess> CommunityOnlyAccess() {
  static const auto access = [] {
    auto made = std::make_shared<AgentAccess>();
    made->community = kCommunity;
    return std::shared_ptr<const AgentAccess>(std::move(made));
  }();
  return access;
}

ber::Bytes SimulatorEngineId(std::string_view where) {
  constexpr std::size_t kMaxEngineId = 32;
  ber::Bytes id = {0x80, 0x00, 0x1F, 0x88, 0x04};
  const std::string text = "sim@" + std::string(where);
  for (const char c : text) {
    if (id.size() == kMaxEngineId) break;
    id.push_back(static_cast<std::uint8_t>(c));
  }
  return id;
}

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

SimulatedUps::SimulatedUps(std::uint64_t seed, std::string sysName,
                           std::shared_ptr<const AgentAccess> access, ber::Bytes engineId,
                           PowerSetup power, UpsKind kind)
    : access_(access ? std::move(access) : CommunityOnlyAccess()),
      engineId_(std::move(engineId)),
      saltCounter_(seed),
      sysName_(std::move(sysName)),
      random_(seed),
      load_(kStartingLoad),
      runTimeSeconds_(SettledRunTimeSeconds(load_)),
      power_(std::move(power)),
      kind_{kind.mib == Mib::kUpsMib ? Mib::kUpsMib : Mib::kApc,
            kind.mib == Mib::kUpsMib ? std::clamp(kind.lines, 1u, kMostLines) : 1u},
      served_(&ServedBy(kind_)) {
  if (engineId_.empty()) {
    engineId_ = SimulatorEngineId("127.0.0.1:" + std::to_string(access_->port));
  }
  // One digest per engine: cheap enough for every UPS of a fleet, and kept
  // while the UPS is.
  if (access_->user) keys_ = usm::LocalizedKeys::Make(*access_->user, engineId_);
}

std::int32_t SimulatedUps::EngineTime() const {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(access_->clock() - access_->started).count();
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::int32_t>::max()));
}

double SimulatedUps::FullRunTimeSeconds() const {
  if (power_.fullRunTime) return static_cast<double>(power_.fullRunTime->count());
  return runTimeSeconds_;
}

PowerState SimulatedUps::Power() const {
  // The charge runs down against the run time the UPS started with, so
  // that an outage lasts as long whatever the load does meanwhile.
  const double full = power_.fullRunTime ? static_cast<double>(power_.fullRunTime->count())
                                         : SettledRunTimeSeconds(kStartingLoad);
  return PowerAt(power_.outage, access_->clock() - access_->started, full);
}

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

std::optional<ber::Value> SimulatedUps::ValueOf(const Served& served) const {
  using V = ber::Value;
  const PowerState power = Power();
  // Whole seconds, as a real unit counts them; a hair added so that a
  // charge of exactly 0.4 of 300 s is 120 s, not 119.
  const double runTime = std::floor(power.charge * FullRunTimeSeconds() + 1e-6);
  const bool low = runTime < static_cast<double>(kLowBatteryRunTime.count());
  // A 1500 VA unit at 230 V draws about 6.5 A at full load.
  const double current = load_ * 0.065;
  if (served.source == Served::Source::kKindsSysObjectId) {
    return V::ObjectIdentifier(SimulatedSysObjectId(kind_.mib));
  }
  if (served.source == Served::Source::kUpsMibRow) {
    // Each line's share: the whole on one line, a phase's on three.
    const double share =
        kind_.lines == 1 ? 1.0 : kPhaseShares[(served.line - 1) % kPhaseShares.size()];
    switch (kUpsMibObjects[served.row].id) {
      case UpsMibId::Manufacturer:
        return V::OctetString("upsprobe");
      case UpsMibId::Model:
        return V::OctetString(kSimulatedModel);
      case UpsMibId::Name:
        return V::OctetString(sysName_);
      case UpsMibId::BatteryStatus:
        return V::Integer(low ? ups_mib::kBatteryLow : ups_mib::kBatteryNormal);
      case UpsMibId::SecondsOnBattery:
        return V::Integer(power.timeOnBatteryTicks / 100);
      case UpsMibId::MinutesRemaining:
        return V::Integer(static_cast<std::int64_t>(runTime) / 60);
      case UpsMibId::ChargeRemaining:
        return V::Integer(Rounded(power.charge * 100.0));
      case UpsMibId::BatteryTemperature:
        return V::Integer(Rounded(temperature_));
      case UpsMibId::InputNumLines:
      case UpsMibId::OutputNumLines:
        return V::Integer(kind_.lines);
      case UpsMibId::InputFrequency:
        return V::Integer(power.onBattery ? 0 : Rounded(frequency_ * 10.0));
      case UpsMibId::InputVoltage:
        return V::Integer(power.onBattery ? 0 : Rounded(inputVoltage_));
      case UpsMibId::OutputSource:
        return V::Integer(power.onBattery ? ups_mib::kOutputBattery : ups_mib::kOutputNormal);
      case UpsMibId::OutputVoltage:
        return V::Integer(230);
      case UpsMibId::OutputCurrent:
        return V::Integer(Rounded(current / kind_.lines * share * 10.0));
      case UpsMibId::OutputPercentLoad:
        return V::Integer(Rounded(load_ * share));
      case UpsMibId::AlarmsPresent:
        // upsAlarmOnBattery is the one alarm it raises.
        return V::Gauge32(power.onBattery ? 1 : 0);
    }
    return std::nullopt;
  }
  switch (kObjects[served.row].id) {
    case ReadingId::SysName:
      return V::OctetString(sysName_);
    case ReadingId::InputFrequency:
      return V::Gauge32(power.onBattery ? 0 : Rounded(frequency_));
    case ReadingId::InputVoltage:
      return V::Gauge32(power.onBattery ? 0 : Rounded(inputVoltage_));
    case ReadingId::OutputVoltage:
      return V::Gauge32(230);
    case ReadingId::OutputLoad:
      return V::Gauge32(Rounded(load_));
    case ReadingId::OutputCurrent:
      return V::Gauge32(Rounded(current));
    case ReadingId::BatteryTemperature:
      return V::Gauge32(Rounded(temperature_));
    case ReadingId::BatteryCapacity:
      return V::Gauge32(Rounded(power.charge * 100.0));
    case ReadingId::RunTimeRemaining:
      return V::TimeTicks(Ticks(runTime));
    case ReadingId::OutputStatus:
      return V::Integer(power.onBattery ? apc::kOnBattery : apc::kOnLine);
    case ReadingId::BatteryStatus:
      return V::Integer(low ? apc::kBatteryLow : apc::kBatteryNormal);
    case ReadingId::ReplaceBattery:
      return V::Integer(power_.replaceBattery ? kApcBatteryNeedsReplacing
                                              : apc::kBatteryNeedsNoReplacing);
    case ReadingId::TimeOnBattery:
      return V::TimeTicks(power.timeOnBatteryTicks);
    case ReadingId::LastTransferCause:
      return V::Integer(power.transferred ? apc::kBlackout : apc::kNoTransfer);
    case ReadingId::Model:
      return V::OctetString(kSimulatedModel);
  }
  return std::nullopt;
}

SimulatedUps::Answered SimulatedUps::Respond(const ber::Pdu& request, bool v2,
                                             std::size_t bulkBudget) {
  Drift();
  Answered out;
  out.pdu.type = ber::tag::kGetResponse;
  out.pdu.requestId = request.requestId;
  const bool next = request.type != ber::tag::kGetRequest;
  // The binding for `oid` itself, or for the object after it.
  const auto lookUp = [&](const std::string& oid, bool following) -> ber::Binding {
    const Served* served = following ? NextServed(*served_, oid) : FindServed(*served_, oid);
    if (served == nullptr && following) {
      return {oid, ber::Value::Exception(ber::tag::kEndOfMibView)};
    }
    auto value = served ? ValueOf(*served) : std::nullopt;
    if (!value) {
      return {oid, ber::Value::Exception(AnotherInstance(*served_, oid) ? ber::tag::kNoSuchInstance
                                                                        : ber::tag::kNoSuchObject)};
    }
    return {served->oid, std::move(*value)};
  };
  const auto shown = [&](const ber::Binding& binding) {
    if (out.log.size() > kLogLineLimit) return;
    out.log += " ";
    if (next) out.log += binding.oid + "=";
    switch (binding.value.type) {
      case ber::tag::kNoSuchObject:
        out.log += "noSuchObject";
        break;
      case ber::tag::kNoSuchInstance:
        out.log += "noSuchInstance";
        break;
      case ber::tag::kEndOfMibView:
        out.log += "endOfMibView";
        break;
      default:
        out.log += ber::ValueText(binding.value.type, binding.value.contents).value_or("");
    }
  };

  if (request.type != ber::tag::kGetBulkRequest) {
    for (std::size_t i = 0; i < request.bindings.size(); ++i) {
      ber::Binding binding = lookUp(request.bindings[i].oid, next);
      if (!v2 && binding.value.type >= ber::tag::kNoSuchObject &&
          binding.value.type <= ber::tag::kEndOfMibView) {
        // noSuchName names the first object it cannot answer, counted from
        // 1. Past the last object, a v1 walk ends here.
        out.pdu.errorStatus = ber::error_status::kNoSuchName;
        out.pdu.errorIndex = static_cast<std::int64_t>(i + 1);
        out.pdu.bindings.clear();
        if (next) {
          for (const auto& asked : request.bindings) {
            out.pdu.bindings.push_back({asked.oid, ber::Value::Null()});
          }
        } else {
          out.pdu.bindings.push_back({request.bindings[i].oid, ber::Value::Null()});
        }
        out.log = " -> noSuchName";
        return out;
      }
      shown(binding);
      out.pdu.bindings.push_back(std::move(binding));
    }
    out.log = " ->" + out.log;
    return out;
  }

  // GetBulk: the first non-repeaters bindings once, as GetNext; then the
  // others round after round, each from where the last round left it.
  const std::size_t count = request.bindings.size();
  const auto nonRepeaters = static_cast<std::size_t>(
      std::clamp<std::int64_t>(request.errorStatus, 0, static_cast<std::int64_t>(count)));
  const std::int64_t maxRepetitions = std::max<std::int64_t>(request.errorIndex, 0);
  std::size_t used = 0;
  const auto add = [&](ber::Binding binding) {
    const std::size_t size = BindingSize(binding);
    if (used + size > bulkBudget) return false;
    used += size;
    shown(binding);
    out.pdu.bindings.push_back(std::move(binding));
    return true;
  };
  for (std::size_t i = 0; i < nonRepeaters; ++i) {
    if (!add(lookUp(request.bindings[i].oid, true))) {
      out.pdu.errorStatus = ber::error_status::kTooBig;
      out.pdu.bindings.clear();
      out.log = " -> tooBig";
      return out;
    }
  }
  std::vector<std::string> reached;
  for (std::size_t i = nonRepeaters; i < count; ++i) reached.push_back(request.bindings[i].oid);
  bool full = false;
  std::int64_t rounds = 0;
  while (rounds < maxRepetitions && !reached.empty() && !full) {
    bool allEnded = true;
    for (std::string& oid : reached) {
      ber::Binding binding = lookUp(oid, true);
      if (binding.value.type != ber::tag::kEndOfMibView) allEnded = false;
      oid = binding.oid;
      if (!add(std::move(binding))) {
        full = true;
        break;
      }
    }
    ++rounds;
    // Every further round would only repeat the end.
    if (allEnded) break;
  }
  out.log = " -> " + std::to_string(out.pdu.bindings.size()) + " bindings" +
            (full ? " (as many as fit)" : "") + ":" + out.log;
  return out;
}

SimulatedUps::Answer SimulatedUps::Handle(ber::ByteView datagram) {
  if (const auto request = ber::DecodeRequest(datagram)) return HandleCommunity(*request);
  return HandleV3(datagram);
}

SimulatedUps::Answer SimulatedUps::HandleCommunity(const ber::Request& request) {
  if (request.version != ber::version::kV1 && request.version != ber::version::kV2c) {
    return {std::nullopt, LogText("refused: not SNMPv1 or SNMPv2c (version field " +
                                  std::to_string(request.version) + ")")};
  }
  const bool v2 = request.version == ber::version::kV2c;
  if (!IsRequestType(request.pduType, v2)) {
    return {std::nullopt, v2 ? "refused: not a GetRequest, GetNextRequest or GetBulkRequest"
                             : "refused: not a GetRequest or GetNextRequest"};
  }
  const ber::Pdu pdu = PduOf(request);
  const std::string asked = (v2 ? "v2c " : "") + AskedText(pdu);
  if (!access_->community) {
    return {std::nullopt, LogText(asked + " -> no answer: only SNMPv3 is served")};
  }
  if (request.community != *access_->community) {
    return {std::nullopt, LogText(asked + " -> no answer: wrong community")};
  }
  const std::int64_t messageVersion = request.version;
  const std::size_t overhead =
      ber::EncodeGetResponse(request.community, request.requestId, 0, 0, {}, messageVersion).size();
  Answered answered = Respond(pdu, v2, BulkBudget(kMaxBulkReplySize, overhead));
  return {ber::EncodeGetResponse(request.community, request.requestId, answered.pdu.errorStatus,
                                 answered.pdu.errorIndex, answered.pdu.bindings, messageVersion),
          LogText(asked + answered.log)};
}

SimulatedUps::Answer SimulatedUps::HandleV3(ber::ByteView datagram) {
  using v3::ReportReason;
  // The header alone: who asks, at which level, of which engine.
  const v3::Decoded header = v3::DecodeMessage(datagram, nullptr);
  if (header.failure == usm::Failure::kMalformed) {
    return {std::nullopt, "refused: not a well-formed SNMP message"};
  }
  const v3::Message& asking = header.message;
  const std::string who =
      asking.userName.empty() && asking.engine.engineId.empty()
          ? std::string("v3 discovery")
          : "v3 user " + asking.userName.substr(0, 32) + " " + LevelName(asking.flags);
  if (!access_->user || !keys_) {
    return {std::nullopt, LogText(who + " -> no answer: no SNMPv3 user is served")};
  }
  const usm::LocalizedKeys& keys = *keys_;

  // A Report of why the request is not answered, when it asks for one.
  // Only notInTimeWindow is authenticated: the reader can trust the clock
  // it carries.
  const auto report = [&](ReportReason reason, std::int64_t requestId, bool authenticated,
                          const std::string& why = "") -> SimulatedUps::Answer {
    std::uint32_t& count = reportCounts_[static_cast<std::size_t>(reason)];
    ++count;
    std::string line = who + " -> report " + ReportName(reason) + why;
    if (!(asking.flags & v3::flag::kReportable)) {
      return {std::nullopt, LogText(line + ", not sent: the request is not reportable")};
    }
    v3::Message out;
    out.msgId = asking.msgId;
    out.flags = authenticated ? v3::flag::kAuth : std::uint8_t{0};
    out.engine = {engineId_, access_->engineBoots, EngineTime()};
    out.userName = asking.userName;
    out.contextEngineId = engineId_;
    out.pdu.type = ber::tag::kReport;
    out.pdu.requestId = requestId;
    out.pdu.bindings.push_back({v3::ReportOid(reason), ber::Value::Counter32(count)});
    usm::Failure failure = usm::Failure::kNone;
    auto bytes = v3::EncodeMessage(out, authenticated ? &keys : nullptr, saltCounter_++, &failure);
    if (!bytes) line += std::string(", not sent: ") + usm::FailureText(failure);
    return {std::move(bytes), LogText(line)};
  };
  // The request-id where the PDU could be read in clear.
  const std::int64_t clearRequestId =
      header.failure == usm::Failure::kNone ? asking.pdu.requestId : 0;

  if (asking.engine.engineId != engineId_) {
    return report(ReportReason::kUnknownEngineId, clearRequestId, false);
  }
  if (asking.userName != keys.userName) {
    return report(ReportReason::kUnknownUserName, clearRequestId, false);
  }
  const SecurityLevel level = LevelOf(asking.flags);
  if (level > keys.level) {
    return report(ReportReason::kUnsupportedSecLevel, clearRequestId, false);
  }
  const v3::Decoded decoded = v3::DecodeMessage(datagram, &keys);
  switch (decoded.failure) {
    case usm::Failure::kNone:
      break;
    case usm::Failure::kWrongDigest:
      return report(ReportReason::kWrongDigest, 0, false);
    case usm::Failure::kDecryptionFailed:
    case usm::Failure::kCryptoError:
      return report(ReportReason::kDecryptionError, 0, false);
    default:
      return {std::nullopt, LogText(who + " -> refused: " + usm::FailureText(decoded.failure))};
  }
  const v3::Message& request = decoded.message;
  if (level != SecurityLevel::kNoAuthNoPriv) {
    const std::int32_t now = EngineTime();
    const std::int64_t skew = std::int64_t{request.engine.time} - now;
    if (access_->engineBoots == std::numeric_limits<std::int32_t>::max() ||
        request.engine.boots != access_->engineBoots || skew > kTimeWindowSeconds ||
        skew < -kTimeWindowSeconds) {
      return report(ReportReason::kNotInTimeWindow, request.pdu.requestId, true,
                    " (its boots " + std::to_string(request.engine.boots) + " time " +
                        std::to_string(request.engine.time) + ", ours " +
                        std::to_string(access_->engineBoots) + " " + std::to_string(now) + ")");
    }
  }
  if (!IsRequestType(request.pdu.type, true)) {
    return {std::nullopt, LogText(who + " -> refused: not a GetRequest, GetNextRequest or "
                                        "GetBulkRequest")};
  }
  const std::string asked = who + " " + AskedText(request.pdu);

  v3::Message out;
  out.msgId = request.msgId;
  out.flags = static_cast<std::uint8_t>(request.flags & (v3::flag::kAuth | v3::flag::kPriv));
  out.engine = {engineId_, access_->engineBoots, EngineTime()};
  out.userName = request.userName;
  out.contextEngineId = engineId_;
  out.contextName = request.contextName;
  Answered answered;
  if (level < keys.level) {
    // The user may read only at its own level, as snmpd's rouser says.
    answered.pdu = {ber::tag::kGetResponse, request.pdu.requestId, kAuthorizationError, 0,
                    request.pdu.bindings};
    answered.log = " -> authorizationError: below the user's level";
  } else {
    out.pdu = {ber::tag::kGetResponse, request.pdu.requestId, 0, 0, {}};
    const auto empty = v3::EncodeMessage(out, &keys, saltCounter_++);
    const std::size_t limit = std::min<std::size_t>(
        kMaxBulkReplySize, static_cast<std::size_t>(std::max(request.maxSize, 0)));
    // Encryption may pad the scoped PDU by up to a block.
    answered = Respond(request.pdu, true, BulkBudget(limit, (empty ? empty->size() : limit) + 16));
  }
  out.pdu = std::move(answered.pdu);
  usm::Failure failure = usm::Failure::kNone;
  auto bytes = v3::EncodeMessage(out, &keys, saltCounter_++, &failure);
  if (!bytes) {
    return {std::nullopt, LogText(asked + " -> no answer: " + usm::FailureText(failure))};
  }
  return {std::move(bytes), LogText(asked + answered.log)};
}

}  // namespace upsprobe
