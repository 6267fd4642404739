// The floor of a build: only the work no build can avoid. Removes the output
// folder, then reads every page file whole and writes it whole to the same
// path below the output folder (each output folder made once).
//
//   floor [pages-folder] [output-folder]     (run in the workspace; defaults pages/ dist/)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "util/util.h"

int main(int argc, char** argv) {
  std::string pages = argc > 1 ? argv[1] : "pages/";
  std::string dist = argc > 2 ? argv[2] : "dist/";
  if (dist.empty() || dist.back() != '/') dist += '/';
  std::error_code ec;
  std::filesystem::remove_all(dist, ec);
  std::unordered_set<std::string> made;
  std::string data;
  long files = 0;
  util::Error err = util::Walk(pages, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                                          const util::Error& e) -> util::Error {
    if (e) return e;
    if (kind != util::EntryKind::Regular) return {};
    if (util::Error r = util::ReadFile(path, data)) return r;
    std::string target = dist + rel;
    std::string dir = target.substr(0, target.rfind('/'));
    if (made.insert(dir).second)
      if (util::Error m = util::MakeDirMode(dir, 0777)) return m;
    int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return util::Error::Errno("open", target, errno);
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    if (!ok) return util::Error::Op("write", target, "short write");
    ++files;
    return {};
  });
  if (err) {
    std::fprintf(stderr, "floor: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("%ld files\n", files);
  return 0;
}
