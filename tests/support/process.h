#pragma once
// A long-running child process for tests (tamblo watch and the like): started
// in a folder with its output sent to files, and killed when the object goes.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class Process {
 public:
  Process() = default;
  ~Process() { Kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Runs argv (argv[0] looked up in PATH) in cwd, in a process group of its
  // own, with standard output and error sent to outFile and errFile; false
  // when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outFile = "/dev/null",
             const std::string& errFile = "/dev/null");
  // Kills the child and its process group (SIGKILL) and reaps it. Safe to
  // call twice.
  void Kill();
  // True while the child has not ended; once it has, the rest of its group is
  // killed.
  bool Running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Polls cond every 20 ms until it holds or the timeout passes; returns cond's last value.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

}  // namespace testsupport
