#include "watcher/watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "constants/constants.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"

namespace watcher {

namespace {

bool isDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Reaction handleEvent(const Event& ev) {
  Reaction r;
  r.rebuild = (ev.op & (OpCreate | OpWrite | OpRemove | OpRename)) != 0;
  r.watchNewFolder = (ev.op & OpCreate) != 0 && !ev.path.empty();
  return r;
}

bool IsEditorTempFile(const std::string& path) {
  std::string name = util::BaseName(path);
  if (name.empty()) return false;
  if (name == "4913" || name.back() == '~') return true;
  if (name.size() > 1 && name.front() == '#' && name.back() == '#') return true;
  if (name.starts_with(".#")) return true;
  for (std::string_view tail : {".swp", ".swx", ".bck", ".tmp", "___jb_tmp___", "___jb_old___"})
    if (name.ends_with(tail)) return true;
  return false;
}

// ---- Watcher ----

util::Status New(std::vector<std::string> paths, std::chrono::milliseconds delay,
                std::function<void(const Changes&)> onChange, std::unique_ptr<Watcher>& out,
                const WatchOptions& opts) {
  std::unique_ptr<Watcher> w(new Watcher());
  w->paths_ = std::move(paths);
  w->skipEditorFiles_ = opts.skipEditorFiles;
  w->sayLimit_ = opts.sayLimit;
  // The debouncer runs before the first folder is added: an event may come
  // at once.
  w->debouncer_ = std::make_unique<Debouncer>(delay, std::move(onChange), opts.clock ? *opts.clock : SteadyClock(),
                                              opts.maxWait);
  if (util::Status e = w->debouncer_->Start(); !e.ok()) return e;
  Watcher* raw = w.get();
  if (util::Status err = Notifier::Create([raw](const Event& ev) { raw->onEvent(ev); },
                                         [](const util::Status& err) { logger::ErrorErr("Watcher error: ", err); },
                                         w->notifier_);
      !err.ok())
    return err;
  // The anchors are known before any folder is watched, so that the reading
  // thread only ever reads them.
  std::vector<std::string> parents = w->anchor(opts);
  for (const auto& p : w->paths_) {
    if (util::Status e = w->add(p, "Watch Error: "); !e.ok()) return e;
  }
  // The source folders come first under a watch limit. A parent that cannot
  // be watched (missing) costs only the re-arming.
  for (const std::string& dir : parents) (void)w->add(dir, "Watch Error: ");
  out = std::move(w);
  return {};
}

namespace {

// The folder part of a path and the last name; "." for a bare name.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  std::string p = util::TrimTrailingSlashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {".", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

}  // namespace

std::vector<std::string> Watcher::anchor(const WatchOptions& opts) {
  std::vector<std::pair<std::string, bool>> wanted;
  for (const auto& r : opts.roots) wanted.push_back({r, true});
  for (const auto& f : opts.files) wanted.push_back({f, false});
  std::vector<std::string> toAdd;
  for (const auto& [given, folder] : wanted) {
    auto [parent, name] = splitPath(given);
    if (name.empty() || name == "." || name == "..") continue;
    // A parent that is a source folder is watched already, under the text
    // its own events carry.
    std::string dir = parent;
    bool source = false;
    for (const auto& p : paths_) {
      if (util::TrimTrailingSlashes(p) == parent) {
        dir = p;
        source = true;
      }
    }
    anchors_[util::JoinPath(dir, name)] = Anchor{given, folder};
    if (!source && anchorOnlyFolders_.insert(util::TrimTrailingSlashes(dir)).second) toAdd.push_back(dir);
  }
  return toAdd;
}

void Watcher::onEvent(const Event& ev) {
  Reaction r = handleEvent(ev);
  if (!r.rebuild) return;
  auto anchor = anchors_.find(ev.path);
  if (anchor != anchors_.end()) {
    if (!anchor->second.folder) {
      debouncer_->Notify(anchor->second.given);
      return;
    }
    // A source folder came or went: watch what came, and build it all.
    if (r.watchNewFolder) watchNewFolder(anchor->second.given);
    debouncer_->Notify("");
    return;
  }
  if (!anchorOnlyFolders_.empty() && !ev.path.empty() && anchorOnlyFolders_.count(splitPath(ev.path).first)) return;
  if (anchorOnlyFolders_.count(util::TrimTrailingSlashes(ev.path))) return;  // the parent folder itself
  if (skipEditorFiles_ && !ev.folder && IsEditorTempFile(ev.path)) return;
  // A folder is added before the quiet period restarts, so that files
  // written into it right away are seen.
  if (r.watchNewFolder) watchNewFolder(ev.path);
  debouncer_->Notify(ev.path);
}

util::Status Watcher::add(const std::string& dir, const char* logPrefix) {
  util::Status err = notifier_->Add(dir);
  if (IsWatchLimit(err)) {
    // Every further folder fails the same way: say it once and keep watching
    // what could be added.
    if (!limitLogged_.exchange(true)) {
      // Edits in the folders left out would never be rebuilt: the author is
      // told on the terminal, with the limit that applied.
      std::string text = std::string(logPrefix) + err.Text();
      if (sayLimit_) {
        (void)util::WriteAll(2, text + "\n", "stderr");
        logger::LogShown(logger::LevelError, text);
      } else {
        logger::ErrorErr(logPrefix, err);
      }
    }
    return util::Status();
  }
  return err;
}

void Watcher::watchNewFolder(const std::string& path) {
  // Each folder is watched before it is listed: a subfolder made after the
  // listing is then reported by the folder's own watch, and one made before
  // it is in the listing. (Listing first would lose a subfolder made between
  // the two, as a tree copied in shows.) The folder may vanish again while it
  // is walked; that is no error.
  std::vector<std::string> todo{path};
  while (!todo.empty()) {
    std::string dir = std::move(todo.back());
    todo.pop_back();
    if (!isDir(dir)) continue;
    if (util::Status err = add(dir, "Watcher error: "); !err.ok() && isDir(dir)) logger::ErrorErr("Watcher error: ", err);
    std::vector<std::pair<std::string, util::EntryKind>> entries;
    if (!util::ListDir(dir, entries).ok()) continue;
    for (auto& [name, kind] : entries)
      if (kind == util::EntryKind::Dir || kind == util::EntryKind::None) todo.push_back(util::JoinPath(dir, name));
  }
}

void Watcher::RebuildNow() { debouncer_->RunNow(); }

util::Status Watcher::Close() {
  if (closed_) return util::Status();
  closed_ = true;
  util::Status err = notifier_ ? notifier_->Close() : util::Status();
  if (debouncer_) debouncer_->Stop();
  return err;
}

Watcher::~Watcher() { (void)Close(); }

std::vector<std::string> getAllDirs(const std::vector<std::string>& roots) {
  std::vector<std::string> dirs;
  std::set<std::string> seen;
  auto list = [&](const std::string& path) {
    if (seen.insert(path).second) dirs.push_back(path);
  };
  for (const auto& root : roots) {
    (void)util::Walk(root, [&](const std::string& path, const std::string&, util::EntryKind kind,
                         const util::Status& err) -> util::Status {
      if (!err.ok()) {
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

util::Status Arm(std::function<void(const Changes&)> onChange, std::unique_ptr<Watcher>& out, WatchOptions opts) {
  opts.roots = {constants::DirInclude, constants::DirPages, constants::DirTemplates, constants::DirWidgets};
  std::vector<std::string> dirs = getAllDirs(opts.roots);
  return New(dirs, std::max(std::chrono::milliseconds(0), opts.quiet), std::move(onChange), out, opts);
}

}  // namespace watcher
