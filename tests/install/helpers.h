#pragma once
// Helpers of the installer tests: a listing of a folder tree on disk with the
// status of every entry, the starter files as they are in the source tree,
// and running a shell command.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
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

// The starter's code highlighter, which is no file of that tree: the parts
// fetched under third_party/prism/, in the order the build joins them, behind
// their licence notice.
inline const char kHighlighterFile[] = "includes/js/highlight.js";
inline std::string JoinedHighlighter() {
  std::string out = "/*! Prism 1.30.0, https://prismjs.com: MIT licence, Copyright (c) 2012 Lea Verou */\n";
  std::string parts = TAMBLO_HIGHLIGHT_PARTS;
  for (size_t at = 0; at <= parts.size();) {
    size_t bar = parts.find('|', at);
    if (bar == std::string::npos) bar = parts.size();
    out += testsupport::ReadFile(std::string(TAMBLO_SOURCE_DIR) + "/third_party/prism/components/prism-" +
                                 parts.substr(at, bar - at) + ".min.js");
    out += "\n";
    at = bar + 1;
  }
  return out;
}

// The search library, carried as fetched under third_party/minisearch/.
inline const char kSearchLibraryFile[] = "includes/search/minisearch.umd.js";

// The bytes the program carries for the starter file rel.
inline std::string CarriedFile(const std::string& rel) {
  if (rel == kHighlighterFile) return JoinedHighlighter();
  if (rel == kSearchLibraryFile)
    return testsupport::ReadFile(std::string(TAMBLO_SOURCE_DIR) + "/third_party/minisearch/minisearch.umd.js");
  return testsupport::ReadFile(EmbedSourceDir() + "/" + rel);
}

// The starter files, in the order the copy writes them.
inline const char* const kStarterFiles[] = {
    "config.json",
    "docs/index.md",
    "docs/pages.md",
    "docs/templates.md",
    "docs/widgets.md",
    "includes/css/highlight.css",
    "includes/css/inter-latin-italic.ttf",
    "includes/css/inter-latin.ttf",
    "includes/css/styles.css",
    "includes/favicon.ico",
    "includes/js/highlight.js",
    "includes/search/minisearch.umd.js",
    "includes/search/search.js",
    "mdgen.sh",
    "pages/404.html",
    "pages/blog/dawn.jpg",
    "pages/blog/first-post.md",
    "pages/blog/index.md",
    "pages/blog/second-post.md",
    "pages/blog/square.svg",
    "pages/custom.html",
    "pages/guide/publishing.md",
    "pages/guide/start.md",
    "pages/guide/writing.md",
    "pages/index.html",
    "templates/base.tmpl",
    "templates/custom.tmpl",
    "templates/guide.tmpl",
    "templates/post.tmpl",
    "templates/tag.tmpl",
    "templates/tag_index.tmpl",
    "widgets/button.tmpl",
    "widgets/guide_link.tmpl",
    "widgets/nav/sidebar.tmpl",
    "widgets/pager.tmpl",
    "widgets/post_card.tmpl",
    "widgets/post_nav.tmpl",
    "widgets/search_box.tmpl",
    "widgets/tag_chip.tmpl",
    "widgets/tag_count.tmpl",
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

namespace installtest {

struct ShellResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs cmd with /bin/sh in the folder cwd and collects what it prints.
inline ShellResult Shell(const std::string& cwd, const std::string& cmd) {
  ShellResult r;
  std::string full = "cd '" + cwd + "' && { " + cmd + "; } 2>&1 </dev/null";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace installtest
