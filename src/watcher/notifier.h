#pragma once
// A small change notifier over Linux inotify. Folders are added one at a time
// and only the entries directly inside an added folder are reported. A reading
// thread of the notifier's own hands each event, and each error met while
// reading, straight to the handlers given at creation; Close ends that thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "util/result.h"

namespace watcher {

// Operation bits of an event.
enum Op : uint32_t {
  OpCreate = 1,  // an entry appeared (also: moved in)
  OpWrite = 2,   // a file's content changed
  OpRemove = 4,  // an entry was deleted (also: the watched folder itself)
  OpRename = 8,  // an entry was moved away (also: the watched folder itself)
  OpChmod = 16,  // attributes only: permission bits, times, owner
};

struct Event {
  std::string path;  // the watched folder joined with the entry's name; empty: changes were dropped
  uint32_t op = 0;
  bool folder = false;  // the entry is a folder
};

class Notifier {
 public:
  using OnEvent = std::function<void(const Event&)>;
  using OnError = std::function<void(const util::Status&)>;

  // Makes an inotify instance into out and starts its reading thread, which
  // calls onEvent and onError, one call at a time, in the order the kernel
  // reported; or the error, and out stays empty. The handlers may Add folders.
  static util::Status Create(OnEvent onEvent, OnError onError, std::unique_ptr<Notifier>& out);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches the entries directly inside dir. Adding a folder again (also under
  // another name) is harmless. When the kernel's watch limit is reached the
  // error says so; IsWatchLimit tells that error apart.
  util::Status Add(const std::string& dir);

  // Stops the reading thread: once it returns no handler runs any more. Not
  // to be called from a handler, which would wait for itself. Returns the
  // error of closing the inotify instance, if any. Further calls do nothing.
  util::Status Close();

 private:
  Notifier(int fd, int wakeFd, OnEvent onEvent, OnError onError);
  void readLoop();
  // Hands the records of one read to the handlers.
  void dispatch(const char* buf, size_t n);

  int fd_;
  int wakeFd_;  // an eventfd that wakes the reading thread for Close
  const OnEvent onEvent_;
  const OnError onError_;
  std::thread reader_;
  std::mutex closeMu_;
  bool closed_ = false;

  std::mutex pathsMu_;
  std::map<int, std::string> paths_;  // watch descriptor -> folder path
};

// The message for an add that failed on the kernel's per-user watch limit:
// names the limit's file and its value, and how to raise it.
util::Status WatchLimitError(const std::string& dir);
bool IsWatchLimit(const util::Status& err);

}  // namespace watcher
