// How a request proves who asks: a community for SNMPv1 and v2c, a user of
// the user-based security model for SNMPv3. Secrets live only here and in
// the keys made from them; nothing prints them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace upsprobe {

enum class SnmpVersion { kV1, kV2c, kV3 };

enum class SecurityLevel { kNoAuthNoPriv, kAuthNoPriv, kAuthPriv };

enum class AuthProtocol { kNone, kMd5, kSha1, kSha224, kSha256, kSha384, kSha512 };

enum class PrivProtocol { kNone, kDes, kAes128 };

// Each enum's names, as the configuration file, the simulator's options and
// the help texts write them: the one table of each.
template <typename Enum>
struct NamedValue {
  std::string_view name;
  Enum value;
};

inline constexpr std::array<NamedValue<SnmpVersion>, 3> kVersionNames = {{
    {"1", SnmpVersion::kV1},
    {"2", SnmpVersion::kV2c},
    {"3", SnmpVersion::kV3},
}};

inline constexpr std::array<NamedValue<SecurityLevel>, 3> kSecurityLevelNames = {{
    {"noAuthNoPriv", SecurityLevel::kNoAuthNoPriv},
    {"authNoPriv", SecurityLevel::kAuthNoPriv},
    {"authPriv", SecurityLevel::kAuthPriv},
}};

inline constexpr std::array<NamedValue<AuthProtocol>, 6> kAuthProtocolNames = {{
    {"MD5", AuthProtocol::kMd5},
    {"SHA", AuthProtocol::kSha1},
    {"SHA224", AuthProtocol::kSha224},
    {"SHA256", AuthProtocol::kSha256},
    {"SHA384", AuthProtocol::kSha384},
    {"SHA512", AuthProtocol::kSha512},
}};

inline constexpr std::array<NamedValue<PrivProtocol>, 2> kPrivProtocolNames = {{
    {"DES", PrivProtocol::kDes},
    {"AES", PrivProtocol::kAes128},
}};

// The value `text` names exactly; nothing for any other text.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> ValueNamed(const std::array<NamedValue<Enum>, N>& names,
                                         std::string_view text) {
  for (const auto& [name, value] : names) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// The name of `value`; the empty text for a value without one (kNone).
template <typename Enum, std::size_t N>
constexpr std::string_view NameOf(const std::array<NamedValue<Enum>, N>& names, Enum value) {
  for (const auto& entry : names) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

// Every name, as "a, b, c" for a help text or an error.
template <typename Enum, std::size_t N>
std::string NameChoices(const std::array<NamedValue<Enum>, N>& names) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) text += ", ";
    text += names[i].name;
  }
  return text;
}

struct Credentials {
  SnmpVersion version = SnmpVersion::kV1;
  std::string community;  // versions 1 and 2c

  // Version 3.
  std::string username;
  SecurityLevel securityLevel = SecurityLevel::kNoAuthNoPriv;
  AuthProtocol authProtocol = AuthProtocol::kNone;
  std::string authPassword;
  PrivProtocol privProtocol = PrivProtocol::kNone;
  std::string privPassword;
  std::string contextName;
};

}  // namespace upsprobe
