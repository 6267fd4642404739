#include "watcher/watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "watcher/rebuild.h"

namespace watcher {

namespace {

bool isDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Steady : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

// ---- Debouncer ----

Debouncer::Debouncer(std::chrono::milliseconds delay, Action action, Clock& clock)
    : delay_(delay), action_(std::move(action)), clock_(clock) {}

Debouncer::~Debouncer() { Stop(); }

util::Error Debouncer::Start() {
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& e) {
    return util::Error(std::string("start the debouncer's thread: ") + e.what());
  }
  return {};
}

void Debouncer::Notify(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    if (path.empty()) overflow_ = true;
    else paths_.insert(path);
    pending_ = true;
    deadline_ = clock_.Now() + delay_;
  }
  cv_.notify_one();
}

void Debouncer::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Debouncer::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop_) return;
    if (!pending_) {
      cv_.wait(lock);
      continue;
    }
    if (clock_.Now() < deadline_) {
      clock_.WaitUntil(cv_, lock, deadline_);
      continue;
    }
    Changes changes;
    changes.paths.assign(paths_.begin(), paths_.end());
    std::sort(changes.paths.begin(), changes.paths.end());
    changes.overflow = overflow_;
    paths_ = {};
    overflow_ = false;
    pending_ = false;
    lock.unlock();
    action_(changes);
    lock.lock();
  }
}

// ---- events ----

Reaction handleEvent(const Event& ev) {
  Reaction r;
  r.rebuild = (ev.op & (OpCreate | OpWrite | OpRemove | OpRename)) != 0;
  r.watchNewFolder = (ev.op & OpCreate) != 0 && !ev.path.empty();
  return r;
}

bool IsEditorTempFile(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  if (name == "4913" || name.back() == '~') return true;
  if (name.size() > 1 && name.front() == '#' && name.back() == '#') return true;
  if (name.starts_with(".#")) return true;
  for (std::string_view tail : {".swp", ".swx", ".bck", ".tmp", "___jb_tmp___", "___jb_old___"})
    if (name.ends_with(tail)) return true;
  return false;
}

// ---- Watcher ----

util::Error New(std::vector<std::string> paths, std::chrono::milliseconds delay,
                std::function<void(const Changes&)> onChange, std::unique_ptr<Watcher>& out,
                const WatchOptions& opts) {
  std::unique_ptr<Notifier> notifier;
  if (util::Error err = Notifier::Create(notifier)) return err;
  std::unique_ptr<Watcher> w(new Watcher());
  w->paths_ = std::move(paths);
  w->skipEditorFiles_ = opts.skipEditorFiles;
  w->notifier_ = std::move(notifier);
  for (const auto& p : w->paths_) {
    if (util::Error e = w->add(p, "Watch Error: ")) return e;
  }
  w->debouncer_ = std::make_unique<Debouncer>(delay, std::move(onChange), opts.clock ? *opts.clock : SteadyClock());
  if (util::Error e = w->debouncer_->Start()) return e;
  try {
    w->listener_ = std::thread([p = w.get()] { p->listen(); });
  } catch (const std::system_error& e) {
    return util::Error(std::string("start the watcher's thread: ") + e.what());
  }
  out = std::move(w);
  return {};
}

util::Error Watcher::add(const std::string& dir, const char* logPrefix) {
  util::Error err = notifier_->Add(dir);
  if (IsWatchLimit(err)) {
    // Every further folder fails the same way: say it once and keep watching
    // what could be added.
    if (!limitLogged_) logger::ErrorErr(logPrefix, err);
    limitLogged_ = true;
    return util::Error();
  }
  return err;
}

void Watcher::watchNewFolder(const std::string& path) {
  if (!isDir(path)) return;
  // The folder may vanish again while it is walked; that is no error.
  util::Walk(path, [&](const std::string& dir, const std::string&, util::EntryKind kind,
                       const util::Error& werr) -> util::Error {
    if (werr || kind != util::EntryKind::Dir) return {};
    util::Error err = add(dir, "Watcher error: ");
    if (err && isDir(dir)) logger::ErrorErr("Watcher error: ", err);
    return {};
  });
}

void Watcher::listen() {
  for (;;) {
    Notifier::Item it = notifier_->Next();
    if (it.closed) return;
    if (!it.isEvent) {
      logger::ErrorErr("Watcher error: ", it.err);
      continue;
    }
    Reaction r = handleEvent(it.event);
    if (skipEditorFiles_ && IsEditorTempFile(it.event.path)) continue;
    // A folder is added before the quiet period restarts, so that files
    // written into it right away are seen.
    if (r.watchNewFolder) watchNewFolder(it.event.path);
    if (r.rebuild) debouncer_->Notify(it.event.path);
  }
}

util::Error Watcher::Close() {
  if (closed_) return util::Error();
  closed_ = true;
  util::Error err = notifier_->Close();
  if (listener_.joinable() && listener_.get_id() != std::this_thread::get_id()) listener_.join();
  if (debouncer_) debouncer_->Stop();
  return err;
}

Watcher::~Watcher() {
  if (notifier_) Close();
}

std::vector<std::string> getAllDirs(const std::vector<std::string>& roots) {
  std::vector<std::string> dirs;
  std::set<std::string> seen;
  auto list = [&](const std::string& path) {
    if (seen.insert(path).second) dirs.push_back(path);
  };
  for (const auto& root : roots) {
    util::Walk(root, [&](const std::string& path, const std::string&, util::EntryKind kind,
                         const util::Error& err) -> util::Error {
      if (err) {
        // A folder whose entries cannot be read is still watched.
        if (isDir(path)) list(path);
        logger::Warningf("Failed to access path %s: %v", path, err);
        return {};
      }
      if (kind == util::EntryKind::Dir) list(path);
      return {};
    });
  }
  return dirs;
}

void Watch(std::function<void(const RebuildReport&)> onRebuilt) {
  std::vector<std::string> roots = {constants::DirInclude, constants::DirPages, constants::DirTemplates,
                                    constants::DirWidgets};
  std::vector<std::string> dirs = getAllDirs(roots);
  auto rebuilder = std::make_shared<Rebuilder>(constants::WatchIncremental);
  WatchOptions opts;
  opts.skipEditorFiles = constants::WatchIncremental;
  std::unique_ptr<Watcher> w;
  util::Error err = New(
      dirs, std::chrono::milliseconds(500),
      [rebuilder, onRebuilt](const Changes& changes) {
        RebuildReport report;
        {
          // What the rebuild logs at warning level and above goes to the
          // browsers with the changed paths.
          logger::Collector messages;
          rebuilder->Rebuild(changes);
          report.messages = messages.Lines();
        }
        logger::Info("Changes detected: Regenerating static files..");
        if (onRebuilt) {
          report.changed = changes.paths;
          onRebuilt(report);
        }
      },
      w, opts);
  if (err) {
    logger::ErrorErr("Watch Error: ", err);
    return;
  }
  logger::Infof("Watching for changes...");
  // From here on the listening task and the debouncer do the work; w is closed
  // when Watch ends, which it never does.
  for (;;) ::pause();
}

}  // namespace watcher
