// Credentials from a YAML configuration file, in the form snmp_exporter's
// users already write (`auths:`, plus which hosts use which), so that no
// community or passphrase ever stands on a command line. Nothing here
// throws; errors come back as values whose text never holds a secret.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <utility>
#include <vector>

#include "config/target.h"
#include "snmp/credentials.h"
#include "snmp/security.h"
#include "ups/ups_mib.h"

namespace upsprobe {

// A value, or the message that says why there is none.
template <typename T>
struct OrError {
  std::optional<T> value;
  std::string error;  // empty when there is a value
  explicit operator bool() const { return value.has_value(); }
};

// What a configuration file says. Its secrets are wiped when it is
// destroyed or assigned over; it cannot be copied, so they live only here.
struct Config {
  std::string file;                          // where it was read from
  std::map<std::string, Credentials> auths;  // by the name the file gives
  // hosts:, in the file's order: an entry -> the name of its auth.
  std::vector<std::pair<ConfiguredTarget, std::string>> hosts;
  // hosts: entries that say which MIB to read them through (`mib:`), in
  // the file's order.
  std::vector<std::pair<ConfiguredTarget, Mib>> mibs;
  // Each auth's targets: list, by the auth's name.
  std::map<std::string, std::vector<ConfiguredTarget>> targets;
  std::string defaultAuth;  // empty: none

  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  Config(Config&& other) noexcept = default;
  Config& operator=(Config&& other) noexcept;
  ~Config();

  // Overwrites every community and passphrase with zeros.
  void Wipe() noexcept;
};

// The largest configuration file read.
inline constexpr long kMaxConfigBytes = 1024 * 1024;

// The configuration every user of the machine shares.
inline constexpr std::string_view kSystemConfigFile = "/etc/upsprobe/upsprobe.yml";

// Reads and checks `path`. Errors read "FILE:LINE:COLUMN: what" (or
// "FILE: what" for the file as a whole). A file that holds a secret (a
// community or passphrase) and that group or others may read or write is
// refused with the chmod that fixes it, except a credential as systemd hands
// it to a service (mode 0440 in $CREDENTIALS_DIRECTORY); so is a file owned
// by anyone but the running user or root, one that is not a regular file,
// or one larger than kMaxConfigBytes.
OrError<Config> LoadConfig(const std::string& path);

// The name of the credential systemd hands a service (LoadCredential=) for
// its configuration: $CREDENTIALS_DIRECTORY/upsprobe.yml.
inline constexpr std::string_view kCredentialName = "upsprobe.yml";
// That file where the service was handed it, else the empty text.
std::string ServiceCredentialFile();

// Which file to read: `explicitPath` (--config FILE) when given, which must
// exist; else the first that exists of $CREDENTIALS_DIRECTORY/upsprobe.yml
// (under a systemd service given it), $XDG_CONFIG_HOME/upsprobe/upsprobe.yml
// (~/.config/upsprobe/upsprobe.yml when XDG_CONFIG_HOME is unset, empty or
// relative) and `systemFile`. The empty path when there is none: the caller
// then uses its own defaults.
OrError<std::string> FindConfigPath(const std::string& explicitPath,
                                    std::string_view systemFile = kSystemConfigFile);

// The auth the configuration gives a read of `host` at `port` (0 and
// `defaultPort` as ConfiguredTarget::Matches takes them) by hosts: or an
// auth's targets:, the most specific entry winning, hosts: before targets:
// where two are as specific; the empty text when none does. Never
// default_auth.
std::string BoundAuth(const Config& config, std::string_view host, std::uint16_t port = 0,
                      std::uint16_t defaultPort = 0);
// The MIB the configuration says `host` is read through (hosts: HOST:
// {mib: ...}), the most specific entry winning; Mib::kAuto when none says.
Mib MibFor(const Config& config, std::string_view host, std::uint16_t port = 0,
           std::uint16_t defaultPort = 0);

// Whether the auth `authName` is one the configuration gives that read.
bool IsBoundTo(const Config& config, std::string_view authName, std::string_view host,
               std::uint16_t port = 0, std::uint16_t defaultPort = 0);

// The credentials for `host`: the auth named `authName` (--auth NAME) when
// given, for every host; else the one hosts: or targets: give the host
// (BoundAuth); else default_auth. nullptr when none applies (the caller
// uses its own defaults); an error when `authName` is not in the file. The
// pointer lives as long as `config`.
OrError<const Credentials*> CredentialsFor(const Config& config, std::string_view host,
                                           std::string_view authName, std::uint16_t port = 0,
                                           std::uint16_t defaultPort = 0);

// What the engine needs of a configuration: each auth made into a security
// once (an SNMPv3 user's keys stretched once, however many hosts use it),
// and which host uses which. It holds no passphrase, so the configuration
// may be wiped once it is made.
class Securities {
 public:
  Securities() = default;
  explicit Securities(const Config& config);

  // As CredentialsFor: the auth `authName` names, for every host; else the
  // one hosts: or targets: give the host; else default_auth; nullptr when
  // none applies. An error when `authName` names no auth, or when the keys
  // of the auth that applies could not be made (the text says why, never a
  // secret).
  OrError<std::shared_ptr<const SnmpSecurity>> For(std::string_view host, std::string_view authName,
                                                   std::uint16_t port = 0,
                                                   std::uint16_t defaultPort = 0) const;

  // For a service whose callers choose the target: only an auth the
  // configuration gives the target (hosts:, targets:) — `authName` when it
  // is one of them, else the most specific — and never default_auth.
  // nullptr when `authName` is empty and none is given; an error, which
  // names nothing of the configuration, when `authName` is not one of the
  // target's.
  OrError<std::shared_ptr<const SnmpSecurity>> Bound(std::string_view host, std::uint16_t port,
                                                     std::uint16_t defaultPort,
                                                     std::string_view authName) const;
  // As MibFor.
  Mib MibOf(std::string_view host, std::uint16_t port = 0, std::uint16_t defaultPort = 0) const {
    return MibFor(names_, host, port, defaultPort);
  }
  // default_auth's security; nullptr when there is none.
  std::shared_ptr<const SnmpSecurity> DefaultSecurity() const;
  // Why each auth whose keys could not be made cannot be used.
  std::vector<std::string> Errors() const;

 private:
  struct Entry {
    std::shared_ptr<const SnmpSecurity> security;
    std::string error;
  };
  OrError<std::shared_ptr<const SnmpSecurity>> Of(const std::string& authName) const;
  Config names_;  // the configuration without its secrets
  std::map<std::string, Entry> entries_;
};

}  // namespace upsprobe
