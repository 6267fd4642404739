// A stand-in for the kernel's per-user inotify watch limit, loaded into a
// tamblo under test with LD_PRELOAD: past TAMBLO_TEST_INOTIFY_WATCHES distinct
// watches, inotify_add_watch fails with ENOSPC as the kernel's limit makes it
// fail. A user namespace with a limit of its own would do the same without
// this library, but a chrooted process (a fresh build machine) may not make one.
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/inotify.h>

#include <mutex>
#include <set>

namespace {
std::mutex mu;
std::set<int>* watches;  // the distinct descriptors handed out; never freed
}  // namespace

extern "C" int inotify_add_watch(int fd, const char* path, uint32_t mask) {
  using Real = int (*)(int, const char*, uint32_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "inotify_add_watch"));
  static long limit = [] {
    const char* v = getenv("TAMBLO_TEST_INOTIFY_WATCHES");
    return v ? strtol(v, nullptr, 10) : -1L;
  }();
  int wd = real(fd, path, mask);
  if (wd < 0 || limit < 0) return wd;
  std::lock_guard<std::mutex> lock(mu);
  if (!watches) watches = new std::set<int>;
  // A path already watched gives back its descriptor and costs nothing.
  if (watches->count(wd) || static_cast<long>(watches->size()) < limit) {
    watches->insert(wd);
    return wd;
  }
  inotify_rm_watch(fd, wd);
  errno = ENOSPC;
  return -1;
}
