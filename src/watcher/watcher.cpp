#include "watcher/watcher.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "compiler/compiler.h"
#include "compiler/templates.h"
#include "compiler/widgets.h"
#include "constants/constants.h"
#include "logger/logger.h"

namespace watcher {

namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Walks the folders below root, root included, in lexical order by name within
// a folder, without following links below the root. onDir sees each folder
// before its subfolders; onErr sees a root that cannot be examined or a folder
// whose entries cannot be read, and nothing below such a folder is visited.
template <class OnDir, class OnErr>
void walkDirs(const std::string& root, OnDir&& onDir, OnErr&& onErr) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) {
    onErr(root, util::Error::Errno("lstat", root, errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    onDir(dir);
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      onErr(dir, util::Error::Errno("open", dir, errno));
      continue;
    }
    std::vector<std::string> subdirs;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bool dirEntry = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) dirEntry = isDir(joinPath(dir, name));
      if (dirEntry) subdirs.push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(subdirs.begin(), subdirs.end());
    // Pushed in reverse so that the first name is walked first.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(joinPath(dir, *it));
  }
}

}  // namespace

// ---- Timer ----

std::shared_ptr<Timer> Timer::AfterFunc(std::chrono::milliseconds delay, std::function<void()> action) {
  auto t = std::make_shared<Timer>();
  std::thread([t, delay, action = std::move(action)] {
    {
      std::unique_lock<std::mutex> lock(t->mu_);
      if (t->cv_.wait_for(lock, delay, [&] { return t->stopped_; })) return;
      t->fired_ = true;
    }
    action();
  }).detach();
  return t;
}

bool Timer::Stop() {
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped = !fired_ && !stopped_;
    if (!fired_) stopped_ = true;
  }
  cv_.notify_all();
  return stopped;
}

// ---- RebuildGate ----

void RebuildGate::Fire() {
  std::unique_lock<std::mutex> lock(mu_);
  if (shut_) return;
  if (running_) {
    pending_ = true;
    return;
  }
  running_ = true;
  for (;;) {
    lock.unlock();
    onChange_();
    lock.lock();
    if (!pending_ || shut_) break;
    pending_ = false;
  }
  running_ = false;
  pending_ = false;
  lock.unlock();
  idle_.notify_all();
}

void RebuildGate::Shut() {
  std::unique_lock<std::mutex> lock(mu_);
  shut_ = true;
  idle_.wait(lock, [&] { return !running_; });
}

// ---- events ----

Reaction handleEvent(const Event& ev) {
  Reaction r;
  r.rebuild = (ev.op & (OpCreate | OpWrite | OpRemove | OpRename)) != 0;
  r.watchNewFolder = (ev.op & OpCreate) != 0 && !ev.path.empty();
  return r;
}

// ---- Watcher ----

std::pair<std::unique_ptr<Watcher>, util::Error> New(std::vector<std::string> paths, std::chrono::milliseconds delay,
                                                     std::function<void()> onChange) {
  auto [notifier, err] = Notifier::Create();
  if (err) return {nullptr, err};
  std::unique_ptr<Watcher> w(new Watcher());
  w->paths = std::move(paths);
  w->delay = delay;
  w->onChange = std::move(onChange);
  w->watcher = std::move(notifier);
  w->gate_ = std::make_shared<RebuildGate>(w->onChange);
  for (const auto& p : w->paths) {
    if (util::Error e = w->add(p, "Watch Error: ")) return {nullptr, e};
  }
  w->listener_ = std::thread([p = w.get()] { p->listen(); });
  return {std::move(w), util::Error()};
}

util::Error Watcher::add(const std::string& dir, const char* logPrefix) {
  util::Error err = watcher->Add(dir);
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
  walkDirs(
      path,
      [&](const std::string& dir) {
        util::Error err = add(dir, "Watcher error: ");
        if (err && isDir(dir)) logger::ErrorErr("Watcher error: ", err);
      },
      [](const std::string&, const util::Error&) {});
}

void Watcher::listen() {
  for (;;) {
    Notifier::Item it = watcher->Next();
    if (it.closed) return;
    if (!it.isEvent) {
      logger::ErrorErr("Watcher error: ", it.err);
      continue;
    }
    Reaction r = handleEvent(it.event);
    // A folder is added before the quiet period restarts, so that files
    // written into it right away are seen; the rebuild reads them all anyway.
    if (r.watchNewFolder) watchNewFolder(it.event.path);
    if (r.rebuild) {
      {
        std::lock_guard<std::mutex> lock(changedMu_);
        if (std::find(changed_.begin(), changed_.end(), it.event.path) == changed_.end()) {
          changed_.push_back(it.event.path);
        }
      }
      resetDebounce();
    }
  }
}

void Watcher::resetDebounce() {
  if (debounceTimer) debounceTimer->Stop();
  std::shared_ptr<RebuildGate> gate = gate_;
  debounceTimer = Timer::AfterFunc(delay, [gate] { gate->Fire(); });
}

std::vector<std::string> Watcher::TakeChanged() {
  std::lock_guard<std::mutex> lock(changedMu_);
  return std::exchange(changed_, {});
}

util::Error Watcher::Close() {
  if (closed_) return util::Error();
  closed_ = true;
  util::Error err = watcher->Close();
  if (listener_.joinable() && listener_.get_id() != std::this_thread::get_id()) listener_.join();
  if (debounceTimer) debounceTimer->Stop();
  gate_->Shut();
  return err;
}

Watcher::~Watcher() { Close(); }

std::vector<std::string> getAllDirs(const std::vector<std::string>& roots) {
  std::vector<std::string> dirs;
  std::set<std::string> seen;
  for (const auto& root : roots) {
    walkDirs(
        root,
        [&](const std::string& dir) {
          if (seen.insert(dir).second) dirs.push_back(dir);
        },
        [](const std::string& path, const util::Error& err) {
          logger::Warningf("Failed to access path %s: %v", path, err);
        });
  }
  return dirs;
}

void Watch(std::function<void(const RebuildReport&)> onRebuilt) {
  std::vector<std::string> roots = {constants::DirInclude, constants::DirPages, constants::DirTemplates,
                                    constants::DirWidgets};
  std::vector<std::string> dirs = getAllDirs(roots);
  // The rebuild runs on a timer's thread once the watcher exists; it reads
  // the watcher through this slot, filled below before any event can come.
  auto self = std::make_shared<std::atomic<Watcher*>>(nullptr);
  auto [w, err] = New(dirs, std::chrono::milliseconds(500), [self, onRebuilt] {
    RebuildReport report;
    if (Watcher* w = self->load()) report.changed = w->TakeChanged();
    {
      logger::Collector messages;
      compiler::FlushWidgetCache();
      compiler::FlushTemplateCache();
      compiler::Run();
      report.messages = messages.Lines();
    }
    logger::Info("Changes detected: Regenerating static files..");
    if (onRebuilt) onRebuilt(report);
  });
  if (err) {
    logger::ErrorErr("Watch Error: ", err);
    return;
  }
  self->store(w.get());
  logger::Infof("Watching for changes...");
  // From here on the listening task and the timers do the work; w is closed
  // when Watch ends, which it never does.
  for (;;) ::pause();
}

}  // namespace watcher
