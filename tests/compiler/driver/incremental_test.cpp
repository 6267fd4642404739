// Incremental rebuilds against full ones: random edit sequences over pages,
// templates, widgets and includes, after each of which the output folder must
// equal a fresh full build of the same sources; and which pages a change
// makes the update compile again.

#include "compiler/driver/incremental.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/driver/compiler.h"
#include "constants/constants.h"
#include "constants/features.h"
#include "support/support.h"
#include "compiler/driver/update_support.h"
#include "support/workspace.h"
#include "util/fs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChDir;
using testsupport::LogCapture;
using testsupport::TempDir;

using testsupport::Snapshot;
using testsupport::SnapshotDiff;

// A workspace that is the current folder, with the settings at their defaults.
class Incremental : public ::testing::Test {
 public:
  // The "site" and "watch" switches the builds follow.
  constants::Features features_;

 public:
  Incremental() : cd_(dir_.path()) {
    constants::ResetToDefaults();
    features_.WatchDrafts = true;  // the watcher's updates write drafts, as its full builds below do
  }
  ~Incremental() override { constants::ResetToDefaults(); }

  void Write(const std::string& rel, const std::string& content, unsigned mode = 0666) {
    if (fs::path(rel).has_parent_path()) fs::create_directories(fs::path(rel).parent_path());
    ::unlink(rel.c_str());
    testsupport::WriteFile(".", rel, content);
    ::chmod(rel.c_str(), mode & ~umask_);
  }
  // The first full build, recording into graph_.
  void FullBuild() {
    updatetest::RecordedFullBuild(graph_, true, features_);
  }
  // What a full build of the sources gives now.
  std::map<std::string, std::string> Fresh() {
    return updatetest::FreshBuild(true, features_);
  }

  // Writes content to path (removes path when content is empty), updates, and
  // gives the pages the update compiled.
  // Lists, the sitemap and the feed of feedFolder on.
  void ListsOn(const std::string& feedFolder) {
    features_.SiteLists = true;
    features_.SiteSitemap = true;
    features_.SiteFeedFolder = feedFolder;
    constants::Globals["url"] = "https://example.org/";
  }
  // daysAgo: the file written is dated that many days back.
  std::set<std::string> CompiledAfter(const std::string& path, const std::string& content, int daysAgo = 0) {
    if (content.empty()) fs::remove_all(path);
    else Write(path, content);
    if (daysAgo) {
      timespec t[2] = {{::time(nullptr) - daysAgo * 86400, 0}, {::time(nullptr) - daysAgo * 86400, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
    }
    log_.Clear();
    EXPECT_TRUE(compiler::Update(graph_, {path}));
    std::set<std::string> compiled;
    for (const std::string& line : log_.Lines()) {
      const std::string tag = "INFO: Compiled: ";
      if (line.rfind(tag, 0) == 0) compiled.insert(line.substr(tag.size(), line.find(" in ") - tag.size()));
    }
    return compiled;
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
  // authoring: Markdown pages and nested widgets are on, and the edits use
  // them (Markdown pages, renames between .md and .html, templates and widgets
  // calling widgets, loops among widgets).
  // With lists, pages carry dates and drafts and call lists of pages.
  Editor(unsigned seed, Incremental* ws, bool authoring = false, bool lists = false)
      : rng_(seed), ws_(ws), authoring_(authoring), lists_(lists) {}

  bool layouts = false;  // templates name parent layouts
  bool dates = false;    // dates in several forms, Markdown pages with front matter
  // Markdown pages may start with front matter (title, template, date, draft,
  // and now and then a block that is not valid YAML).
  bool frontMatter = false;
  // Files beside the pages: images, a name an include has too, and a file
  // where an include folder is.
  bool bundles = false;
  bool tags = false;     // with lists: pages carry tags, templates show them
  // With tags, pagination and bundle files: own pages, includes and bundle
  // files come and go at the paths of term pages, their parts, the tag index
  // and list parts.
  bool generated = false;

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
  // Renames a file below root to one of names in one of folders, over an
  // existing file only when overwrite is set, or removes it.
  void moveOrRemoveFile(const std::string& root, const std::vector<std::string>& folders,
                        const std::vector<std::string>& names, bool overwrite) {
    auto files = existing(root, false);
    if (files.empty()) return;
    std::string from = any(files);
    if (pick(2)) {
      std::string to = root + any(folders) + any(names);
      if (to == from || (!overwrite && fs::exists(to))) return;
      changed_.push_back(from);
      reportNew(root, to.substr(root.size()));
      fs::create_directories(fs::path(to).parent_path());
      fs::rename(from, to);
    } else {
      changed_.push_back(from);
      fs::remove(from);
    }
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

  std::string pageText(const std::string& rel) {
    static const std::vector<std::string> templates = {"base", "post", "sub/side", "gone"};
    if (dates && rel.ends_with(".md") && pick(3)) return datedMarkdown();
    if (rel.ends_with(".md") && frontMatter && pick(2)) {
      std::string fm = "---\ntitle: m" + std::to_string(pick(4)) + "\n";
      if (!pick(3)) fm += "template: " + any(templates) + "\n";
      if (pick(2)) fm += "date: 2024-01-0" + std::to_string(1 + pick(3)) + "\n";
      if (!pick(4)) fm += "draft: true\n";
      if (!pick(6)) fm += "tags: [x, y\n";
      return fm + "---\n# Title " + counter() + "\n\n[TITLE]block " + counter() + "[/TITLE] [BUTTON/]\n";
    }
    if (rel.ends_with(".md")) {
      std::string head = pick(3) ? "[HEAD template=\"" + any(templates) + "\" title=\"m" + counter() + "\"/]\n" : "";
      return head + "# Title " + counter() + "\n\nText `[BUTTON/]` \\[CARD/] [BUTTON link=\"#\"]*go*[/BUTTON]\n";
    }
    static const std::vector<std::string> calls = {
        "[BUTTON link=\"#\"]go[/BUTTON]", "[NAV_ITEM/]", "[Card]c[/Card]", "[CARD/]", "[GHOST/]",
        "[BUTTON][NAV_ITEM/][/BUTTON]", ""};
    switch (pick(6)) {
      case 0: return "[CONTENT]plain " + counter() + "[/CONTENT]";
      case 1: return "[CONTENT]broken [BUTTON " + counter();  // invalid markup
      default:
        if (lists_) return listPageText();
        return "[HEAD template=\"" + any(templates) + "\" title=\"t" + counter() + "\"/][CONTENT]" + any(calls) +
               any(calls) + "[/CONTENT]";
    }
  }

  std::string listPageText() {
    static const std::vector<std::string> listCalls = {
        "[PAGE_LIST folder=\"a/\" widget=\"card\"/]",
        "[PAGE_LIST folder=\"\" widget=\"card\" recursive=\"true\" sort=\"date\" order=\"desc\" limit=\"3\"/]",
        "[PAGE_LIST folder=\"a/c\" widget=\"button\" sort=\"title\"/]",
        "[PAGE_LIST folder=\"new1/\" widget=\"card\" recursive=\"true\"/]", "[BUTTON/]", ""};
    // With pagination, lists split ten, two or one to a part.
    static const std::vector<std::string> paged = {
        "[PAGE_LIST folder=\"a/\" widget=\"card\" per_page=\"1\"/]",
        "[PAGE_LIST folder=\"\" widget=\"card\" recursive=\"true\" sort=\"date\" order=\"desc\" per_page=\"2\"/]",
        "[PAGE_LIST folder=\"a/c\" widget=\"button\" per_page=\"10\"/]", "[BUTTON/]", ""};
    const std::vector<std::string>& calls = ws_->features_.SitePagination ? paged : listCalls;
    std::string head = "[HEAD title=\"t" + std::to_string(pick(4)) + "\"";
    if (pick(4)) head += " date=\"" + (dates && pick(2) ? any(datePool()) : "2024-01-0" + std::to_string(1 + pick(3))) + "\"";
    if (!pick(4)) head += " draft=\"true\"";
    if (!pick(3)) head += " description=\"d & <" + counter() + ">\"";
    if (tags && pick(3)) {
      // Spellings that meet in one slug, one without a slug, an empty list.
      static const std::vector<std::string> pool = {"Rust", "rust", "Go", "C++, c", "web, Go", "\xE6\x97\xA5", ""};
      // At generated paths, a tag whose page is the tag index's path too.
      static const std::vector<std::string> generatedPool = {"Rust", "Go", "index", "Index, Go", ""};
      const std::vector<std::string>& tagPool = generated ? generatedPool : pool;
      head += " tags=\"" + any(tagPool) + (pick(2) ? ", " + any(tagPool) : "") + "\"";
    }
    // A body-only edit keeps the header and changes the rest.
    return head + "/][CONTENT]" + any(calls) + any(calls) + " body " + counter() + "[/CONTENT]";
  }

  // Dates in the forms read, one in the wider forms alone and one that is
  // none, for lists by instant, the feed and the sitemap.
  static const std::vector<std::string>& datePool() {
    static const std::vector<std::string> pool = {"2024-01-02",           "2024-01-02T10:30+02:00",
                                                  "2024-01-02 09:00:00 -01:00", "2024-01-01t23:59:59z",
                                                  "2024-01-02T08:30:00Z", "5 Jan 2024"};
    return pool;
  }
  // A Markdown post with front matter: its date and draft state edited, its
  // text sometimes a list by date.
  std::string datedMarkdown() {
    std::string fm = "---\ntitle: m" + std::to_string(pick(4)) + "\n";
    if (pick(4)) fm += "date: " + any(datePool()) + "\n";
    if (!pick(5)) fm += "draft: true\n";
    fm += "---\n# Post " + counter() + "\n";
    if (!pick(3)) fm += "\n[PAGE_LIST folder=\"\" widget=\"card\" recursive=\"true\" sort=\"date\"/]\n";
    return fm;
  }

  // Writes or removes a source at a path the build writes pages of its own at.
  void atGenerated() {
    static const std::vector<std::string> targets = {
        "pages/tags/go.html",      "pages/tags/rust.html",       "pages/tags/index.html", "pages/tags/go/page/2.html",
        "pages/a/page/2.html",     "pages/page/2.html",          "includes/tags/go.html", "includes/tags/index.html",
        "includes/tags/x.css",     "includes/tags/go/page/2.html", "includes/a/page/2.html", "pages/tags/go",
        "pages/tags/rust",         "pages/tags/x.png",           "pages/a/page",          "pages/page",
        "pages/tags/go/page/3.html", "includes/tags/index.html", "pages/tags/index",
        "includes/tags/go.xml",    "pages/tags/rust/page/2.html"};
    std::string path = any(targets);
    if (fs::exists(path) && pick(2)) {
      changed_.push_back(path);
      fs::remove_all(path);
      return;
    }
    std::string root = path.substr(0, path.find('/') + 1);
    // A file where a folder of the path is, or a folder where the file is: skipped.
    for (fs::path up = fs::path(path).parent_path(); up.string().size() > root.size() - 1; up = up.parent_path())
      if (fs::exists(up) && !fs::is_directory(up)) return;
    if (fs::is_directory(path)) return;
    reportNew(root, path.substr(root.size()));
    ws_->Write(path, path.ends_with(".html") ? "[CONTENT]own " + counter() + "[/CONTENT]" : "file " + counter());
  }

  void one() {
    if (generated && !pick(6)) {
      atGenerated();
      return;
    }
    static const std::vector<std::string> pageFolders = {"", "a/", "b/", "a/c/"};
    static const std::vector<std::string> plainNames = {"index.html", "p1.html", "shared.html", "notes.txt"};
    static const std::vector<std::string> authoringNames = {"index.html", "p1.html", "shared.html", "notes.txt",
                                                            "p1.md", "shared.md", "index.md"};
    static const std::vector<std::string> bundleNames = {"index.html", "p1.html", "p1.md", "notes.txt",
                                                         "cat.png", "style.css", "css"};
    const std::vector<std::string>& pageNames = bundles ? bundleNames : authoring_ ? authoringNames : plainNames;
    static const std::vector<std::string> includeFolders = {"", "a/", "css/", "a/c/"};
    static const std::vector<std::string> plainIncludeNames = {"style.css", "shared.html", "index.html"};
    static const std::vector<std::string> bundleIncludeNames = {"style.css", "shared.html", "cat.png"};
    const std::vector<std::string>& includeNames = bundles ? bundleIncludeNames : plainIncludeNames;
    static const std::vector<std::string> templateFiles = {"base.tmpl", "post.tmpl", "sub/side.tmpl"};
    static const std::vector<std::string> plainWidgets = {"button.tmpl", "nav_item.tmpl", "nav/item.tmpl",
                                                          "card.tmpl", "ghost.tmpl"};
    static const std::vector<std::string> authoringWidgets = {"button.tmpl", "nav_item.tmpl", "nav/item.tmpl",
                                                              "card.tmpl",   "ghost.tmpl",    "site/header.tmpl"};
    const std::vector<std::string>& widgetFiles = authoring_ ? authoringWidgets : plainWidgets;
    // What templates and widgets call with nested widgets on.
    static const std::vector<std::string> nestedCalls = {"", "[SITE_HEADER/]", "[CARD]in [CONTENT][/CARD]",
                                                         "[NAV_ITEM/]", "[BUTTON link=\"x\"/]"};
    switch (pick(14)) {
      case 0:
      case 1: {  // write a page
        std::string rel = any(pageFolders) + any(pageNames);
        reportNew("pages/", rel);
        ws_->Write("pages/" + rel, pageText(rel));
        break;
      }
      case 2:  // remove or rename a file of the pages, a rename maybe over another page
        moveOrRemoveFile("pages/", pageFolders, pageNames, true);
        break;
      case 3: {  // a folder of pages: removed, renamed, or made with pages in it
        if (!pick(2) || !moveOrRemoveFolder("pages/")) {
          std::string folder = "pages/new" + counter();
          changed_.push_back(folder);
          ws_->Write(folder + "/deep/x.html", pageText("x.html"));
          if (pick(2)) ws_->Write(folder + "/y.html", pageText("y.html"));
        }
        break;
      }
      case 4:
      case 5: {  // write a template
        std::string rel = any(templateFiles);
        reportNew("templates/", rel);
        std::string calls = authoring_ ? any(nestedCalls) : "";
        // With layouts, templates build on each other: chains, cycles and
        // missing parents, with blocks defined for the parent.
        static const std::vector<std::string> parents = {"", "base", "post", "sub/side", "gone"};
        std::string parent = layouts ? any(parents) : "";
        if (!parent.empty()) calls = "[LAYOUT " + parent + "/]\n[TITLE]t " + counter() + "[/TITLE]" + calls;
        if (tags) calls += "[TAG_LINKS widget=\"card\"/]";
        ws_->Write("templates/" + rel, calls + "<t " + rel + " " + counter() + ">[TITLE]|[CONTENT]|[FILE_PATH]");
        break;
      }
      case 6:  // remove a template or the template folder
        removeAny("templates/", pick(3) == 0);
        break;
      case 7:
      case 8: {  // write a widget
        std::string rel = any(widgetFiles);
        reportNew("widgets/", rel);
        std::string calls = authoring_ ? any(nestedCalls) : "";
        ws_->Write("widgets/" + rel, "<w " + rel + " " + counter() + ">[CONTENT][LINK]" + calls);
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
      case 12:  // remove or rename an include file, never over another one
        moveOrRemoveFile("includes/", includeFolders, includeNames, false);
        break;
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
  bool authoring_;
  bool lists_;
  std::vector<std::string> changed_;
  int n_ = 0;
};

unsigned envOr(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// Random edits, each followed by an update that must leave the output folder
// as a fresh full build makes it. TAMBLO_DIFF_SEED and TAMBLO_DIFF_STEPS
// choose a longer run by hand.
// folders: with layouts, lists and Markdown, folders choose their pages'
// templates (site.templates) and Markdown pages carry front matter.
void RandomEditsMatchAFreshFullBuild(Incremental& ws, bool authoring, bool lists = false, bool layouts = false,
                                     bool dates = false, bool folders = false, bool bundles = false,
                                     bool tags = false, bool generated = false, bool folding = false) {
  // The sanitizer lanes run the longer sequences shorter.
  const unsigned defaultSteps = (authoring || lists) && std::getenv("TAMBLO_SANITIZED") ? 80 : 200;
  const unsigned seed = envOr("TAMBLO_DIFF_SEED", bundles ? 20261218 : lists ? 20261217 : 20261216),
                 steps = envOr("TAMBLO_DIFF_STEPS", defaultSteps);
  ws.features_.SiteMarkdown = ws.features_.SiteNestedWidgets = authoring;
  ws.Write("templates/base.tmpl", "<base>[TITLE]|[CONTENT]");
  ws.Write("pages/index.html", "[CONTENT][BUTTON/][/CONTENT]");
  ws.Write("includes/style.css", "body{}");
  if (lists) {
    // Pages list others, with dates, drafts and descriptions, under a feed
    // and a sitemap.
    ws.ListsOn("a/");
    ws.Write("templates/base.tmpl", "<base>[TITLE]|[CONTENT]|[PAGE_URL]");
    ws.Write("widgets/card.tmpl", "<c [PAGE_URL]>[TITLE] [DATE]</c>");
    ws.Write("pages/index.html", "[CONTENT][PAGE_LIST folder=\"\" widget=\"card\" recursive=\"true\"/][/CONTENT]");
    ws.Write("pages/a/p1.html", "[HEAD title=\"one\" date=\"2024-01-01\"/]");
  }
  if (dates) {
    // Front matter and dates read as dates; the card and the template write them.
    ws.features_.SiteFrontMatter = ws.features_.SiteDates = true;
    ws.Write("widgets/card.tmpl", "<c [PAGE_URL]>[TITLE] [DATE format=\"%e %b %H:%M\"/]</c>");
    ws.Write("templates/base.tmpl", "<base>[TITLE]|[DATE format=\"machine\"/]|[CONTENT]|[PAGE_URL]");
  }
  if (folders) {
    ws.features_.SiteFrontMatter = true;
    ws.features_.SiteTemplates = {{"a/", "post"}, {"a/c", "sub/side"}, {"/b/", "gone"}};
  }
  if (tags) {
    // Term pages list their pages and every term; pages show their own.
    ws.features_.SiteTaxonomies = {{"tags", "tag"}};
    // Taxonomy names that fold to one folder: the first keeps it.
    if (folding) ws.features_.SiteTaxonomies = {{"Tags", "tag"}, {"tags", "tag"}, {"TAGS", "tag_index"}};
    ws.features_.SiteTermFeeds = true;  // on whenever a site section is there
    ws.Write("templates/base.tmpl", "<base>[TITLE]|[CONTENT]|[PAGE_URL]|[TAG_LINKS widget=\"card\"/]");
    // With pagination, one to a part: parts come and go as tags do.
    ws.Write("templates/tag.tmpl", ws.features_.SitePagination
                                       ? "<tag [TERM_NAME] [PAGE_NUMBER]/[PAGE_COUNT] [NEXT_URL]>"
                                         "[TERM_PAGES widget=\"card\" per_page=\"1\"/]"
                                       : "<tag [TERM_NAME] [TERM_COUNT]>[TERM_PAGES widget=\"card\" limit=\"3\"/]");
    ws.Write("templates/tag_index.tmpl", "<index>[TERM_LIST widget=\"card\" sort=\"count\"/]");
    ws.Write("pages/a/p1.html", "[HEAD title=\"one\" date=\"2024-01-01\" tags=\"Rust, Go\"/]");
  }
  ws.features_.SiteLayouts = layouts;
  ws.features_.SiteBundles = bundles;
  ws.FullBuild();
  Editor editor(seed, &ws, authoring, lists);
  editor.layouts = layouts;
  editor.dates = dates;
  editor.frontMatter = folders;
  editor.bundles = bundles;
  editor.tags = tags;
  editor.generated = generated;
  int full = 0;
  for (unsigned step = 1; step <= steps; ++step) {
    std::vector<std::string> changed = editor.Step();
    if (!compiler::Update(ws.graph_, changed)) {
      ++full;
      ws.FullBuild();
    }
    std::string diff = SnapshotDiff(Snapshot("dist"), ws.Fresh());
    ASSERT_EQ(diff, "") << "seed " << seed << ", step " << step << ", changed: "
                        << ::testing::PrintToString(changed) << " (TAMBLO_DIFF_SEED=" << seed
                        << " TAMBLO_DIFF_STEPS=" << step << " repeats it)";
    ws.log_.Clear();
  }
  // The update did the work, not the fall-back to a full build: a source at
  // a generated path is the difference of two plans of the output.
  if (generated) EXPECT_EQ(full, 0) << "seed " << seed;
  else EXPECT_LT(full, static_cast<int>(steps) / 10) << "seed " << seed;
}

TEST_F(Incremental, RandomEditsMatchAFreshFullBuild) { RandomEditsMatchAFreshFullBuild(*this, false); }

TEST_F(Incremental, RandomEditsWithMarkdownAndNestedWidgetsMatchAFreshFullBuild) {
  RandomEditsMatchAFreshFullBuild(*this, true);
}

TEST_F(Incremental, RandomEditsWithListsDraftsFeedAndSitemapMatchAFreshFullBuild) {
  RandomEditsMatchAFreshFullBuild(*this, false, true);
}

TEST_F(Incremental, RandomEditsWithTagsMatchAFreshFullBuild) {
  RandomEditsMatchAFreshFullBuild(*this, false, true, false, false, false, false, true);
}

TEST_F(Incremental, RandomEditsWithPaginatedTagsMatchAFreshFullBuild) {
  features_.SitePagination = true;
  RandomEditsMatchAFreshFullBuild(*this, false, true, false, false, false, false, true);
}

TEST_F(Incremental, RandomEditsAtGeneratedPathsMatchAFreshFullBuild) {
  features_.SitePagination = true;
  RandomEditsMatchAFreshFullBuild(*this, false, true, false, false, false, true, true, true);
}

TEST_F(Incremental, RandomEditsAtGeneratedPathsOfFoldingTaxonomiesMatchAFreshFullBuild) {
  features_.SitePagination = true;
  RandomEditsMatchAFreshFullBuild(*this, false, true, false, false, false, true, true, true, true);
}

TEST_F(Incremental, RandomEditsWithPaginatedListsMatchAFreshFullBuild) {
  features_.SitePagination = true;
  RandomEditsMatchAFreshFullBuild(*this, false, true);
}

TEST_F(Incremental, RandomEditsWithLayoutChainsMatchAFreshFullBuild) {
  RandomEditsMatchAFreshFullBuild(*this, false, false, true);
}

TEST_F(Incremental, RandomEditsWithDatesAndFrontMatterMatchAFreshFullBuild) {
  RandomEditsMatchAFreshFullBuild(*this, true, true, false, true);
}

// A post's front-matter date edited redoes the list that shows it, and the
// feed and the sitemap follow.
TEST_F(Incremental, AFrontMatterDateRedoesItsListFeedAndSitemap) {
  features_.SiteMarkdown = features_.SiteFrontMatter = features_.SiteDates = true;
  ListsOn("blog/");
  Write("templates/base.tmpl", "[CONTENT]");
  Write("widgets/card.tmpl", "[TITLE] [DATE format=\"%-d %B\"/];");
  Write("pages/index.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" sort=\"date\"/][/CONTENT]");
  Write("pages/other.html", "[CONTENT]other[/CONTENT]");
  Write("pages/blog/a.md", "---\ntitle: A\ndate: 2024-01-05 10:00:00 +02:00\n---\nA\n");
  Write("pages/blog/b.md", "---\ntitle: B\ndate: 2024-01-05T09:00Z\n---\nB\n");
  FullBuild();
  EXPECT_EQ(testsupport::ReadFile("dist/index.html"), "A 5 January;B 5 January;");
  std::set<std::string> redone = CompiledAfter("pages/blog/a.md", "---\ntitle: A\ndate: 2024-02-01\n---\nA\n");
  EXPECT_EQ(redone, (std::set<std::string>{"pages/blog/a.md", "pages/index.html"}));
  EXPECT_EQ(testsupport::ReadFile("dist/index.html"), "B 5 January;A 1 February;");
  EXPECT_NE(testsupport::ReadFile("dist/feed.xml").find("<updated>2024-02-01T00:00:00Z</updated>"), std::string::npos);
  EXPECT_NE(testsupport::ReadFile("dist/sitemap.xml").find("<lastmod>2024-02-01</lastmod>"), std::string::npos);
  EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
}

TEST_F(Incremental, RandomEditsWithFolderTemplatesAndFrontMatterMatchAFreshFullBuild) {
  RandomEditsMatchAFreshFullBuild(*this, true, true, true, false, true);
}

TEST_F(Incremental, RandomEditsWithBundleFilesMatchAFreshFullBuild) {
  RandomEditsMatchAFreshFullBuild(*this, true, false, false, false, false, true);
}

// A layout changed redoes every page whose template builds on it, at any depth.
TEST_F(Incremental, LayoutChangesRedoEveryPageBuiltOnThem) {
  features_.SiteLayouts = true;
  Write("templates/base.tmpl", "<base>[CONTENT]");
  Write("templates/mid.tmpl", "[LAYOUT base/]\n<mid>[CONTENT]");
  Write("templates/post.tmpl", "[LAYOUT mid/]\n<post>[CONTENT]");
  Write("templates/lone.tmpl", "<lone>[CONTENT]");
  Write("templates/orphan.tmpl", "[LAYOUT gone/]\n<orphan>[CONTENT]");
  Write("pages/a.html", "[CONTENT]a[/CONTENT]");
  Write("pages/b.html", "[HEAD template=\"mid\"/][CONTENT]b[/CONTENT]");
  Write("pages/c.html", "[HEAD template=\"post\"/][CONTENT]c[/CONTENT]");
  Write("pages/d.html", "[HEAD template=\"lone\"/][CONTENT]d[/CONTENT]");
  Write("pages/e.html", "[HEAD template=\"orphan\"/][CONTENT]e[/CONTENT]");
  FullBuild();
  struct Case {
    const char* name;
    std::string path, content;
    std::set<std::string> compiled;
  } const cases[] = {
      {"root layout", "templates/base.tmpl", "<base2>[CONTENT]", {"pages/a.html", "pages/b.html", "pages/c.html"}},
      {"middle layout", "templates/mid.tmpl", "[LAYOUT base/]\n<mid2>[CONTENT]", {"pages/b.html", "pages/c.html"}},
      {"missing parent appears", "templates/gone.tmpl", "<gone>[CONTENT]", {"pages/e.html"}},
      {"a chain cut", "templates/mid.tmpl", "<mid3>[CONTENT]", {"pages/b.html", "pages/c.html"}},
      {"the old parent no longer read", "templates/base.tmpl", "<base3>[CONTENT]", {"pages/a.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompiledAfter(c.path, c.content), c.compiled);
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
  }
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
    EXPECT_EQ(CompiledAfter(c.path, c.content), c.compiled);
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
  }
}

// The same with Markdown pages and nested widgets: a widget used only inside
// another widget or only inside a template, and Markdown pages beside HTML ones.
TEST_F(Incremental, NestedWidgetsAndMarkdownPagesRedoOnlyThePagesTheyReach) {
  features_.SiteMarkdown = features_.SiteNestedWidgets = true;
  struct Case {
    const char* name;
    std::string path;  // written (or removed when content is empty)
    std::string content;
    std::set<std::string> compiled;
    std::string logged;  // a line the update logs, when given
  };
  const Case cases[] = {
      {"widget only inside a widget", "widgets/icon.tmpl", "<i2>", {"pages/b.md"}, ""},
      {"a widget file turns a Markdown bracket into a call", "widgets/note.tmpl", "<n>", {"pages/d.md"}, ""},
      {"widget only inside a template", "widgets/site/header.tmpl", "<h2>", {"pages/c.html"}, ""},
      {"missing widget a template names appears", "widgets/site/footer.tmpl", "<f>", {"pages/c.html"}, ""},
      {"markdown page", "pages/b.md", "# B2", {"pages/b.md"}, ""},
      {"markdown page beside an html page", "pages/a.md", "# A", {},
       "ERROR: Unable to Compile: pages/a.html and pages/a.md both make dist/a.html; pages/a.md is not built"},
      {"the html page goes, the markdown one is built", "pages/a.html", "", {"pages/a.md"}, ""},
      {"the html page comes back", "pages/a.html", "[CONTENT]a3[/CONTENT]", {"pages/a.html"},
       "ERROR: Unable to Compile: pages/a.html and pages/a.md both make dist/a.html; pages/a.md is not built"},
      {"markdown page removed", "pages/b.md", "", {}, ""},
  };
  Write("templates/base.tmpl", "<base>[CONTENT]");
  Write("templates/side.tmpl", "[SITE_HEADER/][SITE_FOOTER/]<side>[CONTENT]");
  Write("widgets/card.tmpl", "<card>[ICON/][CONTENT]");
  Write("widgets/icon.tmpl", "<i>");
  Write("widgets/site/header.tmpl", "<h>");
  Write("pages/a.html", "[CONTENT]a[/CONTENT]");
  Write("pages/b.md", "# B\n\n[CARD]x[/CARD]");
  Write("pages/c.html", "[HEAD template=\"side\"/][CONTENT]c[/CONTENT]");
  Write("pages/d.md", "See [NOTE/] here");
  FullBuild();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompiledAfter(c.path, c.content), c.compiled);
    if (!c.logged.empty()) {
      EXPECT_TRUE(testsupport::Has(log_.Lines(), c.logged)) << ::testing::PrintToString(log_.Lines());
    }
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
  }
}

// With lists on: which pages an update compiles again, and whether the
// sitemap is written again, for one change to a listed page or a list widget.
TEST_F(Incremental, ListChangesRedoTheListingPagesAlone) {
  struct Case {
    const char* name;
    std::string path;  // written (or removed when content is empty)
    std::string content;
    std::set<std::string> compiled;
    bool sitemap;  // sitemap.xml is replaced
    int daysAgo = 0;  // the file written is dated that many days back
  };
  const std::set<std::string> listing = {"pages/blog/index.html", "pages/index.html"};
  auto with = [&](std::set<std::string> s, const std::string& page) {
    s.insert(page);
    return s;
  };
  const Case cases[] = {
      {"body only", "pages/blog/a.html", "[HEAD title=\"A\" date=\"2024-01-01\"/][CONTENT]new body[/CONTENT]",
       {"pages/blog/a.html"}, false},
      {"title", "pages/blog/a.html", "[HEAD title=\"A2\" date=\"2024-01-01\"/]", with(listing, "pages/blog/a.html"),
       false},
      {"date", "pages/blog/a.html", "[HEAD title=\"A2\" date=\"2024-02-01\"/]", with(listing, "pages/blog/a.html"),
       true},
      {"draft", "pages/blog/b.html", "[HEAD title=\"B\" date=\"2024-01-02\" draft=\"true\"/]",
       with(listing, "pages/blog/b.html"), true},
      {"page added", "pages/blog/n.html", "[HEAD title=\"N\" date=\"2024-03-01\"/]",
       with(listing, "pages/blog/n.html"), true},
      {"page removed", "pages/blog/n.html", "", listing, true},
      {"list widget", "widgets/card.tmpl", "<card2 [TITLE]>", listing, false},
      {"page outside the listed folder", "pages/other.html", "[HEAD title=\"O2\"/]", {"pages/other.html"}, false},
      // A page without a date shows its modification day as lastmod.
      {"same header, modified on another day", "pages/other.html", "[HEAD title=\"O2\"/][CONTENT]x[/CONTENT]",
       {"pages/other.html"}, true, 3},
  };
  ListsOn("blog/");
  Write("templates/base.tmpl", "<base>[TITLE]|[CONTENT]");
  Write("widgets/card.tmpl", "<card [TITLE]>");
  Write("pages/index.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" limit=\"2\"/][/CONTENT]");
  Write("pages/blog/index.html", "[CONTENT][PAGE_LIST folder=\"blog\" widget=\"card\"/][/CONTENT]");
  Write("pages/blog/a.html", "[HEAD title=\"A\" date=\"2024-01-01\"/]");
  Write("pages/blog/b.html", "[HEAD title=\"B\" date=\"2024-01-02\"/]");
  Write("pages/other.html", "[HEAD title=\"O\"/]");
  FullBuild();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before;
    ASSERT_EQ(::stat("dist/sitemap.xml", &before), 0);
    EXPECT_EQ(CompiledAfter(c.path, c.content, c.daysAgo), c.compiled);
    struct stat after;
    ASSERT_EQ(::stat("dist/sitemap.xml", &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.sitemap);
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
  }
}

// With tags: which term pages and indexes an update writes again (a file
// replaced has a new inode), which it removes, and that the output then
// equals a fresh build.
TEST_F(Incremental, TagEditsRewriteTheTermPagesWhoseContentChanges) {
  struct Case {
    const char* name;
    std::string path;  // written (or removed when content is empty)
    std::string content;
    std::set<std::string> rewritten;  // below dist/tags/
    std::set<std::string> gone;       // below dist/tags/
    std::set<std::string> compiled;
  };
  auto post = [](const char* title, const char* date, const char* tags, const char* extra = "") {
    return std::string("[HEAD title=\"") + title + "\" date=\"" + date + "\" tags=\"" + tags + "\"" + extra +
           "/][CONTENT]x[/CONTENT]";
  };
  const Case cases[] = {
      {"body only", "pages/blog/a.html", post("A", "2024-01-01", "Rust, Go") + "more", {}, {}, {"pages/blog/a.html"}},
      {"add a tag", "pages/blog/a.html", post("A", "2024-01-01", "Rust, Go, Web"),
       {"web.html", "index.html"}, {}, {"pages/blog/a.html"}},
      {"title of a tagged page", "pages/blog/b.html", post("B2", "2024-01-02", "Go"), {"go.html"}, {},
       {"pages/blog/b.html"}},
      {"remove the last page of a tag", "pages/blog/a.html", post("A", "2024-01-01", "Rust, Go"),
       {"index.html"}, {"web.html"}, {"pages/blog/a.html"}},
      {"rename a tag", "pages/blog/c.html", post("C", "2024-01-03", "Golang"),
       {"golang.html", "index.html", "go.html"}, {"solo.html"}, {"pages/blog/c.html"}},
      {"a spelling that makes the same slug", "pages/blog/c.html", post("C", "2024-01-03", "GoLang"),
       {"golang.html", "index.html"}, {}, {"pages/blog/c.html"}},
      {"a tagged page becomes a draft", "pages/blog/b.html", post("B2", "2024-01-02", "Go", " draft=\"true\""),
       {"go.html", "index.html"}, {}, {"pages/blog/b.html"}},
      {"a tagged page removed", "pages/blog/c.html", "", {"index.html"}, {"golang.html"}, {}},
      {"page without tags", "pages/other.html", "[HEAD title=\"O2\"/]", {}, {}, {"pages/other.html"}},
      {"the term template", "templates/tag.tmpl", "<tag2 [TERM_NAME]>[TERM_PAGES widget=\"card\"/]",
       {"rust.html", "go.html"}, {}, {}},
      // Every page shows its tags with the chip, no term page does.
      {"the chip widget", "widgets/chip.tmpl", "<chip2 [TERM_NAME]>", {}, {},
       {"pages/blog/a.html", "pages/blog/b.html", "pages/other.html"}},
  };
  ListsOn("blog/");
  features_.SiteTaxonomies = {{"tags", "tag"}};
  Write("templates/base.tmpl", "<base>[TITLE]|[CONTENT]|[TAG_LINKS widget=\"chip\"/]");
  Write("templates/tag.tmpl", "<tag [TERM_NAME]>[TERM_PAGES widget=\"card\"/]");
  Write("templates/tag_index.tmpl", "<index>[TERM_LIST widget=\"count\"/]");
  Write("widgets/card.tmpl", "<card [TITLE]>");
  Write("widgets/chip.tmpl", "<chip [TERM_NAME]>");
  Write("widgets/count.tmpl", "<count [TERM_NAME] [TERM_COUNT]>");
  Write("pages/blog/a.html", post("A", "2024-01-01", "Rust, Go"));
  Write("pages/blog/b.html", post("B", "2024-01-02", "Go"));
  Write("pages/blog/c.html", post("C", "2024-01-03", "Go, Solo"));
  Write("pages/other.html", "[HEAD title=\"O\"/]");
  FullBuild();
  auto inodes = [] {
    std::map<std::string, ino_t> out;
    for (auto& e : fs::directory_iterator("dist/tags")) {
      struct stat st;
      if (::stat(e.path().c_str(), &st) == 0) out[e.path().filename().string()] = st.st_ino;
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = inodes();
    EXPECT_EQ(CompiledAfter(c.path, c.content), c.compiled);
    auto after = inodes();
    std::set<std::string> rewritten, gone;
    for (const auto& [name, ino] : after)
      if (!before.count(name) || before.at(name) != ino) rewritten.insert(name);
    for (const auto& [name, ino] : before)
      if (!after.count(name)) gone.insert(name);
    // A term's feed is written and removed with its term page.
    for (std::set<std::string>* names : {&rewritten, &gone})
      std::erase_if(*names, [&](const std::string& n) {
        if (!n.ends_with(".xml")) return false;
        EXPECT_TRUE(names->count(n.substr(0, n.size() - 4) + ".html")) << n;
        return true;
      });
    EXPECT_EQ(rewritten, c.rewritten);
    EXPECT_EQ(gone, c.gone);
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
  }
}

// Front matter edits of Markdown posts in a folder that chooses their
// template: the body alone redoes the post; its title, date, draft state or
// any other variable (its template) the lists too, and the sitemap for a
// date; the folder's template changed redoes the posts that use it.
TEST_F(Incremental, FrontMatterEditsRedoThePagesThatShowThem) {
  struct Case {
    const char* name;
    std::string path, content;
    std::set<std::string> compiled;
    bool sitemap;
  };
  const std::set<std::string> listing = {"pages/index.html", "pages/blog/a.md"};
  const Case cases[] = {
      {"body only", "pages/blog/a.md", "---\ntitle: A\ndate: 2024-01-01\n---\nnew body\n", {"pages/blog/a.md"},
       false},
      {"title", "pages/blog/a.md", "---\ntitle: A2\ndate: 2024-01-01\n---\nnew body\n", listing, false},
      {"date", "pages/blog/a.md", "---\ntitle: A2\ndate: 2024-02-01\n---\nnew body\n", listing, true},
      {"draft", "pages/blog/a.md", "---\ntitle: A2\ndate: 2024-02-01\ndraft: true\n---\nnew body\n", listing,
       true},
      {"its own template", "pages/blog/b.md", "---\ntitle: B\ndate: 2024-01-02\ntemplate: base\n---\nb\n",
       {"pages/index.html", "pages/blog/b.md"}, false},
      {"the folder's template", "templates/post.tmpl", "<post2>[TITLE]|[CONTENT]", {"pages/blog/a.md"}, false},
      {"the template the post left", "templates/base.tmpl", "<base2>[TITLE]|[CONTENT]",
       {"pages/index.html", "pages/blog/b.md"}, false},
  };
  ListsOn("blog/");
  features_.SiteMarkdown = features_.SiteFrontMatter = true;
  features_.SiteTemplates = {{"blog", "post"}};
  Write("templates/base.tmpl", "<base>[TITLE]|[CONTENT]");
  Write("templates/post.tmpl", "<post>[TITLE]|[CONTENT]");
  Write("widgets/card.tmpl", "<card [TITLE]>");
  Write("pages/index.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\"/][/CONTENT]");
  Write("pages/blog/a.md", "---\ntitle: A\ndate: 2024-01-01\n---\nbody\n");
  Write("pages/blog/b.md", "---\ntitle: B\ndate: 2024-01-02\n---\nb\n");
  FullBuild();
  EXPECT_EQ(testsupport::ReadFile("dist/blog/b.html"), "<post>B|<p>b</p>\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before;
    ASSERT_EQ(::stat("dist/sitemap.xml", &before), 0);
    EXPECT_EQ(CompiledAfter(c.path, c.content), c.compiled);
    struct stat after;
    ASSERT_EQ(::stat("dist/sitemap.xml", &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.sitemap);
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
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
  EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
}

TEST_F(Incremental, UnaccountableChangesAskForAFullBuild) {
  Write("pages/a.html", "a");
  FullBuild();
  const std::vector<std::string> cases[] = {{""}, {"elsewhere/x.html"}, {"pages/a.html", "dist/a.html"}};
  for (const auto& changed : cases) EXPECT_FALSE(compiler::Update(graph_, changed)) << ::testing::PrintToString(changed);
}

}  // namespace
