#include "logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "constants/constants.h"
#include "util/util.h"

namespace logger {
namespace {

// A line logger: a file descriptor, a fixed prefix and whether to stamp the
// local date and time. Each line is one write under the logger's lock.
struct LineLogger {
  int fd = -1;
  std::string_view prefix;
  bool stamp = true;
  std::mutex* mu = nullptr;

  void Write(std::string_view msg) const {
    std::string line;
    line.reserve(prefix.size() + 20 + msg.size() + 1);
    line.append(prefix);
    if (stamp) appendStamp(line);
    line.append(msg);
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(*mu);
    writeAll(fd, line);
  }

  static void appendStamp(std::string& out) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[32];
    size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    out.append(buf, n);
  }

  static void writeAll(int fd, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(fd, s.data(), s.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // errors of the writes themselves are ignored
      }
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
};

constexpr std::string_view kPrefixes[] = {"", "INFO: ", "WARN: ", "ERROR: ", "FATAL: "};

struct Logger {
  LineLogger infoLogger, warnLogger, errorLogger, fatalLogger, debugLogger;
  int logLevel = 3;
  bool verbose = false;
  bool debug = false;
  int logFile = -1;
  std::mutex fileMu;
  std::mutex consoleMu;
  int consoleFd = 1;

  void setFile(int fd) {
    logFile = fd;
    infoLogger = {fd, kPrefixes[1], true, &fileMu};
    warnLogger = {fd, kPrefixes[2], true, &fileMu};
    errorLogger = {fd, kPrefixes[3], true, &fileMu};
    fatalLogger = {fd, kPrefixes[4], true, &fileMu};
    debugLogger = {consoleFd, "DEBUG: ", true, &consoleMu};
  }

  bool toFile(int level) const {
    switch (level) {
      case LevelInfo: return logLevel >= 5;
      case LevelWarning: return logLevel >= 4;
      case LevelError: return logLevel >= 3;
      case LevelFatal: return logLevel >= 2;
      default: return false;
    }
  }

  void log(int level, std::string_view msg, std::initializer_list<Arg> args) {
    bool file = toFile(level);
    bool console = verbose || level == LevelFatal;
    if (file || console) {
      std::string formatted;
      if (args.size() > 0) {
        formatted = Format(msg, args);
        msg = formatted;
      }
      if (file) {
        const LineLogger* l = level == LevelInfo      ? &infoLogger
                              : level == LevelWarning ? &warnLogger
                              : level == LevelError   ? &errorLogger
                                                      : &fatalLogger;
        l->Write(msg);
      }
      if (console) {
        std::string line;
        std::string_view prefix = level >= 1 && level <= 4 ? kPrefixes[level] : "";
        line.reserve(prefix.size() + msg.size() + 1);
        line.append(prefix).append(msg).push_back('\n');
        std::lock_guard<std::mutex> lock(consoleMu);
        LineLogger::writeAll(consoleFd, line);
      }
    }
    if (level == LevelFatal) std::_Exit(1);
  }
};

// The process-wide instance; absent until Init. Its fields are written only
// during start-up and read without locking afterwards.
Logger* instance = nullptr;

[[noreturn]] void startupFailure(const std::string& msg) {
  std::string line;
  LineLogger::appendStamp(line);
  line += msg;
  line += '\n';
  LineLogger::writeAll(2, line);
  std::_Exit(1);
}

// The Collector alive now, if any. The lock also guards its lines.
std::mutex collectMu;
std::atomic<Collector*> collector{nullptr};

}  // namespace

void collect(int level, std::string_view msg, std::initializer_list<Arg> args) {
  if (level < LevelWarning || collector.load(std::memory_order_acquire) == nullptr) return;
  std::string line(level <= LevelFatal ? kPrefixes[level] : "");
  line += args.size() > 0 ? Format(msg, args) : std::string(msg);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::lock_guard<std::mutex> lock(collectMu);
  if (Collector* c = collector.load(std::memory_order_relaxed)) c->lines_.push_back(std::move(line));
}

Collector::Collector() {
  std::lock_guard<std::mutex> lock(collectMu);
  Collector* none = nullptr;
  active_ = collector.compare_exchange_strong(none, this, std::memory_order_acq_rel);
}

Collector::~Collector() {
  std::lock_guard<std::mutex> lock(collectMu);
  if (active_) collector.store(nullptr, std::memory_order_release);
}

std::vector<std::string> Collector::Lines() const {
  std::lock_guard<std::mutex> lock(collectMu);
  return lines_;
}

bool HasInstance() { return instance != nullptr; }

void Init() {
  auto* l = new Logger();
  l->logLevel = constants::LogLvl;
  instance = l;
  if (util::Error err = util::MakeDir(constants::DirLogs))
    startupFailure("Unable to create logs directory: " + err.Text());
  std::string path = constants::DirLogs + constants::LogFile;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) startupFailure("Failed to open log file: " + util::Error::Errno("open", path, errno).Text());
  l->setFile(fd);
}

void InitWithFds(int level, bool verbose, int fileFd, int consoleFd) {
  Logger* old = instance;
  auto* l = new Logger();
  l->logLevel = level;
  l->verbose = verbose;
  l->consoleFd = consoleFd;
  l->setFile(fileFd);
  instance = l;
  delete old;
}

void Reset() {
  delete instance;
  instance = nullptr;
}

void SetVerbose(bool v) {
  if (instance) instance->verbose = v;
}
void SetDebugMode(bool d) {
  if (instance) instance->debug = d;
}

void Log(int level, std::string_view msg, std::initializer_list<Arg> args) {
  collect(level, msg, args);
  if (instance) instance->log(level, msg, args);
}

void Fallback(std::string_view text) {
  std::string line(text);
  line += '\n';
  LineLogger::writeAll(1, line);
}

void ErrorErr(std::string_view msg, const Arg& err) {
  collect(LevelError, "%s: %v", {Arg(msg), err});
  if (instance) instance->log(LevelError, "%s: %v", {Arg(msg), err});
  else Fallback(Format("%s: %v", {Arg(msg), err}));
}

void FatalErr(std::string_view msg, const Arg& err) {
  if (instance) instance->log(LevelFatal, "%s: %v", {Arg(msg), err});
  Fallback(Format("Fatal: %s: %v", {Arg(msg), err}));
  std::_Exit(1);
}

}  // namespace logger
