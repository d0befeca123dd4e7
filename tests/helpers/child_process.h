// Child processes for tests: started with an environment of their own,
// checked, and always stopped and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace upsprobe::testing {

struct ChildOptions {
  ChildOptions(std::vector<std::string> argv_, std::map<std::string, std::string> environment_ = {},
               std::string stdoutFile_ = "", std::string stderrFile_ = "")
      : argv(std::move(argv_)),
        environment(std::move(environment_)),
        stdoutFile(std::move(stdoutFile_)),
        stderrFile(std::move(stderrFile_)) {}

  // argv[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // Set for this child only, on top of the test's own environment.
  std::map<std::string, std::string> environment;
  // Where standard output and error go; the empty text is /dev/null.
  // Standard input is always /dev/null.
  std::string stdoutFile;
  std::string stderrFile;
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  // Stops the child if it still runs: SIGTERM, then SIGKILL.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Whether the child was started; when not, error() says why.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Whether it has not ended yet.
  bool Running();
  // Waits up to `timeout` for it to end. Its exit code, or nothing when it
  // was ended by a signal, is still running, or never started.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Sends `signal` if it still runs and waits up to `grace`, then kills it.
  // Its exit code as Wait gives it.
  std::optional<int> Stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(5));
  // The signal that ended it, or 0.
  int termSignal() const { return termSignal_; }

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> exitCode_;
  int termSignal_ = 0;
  std::string error_;
};

// What a command printed and how it ended.
struct CommandResult {
  std::optional<int> exitCode;  // nothing: not started, killed or timed out
  std::string out;
  std::string err;
  bool ok() const { return exitCode == 0; }
};

// Runs a command to its end (killed after `timeout`), keeping its standard
// output and error apart.
CommandResult RunCommand(ChildOptions options,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Whether `program` is found in PATH: a test that needs it skips when not.
bool Installed(const std::string& program);

// `argv` run as nobody when the test runs as root (the exporter refuses
// root, and what a process of a user may see of another is told apart
// only below root); as it stands otherwise.
std::vector<std::string> Unprivileged(std::vector<std::string> argv);
// Why Unprivileged cannot work here, or the empty text.
std::string MissingForUnprivileged();

// Whether the running process `pid` may be dumped, as any other process
// sees it: the kernel gives the /proc/PID files of a non-dumpable process
// to root instead of the process's user. Nothing when it cannot tell: the
// process runs as root, or has ended.
std::optional<bool> SeenDumpable(pid_t pid);

}  // namespace upsprobe::testing
