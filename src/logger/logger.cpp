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
#include "util/fs.h"
#include "util/quote.h"

namespace logger {
namespace {

// Errors of the log's own writes have nowhere to be reported.
void writeAll(int fd, std::string_view s) { (void)util::WriteAll(fd, s, "log"); }

void appendStamp(std::string& out) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  out.append(buf, n);
}

// One line of the log: the prefix, the local date and time when stamp is
// set, the message and a line feed, written once under mu so that lines of
// several threads never mix.
void writeLine(int fd, std::string_view prefix, bool stamp, std::string_view msg, std::mutex& mu) {
  std::string line;
  line.reserve(prefix.size() + 20 + msg.size() + 1);
  line.append(prefix);
  if (stamp) appendStamp(line);
  line.append(msg);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(mu);
  writeAll(fd, line);
}

constexpr std::string_view kPrefixes[] = {"", "INFO: ", "WARN: ", "ERROR: ", "FATAL: "};

// What the instance is set to; read as a whole for every message.
struct Settings {
  int logLevel = 3;
  bool verbose = false;
  bool debug = false;
  int fileFd = -1;
  int consoleFd = 1;
};

bool toFile(const Settings& s, int level) {
  switch (level) {
    case LevelInfo: return s.logLevel >= 5;
    case LevelWarning: return s.logLevel >= 4;
    case LevelError: return s.logLevel >= 3;
    case LevelFatal: return s.logLevel >= 2;
    default: return false;
  }
}

// The process-wide logger. It lives for the whole process and is never
// destroyed, so a thread may log at any time, even while a test replaces its
// settings; "no instance" is a flag, not a missing object.
class Logger {
 public:
  void set(const Settings& s) {
    std::lock_guard<std::mutex> lock(settingsMu_);
    settings_ = s;
    present_.store(true, std::memory_order_release);
  }
  void reset() {
    std::lock_guard<std::mutex> lock(settingsMu_);
    settings_ = Settings();
    present_.store(false, std::memory_order_release);
  }
  template <class F>
  void update(F f) {
    std::lock_guard<std::mutex> lock(settingsMu_);
    f(settings_);
  }
  bool present() const { return present_.load(std::memory_order_acquire); }

  void log(int level, std::string_view msg, std::initializer_list<Arg> args) {
    Settings s;
    {
      std::lock_guard<std::mutex> lock(settingsMu_);
      s = settings_;
    }
    bool file = toFile(s, level);
    bool console = s.verbose || level == LevelFatal;
    if (file || console) {
      std::string formatted;
      if (args.size() > 0) {
        formatted = Format(msg, args);
        msg = formatted;
      }
      std::string_view prefix = level >= 1 && level <= 4 ? kPrefixes[level] : "";
      if (file) writeLine(s.fileFd, prefix, true, msg, fileMu_);
      if (console) writeLine(s.consoleFd, prefix, false, msg, consoleMu_);
    }
    if (level == LevelFatal) std::_Exit(1);
  }

 private:
  std::mutex settingsMu_;
  Settings settings_;
  std::atomic<bool> present_{false};
  std::mutex fileMu_;
  std::mutex consoleMu_;
};

Logger& instance() {
  static Logger* l = new Logger();  // never deleted, see above
  return *l;
}

[[noreturn]] void startupFailure(const std::string& msg) {
  std::string line;
  appendStamp(line);
  line += msg;
  line += '\n';
  writeAll(2, line);
  std::_Exit(1);
}

// The Collector alive now, if any. The lock also guards its lines.
std::mutex collectMu;
std::atomic<Collector*> collector{nullptr};
// Set on threads whose messages are never collected.
thread_local bool ignoredThread = false;

// The counts of the BuildScope alive, if any.
std::atomic<bool> scopeClaimed{false};  // a BuildScope is alive
std::atomic<bool> scopeActive{false};   // and counts
std::atomic<bool> scopeTee{false};
std::atomic<int> scopeErrors{0};
std::atomic<int> scopeWarnings{0};
std::mutex teeMu;

// Counts a message of level in the scope alive and, when shown is false and
// the scope tees, writes it to standard error.
void count(int level, std::string_view msg, std::initializer_list<Arg> args, bool shown, int n) {
  if (level < LevelWarning || ignoredThread || !scopeActive.load(std::memory_order_acquire)) return;
  (level >= LevelError ? scopeErrors : scopeWarnings).fetch_add(n, std::memory_order_relaxed);
  if (shown || !scopeTee.load(std::memory_order_relaxed)) return;
  std::string text = args.size() > 0 ? Format(msg, args) : std::string(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string line(level <= LevelFatal ? kPrefixes[level] : "");
  line += util::QuoteControl(text);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(teeMu);
  writeAll(2, line);
}

}  // namespace

void collect(int level, std::string_view msg, std::initializer_list<Arg> args);

BuildScope::BuildScope(bool tee) {
  bool none = false;
  active_ = scopeClaimed.compare_exchange_strong(none, true, std::memory_order_acq_rel);
  if (!active_) return;
  // Set before the scope is seen by the threads that log.
  scopeErrors.store(0);
  scopeWarnings.store(0);
  scopeTee.store(tee);
  scopeActive.store(true, std::memory_order_release);
}

BuildScope::~BuildScope() {
  if (!active_) return;
  scopeActive.store(false, std::memory_order_release);
  scopeClaimed.store(false, std::memory_order_release);
}

int BuildScope::Errors() const { return active_ ? scopeErrors.load() : 0; }
int BuildScope::Warnings() const { return active_ ? scopeWarnings.load() : 0; }

void LogShown(int level, std::string_view text, int n) {
  collect(level, text, {});
  count(level, text, {}, true, n);
  if (HasInstance()) instance().log(level, text, {});
}

void CountUnshown(int errors, int warnings) {
  if (ignoredThread || !scopeActive.load(std::memory_order_acquire)) return;
  scopeErrors.fetch_add(errors);
  scopeWarnings.fetch_add(warnings);
}

void collect(int level, std::string_view msg, std::initializer_list<Arg> args) {
  if (level < LevelWarning || ignoredThread || collector.load(std::memory_order_acquire) == nullptr) return;
  {
    // Past the limit a message is only counted, and costs no formatting.
    std::lock_guard<std::mutex> lock(collectMu);
    Collector* c = collector.load(std::memory_order_relaxed);
    if (!c) return;
    if (c->lines_.size() >= Collector::kMaxCollected) {
      ++c->dropped_;
      return;
    }
  }
  std::string line(level <= LevelFatal ? kPrefixes[level] : "");
  line += args.size() > 0 ? Format(msg, args) : std::string(msg);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::lock_guard<std::mutex> lock(collectMu);
  if (Collector* c = collector.load(std::memory_order_relaxed)) {
    if (c->lines_.size() < Collector::kMaxCollected) {
      c->lines_.push_back(std::move(line));
    } else {
      ++c->dropped_;
    }
  }
}

void Collector::IgnoreThisThread() { ignoredThread = true; }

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
  std::vector<std::string> out = lines_;
  if (dropped_ > 0) {
    out.push_back("... and " + std::to_string(dropped_) + (dropped_ == 1 ? " more message" : " more messages") +
                  " in the log");
  }
  return out;
}


bool HasInstance() { return instance().present(); }

void Init() {
  Settings s;
  s.logLevel = constants::LogLvl;
  instance().set(s);
  if (util::Status err = util::MakeDir(constants::DirLogs); !err.ok())
    startupFailure("Unable to create logs directory: " + err.Text());
  std::string path = constants::DirLogs + constants::LogFile;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) startupFailure("Failed to open log file: " + util::Status::Errno("open", path, errno).Text());
  instance().update([fd](Settings& st) { st.fileFd = fd; });
}

void InitWithFds(int level, bool verbose, int fileFd, int consoleFd) {
  Settings s;
  s.logLevel = level;
  s.verbose = verbose;
  s.fileFd = fileFd;
  s.consoleFd = consoleFd;
  instance().set(s);
}

void Reset() { instance().reset(); }

void SetVerbose(bool v) {
  instance().update([v](Settings& s) { s.verbose = v; });
}
void SetDebugMode(bool d) {
  instance().update([d](Settings& s) { s.debug = d; });
}

void Log(int level, std::string_view msg, std::initializer_list<Arg> args) {
  collect(level, msg, args);
  count(level, msg, args, false, 1);
  if (HasInstance()) instance().log(level, msg, args);
}

void Fallback(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(1, line);
}

// The format of msg followed by an error: one ": " between them, whether or
// not msg ends with its own.
static const char* withError(std::string_view msg) { return msg.ends_with(": ") ? "%s%v" : "%s: %v"; }

void ErrorErr(std::string_view msg, const Arg& err) {
  const char* f = withError(msg);
  collect(LevelError, f, {Arg(msg), err});
  count(LevelError, f, {Arg(msg), err}, false, 1);
  if (HasInstance()) instance().log(LevelError, f, {Arg(msg), err});
  else Fallback(Format(f, {Arg(msg), err}));
}

void FatalErr(std::string_view msg, const Arg& err) {
  const char* f = withError(msg);
  if (HasInstance()) instance().log(LevelFatal, f, {Arg(msg), err});
  Fallback("Fatal: " + Format(f, {Arg(msg), err}));
  std::_Exit(1);
}

}  // namespace logger
