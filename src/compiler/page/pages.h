#pragma once
// A page: one source file of the pages folder, parsed into its top-level
// shortcodes by name, with the page variables. The build loads it (NewPage),
// expands its widgets (RenderWidgets, widgets.cpp) and renders it through its
// template into the output folder (Render); loading and rendering are
// page_render.cpp's, which stands above the templates and widgets that only
// read this header.

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/markup/shortcodes.h"
#include "compiler/page/headings.h"
#include "constants/features.h"
#include "util/result.h"
#include "util/quote.h"

namespace compiler {

class Environment;
class LinkCheck;
class Problems;
struct ParseReport;
struct SourceCheck;

// Output folders one page worker has already made during the current build, so
// that a folder holding many pages is made once, and descriptors of the
// latest of them, so that a page is created relative to its folder rather
// than by a path looked up anew each time. Render forgets a folder again when
// opening a file in it fails, in case it was removed under the build.
struct OutputFolders {
  std::unordered_set<std::string> made;
  OutputFolders() = default;
  OutputFolders(const OutputFolders&) = delete;
  OutputFolders& operator=(const OutputFolders&) = delete;
  ~OutputFolders() { Close(); }
  // A descriptor of the made folder dir, opened on first use; -1 when it
  // cannot be opened (the caller then goes by the path).
  int Descriptor(const std::string& dir);
  // Forgets dir: it is made again, and opened again, on its next use.
  void Forget(const std::string& dir);
  void Close();

 private:
  // At most kMaxOpen at once: a site of many folders does not run out of
  // descriptors.
  static constexpr size_t kMaxOpen = 64;
  std::unordered_map<std::string, int> open_;
};

// What one page's output turned out to depend on besides its own source: the
// template it named (also when missing) and every widget it called, by the
// name as written.
struct PageDeps {
  std::string templateName;
  // With layouts, the templates its template builds on, nearest first, the
  // one that could not be used included.
  std::vector<std::string> layouts;
  std::vector<std::string> widgets;
  // The folders its list calls read, below the pages folder and ending in
  // "/", with "**" after those listed with their sub-folders.
  std::vector<std::string> lists;
  // The parts the page was written in (pagination.h): 1 when not split.
  size_t parts = 1;
  // The pictures its [IMAGE] calls sized (pictures.h), missing ones too, by
  // their file ("pages/blog/cat.jpg").
  std::vector<std::string> pictures;
  // The output paths of the copies those calls show, that the build wrote.
  std::vector<std::string> pictureCopies;
};

// Where Render writes.
struct RenderTarget {
  std::string outDir;    // the output folder, ending as DirDist does
  bool replace = false;  // write beside the file and rename it into place
  bool keepSame = false;  // with replace: a file that holds the text already is left as it is
  unsigned mode = 0666;  // permission bits of a file made (before the umask)
  // When set, the permission bits of the parts of a split page, by output
  // path (mode is the page's own).
  unsigned (*partMode)(const std::string& out) = nullptr;
  std::atomic<unsigned>* failures = nullptr;  // counts the pages that could not be written, when set
  // A strict build: the folder of the last good output, whose file of a page
  // with an error takes the page's place (empty: such a page is not written),
  // and the check of the local links of the pages written.
  std::string previousDir;
  LinkCheck* links = nullptr;
};

// What widget expansion has spent on one page (widget_render.cpp): every
// renderer working for the page draws on it.
struct WidgetBudget {
  size_t calls = 0;       // widget calls expanded
  size_t bytes = 0;       // bytes of expanded blocks and placeholders written out
  size_t source = 0;      // bytes of the page's own text, which may come out on top of the cap
  bool exceeded = false;  // a cap was reached and told; later calls render empty
};

struct Page;

// What the rendering of one page asks of the site it is rendered in. The site
// room's model of the page's place in the site (site/site_model.h SiteModel:
// the index, the term of a term page, the part of a split page) answers; a
// page rendered on its own has none.
class SiteView {
 public:
  virtual ~SiteView() = default;
  // The output path below the output folder when it is not the page's own
  // (a split page's part); empty otherwise.
  virtual const std::string& Output() const = 0;
  // Sets the page variables the site gives the page (a split page's part
  // variables) in vars; again when the header tag replaces them.
  virtual void SetVariables(std::map<std::string, std::string>& vars) const = 0;
  // True when key (lower-case) names a variable the site gives the page that
  // its widget files see too (a split page's part variables, for a pager).
  virtual bool WidgetsSee(std::string_view key) const = 0;
  // The taxonomy a term page or a taxonomy's index is made for; null for
  // every other page.
  virtual const std::string* Taxonomy() const = 0;
  // Empty when value, the page's date attribute, is a date the site reads;
  // else the forms that are (site/dates.h DateFormsHint).
  virtual std::string DateProblem(const constants::Features& f, std::string_view value) const = 0;
};

struct Page {
  // The build's "site" and "watch" switches, resolved (set by NewPage).
  const constants::Features* features = &constants::kNoSections;
  std::string filepath;                           // the file's path below the pages folder
  std::map<std::string, Shortcode> shortcodes;    // top-level shortcodes by name
  std::map<std::string, std::string> variables;   // "file_path", later the header's attributes
  // The environment the build started with; none outside a build, when the
  // look-ups read the process environment itself.
  const Environment* env = nullptr;
  PageDeps* deps = nullptr;  // filled while rendering, when set
  // A strict build's diagnostics of the page; a page with an error is not
  // written.
  SourceCheck* check = nullptr;
  // The site the page is rendered in (SiteView): every page of the site with
  // its header for list calls, a term page's taxonomy and term, a split
  // page's part; none outside a build.
  const SiteView* site = nullptr;
  // Where the problems found while it is rendered go, for the build stage
  // to tell; every build sets it.
  Problems* problems = nullptr;
  // A Markdown page: the bracketed names looked up as widgets, which a widget
  // file made later would turn into calls.
  std::vector<std::string> bracketNames;
  // A Markdown page with a fenced code block naming its language: with
  // highlighting on, its output loads the highlighter (highlight.h).
  bool namedCode = false;
  // A Markdown page's headings with their ids, of which [TOC/] is made
  // (page_facts.h TocHtml).
  std::vector<Heading> headings;
  mutable WidgetBudget budget;

  // "Path: " and the page path.
  std::string String() const { return "Path: " + util::QuoteControl(filepath); }

  // Expands the widget calls nested in every top-level shortcode and stores
  // each expanded shortcode again under its name lower-cased (widgets.cpp).
  // An entry whose name has capitals hands its content over to the expanded
  // one and keeps its name, attributes and place. Runs once per page.
  void RenderWidgets();

  // Renders the page through its template and writes to.outDir + its
  // output path (of the part being rendered), creating its folders. Failures are logged, a failed write or close of the
  // file too, and a file that could not be written whole is removed. folders,
  // when given, remembers the output folders already made by this worker.
  void Render(const RenderTarget& to, OutputFolders* folders = nullptr);
  // The template name (sources.h ChooseTemplate): the header tag's (TagHeader)
  // template=, else the folder's of site.templates, else DefaultTemplate. Not
  // a pure getter: when there is a header tag, its attributes replace the
  // page variables, and templateKey is set.
  std::string getTemplateName();
  // The key of site.templates that chose the page's template; none when the
  // page named its own or the default was taken.
  std::optional<std::string> templateKey;
  // Looks an environment variable up by its name exactly as written, in env
  // when the page has one (environment.cpp); false when it is absent.
  bool lookupEnv(const std::string& name, std::string_view& value) const;

  // The layers of text a placeholder or widget name is filled from, in the
  // one order they are looked in: the environment, the page variables,
  // Defaults, Globals. A template puts the page's blocks between the
  // environment and the variables; a widget's call its attributes before all.
  enum Layer : unsigned { FromEnv = 1, FromVariables = 2, FromDefaults = 4, FromGlobals = 8 };
  // The first value in the layers asked for (an or of Layer), in that order:
  // the environment by name as written, the others by key, the lower-cased
  // name (environment.cpp). False when none has it.
  bool lookupValue(const std::string& name, const std::string& key, unsigned layers, std::string_view& value) const;

 private:
  // Writes text to the page's output file; false when it could not.
  bool write(const RenderTarget& to, OutputFolders* folders, const std::string& text);
  // A page with an error: the last good output file takes its place, if any.
  void keepPrevious(const RenderTarget& to, OutputFolders* folders);
  // The output path below the output folder: the part's, else the page's.
  std::string outputName() const;
};

// The page path: path with as many bytes cut off its front as DirPages has,
// or path itself when it is shorter.
std::string getPagePath(const std::string& path);

// Parses the page file found at path (pages folder included) with its bytes.
// The error is always empty: parse problems are logged by the parser, or go
// to report in a strict build.
util::Status NewPage(const constants::Features& f, const std::string& path, std::string_view content, Page& out,
                     ParseReport* report = nullptr);

}  // namespace compiler
