/*
 * Turns raw inotify records into events that carry full paths. Create opens the inotify descriptor
 * and an eventfd, then starts a thread in which readLoop polls both and dispatch looks up each
 * record's folder in paths_, the map Add fills. pathsMu_ guards that map and is released before a
 * handler runs, so a handler can call Add. Close ends the thread first and closes the descriptors
 * after it.
 */
#include "watcher/notifier.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "util/fs.h"

namespace watcher {

namespace {

// IN_ONLYDIR is a condition rather than an event: adding a path that is not a folder fails.
constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM |
                           IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;

constexpr const char* kLimitText = "inotify watch limit reached";
constexpr const char* kLimitFile = "/proc/sys/fs/inotify/max_user_watches";

// A move between two watched folders comes as two records: IN_MOVED_FROM gives OpRename (8),
// IN_MOVED_TO gives OpCreate (1). A mask with none of these bits gives 0, which dispatch drops.
uint32_t opsOf(uint32_t mask) {
  uint32_t op = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) op |= OpCreate;
  if (mask & IN_MODIFY) op |= OpWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) op |= OpRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= OpRename;
  if (mask & IN_ATTRIB) op |= OpChmod;
  return op;
}

}  // namespace

util::Status WatchLimitError(const std::string& dir) {
  std::string limit = "?";
  std::ifstream in(kLimitFile);
  if (in) in >> limit;
  return util::Status("add watch " + dir + ": " + kLimitText + " (fs.inotify.max_user_watches is " + limit +
                     ", see " + kLimitFile + "); folders beyond it are not watched. Raise it, for example: " +
                     "sudo sysctl fs.inotify.max_user_watches=524288");
}

bool IsWatchLimit(const util::Status& err) {
  // The error is known by its text alone, so WatchLimitError's message must keep containing
  // kLimitText.
  return !err.ok() && err.Text().find(kLimitText) != std::string::npos;
}

util::Status Notifier::Create(OnEvent onEvent, OnError onError, std::unique_ptr<Notifier>& out) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return util::Status(std::string("inotify_init1: ") + util::ErrnoText(errno));
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    util::Status err(std::string("eventfd: ") + util::ErrnoText(errno));
    ::close(fd);
    return err;
  }
  std::unique_ptr<Notifier> n(new Notifier(fd, wake, std::move(onEvent), std::move(onError)));
  try {
    n->reader_ = std::thread([p = n.get()] { p->readLoop(); });
  } catch (const std::system_error& e) {
    // Leaving here destroys n, whose Close releases both descriptors; out is not touched.
    return util::Status(std::string("start the notifier's thread: ") + e.what());
  }
  out = std::move(n);
  return {};
}

Notifier::Notifier(int fd, int wakeFd, OnEvent onEvent, OnError onError)
    : fd_(fd), wakeFd_(wakeFd), onEvent_(std::move(onEvent)), onError_(std::move(onError)) {}

Notifier::~Notifier() { (void)Close(); }

util::Status Notifier::Add(const std::string& dir) {
  // The lock spans the call so that a folder's events never arrive before its
  // path is known.
  std::lock_guard<std::mutex> lock(pathsMu_);
  int wd = inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) {
    int e = errno;
    if (e == ENOSPC) return WatchLimitError(dir);
    return util::Status::Errno("add watch", dir, e);
  }
  // The same folder reached under a new name (moved) keeps its descriptor.
  paths_[wd] = dir;
  return util::Status();
}

util::Status Notifier::Close() {
  {
    std::lock_guard<std::mutex> lock(closeMu_);
    if (closed_) return util::Status();
    closed_ = true;
  }
  uint64_t one = 1;
  // Nothing reads the eventfd, so it stays readable and the wake is not lost when the thread is
  // busy in a handler.
  ssize_t unused = ::write(wakeFd_, &one, sizeof one);
  (void)unused;
  // Joined before the descriptors are closed, as the thread still polls and reads them.
  if (reader_.joinable()) reader_.join();
  util::Status err;
  if (::close(fd_) != 0) err = util::Status(std::string("close inotify: ") + util::ErrnoText(errno));
  ::close(wakeFd_);
  return err;
}

void Notifier::dispatch(const char* buf, size_t n) {
  for (const char* p = buf; p < buf + n;) {
    auto* ev = reinterpret_cast<const inotify_event*>(p);
    // Records vary in length, as len counts the name with its padding. Stepping here lets every
    // continue below move on to the next record.
    p += sizeof(inotify_event) + ev->len;
    // Tested before the lookup: an overflow record has descriptor -1, which is never in paths_,
    // and would be skipped there.
    if (ev->mask & IN_Q_OVERFLOW) {
      // Changes were dropped: say so, and report a change so that a rebuild
      // still follows.
      onError_(util::Status("inotify event queue overflowed: some changes were not reported"));
      onEvent_(Event{"", OpWrite, false});
      continue;
    }
    std::string path;
    {
      std::lock_guard<std::mutex> lock(pathsMu_);
      auto it = paths_.find(ev->wd);
      if (it == paths_.end()) continue;
      if (ev->mask & IN_IGNORED) {
        // The folder is gone (or was removed from the watch).
        paths_.erase(it);
        continue;
      }
      // An event about the watched folder itself names no entry.
      path = ev->len && ev->name[0] ? util::JoinPath(it->second, ev->name) : it->second;
    }
    uint32_t op = opsOf(ev->mask);
    if (op) onEvent_(Event{std::move(path), op, (ev->mask & IN_ISDIR) != 0});
  }
}

void Notifier::readLoop() {
  // Aligned because dispatch reads the records in place through a cast pointer.
  alignas(inotify_event) char buf[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      onError_(util::Status(std::string("poll inotify: ") + util::ErrnoText(errno)));
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // Reads until the non-blocking descriptor reports EAGAIN, meaning the queue is empty.
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) onError_(util::Status(std::string("read inotify: ") + util::ErrnoText(errno)));
        break;
      }
      if (n == 0) break;
      dispatch(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(closeMu_);
      // Without this check a steady stream of events could keep the inner loop, and so Close, from
      // ending.
      if (closed_) return;
    }
  }
}

}  // namespace watcher
