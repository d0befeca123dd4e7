/*
 * Spawns and supervises test child processes through posix_spawnp. Standard input is /dev/null,
 * standard output and standard error go to the given files or to /dev/null, and the environment is
 * the test's own with overrides applied. A ChildProcess keeps its pid and reaps the child exactly
 * once through Reap, which records the exit code or terminating signal; Running, Wait and Stop all
 * go through Reap. RunCommand builds on ChildProcess to capture a command's output within a
 * timeout. The remaining helpers serve tests running as root and read /proc.
 */
#include "helpers/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "helpers/temp_dir.h"

extern char** environ;

namespace upsprobe::testing {

namespace {

// posix_spawn's file actions and their cleanup.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The test's environment with `overrides` put in.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An entry without '=' makes find return npos, so the whole text is taken as the name.
    const std::string name = text.substr(0, text.find('='));
    if (overrides.count(name) == 0) result.push_back(text);
  }
  // Inherited entries whose names are overridden were dropped above, so each overridden name
  // appears exactly once. For example, an inherited PATH with the override {"PATH", "/x"} leaves
  // only "PATH=/x".
  for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // The pointers point into the strings' buffers, so `texts` must outlive them and stay unchanged
  // while they are in use.
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  if (options.argv.empty()) {
    error_ = "no program given";
    return;
  }
  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  const auto output = [](const std::string& file) {
    return file.empty() ? std::string("/dev/null") : file;
  };
  const std::string out = output(options.stdoutFile);
  const std::string err = output(options.stderrFile);
  ::posix_spawn_file_actions_addopen(actions.get(), 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  ::posix_spawn_file_actions_addopen(actions.get(), 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = ChildEnvironment(options.environment);
  const auto argv = Pointers(args);
  const auto envp = Pointers(env);
  pid_t pid = -1;
  const int failure =
      ::posix_spawnp(&pid, args[0].c_str(), actions.get(), nullptr, argv.data(), envp.data());
  // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno,
  // which is why strerror receives `failure`.
  if (failure != 0 || pid <= 0) {
    error_ = "cannot start " + args[0] + ": " + std::strerror(failure);
    return;
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() { Stop(SIGTERM); }

bool ChildProcess::Reap(bool block) {
  // A child that was never started, or one already reaped, reports the stored state, so waitpid is
  // never called twice for the same pid.
  if (pid_ <= 0 || reaped_) return reaped_;
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  // With WNOHANG, waitpid returns 0 while the child is still running, so this returns false.
  if (done != pid_) return false;
  reaped_ = true;
  // Only a normal exit sets exitCode_; a child killed by a signal leaves it empty and sets
  // termSignal_.
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
  return true;
}

bool ChildProcess::Running() { return pid_ > 0 && !Reap(false); }

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 2 ms. The result is empty on timeout, and also when the child died from a signal.
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return exitCode_;
}

std::optional<int> ChildProcess::Stop(int signal, std::chrono::milliseconds grace) {
  // Only ever a child of ours that has not been reaped: its pid cannot have
  // gone to another process.
  if (!Running()) return exitCode_;
  ::kill(pid_, signal);
  Wait(grace);
  if (Running()) {
    ::kill(pid_, SIGKILL);
    // The blocking reap ensures the killed child has been collected before Stop returns.
    Reap(true);
  }
  return exitCode_;
}

CommandResult RunCommand(ChildOptions options, std::chrono::milliseconds timeout) {
  CommandResult result;
  // Both output files live in `outputs` and are read before it goes out of scope.
  const TempDir outputs;
  options.stdoutFile = outputs.File("stdout");
  options.stderrFile = outputs.File("stderr");
  ChildProcess child(options);
  if (!child.started()) {
    result.err = child.error();
    return result;
  }
  result.exitCode = child.Wait(timeout);
  if (child.Running()) {
    child.Stop(SIGKILL);
    // A command that outlives the timeout is killed and reported with no exit code.
    result.exitCode.reset();
  }
  result.out = ReadFile(options.stdoutFile);
  result.err = ReadFile(options.stderrFile);
  return result;
}

bool Installed(const std::string& program) {
  // The program name is passed as $0 instead of being spliced into the script, so its text is
  // never parsed by the shell. `command -v` exits with 0 only when the program is found.
  return RunCommand({{"sh", "-c", "command -v \"$0\"", program}}).ok();
}

std::vector<std::string> Unprivileged(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  // For example, as root {"snmpd", "-f"} becomes {"setpriv", "--reuid=nobody", "--regid=nogroup",
  // "--clear-groups", "snmpd", "-f"}.
  argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  return argv;
}

std::string MissingForUnprivileged() {
  if (::geteuid() == 0 && !Installed("setpriv")) {
    return "running as root, and setpriv (util-linux) is missing to start a program as nobody";
  }
  // The empty text means nothing is missing.
  return "";
}

std::optional<bool> SeenDumpable(pid_t pid) {
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  // The effective user, to whom the files of a dumpable process belong.
  std::ifstream file(status);
  std::optional<uid_t> user;
  for (std::string line; std::getline(file, line);) {
    unsigned long real = 0;
    unsigned long effective = 0;
    // The Uid line lists the real, effective, saved and filesystem user IDs; only the first two
    // are parsed.
    if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
      user = static_cast<uid_t>(effective);
    }
  }
  struct stat owner {};
  // The result is undecided when no Uid line was found, when the effective user is root (root owns
  // the file either way), or when stat fails.
  if (!user || *user == 0 || ::stat(status.c_str(), &owner) != 0) return std::nullopt;
  if (owner.st_uid == *user) return true;
  // Linux gives a process's /proc files to its effective user while it is dumpable and to root
  // otherwise; any other owner settles nothing.
  if (owner.st_uid == 0) return false;
  return std::nullopt;
}

}  // namespace upsprobe::testing
