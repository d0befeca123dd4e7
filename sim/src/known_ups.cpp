#include "sim/known_ups.h"

#include <cstdint>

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
  };
  return known;
}

std::map<std::string, ber::Value> KnownUpsObjects() {
  std::map<std::string, ber::Value> objects;
  for (const KnownObject& known : KnownUps()) objects.emplace(Reading(known.id).oid, known.value);
  return objects;
}

std::vector<std::string> KnownUpsReadOut() {
  std::vector<std::string> lines;
  for (const KnownObject& known : KnownUps()) lines.push_back(known.line);
  return lines;
}

namespace {

// snmpd's configuration parser reads a quoted token with backslash escapes.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string OverrideValue(const ber::Value& value) {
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
    default:
      return "null 0";
  }
}

}  // namespace

std::string NetSnmpConfig(const std::map<std::string, ber::Value>& objects) {
  // Requests to any loopback address leave from 127.0.0.1.
  std::string config = std::string("rocommunity ") + kCommunity + " 127.0.0.0/8\n";
  for (const auto& [oid, value] : objects) {
    config += "override ." + oid + " " + OverrideValue(value) + "\n";
  }
  return config;
}

}  // namespace upsprobe
