// Incremental rebuilds against full ones: random edit sequences over pages,
// templates, widgets and includes, after each of which the output folder must
// equal a fresh full build of the same sources; and which pages a change
// makes the update compile again.

#include "compiler/incremental.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "constants/constants.h"
#include "support/support.h"
#include "util/fs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChDir;
using testsupport::LogCapture;
using testsupport::TempDir;

// Every entry below root: kind, permission bits and, for files, the bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  util::Walk(root, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                       const util::Error& err) -> util::Error {
    if (err) return {};
    struct stat st;
    ::lstat(path.c_str(), &st);
    std::ostringstream e;
    e << (kind == util::EntryKind::Dir ? "dir " : "file ") << std::oct << (st.st_mode & 07777);
    if (kind != util::EntryKind::Dir) e << " " << testsupport::ReadFile(path);
    out[rel.empty() ? "." : rel] = e.str();
    return {};
  });
  return out;
}

std::string Diff(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
  std::string d;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) d += "  missing " + k + ": " + v + "\n";
    else if (it->second != v) d += "  differs " + k + ": got " + it->second + ", want " + v + "\n";
  }
  for (const auto& [k, v] : got)
    if (!want.count(k)) d += "  extra " + k + ": " + v + "\n";
  return d;
}

// A workspace that is the current folder, with the settings at their defaults.
class Incremental : public ::testing::Test {
 public:
  Incremental() : cd_(dir_.path()) { constants::ResetToDefaults(); }
  ~Incremental() override { constants::ResetToDefaults(); }

  void Write(const std::string& rel, const std::string& content, unsigned mode = 0666) {
    if (fs::path(rel).has_parent_path()) fs::create_directories(fs::path(rel).parent_path());
    ::unlink(rel.c_str());
    testsupport::WriteFile(".", rel, content);
    ::chmod(rel.c_str(), mode & ~umask_);
  }
  // The first full build, recording into graph_.
  void FullBuild() {
    compiler::BuildOptions opts;
    opts.flushCaches = true;
    opts.deps = &graph_;
    graph_.Clear();
    compiler::Run(opts);
  }
  // What a full build of the sources gives now.
  std::map<std::string, std::string> Fresh() {
    compiler::BuildOptions opts;
    opts.outDir = "fresh/";
    opts.flushCaches = true;
    compiler::Run(opts);
    auto snap = Snapshot("fresh");
    fs::remove_all("fresh");
    return snap;
  }

  TempDir dir_;
  ChDir cd_;
  LogCapture log_{5};
  compiler::SiteGraph graph_;
  mode_t umask_ = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
};

// The random edits: names come from small pools so that edits meet each other
// (a page and an include of one output path, a widget's two file names, a
// template folder), and every change is reported as the watcher may report it:
// a new folder by its own path only, a removed or renamed folder likewise.
class Editor {
 public:
  Editor(unsigned seed, Incremental* ws) : rng_(seed), ws_(ws) {}

  std::vector<std::string> Step() {
    changed_.clear();
    int ops = 1 + pick(3);
    for (int i = 0; i < ops; ++i) one();
    return changed_;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[static_cast<size_t>(pick(static_cast<int>(v.size())))];
  }
  std::string counter() { return std::to_string(++n_); }

  // Records path, or the outermost folder on its way that does not exist yet.
  void reportNew(const std::string& root, const std::string& rel) {
    std::string cur = root;
    fs::path p(rel);
    for (auto it = p.begin(); it != p.end(); ++it) {
      cur += (cur.back() == '/' ? "" : "/") + it->string();
      if (!fs::exists(cur)) {
        changed_.push_back(cur);
        return;
      }
    }
    changed_.push_back(cur);
  }
  std::vector<std::string> existing(const std::string& root, bool folders) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.is_directory() == folders) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  void removeAny(const std::string& root, bool folder) {
    auto found = existing(root, folder);
    if (found.empty()) return;
    std::string from = any(found);
    changed_.push_back(from);
    fs::remove_all(from);
  }
  // Renames or removes a folder below root; false when there is none.
  bool moveOrRemoveFolder(const std::string& root) {
    auto dirs = existing(root, true);
    if (dirs.empty()) return false;
    std::string from = any(dirs);
    changed_.push_back(from);
    if (pick(2)) {
      std::string to = root + "moved" + counter();
      changed_.push_back(to);
      fs::rename(from, to);
    } else {
      fs::remove_all(from);
    }
    return true;
  }

  std::string pageText() {
    static const std::vector<std::string> templates = {"base", "post", "sub/side", "gone"};
    static const std::vector<std::string> calls = {
        "[BUTTON link=\"#\"]go[/BUTTON]", "[NAV_ITEM/]", "[Card]c[/Card]", "[CARD/]", "[GHOST/]",
        "[BUTTON][NAV_ITEM/][/BUTTON]", ""};
    switch (pick(6)) {
      case 0: return "[CONTENT]plain " + counter() + "[/CONTENT]";
      case 1: return "[CONTENT]broken [BUTTON " + counter();  // invalid markup
      default:
        return "[HEAD template=\"" + any(templates) + "\" title=\"t" + counter() + "\"/][CONTENT]" + any(calls) +
               any(calls) + "[/CONTENT]";
    }
  }

  void one() {
    static const std::vector<std::string> pageFolders = {"", "a/", "b/", "a/c/"};
    static const std::vector<std::string> pageNames = {"index.html", "p1.html", "shared.html", "notes.txt"};
    static const std::vector<std::string> includeFolders = {"", "a/", "css/", "a/c/"};
    static const std::vector<std::string> includeNames = {"style.css", "shared.html", "index.html"};
    static const std::vector<std::string> templateFiles = {"base.tmpl", "post.tmpl", "sub/side.tmpl"};
    static const std::vector<std::string> widgetFiles = {"button.tmpl", "nav_item.tmpl", "nav/item.tmpl",
                                                         "card.tmpl", "ghost.tmpl"};
    switch (pick(14)) {
      case 0:
      case 1: {  // write a page
        std::string rel = any(pageFolders) + any(pageNames);
        reportNew("pages/", rel);
        ws_->Write("pages/" + rel, pageText());
        break;
      }
      case 2: {  // remove or rename a file of the pages
        auto files = existing("pages/", false);
        if (files.empty()) break;
        std::string from = any(files);
        if (pick(2)) {
          std::string to = "pages/" + any(pageFolders) + any(pageNames);
          if (to == from) break;
          changed_.push_back(from);
          reportNew("pages/", to.substr(6));
          fs::create_directories(fs::path(to).parent_path());
          fs::rename(from, to);
        } else {
          changed_.push_back(from);
          fs::remove(from);
        }
        break;
      }
      case 3: {  // a folder of pages: removed, renamed, or made with pages in it
        if (!pick(2) || !moveOrRemoveFolder("pages/")) {
          std::string folder = "pages/new" + counter();
          changed_.push_back(folder);
          ws_->Write(folder + "/deep/x.html", pageText());
          if (pick(2)) ws_->Write(folder + "/y.html", pageText());
        }
        break;
      }
      case 4:
      case 5: {  // write a template
        std::string rel = any(templateFiles);
        reportNew("templates/", rel);
        ws_->Write("templates/" + rel, "<t " + rel + " " + counter() + ">[TITLE]|[CONTENT]|[FILE_PATH]");
        break;
      }
      case 6:  // remove a template or the template folder
        removeAny("templates/", pick(3) == 0);
        break;
      case 7:
      case 8: {  // write a widget
        std::string rel = any(widgetFiles);
        reportNew("widgets/", rel);
        ws_->Write("widgets/" + rel, "<w " + rel + " " + counter() + ">[CONTENT][LINK]");
        break;
      }
      case 9:  // remove a widget or a widget folder
        removeAny("widgets/", pick(3) == 0);
        break;
      case 10:
      case 11: {  // write an include, a new one sometimes executable
        std::string rel = any(includeFolders) + any(includeNames);
        bool fresh = !fs::exists("includes/" + rel);
        reportNew("includes/", rel);
        ws_->Write("includes/" + rel, "include " + counter(), fresh && pick(3) == 0 ? 0755 : 0644);
        if (!fresh) ::chmod(("includes/" + rel).c_str(), 0644 & ~ws_->umask_);
        break;
      }
      case 12: {  // remove or rename an include file
        auto files = existing("includes/", false);
        if (files.empty()) break;
        std::string from = any(files);
        changed_.push_back(from);
        if (pick(2)) {
          std::string to = "includes/" + any(includeFolders) + any(includeNames);
          if (fs::exists(to)) {
            changed_.pop_back();
            break;
          }
          reportNew("includes/", to.substr(9));
          fs::create_directories(fs::path(to).parent_path());
          fs::rename(from, to);
        } else {
          fs::remove(from);
        }
        break;
      }
      case 13: {  // an include folder: removed, renamed, or made empty
        if (!pick(2) || !moveOrRemoveFolder("includes/")) {
          std::string folder = "includes/" + any(includeFolders) + "empty" + counter();
          reportNew("includes/", folder.substr(9));
          fs::create_directories(folder);
        }
        break;
      }
    }
  }

  std::mt19937 rng_;
  Incremental* ws_;
  std::vector<std::string> changed_;
  int n_ = 0;
};

unsigned envOr(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// TAMBLO_DIFF_SEED and TAMBLO_DIFF_STEPS choose a longer run by hand.
TEST_F(Incremental, RandomEditsMatchAFreshFullBuild) {
  const unsigned seed = envOr("TAMBLO_DIFF_SEED", 20261216), steps = envOr("TAMBLO_DIFF_STEPS", 200);
  Write("templates/base.tmpl", "<base>[TITLE]|[CONTENT]");
  Write("pages/index.html", "[CONTENT][BUTTON/][/CONTENT]");
  Write("includes/style.css", "body{}");
  FullBuild();
  Editor editor(seed, this);
  int full = 0;
  for (unsigned step = 1; step <= steps; ++step) {
    std::vector<std::string> changed = editor.Step();
    if (!compiler::Update(graph_, changed)) {
      ++full;
      FullBuild();
    }
    std::string diff = Diff(Snapshot("dist"), Fresh());
    ASSERT_EQ(diff, "") << "seed " << seed << ", step " << step << ", changed: "
                        << ::testing::PrintToString(changed);
    log_.Clear();
  }
  // The update did the work, not the fall-back to a full build.
  EXPECT_LT(full, static_cast<int>(steps) / 10);
}

// Which pages an update compiles again for one change.
TEST_F(Incremental, ChangesRedoOnlyThePagesTheyReach) {
  struct Case {
    const char* name;
    std::string path;     // written (or removed when content is empty)
    std::string content;
    std::set<std::string> compiled;
  };
  const Case cases[] = {
      {"page", "pages/a.html", "[CONTENT]a2[/CONTENT]", {"pages/a.html"}},
      {"template", "templates/post.tmpl", "<post2>[CONTENT]", {"pages/b.html", "pages/d/c.html"}},
      {"missing template appears", "templates/gone.tmpl", "g", {"pages/e.html"}},
      {"widget", "widgets/button.tmpl", "<b2>", {"pages/b.html"}},
      {"widget by its folder name", "widgets/nav/item.tmpl", "<n>", {"pages/d/c.html"}},
      {"missing widget appears", "widgets/ghost.tmpl", "<g>", {"pages/e.html"}},
      {"include", "includes/style.css", "x{}", {}},
      {"include under a page", "includes/a.html", "inc", {"pages/a.html"}},
      {"page removed", "pages/e.html", "", {}},
      // A folder's entries do not follow its name at once in byte order
      // ("nav", "nav.tmpl", "nav/item.tmpl"): they are still found.
      {"widget folder beside a widget of its name", "widgets/nav", "", {"pages/d/c.html"}},
      {"page folder beside a page of its name", "pages/d", "", {}},
  };
  Write("templates/base.tmpl", "<base>[CONTENT]");
  Write("templates/post.tmpl", "<post>[CONTENT]");
  Write("widgets/button.tmpl", "<b>");
  Write("includes/style.css", "body{}");
  Write("pages/a.html", "[CONTENT]a[/CONTENT]");
  Write("pages/b.html", "[HEAD template=\"post\"/][CONTENT][BUTTON/][/CONTENT]");
  Write("pages/d/c.html", "[HEAD template=\"post\"/][CONTENT][NAV_ITEM/][/CONTENT]");
  Write("pages/e.html", "[HEAD template=\"gone\"/][CONTENT][Ghost/][/CONTENT]");
  Write("pages/d.html", "[CONTENT][NAV/][/CONTENT]");
  Write("widgets/nav.tmpl", "<nav>");
  FullBuild();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content.empty()) fs::remove_all(c.path);
    else Write(c.path, c.content);
    log_.Clear();
    ASSERT_TRUE(compiler::Update(graph_, {c.path}));
    std::set<std::string> compiled;
    for (const std::string& line : log_.Lines()) {
      const std::string tag = "INFO: Compiled: ";
      if (line.rfind(tag, 0) == 0) compiled.insert(line.substr(tag.size(), line.find(" in ") - tag.size()));
    }
    EXPECT_EQ(compiled, c.compiled);
    EXPECT_EQ(Diff(Snapshot("dist"), Fresh()), "");
  }
}

TEST_F(Incremental, PagesReadingFilesOutsideTheWatchedFoldersAreRedoneEveryTime) {
  Write("outside.tmpl", "<v1>[CONTENT]");
  Write("templates/base.tmpl", "<base>[CONTENT]");
  Write("pages/a.html", "[CONTENT]a[/CONTENT]");
  Write("pages/x.html", "[HEAD template=\"../outside\"/][CONTENT]x[/CONTENT]");
  FullBuild();
  Write("outside.tmpl", "<v2>[CONTENT]");  // no watched folder reports this
  Write("pages/a.html", "[CONTENT]a2[/CONTENT]");
  ASSERT_TRUE(compiler::Update(graph_, {"pages/a.html"}));
  EXPECT_EQ(Diff(Snapshot("dist"), Fresh()), "");
}

TEST_F(Incremental, UnaccountableChangesAskForAFullBuild) {
  Write("pages/a.html", "a");
  FullBuild();
  const std::vector<std::string> cases[] = {{""}, {"elsewhere/x.html"}, {"pages/a.html", "dist/a.html"}};
  for (const auto& changed : cases) EXPECT_FALSE(compiler::Update(graph_, changed)) << ::testing::PrintToString(changed);
}

}  // namespace
