#pragma once
// Helpers shared by the tests: temporary workspaces, running the real binary,
// capturing what the logger writes, and writing fixture files.

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Makes the current directory dir for the life of the object.
class ChDir {
 public:
  explicit ChDir(const std::string& dir);
  ~ChDir();

 private:
  std::string old_;
};

// Writes content to root/rel, creating the folders on the way.
void WriteFile(const std::string& root, const std::string& rel, const std::string& content);
// Writes a map of relative paths to contents below root.
void WriteTree(const std::string& root, const std::map<std::string, std::string>& files);
// The whole file, or "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Every entry at or below root ("." for root itself) with its kind,
// permission bits and, for a regular file, its bytes: two equal snapshots mean
// nothing there differs. Entries that cannot be reached are left out.
std::map<std::string, std::string> Snapshot(const std::string& root);
// The entries that differ between two snapshots, one line each; "" when none.
std::string SnapshotDiff(const std::map<std::string, std::string>& got,
                         const std::map<std::string, std::string>& want);

// err without the summary line a build with a "site" section ends with
// ("Built 3 pages in 0.01 s: 0 errors, 1 warning").
std::string WithoutSummary(const std::string& err);

// s in single quotes for /bin/sh, quotes inside it escaped.
std::string ShellQuote(const std::string& s);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs the tamblo binary with args in cwd, with optional extra environment
// entries ("NAME=value"), and waits for it.
RunResult RunTamblo(const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::string>& env = {});

struct RunOptions {
  std::vector<std::string> env;  // extra environment entries ("NAME=value")
  std::string prelude;           // shell text run first, such as "ulimit -f 8;"
  std::string launcher;          // shell words put before the binary, such as a setpriv call
  std::string binary;            // the binary to run; the built tamblo when empty
  std::string io;                // the folder for the output files; cwd when empty
};
// As above, with the binary started the way options say.
RunResult RunTamblo(const std::vector<std::string>& args, const std::string& cwd, const RunOptions& options);

// Routes the logger to a temporary file at the given level (console lines to a
// second file when verbose), and gives back what was written. Restores a
// logger-less process on destruction.
class LogCapture {
 public:
  explicit LogCapture(int level = 5, bool verbose = false);
  ~LogCapture();
  std::string File() const;     // the log file's lines, with their prefixes and stamps
  std::string Console() const;  // the console lines
  // The file lines with the "PREFIX YYYY/MM/DD HH:MM:SS " stamp reduced to
  // "PREFIX", one line per entry.
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  int fileFd_ = -1;
  int consoleFd_ = -1;
};

}  // namespace testsupport
