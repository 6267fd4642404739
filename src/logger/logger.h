#pragma once
// The one channel for progress, warnings and errors. A message reaches the log
// file when the configured level admits it, and standard output in verbose mode
// or when it is fatal; a fatal message ends the process with status 1. Before
// Init the functions fall back to plain console output.

#include <string>
#include <string_view>
#include <vector>

#include "logger/format.h"

namespace logger {

enum Level : int { LevelInfo = 1, LevelWarning = 2, LevelError = 3, LevelFatal = 4 };

// Creates the instance, the log folder and the log file DirLogs + LogFile
// (appended to). Failure writes its reason to standard error and exits with 1.
void Init();
void SetVerbose(bool v);
void SetDebugMode(bool d);

// Sets the instance to write its file lines to fileFd and its console lines
// to consoleFd. For tests that read back what was logged.
void InitWithFds(int level, bool verbose, int fileFd, int consoleFd);
// Marks the instance absent; the console fallbacks apply again. The instance
// itself is never destroyed, so threads still logging are safe.
void Reset();

// The instance's log(): formats msg with args when any are given, then writes
// the line where the level admits it. Level 4 ends the process.
void Log(int level, std::string_view msg, std::initializer_list<Arg> args);
// Console output used while no instance exists.
void Fallback(std::string_view text);
bool HasInstance();

template <class... A>
void Info(std::string_view msg, const A&... args) {
  if (HasInstance()) Log(LevelInfo, msg, {Arg(args)...});
  else Fallback(msg);
}
template <class... A>
void Infof(std::string_view format, const A&... args) {
  if (HasInstance()) Log(LevelInfo, format, {Arg(args)...});
  else Fallback(Format(format, {Arg(args)...}));
}
template <class... A>
void Warning(std::string_view msg, const A&... args) {
  if (HasInstance()) Log(LevelWarning, msg, {Arg(args)...});
  else Fallback(msg);
}
template <class... A>
void Warningf(std::string_view format, const A&... args) {
  if (HasInstance()) Log(LevelWarning, format, {Arg(args)...});
  else Fallback(Format(format, {Arg(args)...}));
}
template <class... A>
void Error(std::string_view msg, const A&... args) {
  if (HasInstance()) Log(LevelError, msg, {Arg(args)...});
  else Fallback(msg);
}
template <class... A>
void Errorf(std::string_view format, const A&... args) {
  if (HasInstance()) Log(LevelError, format, {Arg(args)...});
  else Fallback(Format(format, {Arg(args)...}));
}

// Collects, from any thread but those that said IgnoreThisThread, the
// messages logged at warning level and above while it lives, whatever the log
// level lets through to the file: each as the log has it, with its level
// prefix and without the time stamp, as in "WARN: Unable to locate widget
// [card]...". It keeps the first kMaxCollected and counts the rest. One at a
// time: a Collector made while another one is alive collects nothing.
class Collector {
 public:
  static constexpr size_t kMaxCollected = 100;

  Collector();
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  // The messages so far, in the order they were logged; when more came than
  // were kept, a last line says how many: "... and 12 more messages in the log".
  std::vector<std::string> Lines() const;

  // What the calling thread logs from now on is never collected (the server's
  // threads: a reader's missing page is no part of a rebuild).
  static void IgnoreThisThread();

 private:
  friend void collect(int level, std::string_view msg, std::initializer_list<Arg> args);
  bool active_ = false;
  std::vector<std::string> lines_;  // guarded by the logger's collector lock
  size_t dropped_ = 0;              // likewise
};

// Counts, from any thread but those that said Collector::IgnoreThisThread,
// every message logged at warning level and above while it lives: a build's
// problems, as its summary line gives them. With tee set, each one is also
// written to standard error, one line each ("WARN: " or "ERROR: " and the
// message, quoted when it holds a control byte), unless its caller showed it
// there itself (LogShown). One at a time: a BuildScope made while another one
// is alive counts nothing.
class BuildScope {
 public:
  explicit BuildScope(bool tee);
  ~BuildScope();
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;
  int Errors() const;
  int Warnings() const;

 private:
  bool active_ = false;
};

// Logs text at level as Log does, for a caller that wrote it to standard
// error itself: a BuildScope counts it as count problems of its level and
// never writes it again.
void LogShown(int level, std::string_view text, int count = 1);
// Counts, in the BuildScope alive, problems that were found but not logged
// one by one (a list cut short after its first lines).
void CountUnshown(int errors, int warnings);

// Logs the message and the error at error level, one ": " between them (a
// message ending in ": " gives its own).
void ErrorErr(std::string_view msg, const Arg& err);
// Logs as ErrorErr does at fatal level and ends the process with status 1.
[[noreturn]] void FatalErr(std::string_view msg, const Arg& err);

}  // namespace logger
