/*
 * Gives tests a throwaway workspace, runs the tamblo binary in it through a shell, and hands back
 * what it printed and how it ended. Temporary folders, the working directory and log capture are
 * tied to object lifetime, so leaving a scope undoes them. RunTamblo sends output to files and
 * reads them back once the child is reaped, which means large output cannot block on a full pipe.
 * Snapshot turns a tree into a map of strings that SnapshotDiff compares, so a test can show what
 * a run changed.
 */
#include "support/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "logger/logger.h"
#include "util/fs.h"

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tamblo-test-XXXXXX").string();
  // mkdtemp replaces the X's inside tmpl itself, so path_ can only be taken after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without permissions behind; give them back first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // This happens before the increment that would descend into the entry, so a folder with mode
    // 000 becomes readable in time. An error here doesn't end the loop, because increment
    // overwrites ec before it is tested.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// The working directory belongs to the whole process, so other threads see the change too.
ChDir::ChDir(const std::string& dir) {
  old_ = fs::current_path().string();
  fs::current_path(dir);
}
ChDir::~ChDir() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

void WriteFile(const std::string& root, const std::string& rel, const std::string& content) {
  fs::path p = fs::path(root) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, content] : files) WriteFile(root, rel, content);
}

// A file that cannot be opened gives the text "<missing>", which keeps it distinct from an empty
// file in comparisons.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// lstat doesn't follow links, so a dangling symlink counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Only a summary at the very end is cut, and $1 puts back the newline before it: "WARN: x\nBuilt 2
// pages in 0.1 s: 0 errors, 1 warning\n" becomes "WARN: x\n".
std::string WithoutSummary(const std::string& err) {
  static const std::regex summary("(^|\n)Built \\d+ pages? in [0-9.]+ s: \\d+ errors?, \\d+ warnings?\n$");
  return std::regex_replace(err, summary, "$1");
}

// A single quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

RunResult RunTamblo(const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::string>& env) {
  RunOptions o;
  o.env = env;
  return RunTamblo(args, cwd, o);
}

RunResult RunTamblo(const std::vector<std::string>& args, const std::string& cwd, const RunOptions& options) {
  RunResult r;
  const std::string& io = options.io.empty() ? cwd : options.io;
  std::string outPath = io + "/.tamblo-test-stdout";
  std::string errPath = io + "/.tamblo-test-stderr";
  // A shell keeps the child's working folder and redirections simple.
  std::string cmd = "cd " + ShellQuote(cwd) + " && " + options.prelude + " exec " + options.launcher + " " +
                    ShellQuote(options.binary.empty() ? std::string(TAMBLO_BINARY) : options.binary);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  cmd += " >" + ShellQuote(outPath) + " 2>" + ShellQuote(errPath) + " </dev/null";
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : options.env) envStore.push_back(e);
  // Pointers are taken only once envStore is complete, since growing it could move the strings.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) return r;
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by signal is reported the way shells do, so SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return r;
}

LogCapture::LogCapture(int level, bool verbose) {
  char f1[] = "/tmp/tamblo-log-XXXXXX";
  char f2[] = "/tmp/tamblo-console-XXXXXX";
  fileFd_ = mkstemp(f1);
  consoleFd_ = mkstemp(f2);
  ::unlink(f1);
  ::unlink(f2);
  // The files have no name by now and live only as long as these descriptors.
  logger::InitWithFds(level, verbose, fileFd_, consoleFd_);
}

LogCapture::~LogCapture() {
  logger::Reset();
  ::close(fileFd_);
  ::close(consoleFd_);
}

// pread leaves the file offset alone, so reading doesn't disturb where the logger writes next.
static std::string readFd(int fd) {
  std::string out;
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return out;
}

std::string LogCapture::File() const { return readFd(fileFd_); }
std::string LogCapture::Console() const { return readFd(consoleFd_); }

std::vector<std::string> LogCapture::Lines() const {
  // Drops the time but keeps the level: "WARN: 2024/01/02 03:04:05 x" becomes "WARN: x". Lines
  // without a stamp stay whole.
  static const std::regex stamp(R"(^(INFO: |WARN: |ERROR: |FATAL: )\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  std::string text = File();
  std::string cur;
  std::istringstream in(text);
  while (std::getline(in, cur)) {
    std::smatch m;
    if (std::regex_search(cur, m, stamp))
      lines.push_back(m[1].str() + cur.substr(m[0].length()));
    else
      lines.push_back(cur);
  }
  return lines;
}

void LogCapture::Clear() {
  // Truncating doesn't move the offset; without the seeks below, the next write would leave a gap
  // of zero bytes.
  if (::ftruncate(fileFd_, 0) != 0 || ::ftruncate(consoleFd_, 0) != 0) return;
  ::lseek(fileFd_, 0, SEEK_SET);
  ::lseek(consoleFd_, 0, SEEK_SET);
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  (void)util::Walk(root, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                       const util::Status& err) -> util::Status {
    if (!err.ok()) return {};  // what cannot be reached is left out
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    std::ostringstream e;
    // Entries read like "dir 755" or "file 644 hello", so a change of mode shows up as well as one
    // of content.
    e << (kind == util::EntryKind::Dir ? "dir " : kind == util::EntryKind::Regular ? "file " : "other ") << std::oct
      << (st.st_mode & 07777);
    if (kind == util::EntryKind::Regular) e << " " << ReadFile(path);
    out[rel.empty() ? "." : rel] = e.str();
    return {};
  });
  return out;
}

// Returns an empty string when both maps are equal.
std::string SnapshotDiff(const std::map<std::string, std::string>& got,
                         const std::map<std::string, std::string>& want) {
  std::string d;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) d += "  missing " + k + ": " + v + "\n";
    else if (it->second != v) d += "  differs " + k + ": got " + it->second + ", want " + v + "\n";
  }
  for (const auto& [k, v] : got)
    if (!want.count(k)) d += "  extra " + k + ": " + v + "\n";
  return d;
}

}  // namespace testsupport
