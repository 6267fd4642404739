#pragma once
// A small change notifier over Linux inotify. Folders are added one at a time
// and only the entries directly inside an added folder are reported. Events and
// errors come out of two queues filled by a reading thread of the notifier's
// own; Close ends that thread and closes both queues.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "util/error.h"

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
  std::string path;  // the watched folder joined with the entry's name
  uint32_t op = 0;
};

class Notifier {
 public:
  // Makes an inotify instance into out and starts its reading thread; or the
  // error, and out stays empty.
  static util::Error Create(std::unique_ptr<Notifier>& out);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches the entries directly inside dir. Adding a folder again (also under
  // another name) is harmless. When the kernel's watch limit is reached the
  // error says so; IsWatchLimit tells that error apart.
  util::Error Add(const std::string& dir);

  // One item taken from either queue: an event, an error, or neither when the
  // queues are closed and drained.
  struct Item {
    bool closed = true;
    bool isEvent = false;
    Event event;
    util::Error err;
  };
  // Waits until either queue has something or both are closed.
  Item Next();

  // Stops the reading thread and closes both queues; returns the error of
  // closing the inotify instance, if any. Further calls do nothing.
  util::Error Close();

 private:
  Notifier(int fd, int wakeFd);
  void readLoop();
  void pushEvent(Event ev);
  void pushError(util::Error err);

  int fd_;
  int wakeFd_;  // an eventfd that wakes the reading thread for Close
  std::thread reader_;

  std::mutex pathsMu_;
  std::map<int, std::string> paths_;  // watch descriptor -> folder path

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::deque<util::Error> errors_;
  bool closed_ = false;
};

// The message for an add that failed on the kernel's per-user watch limit:
// names the limit's file and its value, and how to raise it.
util::Error WatchLimitError(const std::string& dir);
bool IsWatchLimit(const util::Error& err);

}  // namespace watcher
