#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "support/support.h"

extern char** environ;

namespace testsupport {

bool Process::Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outFile,
                    const std::string& errFile) {
  Kill();
  // A shell keeps the working folder and the redirections simple; exec leaves
  // the child's pid to the program itself.
  std::string cmd = "cd " + ShellQuote(cwd) + " && exec";
  for (const auto& a : argv) cmd += " " + ShellQuote(a);
  cmd += " >" + ShellQuote(outFile) + " 2>" + ShellQuote(errFile) + " </dev/null";
  const char* args[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  // A process group of its own, so that Kill also ends what the child started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(args), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

void Process::Kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int st;
  ::waitpid(pid_, &st, 0);
  pid_ = -1;
}

bool Process::Running() {
  if (pid_ <= 0) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    ::kill(-pid_, SIGKILL);  // whatever the child left behind in its group
    pid_ = -1;
    return false;
  }
  return true;
}

int FreePort() {
  // Ports handed out for port 0 come from the ephemeral range, which every
  // outgoing connection of the tests draws on too: one of those could take the
  // port before the server under test binds it. Ports below that range are
  // only ever taken by a bind, so a random one that binds now stays free.
  static std::mutex mu;
  static std::minstd_rand pick(static_cast<unsigned>(::getpid()) * 2654435761u ^
                               static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard lock(mu);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int port = 20000 + static_cast<int>(pick() % 12000);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
