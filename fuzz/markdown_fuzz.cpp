// Markdown pages with widgets present: any bytes build a page without fault,
// strict or not, and the page is never emptied. The oracle's "has text": the
// Markdown rendered with every bracket as text is not empty (a page of only
// blanks or link definitions renders nothing, rightly). Such a page keeps
// something in its blocks once its widgets are expanded; the widgets here
// never render empty. Pages that parse a header tag, or call the template's
// block, are only run: the header's end is not known out here, and a block
// may rightly take all the text. The first byte's low bits turn strict and
// front matter on; the places the front-matter reader gives are checked to
// lie inside its block. The third bit gives a "site" section, whose page
// facts are checked: the headings' ids are distinct and their table is
// nested whole.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "compiler/markup/diagnostics.h"
#include "compiler/page/front_matter.h"
#include "compiler/page/highlight.h"
#include "compiler/page/markdown.h"
#include "compiler/page/page_facts.h"
#include "compiler/page/pages.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "compiler/site/site_model.h"
#include "constants/constants.h"
#include "logger/logger.h"

namespace {

void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

// The switches the page is read with.
constants::Features features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::InitWithFds(0, false, -1, -1);
  clearenv();
  char tmpl[] = "/tmp/tamblo-md-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  std::filesystem::path root(tmpl);
  put(root / "widgets/button.tmpl", "<a href=\"[LINK]\">[CONTENT]</a>.");
  put(root / "widgets/w.tmpl", "<b>[CONTENT]</b>");
  put(root / "widgets/nav/side.tmpl", "<nav>[X]</nav>");
  put(root / "templates/base.tmpl", "<aside>[SIDE]</aside><main>[CONTENT]</main>");
  constants::DirWidgets = (root / "widgets").string() + "/";
  constants::DirTemplates = (root / "templates").string() + "/";
  features.SiteMarkdown = true;
  // The site's built-in calls, as a build has them.
  compiler::AddSiteCalls();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool strict = data[0] & 1;
  features.SiteFrontMatter = data[0] & 2;
  features.SiteSection = data[0] & 4;
  std::string_view md(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (features.SiteFrontMatter) {
    // Every place the reader gives lies inside the block, and a block never
    // closed is no block.
    compiler::FrontMatter fm = compiler::ReadFrontMatter(md);
    bool placed = fm.end <= md.size() && (!fm.unclosed || fm.end == 0) && (!fm.failed || fm.errorAt <= fm.end);
    for (const auto& [key, at] : fm.places) placed = placed && at < fm.end;
    for (const compiler::FrontMatter::Note& n : fm.notes) placed = placed && n.at < fm.end;
    if (!placed) {
      std::fprintf(stderr, "front matter placed outside its block\n");
      std::abort();
    }
  }
  features.SiteStrict = strict;
  compiler::SourceCheck check("pages/fuzz.md", md);
  compiler::Page p;
  (void)compiler::NewPage(features, "pages/fuzz.md", md, p, strict ? &check.report : nullptr);
  if (strict) p.check = &check;
  p.RenderWidgets();
  std::set<std::string> ids;
  for (const compiler::Heading& h : p.headings) ids.insert(h.id);
  std::string toc = compiler::TocHtml(p.headings, 1, 6);
  auto count = [&](const char* s) {
    size_t n = 0;
    for (size_t at = toc.find(s); at != std::string::npos; at = toc.find(s, at + 1)) ++n;
    return n;
  };
  if (ids.size() != p.headings.size() || count("<ol>") != count("</ol>") || count("<li>") != count("</li>") ||
      count("<li>") != p.headings.size()) {
    std::fprintf(stderr, "headings: %zu, ids: %zu, table: %s\n", p.headings.size(), ids.size(), toc.c_str());
    std::abort();
  }
  // A header, or a block of the template that took the text, ends the check.
  if (p.shortcodes.count(constants::TagHeader) || p.shortcodes.count("SIDE")) return 0;
  // So does a front-matter block, which is never text of the page.
  if (features.SiteFrontMatter && compiler::MayHoldFrontMatter(md)) return 0;
  // A byte-order mark is no text of the page.
  md.remove_prefix(compiler::ByteOrderMark(md));
  bool named = false;
  std::string html = compiler::RenderMarkdown(md, nullptr, nullptr, &named);
  bool hasText = !html.empty();
  // A fence naming its language is seen on both roads, and leaves its class.
  if (named != p.namedCode || (named && html.find("<code class=\"language-") == std::string::npos)) {
    std::fprintf(stderr, "named fence: %d, page: %d\n", named, p.namedCode);
    std::abort();
  }
  // The highlighter's tags go in whatever the page holds.
  std::string page(md);
  compiler::AddHighlighter(page, "a/b.html");
  if (page.size() != md.size() + compiler::HighlighterTags("a/b.html").size()) std::abort();
  size_t kept = 0;
  for (const auto& [name, sc] : p.shortcodes) kept += sc.flattenText().size();
  if (hasText && kept == 0) {
    std::fprintf(stderr, "page emptied\n");
    std::abort();
  }
  return 0;
}
