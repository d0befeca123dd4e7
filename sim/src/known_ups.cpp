/*
 * Defines one fixed UPS, its readings with the line each is expected to print, and writes a
 * Net-SNMP snmpd configuration that serves them. KnownUpsObjects maps each reading's OID to its
 * value. NetSnmpConfig turns such a map into an optional rocommunity line and one override line
 * per object. NetSnmpUsers adds createUser and rouser lines for SNMPv3 users. Quoted escapes every
 * text put between quotes.
 */
#include "sim/known_ups.h"

#include <cstdint>

#include "sim/power.h"

namespace upsprobe {

const std::vector<KnownObject>& KnownUps() {
  using V = ber::Value;
  static const std::vector<KnownObject> known = {
      {ReadingId::SysName, V::OctetString("ups-lab"), "SysName=ups-lab"},
      {ReadingId::InputFrequency, V::Gauge32(50), "Input Freq=50Hz"},
      {ReadingId::InputVoltage, V::Gauge32(231), "Input Voltage=231v"},
      {ReadingId::OutputVoltage, V::Gauge32(230), "Output Voltage=230v"},
      {ReadingId::OutputLoad, V::Gauge32(17), "Output Load=17%"},
      {ReadingId::OutputCurrent, V::Gauge32(3), "Output Current=3A"},
      // A value of 0 still gets its unit.
      {ReadingId::BatteryTemperature, V::Gauge32(0), "UPS Temp=0c"},
      {ReadingId::BatteryCapacity, V::Gauge32(100), "Capacity=100%"},
      {ReadingId::RunTimeRemaining, V::TimeTicks(372000), "Runtime=1 hour  2 min  0 sec"},
      {ReadingId::OutputStatus, V::Integer(apc::kOnLine), ""},
      {ReadingId::BatteryStatus, V::Integer(apc::kBatteryNormal), ""},
      {ReadingId::ReplaceBattery, V::Integer(apc::kBatteryNeedsNoReplacing), ""},
      {ReadingId::TimeOnBattery, V::TimeTicks(0), ""},
      // Not noTransfer: a cause past the first of the MIB's list.
      {ReadingId::LastTransferCause, V::Integer(apc::kBlackout), ""},
      {ReadingId::Model, V::OctetString("Smart-UPS 1500"), ""},
  };
  return known;
}

std::map<std::string, ber::Value> KnownUpsObjects() {
  std::map<std::string, ber::Value> objects;
  // On a duplicate OID, emplace keeps the first value.
  for (const KnownObject& known : KnownUps()) objects.emplace(Reading(known.id).oid, known.value);
  return objects;
}

std::vector<std::string> KnownUpsReadOut() {
  std::vector<std::string> lines;
  for (const ReadingRow& row : kReadings) {
    // Indexes KnownUps by the ReadingId value, so KnownUps must list readings in ReadingId order,
    // one each.
    lines.push_back(KnownUps()[static_cast<std::size_t>(row.id)].line);
  }
  return lines;
}

namespace {

// snmpd's configuration parser reads a quoted token with backslash escapes.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // a"b becomes "a\"b", and a\b becomes "a\\b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string OverrideValue(const ber::Value& value) {
  // A value ValueText cannot render gives empty text.
  const std::string text = ber::ValueText(value.type, value.contents).value_or("");
  switch (value.type) {
    case ber::tag::kOctetString:
      return "octet_str " + Quoted(text);
    case ber::tag::kInteger:
      return "integer " + text;
    case ber::tag::kGauge32:
      return "unsigned " + text;
    case ber::tag::kCounter32:
      return "counter " + text;
    case ber::tag::kTimeTicks:
      return "timeticks " + text;
    case ber::tag::kObjectIdentifier:
      return "object_id ." + text;
    case ber::tag::kIpAddress:
      return "ipaddress " + text;
    // Any other type is written as "null 0".
    default:
      return "null 0";
  }
}

}  // namespace

std::string NetSnmpConfig(const std::map<std::string, ber::Value>& objects,
                          std::string_view community) {
  // Requests to any loopback address leave from 127.0.0.1.
  std::string config;
  // With an empty community no rocommunity line is written, so only the users NetSnmpUsers adds
  // can read.
  if (!community.empty()) config = "rocommunity " + std::string(community) + " 127.0.0.0/8\n";
  for (const auto& [oid, value] : objects) {
    // Example: OID "1.2.3" holding Gauge32 50 gives "override .1.2.3 unsigned 50".
    config += "override ." + oid + " " + OverrideValue(value) + "\n";
  }
  return config;
}

const char* NetSnmpAuthName(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::kMd5:
      return "MD5";
    case AuthProtocol::kSha1:
      return "SHA";
    case AuthProtocol::kSha224:
      return "SHA-224";
    case AuthProtocol::kSha256:
      return "SHA-256";
    case AuthProtocol::kSha384:
      return "SHA-384";
    case AuthProtocol::kSha512:
      return "SHA-512";
    case AuthProtocol::kNone:
      break;
  }
  return "";
}

std::string NetSnmpUsers(const std::vector<Credentials>& users) {
  std::string lines;
  for (const Credentials& user : users) {
    // Example: user u at authPriv with SHA and AES gives createUser "u" SHA "pw" AES "pp", then
    // rouser "u" priv.
    lines += "createUser " + Quoted(user.username);
    const char* level = "noauth";
    if (user.securityLevel != SecurityLevel::kNoAuthNoPriv) {
      lines +=
          std::string(" ") + NetSnmpAuthName(user.authProtocol) + " " + Quoted(user.authPassword);
      level = "auth";
    }
    if (user.securityLevel == SecurityLevel::kAuthPriv) {
      // Every privacy protocol but DES is written as AES.
      lines += user.privProtocol == PrivProtocol::kDes ? " DES " : " AES ";
      lines += Quoted(user.privPassword);
      level = "priv";
    }
    lines += "\nrouser " + Quoted(user.username) + " " + level + "\n";
  }
  return lines;
}

}  // namespace upsprobe
