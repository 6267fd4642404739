// The floor of a build: only the work no build can avoid. Removes the output
// folder, then reads every page file whole and writes it whole to the same
// path below the output folder (each output folder made once).
//
//   floor [pages-folder] [output-folder] [threads] [schedule]
//   (run in the workspace; defaults pages/ dist/ 1 stretch)
//
// With one thread and the default schedule everything happens in walk order
// on the main thread. Otherwise the walk lists the pages first and the
// threads share the work: they remove the output folder's entries between
// them, then copy the pages by the schedule:
//   stretch  each thread copies one contiguous share of the page list,
//            opening each target by its path (the limit of a build with that
//            many workers on this machine)
//   runs     the threads take runs of 64 pages from one counter, so that they
//            all write into one folder at a time
//   dirfd    as stretch, each target created relative to a descriptor of its
//            folder held open by the thread
//   tmpfile  as dirfd, each target written as an unnamed file of its folder
//            (O_TMPFILE) and then linked under its name
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/fs.h"

namespace {

enum class Schedule { Stretch, Runs, DirFd, TmpFile };

// What one copying thread keeps between pages.
struct Copier {
  Schedule schedule = Schedule::Stretch;
  std::string data;
  std::unordered_set<std::string> made;        // folders made, for Stretch and Runs
  std::unordered_map<std::string, int> folders;  // folder descriptors, for DirFd and TmpFile
  ~Copier() {
    for (auto& [dir, fd] : folders) ::close(fd);
  }
  // The descriptor of dir, made and opened on first use; -1 with errno set.
  int folder(const std::string& dir) {
    auto it = folders.find(dir);
    if (it != folders.end()) return it->second;
    if (!util::MakeDirMode(dir, 0777).ok()) return -1;
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) folders.emplace(dir, fd);
    return fd;
  }
  util::Status copy(const std::string& path, const std::string& target);
};

util::Status writeAllClose(int fd, const std::string& data, const std::string& target) {
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  if (!ok) {
    ::close(fd);
    return util::Status::Op("write", target, "short write");
  }
  return {};
}

// Copies one page file to target, making its folder on first use.
util::Status Copier::copy(const std::string& path, const std::string& target) {
  if (util::Status r = util::ReadFile(path, data); !r.ok()) return r;
  size_t slash = target.rfind('/');
  std::string dir = target.substr(0, slash);
  if (schedule == Schedule::Stretch || schedule == Schedule::Runs) {
    if (made.insert(dir).second)
      if (util::Status m = util::MakeDirMode(dir, 0777); !m.ok()) return m;
    int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return util::Status::Errno("open", target, errno);
    if (util::Status w = writeAllClose(fd, data, target); !w.ok()) return w;
    ::close(fd);
    return {};
  }
  int dfd = folder(dir);
  if (dfd < 0) return util::Status::Errno("open", dir, errno);
  const char* name = target.c_str() + slash + 1;
  if (schedule == Schedule::DirFd) {
    int fd = ::openat(dfd, name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return util::Status::Errno("open", target, errno);
    if (util::Status w = writeAllClose(fd, data, target); !w.ok()) return w;
    ::close(fd);
    return {};
  }
  int fd = ::openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return util::Status::Errno("open", dir, errno);
  if (util::Status w = writeAllClose(fd, data, target); !w.ok()) return w;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(fd, "", dfd, name, AT_EMPTY_PATH) != 0 &&
      (errno != ENOENT || ::linkat(AT_FDCWD, proc, dfd, name, AT_SYMLINK_FOLLOW) != 0)) {
    int err = errno;
    ::close(fd);
    return util::Status::Errno("link", target, err);
  }
  ::close(fd);
  return {};
}

int fail(const util::Status& err) {
  std::fprintf(stderr, "floor: %s\n", err.Text().c_str());
  return 1;
}

// Runs body(t, i) on threads threads, for i from 0 below n: with runs set,
// each thread takes runs of that many indexes from one counter; without,
// thread t takes the t-th of threads contiguous shares.
void shared(size_t n, size_t runs, int threads, const std::function<void(int, size_t)>& body) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      if (runs == 0) {
        size_t from = n * t / threads, to = n * (t + 1) / threads;
        for (size_t i = from; i < to; ++i) body(t, i);
        return;
      }
      for (size_t from; (from = next.fetch_add(runs)) < n;)
        for (size_t i = from; i < std::min(n, from + runs); ++i) body(t, i);
    });
  for (std::thread& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::string pages = argc > 1 ? argv[1] : "pages/";
  std::string dist = argc > 2 ? argv[2] : "dist/";
  int threads = std::max(1, argc > 3 ? std::atoi(argv[3]) : 1);
  std::string name = argc > 4 ? argv[4] : "stretch";
  Schedule schedule;
  if (name == "stretch") schedule = Schedule::Stretch;
  else if (name == "runs") schedule = Schedule::Runs;
  else if (name == "dirfd") schedule = Schedule::DirFd;
  else if (name == "tmpfile") schedule = Schedule::TmpFile;
  else {
    std::fprintf(stderr, "usage: floor [pages-folder] [output-folder] [threads] [stretch|runs|dirfd|tmpfile]\n");
    return 2;
  }
  if (dist.empty() || dist.back() != '/') dist += '/';
  std::error_code ec;
  if (threads == 1 && schedule == Schedule::Stretch) {
    std::filesystem::remove_all(dist, ec);
    Copier copier;
    long files = 0;
    util::Status err = util::Walk(pages, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                                            const util::Status& e) -> util::Status {
      if (!e.ok()) return e;
      if (kind != util::EntryKind::Regular) return {};
      if (util::Status c = copier.copy(path, dist + rel); !c.ok()) return c;
      ++files;
      return {};
    });
    if (!err.ok()) return fail(err);
    std::printf("%ld files\n", files);
    return 0;
  }

  // The output folder's own entries, removed by the threads between them.
  std::vector<std::filesystem::path> old;
  for (auto it = std::filesystem::directory_iterator(dist, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    old.push_back(it->path());
  shared(old.size(), 1, threads, [&](int, size_t i) {
    std::error_code rec;
    std::filesystem::remove_all(old[i], rec);
  });
  std::filesystem::remove_all(dist, ec);

  std::vector<std::pair<std::string, std::string>> files;  // page path, target
  util::Status err = util::Walk(pages, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                                          const util::Status& e) -> util::Status {
    if (!e.ok()) return e;
    if (kind == util::EntryKind::Regular) files.emplace_back(path, dist + rel);
    return {};
  });
  if (!err.ok()) return fail(err);
  std::mutex mu;
  util::Status first;
  std::vector<Copier> copiers(threads);
  for (Copier& c : copiers) c.schedule = schedule;
  shared(files.size(), schedule == Schedule::Runs ? 64 : 0, threads, [&](int t, size_t i) {
    if (util::Status c = copiers[t].copy(files[i].first, files[i].second); !c.ok()) {
      std::lock_guard lock(mu);
      if (first.ok()) first = c;
    }
  });
  if (!first.ok()) return fail(first);
  std::printf("%zu files\n", files.size());
  return 0;
}
