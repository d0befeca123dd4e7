// The credentials file: what it may say, where each mistake is reported,
// which files are too open to trust, where it is looked for, and which auth
// a host gets.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "config/config.h"
#include "helpers/temp_dir.h"

namespace upsprobe {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Every file's secrets contain this; no message may.
constexpr const char* kSecret = "s3cret-pass";

// Creates any missing parent folders, writes the content byte for byte, then sets the mode, so
// each case decides how open its file is. The ofstream is a temporary, so it is flushed and closed
// before chmod runs. The path is returned so a call can be passed straight to LoadConfig. The
// default 0600 lets files that hold secrets pass the permission check.
std::string Write(const std::string& path, const std::string& content, mode_t mode = 0600) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
  return path;
}

// Uses every auth key once, binds one host and names a default; the trailing YAML comments must be
// ignored by the loader.
constexpr const char* kExample = R"(auths:
  lab:                      # a name of your choosing
    version: 3              # 1, 2 (meaning 2c) or 3
    community: public       # versions 1 and 2
    username: monitor       # version 3
    security_level: authPriv            # noAuthNoPriv, authNoPriv, authPriv
    auth_protocol: SHA                  # MD5, SHA, SHA224, SHA256, SHA384, SHA512
    password: "an auth passphrase"
    priv_protocol: AES                  # DES, AES
    priv_password: "a priv passphrase"
    context_name: ""
hosts:                      # which hosts use which auth; the others use default_auth
  ups-a.example.org: lab
default_auth: lab
)";

// Protocol names in the file map to enum values: "SHA" gives kSha1 and "AES" gives kAes128. A
// version 3 auth ends with an empty community.
TEST(LoadConfig, ReadsTheExampleAndFillsDefaultsAsSnmpExporterDoes) {
  TempDir dir;
  auto loaded = LoadConfig(Write(dir.File("example.yml"), kExample));
  ASSERT_TRUE(loaded) << loaded.error;
  const Config& config = *loaded.value;
  ASSERT_EQ(config.auths.size(), 1u);
  const Credentials& lab = config.auths.at("lab");
  EXPECT_EQ(lab.version, SnmpVersion::kV3);
  EXPECT_EQ(lab.community, "") << "version 3 keeps no community";
  EXPECT_EQ(lab.username, "monitor");
  EXPECT_EQ(lab.securityLevel, SecurityLevel::kAuthPriv);
  EXPECT_EQ(lab.authProtocol, AuthProtocol::kSha1);
  EXPECT_EQ(lab.authPassword, "an auth passphrase");
  EXPECT_EQ(lab.privProtocol, PrivProtocol::kAes128);
  EXPECT_EQ(lab.privPassword, "a priv passphrase");
  ASSERT_EQ(config.hosts.size(), 1u);
  EXPECT_EQ(config.hosts[0].first.name, "ups-a.example.org");
  EXPECT_EQ(config.hosts[0].second, "lab");
  EXPECT_EQ(config.defaultAuth, "lab");

  // Flow mappings that leave keys out show the defaults. No version means 2c. The quoted digits
  // stay the community text. Version 3 without security_level means noAuthNoPriv, with auth
  // protocol kNone. authPriv without protocols gets MD5 and DES. Leaving out hosts and
  // default_auth leaves them empty.
  loaded = LoadConfig(Write(dir.File("defaults.yml"), R"(auths:
  plain: {community: "12345"}
  v1: {version: 1, community: mirkot}
  user: {version: 3, username: u}
  both: {version: 3, username: u, security_level: authPriv, password: p, priv_password: q}
)"));
  ASSERT_TRUE(loaded) << loaded.error;
  const auto& auths = loaded.value->auths;
  EXPECT_EQ(auths.at("plain").version, SnmpVersion::kV2c);
  EXPECT_EQ(auths.at("plain").community, "12345") << "a number is a community too";
  EXPECT_EQ(auths.at("v1").version, SnmpVersion::kV1);
  EXPECT_EQ(auths.at("user").securityLevel, SecurityLevel::kNoAuthNoPriv);
  EXPECT_EQ(auths.at("user").authProtocol, AuthProtocol::kNone) << "unused without auth";
  EXPECT_EQ(auths.at("both").authProtocol, AuthProtocol::kMd5);
  EXPECT_EQ(auths.at("both").privProtocol, PrivProtocol::kDes);
  EXPECT_TRUE(loaded.value->hosts.empty());
  EXPECT_EQ(loaded.value->defaultAuth, "");
}

// One malformed file. The expected error is the file's path, then where, then what, and is checked
// only as a prefix.
struct BadFile {
  const char* name;
  const char* content;
  const char* where;  // ":LINE:COLUMN: " after the file name, or ": "
  const char* what;   // the start of the message after that
};

constexpr const char* kV3Head = "auths:\n  lab:\n    version: 3\n    username: u\n";

// Positions are 1-based line and column of the offending node. For "    priv_protocol: AES256", 4
// spaces plus the 15 characters of "priv_protocol: " put the value at column 20. For "
// security_level: authpriv", 4 plus 16 gives column 21. Most cases plant the secret string so that
// the message is shown not to echo it.
TEST(LoadConfig, NamesTheLineOfEachMistakeWithoutShowingSecrets) {
  const std::string v3(kV3Head);
  const BadFile cases[] = {
      {"unknown top key", "modules:\n  x: 1\n", ":1:1: ", "unknown key \"modules\""},
      {"unknown key in an auth", "auths:\n  lab:\n    pasword: s3cret-pass\n",
       ":3:5: ", "unknown key \"pasword\" in auth \"lab\""},
      {"no community", "auths:\n  lab:\n    version: 1\n",
       ":2:3: ", "auth \"lab\" needs a community"},
      {"an empty auth", "auths:\n  lab:\n", ":2:3: ", "auth \"lab\" needs a community"},
      {"no username", "auths:\n  lab:\n    version: 3\n    password: s3cret-pass\n",
       ":2:3: ", "auth \"lab\" needs a username"},
      {"no password",
       "auths:\n  lab:\n    version: 3\n    username: u\n"
       "    security_level: authNoPriv\n    priv_password: s3cret-pass\n",
       ":2:3: ", "auth \"lab\" needs a password"},
      {"no priv_password",
       "auths:\n  lab:\n    version: 3\n    username: u\n"
       "    security_level: authPriv\n    password: s3cret-pass\n",
       ":2:3: ", "auth \"lab\" needs a priv_password"},
      {"a priv protocol not spoken",
       "auths:\n  lab:\n    version: 3\n    password: s3cret-pass\n    priv_protocol: AES256\n",
       ":5:20: ", "priv_protocol AES256 is not supported; use one of DES, AES"},
      {"an unknown auth protocol",
       "auths:\n  lab:\n    password: s3cret-pass\n    auth_protocol: SHA1\n",
       ":4:20: ", "auth_protocol must be one of MD5, SHA, SHA224"},
      {"an unknown level", "auths:\n  lab:\n    security_level: authpriv\n",
       ":3:21: ", "security_level must be one of noAuthNoPriv"},
      {"version 2c", "auths:\n  lab:\n    version: 2c\n",
       ":3:14: ", "version must be one of 1, 2, 3"},
      {"a password that is a list", "auths:\n  lab:\n    password: [s3cret-pass]\n",
       ":3:15: ", "password must be a text"},
      {"auths as a list", "auths: [lab]\n", ":1:8: ", "auths must be a mapping"},
      {"an auth as a text", "auths:\n  lab: s3cret-pass\n",
       ":2:8: ", "auth \"lab\" must be a mapping"},
      {"a host naming no auth", "auths:\n  lab: {community: s3cret-pass}\nhosts:\n  ups-a: lbb\n",
       ":4:10: ", "host \"ups-a\" names \"lbb\", which auths does not define"},
      {"a default naming no auth", "auths:\n  lab: {community: s3cret-pass}\ndefault_auth: x\n",
       ":3:15: ", "default_auth names \"x\""},
      {"a duplicate password",
       "auths:\n  lab:\n    password: s3cret-pass\n    password: s3cret-pass2\n",
       ":4:5: ", "duplicate key \"password\" in auth \"lab\" (first at line 3)"},
      {"a duplicate auths", "auths: {}\nauths: {}\n", ":2:1: ", "duplicate key \"auths\""},
      {"a host twice in two cases",
       "auths:\n  lab: {community: s3cret-pass}\nhosts:\n  UPS-A: lab\n  ups-a: lab\n",
       ":5:3: ", "host \"ups-a\" is listed twice (first at line 4)"},
      {"a list", "- auths\n", ":1:1: ", "the file must be a mapping"},
      {"a text", "auths\n", ":1:1: ", "the file must be a mapping"},
      {"nothing", "# only a comment\n", ": ", "is empty"},
      {"two documents", "auths: {}\n---\nauths: {}\n", ":3:1: ", "holds more than one"},
      // Both once made yaml-cpp parse without end.
      {"a lone comma", ",\n", ":1:1: ", "cannot be read as YAML"},
      {"octets that are not UTF-8", "auths:\n  \xFF: {}\n", ":2: ", "is not UTF-8 text"},
      {"an unclosed brace", "auths: {lab: {password: s3cret-pass}\n",
       ":2:1: ", "end of map flow not found"},
      {"an unknown escape", "auths:\n  lab:\n    password: \"s3cret-pass\\q\"\n",
       ":3:29: ", "unknown escape character"},
      {"an auth that is its own auths", "auths: &all\n  lab: *all\n",
       ":2:3: ", "unknown key \"lab\" in auth \"lab\""},
      {"control characters in a key", "auths:\n  \"l\\nab\": {version: 1}\n",
       ":2:3: ", "auth \"l?ab\" needs"},
      {"a MIB of no name", "hosts:\n  ups-a: {mib: powernet}\n",
       ":2:16: ", "host \"ups-a\"'s mib must be auto, apc or ups-mib"},
      {"an unknown key of a host", "hosts:\n  ups-a: {mibs: apc}\n",
       ":2:11: ", "unknown key \"mibs\" of host \"ups-a\" (expected auth, mib)"},
      {"a host's auth not defined", "hosts:\n  ups-a: {auth: lab}\n",
       ":2:17: ", "host \"ups-a\"'s auth names \"lab\", which auths does not define"},
  };
  TempDir dir;
  // Every case rewrites the same bad.yml, so the path at the head of each expected message is the
  // same.
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    const auto file = Write(dir.File("bad.yml"), bad.content);
    const auto loaded = LoadConfig(file);
    ASSERT_FALSE(loaded);
    // rfind(x, 0) == 0 is a starts-with test, so only the opening of each message is fixed.
    EXPECT_EQ(loaded.error.rfind(file + bad.where + bad.what, 0), 0u) << loaded.error;
    EXPECT_EQ(loaded.error.find(kSecret), std::string::npos) << loaded.error;
    // Each message must stay on one line, even when the parser's own text is passed through.
    EXPECT_EQ(loaded.error.find('\n'), std::string::npos) << loaded.error;
  }
}

// A file must lack group and other bits only when it holds a nonempty password, priv_password or
// community. A priv_password alone at 0604 is refused. A community at 0620 is refused. An empty
// password at 0644 counts as no secret.
TEST(LoadConfig, RefusesFilesOthersCouldReadOrChange) {
  struct Case {
    const char* name;
    const char* content;
    mode_t mode;
    bool accepted;
  };
  const char* const withPassword =
      "auths:\n  lab:\n    version: 3\n    username: u\n    password: s3cret-pass\n";
  const Case cases[] = {
      {"a password, private", withPassword, 0600, true},
      {"a password, others read", withPassword, 0644, false},
      {"a password, group reads", withPassword, 0640, false},
      {"a community, group writes", "auths:\n  lab: {community: s3cret-pass}\n", 0620, false},
      {"a priv_password alone", "auths:\n  lab: {priv_password: s3cret-pass}\n", 0604, false},
      {"no secret, others read", "auths:\n  lab: {version: 3, username: u}\n", 0644, true},
      {"an empty password, others read",
       "auths:\n  lab: {version: 3, username: u, password: \"\"}\n", 0644, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Write truncates the same file and chmods it again, so each case's mode replaces the last
    // one.
    const auto file = Write(dir.File("upsprobe.yml"), c.content, c.mode);
    const auto loaded = LoadConfig(file);
    EXPECT_EQ(bool(loaded), c.accepted) << loaded.error;
    if (!c.accepted) {
      // The refusal is compared whole and includes the chmod command with the file's path.
      EXPECT_EQ(loaded.error, file +
                                  ": holds secrets and is readable or writable by others; "
                                  "run: chmod 600 " +
                                  file);
    }
  }
}

// Opening is refused for anything that is not a regular file, for a missing path, for oversized
// content, for runaway nesting, and for a file owned by another user.
TEST(LoadConfig, RefusesWhatIsNotASmallRegularFileOfItsOwn) {
  TempDir dir;
  const auto fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO with no writer would wait forever without O_NONBLOCK.
  EXPECT_EQ(LoadConfig(fifo).error, fifo + ": is not a regular file");
  // A directory gets the same message as a FIFO.
  EXPECT_EQ(LoadConfig(dir.path()).error, dir.path() + ": is not a regular file");
  EXPECT_EQ(LoadConfig(dir.File("missing")).error,
            dir.File("missing") + ": No such file or directory");

  // "auths: {}\n#" is 11 bytes, so the file is kMaxConfigBytes plus 11 bytes long. It is refused
  // for size even though its content is valid YAML.
  const auto big = Write(dir.File("big.yml"), "auths: {}\n#" + std::string(kMaxConfigBytes, 'x'));
  EXPECT_EQ(LoadConfig(big).error, big + ": is larger than 1 MiB");

  // 100000 unclosed brackets must fail as a load error, not exhaust the stack.
  const auto deep = Write(dir.File("deep.yml"), "auths: " + std::string(100000, '['));
  EXPECT_FALSE(LoadConfig(deep)) << "deep nesting is an error, not a crash";

  // Without root, chown to another uid fails, so the rest is skipped; the expectations already
  // made still count.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const auto foreign = Write(dir.File("foreign.yml"), "auths: {}\n");
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  // Only the prefix naming the owner's uid is checked.
  EXPECT_EQ(LoadConfig(foreign).error.rfind(foreign + ": belongs to user 4242", 0), 0u)
      << LoadConfig(foreign).error;
}

// Sets an environment variable (nullptr: unsets it) for one scope.
class ScopedEnv {
 public:
  // The old value is copied into old_ because a later setenv may overwrite the string getenv
  // returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // If the variable was absent before, it is unset again rather than left set to the scoped value.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  // Copying is deleted so that two destructors never restore the same variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // name_ keeps the caller's pointer, so the name must outlive this object; here every name is a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// An absolute XDG_CONFIG_HOME is tried before HOME, and when it is set HOME is not consulted. In
// the second case, the home file exists but the system file is found. An empty or relative
// XDG_CONFIG_HOME falls back to HOME/.config. Finding nothing is a success with an empty path.
TEST(FindConfigPath, TakesTheGivenFileThenTheUsersThenTheSystems) {
  TempDir dir;
  const auto xdg = dir.File("xdg");
  const auto home = dir.File("home");
  const auto system = dir.File("etc/upsprobe.yml");
  const auto xdgFile = xdg + "/upsprobe/upsprobe.yml";
  const auto homeFile = home + "/.config/upsprobe/upsprobe.yml";
  const auto given = Write(dir.File("given.yml"), "");
  struct Case {
    const char* name;
    const char* xdg;  // nullptr: unset
    bool xdgFile, homeFile, systemFile;
    std::string found;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME first", xdg.c_str(), true, true, true, xdgFile},
      {"then the system's", xdg.c_str(), false, true, true, system},
      {"HOME without XDG_CONFIG_HOME", nullptr, true, true, true, homeFile},
      {"HOME for an empty XDG_CONFIG_HOME", "", false, true, false, homeFile},
      {"HOME for a relative XDG_CONFIG_HOME", "xdg", false, true, false, homeFile},
      {"none at all", nullptr, false, false, false, ""},
  };
  // Both stay set for the whole loop. CREDENTIALS_DIRECTORY is unset so that a credential in the
  // runner's environment cannot win.
  const ScopedEnv homeEnv("HOME", home.c_str());
  const ScopedEnv noService("CREDENTIALS_DIRECTORY", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is rebuilt for each case, so files from an earlier case never decide a later one.
    fs::remove_all(xdg);
    fs::remove_all(home);
    fs::remove_all(dir.File("etc"));
    if (c.xdgFile) Write(xdgFile, "");
    if (c.homeFile) Write(homeFile, "");
    if (c.systemFile) Write(system, "");
    // Declared in the loop body, this is restored at the end of every iteration.
    const ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdg);
    const auto found = FindConfigPath("", system);
    ASSERT_TRUE(found) << found.error;
    EXPECT_EQ(*found.value, c.found);
    EXPECT_EQ(*FindConfigPath(given, system).value, given) << "--config comes first";
  }
  // A given path that does not exist is an error carrying the system's text, not a fall-through to
  // the other places.
  const auto missing = FindConfigPath(dir.File("missing.yml"), system);
  EXPECT_EQ(missing.error, dir.File("missing.yml") + ": No such file or directory")
      << "a --config that is not there is an error";
}

// A service's configuration handed by systemd (LoadCredential=) comes
// before the user's, and is read as systemd hands it: mode 0400, or 0440
// where the user is granted it through an ACL, in a folder nobody else may
// write. Nothing wider.
TEST(LoadConfig, TakesACredentialAsSystemdHandsIt) {
  // accepted says whether LoadConfig takes a file holding a password under the given file and
  // folder modes.
  struct Case {
    const char* name;
    mode_t fileMode;
    mode_t folderMode;
    bool inCredentialsFolder;
    bool accepted;
  };
  // 0440 passes only inside $CREDENTIALS_DIRECTORY. The same file elsewhere is refused, as is a
  // folder at 0703, which others may write.
  const Case cases[] = {
      {"0400 in $CREDENTIALS_DIRECTORY", 0400, 0500, true, true},
      {"0440 in $CREDENTIALS_DIRECTORY", 0440, 0500, true, true},
      {"0440 elsewhere", 0440, 0500, false, false},
      {"0444: others read", 0444, 0500, true, false},
      {"0640: writable", 0640, 0500, true, false},
      {"0460: group writes", 0460, 0500, true, false},
      {"0440 in a folder others may write", 0440, 0703, true, false},
  };
  const char* const withPassword =
      "auths:\n  lab:\n    version: 3\n    username: u\n    password: s3cret-pass\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh TempDir per case keeps one case's folder mode from reaching the next.
    TempDir dir;
    const auto credentials = dir.File("credentials");
    const auto file = Write(credentials + "/upsprobe.yml", withPassword, c.fileMode);
    ::chmod(credentials.c_str(), c.folderMode);
    const ScopedEnv service("CREDENTIALS_DIRECTORY",
                            c.inCredentialsFolder ? credentials.c_str() : dir.path().c_str());
    // The folder is put back to 0700 afterwards, because the entries of a 0500 folder cannot be
    // removed by a non-root user.
    const auto loaded = LoadConfig(file);
    EXPECT_EQ(bool(loaded), c.accepted) << loaded.error;
    ::chmod(credentials.c_str(), 0700);
  }
}

// An existing but empty $CREDENTIALS_DIRECTORY falls back to the user's file. Once it holds
// upsprobe.yml at 0400, that file wins, and a given path still beats both.
TEST(FindConfigPath, TakesTheServicesCredentialBeforeTheUsersFile) {
  TempDir dir;
  const auto xdg = dir.File("xdg");
  const auto xdgFile = Write(xdg + "/upsprobe/upsprobe.yml", "");
  const auto credentials = dir.File("credentials");
  fs::create_directories(credentials);
  const ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg.c_str());
  const ScopedEnv service("CREDENTIALS_DIRECTORY", credentials.c_str());
  // none.yml is never created, so the system-wide step finds nothing.
  EXPECT_EQ(*FindConfigPath("", dir.File("none.yml")).value, xdgFile)
      << "a service given no such credential reads what a user would";
  const auto credential = Write(credentials + "/upsprobe.yml", "", 0400);
  EXPECT_EQ(*FindConfigPath("", dir.File("none.yml")).value, credential);
  const auto given = Write(dir.File("given.yml"), "");
  EXPECT_EQ(*FindConfigPath(given, dir.File("none.yml")).value, given) << "--config comes first";
}

// An explicit auth name wins over the host's binding, which wins over default_auth. An unknown
// name is an error listing the defined names, here a, b and c in order.
TEST(CredentialsFor, AuthOptionThenHostThenDefault) {
  TempDir dir;
  auto loaded = LoadConfig(Write(dir.File("c.yml"), R"(auths:
  a: {community: ca}
  b: {community: cb}
  c: {community: cc}
hosts:
  UPS-A.example.org: a
default_auth: b
)"));
  ASSERT_TRUE(loaded) << loaded.error;
  struct Case {
    const char* host;
    const char* auth;
    const char* community;  // nullptr: an error
  };
  const Case cases[] = {
      {"ups-a.EXAMPLE.org", "", "ca"},  // host names compare without case
      {"ups-b.example.org", "", "cb"},
      {"ups-a.example.org", "c", "cc"},
      {"ups-b.example.org", "nope", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " --auth " + c.auth);
    const auto found = CredentialsFor(*loaded.value, c.host, c.auth);
    if (!c.community) {
      EXPECT_EQ(found.error,
                dir.File("c.yml") + ": no auth named \"nope\"; it defines \"a\", \"b\", \"c\"");
      continue;
    }
    // Success with a null pointer also counts as success, so the pointer itself is checked too.
    ASSERT_TRUE(found && *found.value) << found.error;
    EXPECT_EQ((*found.value)->community, c.community);
  }
  // Clearing the loaded default in place shows that with no default the result is success holding
  // nullptr.
  loaded.value->defaultAuth.clear();
  const auto none = CredentialsFor(*loaded.value, "ups-b.example.org", "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none.value, nullptr) << "no default: the caller's own";
}

// A host's mib: says which MIB it is read through, the most specific entry
// winning; with or without an auth of its own.
TEST(MibFor, TheHostsEntrySaysWhichMib) {
  TempDir dir;
  auto loaded = LoadConfig(Write(dir.File("c.yml"), R"(auths:
  a: {community: ca}
hosts:
  10.0.0.0/8: {mib: ups-mib}
  10.1.2.3: {auth: a, mib: apc}
  ups-a.example.org: {mib: auto}
  ups-b.example.org: a
)"));
  ASSERT_TRUE(loaded) << loaded.error;
  const Config& config = *loaded.value;
  EXPECT_EQ(MibFor(config, "10.9.9.9"), Mib::kUpsMib);
  EXPECT_EQ(MibFor(config, "10.1.2.3"), Mib::kApc);
  EXPECT_EQ(MibFor(config, "ups-a.example.org"), Mib::kAuto);
  EXPECT_EQ(MibFor(config, "ups-b.example.org"), Mib::kAuto);
  EXPECT_EQ(MibFor(config, "192.0.2.1"), Mib::kAuto);
  // An entry with a MIB alone binds no auth.
  EXPECT_EQ(BoundAuth(config, "10.9.9.9"), "");
  EXPECT_EQ(BoundAuth(config, "10.1.2.3"), "a");
  // Securities built from the same config gives the same MIB as MibFor.
  EXPECT_EQ(Securities(config).MibOf("10.9.9.9"), Mib::kUpsMib);
}

// hosts: keys and targets: entries: a name, an address or a range, with a
// port or without.
TEST(ConfiguredTargets, EntriesAndWhatTheyMatch) {
  // Port 0 in a case is passed as the host's port and stands for the default, the 161 given as
  // Matches' third argument. An entry without a port matches only that default, so "ups-a" fails
  // on 1161. "ups-a:1161" fails on 0 because 0 means 161.
  struct Case {
    const char* entry;
    const char* host;
    std::uint16_t port;  // 0: the default port, 161 here
    bool matches;
  };
  const Case cases[] = {
      {"UPS-A.example.org.", "ups-a.example.org", 0, true},
      {"ups-a", "ups-a", 161, true},
      {"ups-a", "ups-a", 1161, false},  // no port named: the default port only
      {"ups-a:1161", "ups-a", 1161, true},
      {"ups-a:1161", "ups-a", 0, false},
      {"10.1.0.5", "10.1.0.5", 0, true},
      {"10.1.0.5", "10.1.0.50", 0, false},
      {"10.1.0.0/24", "10.1.0.77", 0, true},
      {"10.1.0.0/24", "10.1.1.1", 0, false},
      {"10.1.0.0/24:1161", "10.1.0.77", 1161, true},
      {"10.1.0.0/24:1161", "10.1.0.77", 161, false},
      {"10.1.0.0/24", "ups-in-range.example", 0, false},  // a name is never a range's
      {"2001:db8::1", "2001:db8::1", 0, true},
      {"2001:db8::1", "[2001:db8::1]", 0, true},
      {"[2001:db8::1]:1161", "2001:db8::1", 1161, true},
      {"[2001:db8::/32]:1161", "2001:db8:0:1::9", 1161, true},
      {"2001:db8::/32", "10.1.0.5", 0, false},
  };
  for (const Case& c : cases) {
    std::string why;
    // why is filled only when parsing fails; on success it is just shown alongside a failed
    // assertion.
    const auto target = ParseConfiguredTarget(c.entry, &why);
    ASSERT_TRUE(target) << c.entry << ": " << why;
    EXPECT_EQ(target->Matches(c.host, c.port, 161), c.matches) << c.entry << " / " << c.host;
  }
  for (const char* refused :
       {"", "ups a", "10.1.0.1/24", "ups-a:0", "ups-a:65536", "ups-a:", "[ups-a]:1161",
        "[2001:db8::1", "-ups", "10.1.0.0/33", "ups..a", "ups-a.."}) {
    std::string why;
    EXPECT_FALSE(ParseConfiguredTarget(refused, &why)) << refused;
    EXPECT_FALSE(why.empty()) << refused;
  }
}

// Which auth a read gets: the most specific entry of hosts: and targets:,
// on its port; for a service, never default_auth, and an auth only for
// the targets given it.
TEST(Securities, AnAuthGoesOnlyWhereTheConfigurationSendsIt) {
  TempDir dir;
  // fleet and room bind by range, with fleet's second target limited to port 1161. one is bound
  // through hosts:. fallback is only the default.
  auto loaded = LoadConfig(Write(dir.File("c.yml"), R"(auths:
  fleet:
    community: cfleet
    targets: [10.1.0.0/16, "10.2.0.0/24:1161"]
  room:
    community: croom
    targets: [10.1.5.0/24]
  one: {community: cone}
  fallback: {community: cdefault}
hosts:
  10.1.5.9: one
  "ups-a:1161": one
default_auth: fallback
)"));
  ASSERT_TRUE(loaded) << loaded.error;
  const Securities securities(*loaded.value);
  // read is what For gives a reader, who falls back to default_auth. bound is what Bound gives a
  // service, which never falls back: nullptr means none, and "403" means an explicit auth refused
  // for that target.
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* auth;
    const char* read;   // what a reader gets (For), nullptr: none
    const char* bound;  // what a service gets (Bound), nullptr: none, "403": refused
  };
  const Case cases[] = {
      {"10.1.0.3", 161, "", "cfleet", "cfleet"},
      {"10.1.5.3", 161, "", "croom", "croom"},  // the narrower range
      {"10.1.5.9", 161, "", "cone", "cone"},    // the one address
      {"10.1.5.9", 161, "fleet", "cfleet", "cfleet"},
      {"10.2.0.9", 1161, "", "cfleet", "cfleet"},
      {"10.2.0.9", 161, "", "cdefault", nullptr},  // not on that port
      {"ups-a", 1161, "", "cone", "cone"},
      {"ups-a", 161, "", "cdefault", nullptr},
      {"127.0.0.77", 17777, "", "cdefault", nullptr},
      {"127.0.0.77", 17777, "one", "cone", "403"},
      {"10.1.0.3", 161, "one", "cone", "403"},
      {"10.1.0.3", 161, "nosuch", nullptr, "403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port) + " auth " + c.auth);
    // For takes the auth before the ports, while Bound takes it last.
    const auto read = securities.For(c.host, c.auth, c.port, 161);
    if (c.read == nullptr) {
      EXPECT_FALSE(read);
    } else {
      ASSERT_TRUE(read && *read.value) << read.error;
      EXPECT_EQ((*read.value)->community, c.read);
    }
    const auto bound = securities.Bound(c.host, c.port, 161, c.auth);
    if (c.bound != nullptr && std::string(c.bound) == "403") {
      EXPECT_FALSE(bound);
      // A refused service request must not echo the auth name it was given.
      EXPECT_EQ(bound.error.find("nosuch"), std::string::npos) << "names nothing of the file";
    } else if (c.bound == nullptr) {
      ASSERT_TRUE(bound) << bound.error;
      EXPECT_EQ(*bound.value, nullptr);
    } else {
      ASSERT_TRUE(bound && *bound.value) << bound.error;
      EXPECT_EQ((*bound.value)->community, c.bound);
    }
  }
  // DefaultSecurity is the auth named by default_auth, which a service never receives through
  // Bound.
  ASSERT_NE(securities.DefaultSecurity(), nullptr);
  EXPECT_EQ(securities.DefaultSecurity()->community, "cdefault");
}

}  // namespace
}  // namespace upsprobe
