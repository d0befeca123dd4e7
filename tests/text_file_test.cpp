// The host file store: bytes kept exactly, and never lost half-written.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "helpers/child_process.h"
#include "helpers/temp_dir.h"
#include "support/support.h"

namespace upsprobe {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SaveTextFile, ReplaceWritesExactlyTheText) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  Write(file, "ups-basement.example.org");
  EXPECT_TRUE(SaveTextFile("x", file, false));
  EXPECT_EQ(Read(file), "x");
  using namespace std::string_literals;
  const std::string raw = "10.0.0.7\r\n\xE4\xFF\0end"s;
  EXPECT_TRUE(SaveTextFile(raw, file, false));
  EXPECT_EQ(Read(file), raw);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"Veltrum-Host.txt"})
      << "no temporary file is left behind";
}

TEST(SaveTextFile, AppendAddsToTheEnd) {
  TempDir dir;
  const auto file = dir.File("log.txt");
  EXPECT_TRUE(SaveTextFile("first", file, true)) << "append creates a missing file";
  EXPECT_TRUE(SaveTextFile("second", file, true));
  EXPECT_EQ(Read(file), "firstsecond");
}

TEST(SaveTextFile, EmptyTextRemovesTheFileInReplaceModeOnly) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  Write(file, "10.0.0.7");
  EXPECT_TRUE(SaveTextFile("", file, true));
  EXPECT_EQ(Read(file), "10.0.0.7");
  EXPECT_TRUE(SaveTextFile("", file, false));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(SaveTextFile("", file, false)) << "nothing to remove";
}

TEST(SaveTextFile, ReplaceIsAtomic) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  Write(file, "10.0.0.7");
  ::chmod(file.c_str(), 0640);
  // A reader that has the file open keeps seeing the whole old content.
  const int reader = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(SaveTextFile("10.0.0.8", file, false));
  char buffer[32] = {};
  EXPECT_EQ(::pread(reader, buffer, sizeof buffer, 0), 8);
  EXPECT_STREQ(buffer, "10.0.0.7");
  ::close(reader);
  EXPECT_EQ(Read(file), "10.0.0.8");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A disk that fills up while the new address is written: the old address
// stays whole, the answer is false and no temporary file is left behind.
TEST(SaveTextFile, FailedWriteKeepsTheOldContent) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  Write(file, "10.0.0.7");

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4;  // files may grow to 4 octets only
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool replaced = SaveTextFile("ups-basement.example.org", file, false);
  const bool appended = SaveTextFile("ups-basement.example.org", file, true);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(replaced);
  EXPECT_FALSE(appended);
  EXPECT_EQ(Read(file), "10.0.0.7");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"Veltrum-Host.txt"});
}

// A program killed while it saves: the host file always holds one whole
// text, and nothing accumulates beside it. The new content is written
// without a name; only a kill in the instant between naming and renaming
// can leave its one fixed name, which the next save takes over.
TEST(SaveTextFile, AKilledSaveLeavesOneWholeTextAndNoLitter) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  const std::string longer(5000, 'u');  // more than one write's worth on some systems
  const std::string shorter = "10.0.0.8";
  std::mt19937 random(11);
  int leftovers = 0;
  for (int round = 0; round < 300; ++round) {
    testing::ChildProcess saver({{SAVE_LOOP, file, longer, shorter}});
    ASSERT_TRUE(saver.started()) << saver.error();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    saver.Stop(SIGKILL);
    const std::string content = Read(file);
    if (fs::exists(file)) {
      ASSERT_TRUE(content == longer || content == shorter)
          << "round " << round << ": " << content.size() << " octets";
    }
    for (const std::string& name : FilesIn(dir.path())) {
      ASSERT_TRUE(name == "Veltrum-Host.txt" || name == ".Veltrum-Host.txt.new") << name;
      leftovers += name != "Veltrum-Host.txt";
    }
  }
  RecordProperty("RoundsThatLeftTheNamedFile", leftovers);
  EXPECT_TRUE(SaveTextFile(shorter, file, false));
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"Veltrum-Host.txt"});
  EXPECT_EQ(Read(file), shorter);
}

// Both ways of replacing: the unnamed file that SaveTextFile takes where
// the system offers it, and the named file it falls back on elsewhere.
class ReplaceMethods : public ::testing::TestWithParam<ReplaceMethod> {};

INSTANTIATE_TEST_SUITE_P(SaveTextFile, ReplaceMethods,
                         ::testing::Values(ReplaceMethod::kUnnamedFileFirst,
                                           ReplaceMethod::kNamedFile),
                         [](const auto& method) {
                           return method.param == ReplaceMethod::kNamedFile ? "NamedFile"
                                                                            : "UnnamedFile";
                         });

TEST_P(ReplaceMethods, ReplacesExactlyKeepsThePermissionsAndLeavesNothing) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  Write(file, "10.0.0.7");
  ::chmod(file.c_str(), 0640);
  using namespace std::string_literals;
  const std::string raw = "10.0.0.8\r\n\xE4\xFF\0end"s;
  const SaveResult result = ReplaceTextFile(raw, file, GetParam());
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(Read(file), raw);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"Veltrum-Host.txt"});
  EXPECT_TRUE(ReplaceTextFile("x", dir.File("new.txt"), GetParam()).ok) << "a new file";
  EXPECT_EQ(Read(dir.File("new.txt")), "x");
}

TEST_P(ReplaceMethods, AFullDiskKeepsTheOldContentAndSaysWhy) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  Write(file, "10.0.0.7");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const SaveResult result = ReplaceTextFile("ups-basement.example.org", file, GetParam());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "File too large");
  EXPECT_EQ(Read(file), "10.0.0.7");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"Veltrum-Host.txt"});
}

// Two programs saving into one file at the same time, such as two windows
// started from one folder or overlapping runs of the reader: they take
// turns, so no save fails for the other's sake, every read finds one whole
// text, the last text saved stays and nothing is left beside it.
TEST_P(ReplaceMethods, TwoProcessesSavingAtOnceTakeTurns) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  Write(file, "start");
  const std::string rounds = "200";
  std::vector<std::string> method;
  if (GetParam() == ReplaceMethod::kNamedFile) method.push_back("--named");
  const auto saver = [&](const std::string& tag) {
    std::vector<std::string> argv{SAVE_LOOP, "--rounds", rounds};
    argv.insert(argv.end(), method.begin(), method.end());
    argv.insert(argv.end(), {file, tag});
    return testing::ChildOptions(argv, {}, "", dir.File(tag + ".err"));
  };
  // Their error reports live in the folder too; they are left out below.
  testing::ChildProcess a(saver("A"));
  testing::ChildProcess b(saver("B"));
  ASSERT_TRUE(a.started() && b.started()) << a.error() << b.error();
  const std::regex whole("start|[AB] [0-9]+");
  int reads = 0;
  while (a.Running() || b.Running()) {
    const std::string content = Read(file);
    ASSERT_TRUE(std::regex_match(content, whole)) << "read " << reads << ": " << content;
    ++reads;
  }
  EXPECT_EQ(a.Wait(std::chrono::seconds(1)), 0) << Read(dir.File("A.err"));
  EXPECT_EQ(b.Wait(std::chrono::seconds(1)), 0) << Read(dir.File("B.err"));
  const std::string last = Read(file);
  EXPECT_TRUE(last == "A 199" || last == "B 199") << last;
  auto names = FilesIn(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.err", "B.err", "Veltrum-Host.txt"}));
  RecordProperty("ReadsWhileSaving", reads);
}

// Only a regular file is replaced; a symbolic link leads to the file that
// is; nothing else is turned into a regular file.
TEST_P(ReplaceMethods, ReplacesOnlyARegularFileFollowingLinks) {
  TempDir dir;
  Write(dir.File("host.txt"), "10.0.0.7");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.File("folder"));
  fs::create_symlink("host.txt", dir.File("to-host"));
  fs::create_symlink("to-host", dir.File("to-to-host"));
  fs::create_symlink("created.txt", dir.File("dangling"));
  fs::create_symlink(dir.File("fifo"), dir.File("to-fifo"));
  fs::create_symlink("loop-b", dir.File("loop-a"));
  fs::create_symlink("loop-a", dir.File("loop-b"));
  struct Case {
    std::string name;
    std::string error;    // empty: replaced
    std::string written;  // the file that holds the text afterwards
  };
  const std::vector<Case> cases = {
      {"to-host", "", "host.txt"},
      {"to-to-host", "", "host.txt"},
      {"dangling", "", "created.txt"},
      {"fifo", "a FIFO, not a regular file", ""},
      {"folder", "a folder, not a regular file", ""},
      {"to-fifo", "leads to " + dir.File("fifo") + ", a FIFO, not a regular file", ""},
      {"loop-a", "Too many levels of symbolic links", ""},
  };
  for (const Case& c : cases) {
    const SaveResult result = ReplaceTextFile("10.0.0.8", dir.File(c.name), GetParam());
    EXPECT_EQ(result.ok, c.error.empty()) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    if (!c.written.empty()) {
      EXPECT_EQ(Read(dir.File(c.written)), "10.0.0.8") << c.name;
    }
  }
  // The links are still links, the rest what it was, and nothing is left.
  EXPECT_TRUE(fs::is_symlink(dir.File("to-host")));
  EXPECT_TRUE(fs::is_symlink(dir.File("dangling")));
  EXPECT_TRUE(fs::is_fifo(dir.File("fifo")));
  EXPECT_TRUE(fs::is_empty(dir.File("folder")));
  EXPECT_EQ(FilesIn(dir.path()).size(), 10u);
  // Emptying follows the same rule.
  EXPECT_FALSE(ReplaceTextFile("", dir.File("fifo"), GetParam()).ok);
  EXPECT_TRUE(fs::is_fifo(dir.File("fifo")));
  EXPECT_TRUE(ReplaceTextFile("", dir.File("to-host"), GetParam()).ok);
  EXPECT_FALSE(fs::exists(dir.File("host.txt")));
  EXPECT_TRUE(fs::is_symlink(dir.File("to-host")));
}

// Anyone who can read a folder can lock it; a save that cannot have the
// lock in good time still saves, and leaves nothing behind.
TEST(SaveTextFile, AFolderLockedByOthersDoesNotStopTheSave) {
  TempDir dir;
  const auto file = dir.File("Veltrum-Host.txt");
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  const SaveResult result = ReplaceTextFile("10.0.0.8", file);
  ::close(folder);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(Read(file), "10.0.0.8");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"Veltrum-Host.txt"});
}

TEST(SaveTextFile, UnwritablePlacesAnswerFalse) {
  TempDir dir;
  EXPECT_FALSE(SaveTextFile("10.0.0.7", dir.File("no-such-folder/host.txt"), false));
  EXPECT_FALSE(SaveTextFile("10.0.0.7", dir.path(), false)) << "a folder of that name";
  EXPECT_TRUE(fs::is_directory(dir.path()));
  if (::geteuid() != 0) {
    const auto file = dir.File("host.txt");
    Write(file, "10.0.0.7");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(SaveTextFile("10.0.0.8", file, false));
    EXPECT_EQ(Read(file), "10.0.0.7");
  }
}

TEST(LoadTextFile, ReadsEveryByteOfAnySize) {
  TempDir dir;
  const auto file = dir.File("f");
  for (const std::size_t size : {0u, 1u, 2047u, 2048u, 2049u, 4096u, 5000u}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 1);
    Write(file, content);
    EXPECT_EQ(LoadTextFile(file), content) << size << " octets";
  }
  Write(file, "10.0.0.7\r\n");
  EXPECT_EQ(LoadTextFile(file), "10.0.0.7\r\n");
}

// A host file is a name, not a heap: a bound on what is read, exact at
// whole blocks.
TEST(LoadTextFile, ReadsAtMostTheBound) {
  TempDir dir;
  const auto file = dir.File("f");
  struct Case {
    std::size_t size;
    std::size_t bound;
  };
  for (const Case& c : std::vector<Case>{{10'000'000, 65536},
                                         {65537, 65536},
                                         {65536, 65536},
                                         {6144, 65536},
                                         {6144, 6144},
                                         {6145, 6144},
                                         {6143, 6144},
                                         {100, 0}}) {
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7 + 1);
    Write(file, content);
    EXPECT_EQ(LoadTextFile(file, c.bound), content.substr(0, c.bound))
        << c.size << " octets, at most " << c.bound;
  }
}

TEST(LoadTextFile, AnythingButARegularFileGivesTheEmptyText) {
  TempDir dir;
  EXPECT_EQ(LoadTextFile(dir.File("missing")), "");
  EXPECT_EQ(LoadTextFile(dir.path()), "") << "a folder";
  const auto fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(LoadTextFile(fifo), "") << "a FIFO without a writer, read without waiting";
  EXPECT_EQ(LoadTextFile("/dev/zero"), "") << "an endless device";
}

TEST(ProgramFolder, IsTheExecutablesFolder) {
  const std::string folder = GetProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(fs::exists(folder + "support_test"));

  // Started from elsewhere, the host file is still found next to the program.
  const auto hostFile = folder + "Veltrum-Host.txt";
  Write(hostFile, "10.0.0.9");
  TempDir elsewhere;
  const auto started = fs::current_path();
  fs::current_path(elsewhere.path());
  EXPECT_EQ(SetProgramFolder(), folder);
  EXPECT_EQ(fs::current_path().string() + "/", folder);
  EXPECT_EQ(LoadTextFile("Veltrum-Host.txt"), "10.0.0.9");
  fs::current_path(started);
  fs::remove(hostFile);
}

}  // namespace
}  // namespace upsprobe
