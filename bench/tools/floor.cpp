// The floor of a build: only the work no build can avoid. Removes the output
// folder, then reads every page file whole and writes it whole to the same
// path below the output folder (each output folder made once).
//
//   floor [pages-folder] [output-folder] [threads]   (run in the workspace; defaults pages/ dist/ 1)
//
// With one thread everything happens in walk order on the main thread. With
// more, the same work is shared: the threads remove the output folder's
// entries between them, then copy the pages the walk listed, taking runs of
// them from one counter. That is the limit of a build with that many workers
// on this machine.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "util/fs.h"

namespace {

// Copies one page file to target, making its folder unless made holds it.
util::Error copyPage(const std::string& path, const std::string& target, std::string& data,
                     std::unordered_set<std::string>& made) {
  if (util::Error r = util::ReadFile(path, data)) return r;
  std::string dir = target.substr(0, target.rfind('/'));
  if (made.insert(dir).second)
    if (util::Error m = util::MakeDirMode(dir, 0777)) return m;
  int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return util::Error::Errno("open", target, errno);
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  if (!ok) return util::Error::Op("write", target, "short write");
  return {};
}

int fail(const util::Error& err) {
  std::fprintf(stderr, "floor: %s\n", err.Text().c_str());
  return 1;
}

// Runs body(i) on threads threads, for i from 0 below n, each thread taking
// runs of run indexes.
void shared(size_t n, size_t run, int threads, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t from; (from = next.fetch_add(run)) < n;)
        for (size_t i = from; i < std::min(n, from + run); ++i) body(i);
    });
  for (std::thread& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::string pages = argc > 1 ? argv[1] : "pages/";
  std::string dist = argc > 2 ? argv[2] : "dist/";
  int threads = argc > 3 ? std::atoi(argv[3]) : 1;
  if (dist.empty() || dist.back() != '/') dist += '/';
  std::error_code ec;
  if (threads <= 1) {
    std::filesystem::remove_all(dist, ec);
    std::unordered_set<std::string> made;
    std::string data;
    long files = 0;
    util::Error err = util::Walk(pages, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                                            const util::Error& e) -> util::Error {
      if (e) return e;
      if (kind != util::EntryKind::Regular) return {};
      if (util::Error c = copyPage(path, dist + rel, data, made)) return c;
      ++files;
      return {};
    });
    if (err) return fail(err);
    std::printf("%ld files\n", files);
    return 0;
  }

  // The output folder's own entries, removed by the threads between them.
  std::vector<std::filesystem::path> old;
  for (auto it = std::filesystem::directory_iterator(dist, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    old.push_back(it->path());
  shared(old.size(), 1, threads, [&](size_t i) {
    std::error_code rec;
    std::filesystem::remove_all(old[i], rec);
  });
  std::filesystem::remove_all(dist, ec);

  std::vector<std::pair<std::string, std::string>> files;  // page path, target
  util::Error err = util::Walk(pages, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                                          const util::Error& e) -> util::Error {
    if (e) return e;
    if (kind == util::EntryKind::Regular) files.emplace_back(path, dist + rel);
    return {};
  });
  if (err) return fail(err);
  std::mutex mu;
  util::Error first;
  shared(files.size(), 64, threads, [&](size_t i) {
    thread_local std::unordered_set<std::string> made;
    thread_local std::string data;
    if (util::Error c = copyPage(files[i].first, files[i].second, data, made)) {
      std::lock_guard lock(mu);
      if (!first) first = c;
    }
  });
  if (first) return fail(first);
  std::printf("%zu files\n", files.size());
  return 0;
}
