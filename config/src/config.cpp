// Reading the configuration file: the file's safety first (owner, mode,
// kind, size, checked on the opened descriptor), then YAML through
// yaml-cpp, then every key and value against what snmp_exporter's users
// write. Error texts name keys and positions, never a value that could be a
// secret.
#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "base/wipe.h"
#include "support/shown_text.h"

namespace upsprobe {

namespace {

// A problem found while checking the file: where, and what.
struct Fault {
  YAML::Mark mark;
  std::string what;
};

[[noreturn]] void Fail(const YAML::Node& at, std::string what) {
  throw Fault{at.Mark(), std::move(what)};
}

std::string Where(const std::string& file, const YAML::Mark& mark) {
  if (mark.is_null()) return file;
  return file + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
}

// A key or name from the file, quoted, safe to print: printable ASCII only,
// and not too long to read.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  std::string shown = "\"";
  for (const char c : text.substr(0, kLongest)) {
    shown += (c >= 0x20 && c < 0x7f && c != '"') ? c : '?';
  }
  if (text.size() > kLongest) shown += "...";
  return shown + "\"";
}

void Cleanse(std::string& secret) noexcept {
  if (!secret.empty()) WipeBytes(secret.data(), secret.size());
  secret.clear();
}

// The entries of a mapping in file order, each key a text met once.
std::vector<std::pair<YAML::Node, YAML::Node>> Entries(const YAML::Node& map,
                                                       const std::string& what) {
  if (!map.IsMap()) Fail(map, what + " must be a mapping");
  std::vector<std::pair<YAML::Node, YAML::Node>> entries;
  std::map<std::string, YAML::Node> seen;
  // yaml-cpp's iterators hand out entries by value: each is held whole.
  for (const auto& entry : map) {
    const YAML::Node& key = entry.first;
    if (!key.IsScalar()) Fail(key, "a key in " + what + " must be a text");
    const auto [earlier, added] = seen.emplace(key.Scalar(), key);
    if (!added) {
      Fail(key, "duplicate key " + Quoted(key.Scalar()) + " in " + what + " (first at line " +
                    std::to_string(earlier->second.Mark().line + 1) + ")");
    }
    entries.emplace_back(key, entry.second);
  }
  return entries;
}

// A text value, read in place; the empty text for an empty value (`key:`
// or `key: ~`).
const std::string& Text(const YAML::Node& value, const std::string& name) {
  static const std::string kEmpty;
  if (value.IsNull()) return kEmpty;
  if (!value.IsScalar()) Fail(value, name + " must be a text");
  return value.Scalar();
}

// `value` looked up in `known`, or `fallback` when it is left out; names in
// `lacking` are ones snmp_exporter takes that upsprobe does not speak.
template <typename Enum, std::size_t N>
Enum Choice(const YAML::Node& value, const std::string& name,
            const std::array<NamedValue<Enum>, N>& known,
            std::initializer_list<const char*> lacking, Enum fallback) {
  if (value.IsNull()) return fallback;
  const std::string& text = Text(value, name);
  if (const auto chosen = ValueNamed(known, text)) return *chosen;
  const std::string names = NameChoices(known);
  for (const char* other : lacking) {
    if (text == other) Fail(value, name + " " + other + " is not supported; use one of " + names);
  }
  Fail(value, name + " must be one of " + names);
}

// One entry of hosts: or targets:.
ConfiguredTarget Target(const YAML::Node& value, const std::string& what) {
  const std::string& text = Text(value, what);
  std::string why;
  auto target = ParseConfiguredTarget(text, &why);
  if (!target) Fail(value, what + " " + Quoted(text) + " " + why);
  return std::move(*target);
}

void ReadAuth(const YAML::Node& nameKey, const YAML::Node& body, Credentials& credentials,
              std::vector<ConfiguredTarget>& targets) {
  const std::string auth = "auth " + Quoted(nameKey.Scalar());
  std::map<std::string, YAML::Node> fields;
  if (!body.IsNull()) {
    static const std::string kKnown[] = {
        "version",       "community",     "username",      "security_level", "password",
        "auth_protocol", "priv_protocol", "priv_password", "context_name",   "targets"};
    for (const auto& [key, value] : Entries(body, auth)) {
      if (std::find(std::begin(kKnown), std::end(kKnown), key.Scalar()) == std::end(kKnown)) {
        Fail(key, "unknown key " + Quoted(key.Scalar()) + " in " + auth);
      }
      fields.emplace(key.Scalar(), value);
    }
  }
  const auto field = [&](const char* name) {
    const auto it = fields.find(name);
    return it == fields.end() ? YAML::Node() : it->second;
  };
  // What snmp_exporter's generator documents when a field is left out:
  // version 2 (meaning 2c), security_level noAuthNoPriv, auth_protocol MD5,
  // priv_protocol DES. It also defaults the community to "public"; here a
  // community must be written out, so that no agent is asked with a guess.
  // Every value is checked, whether or not this version uses it.
  const auto version = Choice(field("version"), "version", kVersionNames, {}, SnmpVersion::kV2c);
  const auto level = Choice(field("security_level"), "security_level", kSecurityLevelNames, {},
                            SecurityLevel::kNoAuthNoPriv);
  const auto authProtocol =
      Choice(field("auth_protocol"), "auth_protocol", kAuthProtocolNames, {}, AuthProtocol::kMd5);
  const auto privProtocol = Choice(field("priv_protocol"), "priv_protocol", kPrivProtocolNames,
                                   {"AES192", "AES256", "AES192C", "AES256C"}, PrivProtocol::kDes);
  const std::string& community = Text(field("community"), "community");
  const std::string& username = Text(field("username"), "username");
  const std::string& password = Text(field("password"), "password");
  const std::string& privPassword = Text(field("priv_password"), "priv_password");
  const std::string& contextName = Text(field("context_name"), "context_name");
  if (const YAML::Node list = field("targets"); !list.IsNull()) {
    if (!list.IsSequence()) Fail(list, "targets of " + auth + " must be a list");
    for (const auto& entry : list) targets.push_back(Target(entry, "a target of " + auth));
  }

  // Only what the version and level use is kept.
  credentials.version = version;
  if (version != SnmpVersion::kV3) {
    if (community.empty()) Fail(nameKey, auth + " needs a community (versions 1 and 2)");
    credentials.community = community;
    return;
  }
  if (username.empty()) Fail(nameKey, auth + " needs a username (version 3)");
  credentials.username = username;
  credentials.securityLevel = level;
  credentials.contextName = contextName;
  if (level != SecurityLevel::kNoAuthNoPriv) {
    if (password.empty()) {
      Fail(nameKey, auth + " needs a password (security_level authNoPriv or authPriv)");
    }
    credentials.authProtocol = authProtocol;
    credentials.authPassword = password;
  }
  if (level == SecurityLevel::kAuthPriv) {
    if (privPassword.empty()) {
      Fail(nameKey, auth + " needs a priv_password (security_level authPriv)");
    }
    credentials.privProtocol = privProtocol;
    credentials.privPassword = privPassword;
  }
}

// The fields that hold secrets: they decide whether the file must be
// private.
constexpr const char* kSecretFields[] = {"community", "password", "priv_password"};

// Whether any auth writes out a community or passphrase, judged before the
// rest is checked so that an unsafe file is refused first.
bool HoldsSecrets(const YAML::Node& root) {
  if (!root.IsMap()) return false;
  for (const auto& top : root) {
    if (!top.first.IsScalar() || top.first.Scalar() != "auths" || !top.second.IsMap()) continue;
    for (const auto& auth : top.second) {
      if (!auth.second.IsMap()) continue;
      for (const auto& field : auth.second) {
        const YAML::Node& key = field.first;
        const YAML::Node& value = field.second;
        if (!key.IsScalar()) continue;
        const bool secretKey =
            std::find_if(std::begin(kSecretFields), std::end(kSecretFields), [&](const char* name) {
              return key.Scalar() == name;
            }) != std::end(kSecretFields);
        if (secretKey && !value.IsNull() && !(value.IsScalar() && value.Scalar().empty())) {
          return true;
        }
      }
    }
  }
  return false;
}

Config Read(const YAML::Node& root, const std::string& file) {
  Config config;
  config.file = file;
  std::optional<YAML::Node> auths, hosts, defaultAuth;
  for (const auto& [key, value] : Entries(root, "the file")) {
    const auto& name = key.Scalar();
    if (name == "auths") {
      auths = value;
    } else if (name == "hosts") {
      hosts = value;
    } else if (name == "default_auth") {
      defaultAuth = value;
    } else {
      Fail(key, "unknown key " + Quoted(name) + " (expected auths, hosts, default_auth)");
    }
  }
  if (auths && !auths->IsNull()) {
    for (const auto& [key, value] : Entries(*auths, "auths")) {
      // Filled in place: a moved string may leave its bytes behind.
      ReadAuth(key, value, config.auths[key.Scalar()], config.targets[key.Scalar()]);
    }
  }
  const auto named = [&](const YAML::Node& value, const std::string& what) {
    const std::string& name = Text(value, what);
    if (name.empty()) Fail(value, what + " must name an auth");
    if (!config.auths.contains(name)) {
      Fail(value, what + " names " + Quoted(name) + ", which auths does not define");
    }
    return name;
  };
  if (hosts && !hosts->IsNull()) {
    std::map<std::string, YAML::Node> seen;
    for (const auto& [key, value] : Entries(*hosts, "hosts")) {
      if (key.Scalar().empty()) Fail(key, "a host in hosts must not be empty");
      const ConfiguredTarget host = Target(key, "host");
      const std::string same = host.name.empty() ? IpAddressText(host.range.base) + "/" +
                                                       std::to_string(host.range.prefix)
                                                 : host.name;
      const auto [earlier, added] = seen.emplace(same + ":" + std::to_string(host.port), key);
      if (!added) {
        Fail(key, "host " + Quoted(key.Scalar()) + " is listed twice (first at line " +
                      std::to_string(earlier->second.Mark().line + 1) + ")");
      }
      const std::string what = "host " + Quoted(key.Scalar());
      if (!value.IsMap()) {
        config.hosts.emplace_back(host, named(value, what));
        continue;
      }
      // HOST: {auth: NAME, mib: WHICH}, either or both.
      std::string auth;
      for (const auto& [field, setting] : Entries(value, what)) {
        if (field.Scalar() == "auth") {
          auth = named(setting, what + "'s auth");
        } else if (field.Scalar() == "mib") {
          const auto mib = ParseMib(Text(setting, what + "'s mib"));
          if (!mib) Fail(setting, what + "'s mib must be auto, apc or ups-mib");
          config.mibs.emplace_back(host, *mib);
        } else {
          Fail(field,
               "unknown key " + Quoted(field.Scalar()) + " of " + what + " (expected auth, mib)");
        }
      }
      if (!auth.empty()) config.hosts.emplace_back(host, auth);
    }
  }
  if (defaultAuth) config.defaultAuth = named(*defaultAuth, "default_auth");
  return config;
}

// The whole file, or why it may not be read. The checks run on the opened
// descriptor, so the file judged is the file read.
OrError<std::string> ReadSafely(const std::string& path, struct stat& status) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return {{}, path + ": " + std::strerror(errno)};
  if (::fstat(fd.get(), &status) != 0) return {{}, path + ": " + std::strerror(errno)};
  if (!S_ISREG(status.st_mode)) return {{}, path + ": is not a regular file"};
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    return {{},
            path + ": belongs to user " + std::to_string(status.st_uid) +
                ", not to you or root, so it may not say what upsprobe sends; run: chown " +
                std::to_string(::geteuid()) + " " + path};
  }
  if (status.st_size > kMaxConfigBytes) return {{}, path + ": is larger than 1 MiB"};
  // One buffer, never grown: no copy of a secret is left behind in freed
  // memory by a reallocation.
  std::string text(static_cast<std::size_t>(kMaxConfigBytes) + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const auto got = ::read(fd.get(), text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      WipeBytes(text.data(), text.size());
      return {{}, path + ": " + std::strerror(errno)};
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (length > static_cast<std::size_t>(kMaxConfigBytes)) {
    WipeBytes(text.data(), text.size());
    return {{}, path + ": is larger than 1 MiB"};
  }
  text.resize(length);
  return {std::move(text), {}};
}

// The part of yaml-cpp's message before any quoted input (an escape in a
// quoted passphrase would otherwise show a character of it).
std::string ParserMessage(const std::string& message) {
  return message.substr(0, message.find(':'));
}

bool HomeUsable(const char* value) { return value != nullptr && value[0] != '\0'; }

std::string UserConfigFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
  if (HomeUsable(xdg) && xdg[0] == '/') return std::string(xdg) + "/upsprobe/upsprobe.yml";
  std::string home;
  if (const char* fromEnvironment = std::getenv("HOME"); HomeUsable(fromEnvironment)) {
    home = fromEnvironment;
  } else if (const passwd* entry = ::getpwuid(::geteuid()); entry && HomeUsable(entry->pw_dir)) {
    home = entry->pw_dir;
  } else {
    return {};
  }
  return home + "/.config/upsprobe/upsprobe.yml";
}

// Whether something stands at `path`; one that cannot be looked at counts,
// so that reading it reports why.
// Where the root node of each of the file's first two documents stands.
// Not YAML::LoadAll: on some input ("," alone) it asks for the next
// document without end.
class DocumentCounter final : public YAML::EventHandler {
 public:
  std::vector<YAML::Mark> starts;
  void OnDocumentStart(const YAML::Mark&) override { rootSeen_ = false; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { Node(mark); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { Node(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                const std::string&) override {
    Node(mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    Node(mark);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    Node(mark);
  }
  void OnMapEnd() override {}

 private:
  void Node(const YAML::Mark& mark) {
    if (!rootSeen_) starts.push_back(mark);
    rootSeen_ = true;
  }
  bool rootSeen_ = false;
};

std::vector<YAML::Mark> DocumentStarts(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentCounter counter;
  for (int i = 0; i < 2 && parser.HandleNextDocument(counter); ++i) {
  }
  return counter.starts;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// $CREDENTIALS_DIRECTORY: where systemd puts the credentials it hands a
// service (LoadCredential=); the empty text outside such a service.
std::string CredentialsFolder() {
  const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
  if (folder == nullptr || folder[0] != '/') return {};
  return folder;
}

// Whether `path`, opened with `status`, is a credential as systemd hands it
// to the service: directly in $CREDENTIALS_DIRECTORY, a folder of root's or
// the user's that nobody else may write, and itself root's or the user's,
// mode 0400, or 0440 where systemd grants the user through an ACL (whose
// mask shows as the group's bits). Nothing wider: no write bit, no bit for
// others.
bool IsSystemdCredential(const std::string& path, const struct stat& status) {
  const std::string folder = CredentialsFolder();
  const std::size_t slash = path.rfind('/');
  if (folder.empty() || slash == std::string::npos) return false;
  const auto owned = [](uid_t owner) { return owner == 0 || owner == ::geteuid(); };
  const mode_t mode = status.st_mode & 07777;
  if (!owned(status.st_uid) || (mode != 0400 && mode != 0440)) return false;
  struct stat given {};
  struct stat holder {};
  if (::stat(folder.c_str(), &given) != 0 ||
      ::stat(path.substr(0, std::max<std::size_t>(slash, 1)).c_str(), &holder) != 0) {
    return false;
  }
  return given.st_dev == holder.st_dev && given.st_ino == holder.st_ino && owned(given.st_uid) &&
         (given.st_mode & 022) == 0;
}

// Where the program looks by itself, a file counts only where it can be
// seen: a user whose HOME is another's (under sudo or setpriv) has no
// configuration there, rather than an error.
bool Seen(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

Config& Config::operator=(Config&& other) noexcept {
  if (this != &other) {
    Wipe();
    file = std::move(other.file);
    auths = std::move(other.auths);
    hosts = std::move(other.hosts);
    mibs = std::move(other.mibs);
    targets = std::move(other.targets);
    defaultAuth = std::move(other.defaultAuth);
  }
  return *this;
}

Config::~Config() { Wipe(); }

void Config::Wipe() noexcept {
  for (auto& [name, credentials] : auths) {
    Cleanse(credentials.community);
    Cleanse(credentials.authPassword);
    Cleanse(credentials.privPassword);
  }
}

OrError<Config> LoadConfig(const std::string& path) {
  try {
    struct stat status {};
    auto text = ReadSafely(path, status);
    if (!text) return {{}, std::move(text.error)};
    // YAML is Unicode text; yaml-cpp 0.7 can loop without end on octets that
    // are not UTF-8, so such a file goes no further.
    // (A line feed is never part of a longer UTF-8 sequence, so the file is
    // UTF-8 exactly when each of its lines is.)
    const std::string_view whole(*text.value);
    std::size_t line = 1;
    for (std::size_t start = 0; start <= whole.size(); ++line) {
      const std::size_t end = std::min(whole.find('\n', start), whole.size());
      if (!IsUtf8Text(whole.substr(start, end - start))) {
        WipeBytes(text.value->data(), text.value->size());
        return {{}, path + ":" + std::to_string(line) + ": is not UTF-8 text"};
      }
      start = end + 1;
    }
    std::vector<YAML::Mark> documents;
    YAML::Node root;
    std::optional<Fault> syntaxFault;
    try {
      documents = DocumentStarts(*text.value);
      if (!documents.empty()) root = YAML::Load(*text.value);
    } catch (const YAML::Exception& e) {
      syntaxFault = Fault{e.mark, ParserMessage(e.msg)};
    }
    // yaml-cpp keeps copies of its own in the nodes, which this cannot
    // reach; the file's bytes at least go now.
    text.value->resize(text.value->capacity());
    WipeBytes(text.value->data(), text.value->size());
    if (syntaxFault) return {{}, Where(path, syntaxFault->mark) + ": " + syntaxFault->what};
    if (documents.empty()) return {{}, path + ": is empty; expected a mapping with auths:"};
    if (documents.size() > 1 && documents[1].pos == documents[0].pos) {
      // The parser read nothing for a second document: it is stuck.
      return {{}, Where(path, documents[0]) + ": cannot be read as YAML"};
    }
    if (documents.size() > 1) {
      return {{}, Where(path, documents[1]) + ": holds more than one YAML document"};
    }

    if (HoldsSecrets(root) && (status.st_mode & 077) != 0 && !IsSystemdCredential(path, status)) {
      return {
          {},
          path + ": holds secrets and is readable or writable by others; run: chmod 600 " + path};
    }
    try {
      return {Read(root, path), {}};
    } catch (const Fault& fault) {
      return {{}, Where(path, fault.mark) + ": " + fault.what};
    }
  } catch (const YAML::Exception& e) {
    return {{}, Where(path, e.mark) + ": " + ParserMessage(e.msg)};
  } catch (const std::bad_alloc&) {
    return {{}, path + ": out of memory"};
  } catch (const std::exception&) {
    return {{}, path + ": could not be read"};
  }
}

std::string ServiceCredentialFile() {
  try {
    const std::string folder = CredentialsFolder();
    if (folder.empty()) return {};
    std::string given = folder + "/" + std::string(kCredentialName);
    return Seen(given) ? given : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

OrError<std::string> FindConfigPath(const std::string& explicitPath, std::string_view systemFile) {
  try {
    if (!explicitPath.empty()) {
      if (!Exists(explicitPath)) return {{}, explicitPath + ": " + std::strerror(errno)};
      return {explicitPath, {}};
    }
    // A service's own credential first: the user's home is not its.
    if (auto given = ServiceCredentialFile(); !given.empty()) return {std::move(given), {}};
    if (const auto user = UserConfigFile(); !user.empty() && Seen(user)) return {user, {}};
    if (const std::string system(systemFile); Seen(system)) return {system, {}};
    return {std::string(), {}};
  } catch (const std::exception&) {
    return {{}, "out of memory"};
  }
}

std::string BoundAuth(const Config& config, std::string_view host, std::uint16_t port,
                      std::uint16_t defaultPort) {
  std::string bound;
  unsigned best = 0;
  const auto consider = [&](const ConfiguredTarget& target, const std::string& auth) {
    if (!target.Matches(host, port, defaultPort)) return;
    const unsigned specificity = target.Specificity() + 1;  // above "none yet"
    if (specificity > best) {
      best = specificity;
      bound = auth;
    }
  };
  for (const auto& [target, auth] : config.hosts) consider(target, auth);
  for (const auto& [auth, targets] : config.targets) {
    for (const ConfiguredTarget& target : targets) consider(target, auth);
  }
  return bound;
}

Mib MibFor(const Config& config, std::string_view host, std::uint16_t port,
           std::uint16_t defaultPort) {
  Mib mib = Mib::kAuto;
  unsigned best = 0;
  for (const auto& [target, setting] : config.mibs) {
    if (!target.Matches(host, port, defaultPort)) continue;
    if (const unsigned specificity = target.Specificity() + 1; specificity > best) {
      best = specificity;
      mib = setting;
    }
  }
  return mib;
}

bool IsBoundTo(const Config& config, std::string_view authName, std::string_view host,
               std::uint16_t port, std::uint16_t defaultPort) {
  for (const auto& [target, auth] : config.hosts) {
    if (auth == authName && target.Matches(host, port, defaultPort)) return true;
  }
  const auto listed = config.targets.find(std::string(authName));
  if (listed == config.targets.end()) return false;
  return std::any_of(
      listed->second.begin(), listed->second.end(),
      [&](const ConfiguredTarget& target) { return target.Matches(host, port, defaultPort); });
}

OrError<const Credentials*> CredentialsFor(const Config& config, std::string_view host,
                                           std::string_view authName, std::uint16_t port,
                                           std::uint16_t defaultPort) {
  try {
    if (!authName.empty()) {
      const auto it = config.auths.find(std::string(authName));
      if (it != config.auths.end()) return {&it->second, {}};
      std::string names;
      for (const auto& [name, credentials] : config.auths) {
        names += (names.empty() ? "" : ", ") + Quoted(name);
      }
      return {{},
              config.file + ": no auth named " + Quoted(authName) +
                  (names.empty() ? "; it defines none" : "; it defines " + names)};
    }
    std::string name = BoundAuth(config, host, port, defaultPort);
    if (name.empty()) name = config.defaultAuth;
    if (name.empty()) return {nullptr, {}};
    const auto it = config.auths.find(name);
    return {it == config.auths.end() ? nullptr : &it->second, {}};
  } catch (const std::exception&) {
    return {{}, "out of memory"};
  }
}

Securities::Securities(const Config& config) {
  names_.file = config.file;
  names_.hosts = config.hosts;
  names_.mibs = config.mibs;
  names_.targets = config.targets;
  names_.defaultAuth = config.defaultAuth;
  for (const auto& [name, credentials] : config.auths) {
    Credentials kept;
    kept.version = credentials.version;
    kept.username = credentials.username;
    names_.auths.emplace(name, kept);
    Entry entry;
    usm::KeyFailure failure = usm::KeyFailure::kNone;
    entry.security = MakeSecurity(credentials, &failure);
    if (!entry.security) {
      entry.error = config.file + ": auth " + Quoted(name) + ": " + usm::KeyFailureText(failure);
    }
    entries_.emplace(name, std::move(entry));
  }
}

OrError<std::shared_ptr<const SnmpSecurity>> Securities::For(std::string_view host,
                                                             std::string_view authName,
                                                             std::uint16_t port,
                                                             std::uint16_t defaultPort) const {
  const auto credentials = CredentialsFor(names_, host, authName, port, defaultPort);
  if (!credentials) return {{}, credentials.error};
  if (*credentials.value == nullptr) return {std::shared_ptr<const SnmpSecurity>(), {}};
  for (const auto& [name, kept] : names_.auths) {
    if (&kept == *credentials.value) return Of(name);
  }
  return {std::shared_ptr<const SnmpSecurity>(), {}};
}

OrError<std::shared_ptr<const SnmpSecurity>> Securities::Bound(std::string_view host,
                                                               std::uint16_t port,
                                                               std::uint16_t defaultPort,
                                                               std::string_view authName) const {
  if (!authName.empty()) {
    if (!IsBoundTo(names_, authName, host, port, defaultPort)) {
      return {{}, "that auth is not given to this target"};
    }
    return Of(std::string(authName));
  }
  const std::string bound = BoundAuth(names_, host, port, defaultPort);
  if (bound.empty()) return {std::shared_ptr<const SnmpSecurity>(), {}};
  return Of(bound);
}

std::shared_ptr<const SnmpSecurity> Securities::DefaultSecurity() const {
  if (names_.defaultAuth.empty()) return nullptr;
  const auto found = Of(names_.defaultAuth);
  return found ? *found.value : nullptr;
}

std::vector<std::string> Securities::Errors() const {
  std::vector<std::string> errors;
  for (const auto& [name, entry] : entries_) {
    if (!entry.security) errors.push_back(entry.error);
  }
  return errors;
}

OrError<std::shared_ptr<const SnmpSecurity>> Securities::Of(const std::string& authName) const {
  const auto found = entries_.find(authName);
  if (found == entries_.end()) return {{}, "no such auth"};
  if (!found->second.security) return {{}, found->second.error};
  return {found->second.security, {}};
}

}  // namespace upsprobe
