#pragma once
// The change watcher: rebuilds the site a quiet period after the last change
// in the source folders. The Notifier's reading thread hands every counted
// change straight to one debouncer thread, which owns the quiet period and runs
// the rebuild itself when it passes. Rebuilds never overlap: changes that
// arrive during one give exactly one more after it.

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "util/result.h"
#include "watcher/debouncer.h"
#include "watcher/notifier.h"

namespace watcher {

// Whether an event counts: any of create, write, remove or rename; and whether
// it may have brought a folder that must be watched too.
struct Reaction {
  bool rebuild = false;         // create, write, remove or rename
  bool watchNewFolder = false;  // created: if it is a folder, watch it and its subfolders
};
Reaction handleEvent(const Event& ev);

// Editors' scratch files (vim's 4913, .swp and .swx, backups ending in "~",
// .bck and .tmp files, JetBrains' ___jb_tmp___ and ___jb_old___, emacs' .#name
// and #name#), known by the last part of path. The watcher asks only of files:
// a folder with such a name holds pages like any other.
bool IsEditorTempFile(const std::string& path);

struct WatchOptions {
  Clock* clock = nullptr;         // the steady clock when null
  bool skipEditorFiles = false;  // changes to editors' scratch files never rebuild
  // The folder watch limit reached is said on standard error too (with a
  // "site" or "watch" section).
  bool sayLimit = false;
  // Arm's quiet period after the last change before a rebuild.
  std::chrono::milliseconds quiet{500};
  std::chrono::milliseconds maxWait = Debouncer::kMaxWait;
  // Source folders as the settings name them ("pages/"): the folder each one
  // sits in is watched for it, so that a source folder deleted or moved away
  // and made again is watched again, and a full rebuild follows.
  std::vector<std::string> roots;
  // Files watched in the folder they sit in (config.json): a change is
  // reported with the path as given here.
  std::vector<std::string> files;
};

class Watcher {
 public:
  ~Watcher();
  // Closes the notifier, which ends the reading thread, and stops the
  // debouncer after a rebuild in progress; returns the notifier's error.
  util::Status Close();
  // A rebuild as soon as the one under way, if any, has ended.
  void RebuildNow();

 private:
  friend util::Status New(std::vector<std::string> paths, std::chrono::milliseconds delay,
                         std::function<void(const Changes&)> onChange, std::unique_ptr<Watcher>& out,
                         const WatchOptions& opts);
  Watcher() = default;
  // What one event means, on the notifier's reading thread.
  void onEvent(const Event& ev);
  // Remembers in anchors_ the paths that events about opts' roots and files
  // will carry; returns the parent folders to watch for them.
  std::vector<std::string> anchor(const WatchOptions& opts);
  // Adds one folder; the watch limit is logged once, other failures returned.
  util::Status add(const std::string& dir, const char* logPrefix);
  // Watches a folder that appeared after the start, with its subfolders.
  void watchNewFolder(const std::string& path);

  struct Anchor {
    std::string given;  // the root or file as given
    bool folder = false;
  };
  std::vector<std::string> paths_;
  bool skipEditorFiles_ = false;
  bool sayLimit_ = false;
  std::map<std::string, Anchor> anchors_;     // event path -> what it names; fixed after New
  std::set<std::string> anchorOnlyFolders_;   // parents watched for anchors alone, no trailing "/"
  std::unique_ptr<Debouncer> debouncer_;
  std::unique_ptr<Notifier> notifier_;
  std::atomic<bool> limitLogged_{false};
  bool closed_ = false;
};

// Makes a Watcher for the folders paths into out and starts its listening and
// debouncing tasks; or the error of creating the notifier, of adding a folder
// or of starting a thread, and out stays empty. A folder left out on the
// kernel's watch limit is logged, not returned.
util::Status New(std::vector<std::string> paths, std::chrono::milliseconds delay,
                std::function<void(const Changes&)> onChange, std::unique_ptr<Watcher>& out,
                const WatchOptions& opts = {});

// Every folder below the roots, the roots included, in walk order and without
// duplicates; each path that cannot be reached is logged as a warning.
std::vector<std::string> getAllDirs(const std::vector<std::string>& roots);

// What one rebuild of `watch` saw and said.
struct RebuildReport {
  std::vector<std::string> changed;   // source paths changed since the previous rebuild
  std::vector<std::string> messages;  // lines the rebuild logged at warning level and above
};

// Makes a Watcher for every folder below the source folders of the settings
// (getAllDirs), with opts (the roots are filled in), whose rebuilds run
// onChange.
util::Status Arm(std::function<void(const Changes&)> onChange, std::unique_ptr<Watcher>& out, WatchOptions opts);

}  // namespace watcher
