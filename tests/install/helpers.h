#pragma once
// Helpers of the installer tests: a listing of a folder tree on disk with the
// status of every entry, and the starter files as they are in the source tree.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/support.h"

namespace installtest {

struct Entry {
  bool dir = false;
  unsigned mode = 0;  // permission bits
  std::string bytes;  // a file's content
  struct timespec mtime = {};
};

// Every entry below root, by path relative to root; folders end with "/".
// Entries whose first path element is in skip are left out.
inline std::map<std::string, Entry> ListTree(const std::string& root, const std::string& skip = "") {
  namespace fs = std::filesystem;
  std::map<std::string, Entry> out;
  for (const auto& it : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(it.path(), root).string();
    if (!skip.empty() && (rel == skip || rel.rfind(skip + "/", 0) == 0)) continue;
    struct stat st;
    if (::lstat(it.path().c_str(), &st) != 0) continue;
    Entry e;
    e.dir = S_ISDIR(st.st_mode);
    e.mode = st.st_mode & 07777;
    e.mtime = st.st_mtim;
    if (e.dir) {
      rel += "/";
    } else {
      e.bytes = testsupport::ReadFile(it.path().string());
    }
    out.emplace(rel, std::move(e));
  }
  return out;
}

// The starter tree as committed under src/install/embed.
inline std::string EmbedSourceDir() { return std::string(TAMBLO_SOURCE_DIR) + "/src/install/embed"; }

// The starter files, in the order the copy writes them.
inline const char* const kStarterFiles[] = {
    "config.json",
    "docs/index.md",
    "docs/pages.md",
    "docs/templates.md",
    "docs/widgets.md",
    "includes/css/inter-latin-italic.ttf",
    "includes/css/inter-latin.ttf",
    "includes/css/styles.css",
    "includes/favicon.ico",
    "mdgen.sh",
    "pages/404.html",
    "pages/custom.html",
    "pages/index.html",
    "templates/base.tmpl",
    "templates/custom.tmpl",
    "widgets/button.tmpl",
    "widgets/nav/sidebar.tmpl",
};

// Restores the process's file-creation mask on destruction.
class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace installtest
