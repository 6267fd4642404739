// Built-in calls with the real binary: each call written in page text, in a
// template, in a layout and in a widget file renders the same for the page,
// with nested widgets on and off; a call that cannot stand where it is
// written is an error with a strict build and a warning on standard error
// without one.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "images/picture.h"
#include "support/support.h"
#include "support/workspace.h"

namespace {

using testsupport::Files;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

enum class Place { Page, Template, Layout, Widget };

struct CallCase {
  const char* call;
  bool termPage;     // the call lists a term's pages: rendered on tags/go.html
  const char* want;  // what the page's output holds
};

std::string config(bool nested, bool strict) {
  return std::string(R"({"site": {"lists": true, "layouts": true, "dates": true, "pagination": true, "images": true, )") +
         R"("taxonomies": {"tags": "tag"}, "nested_widgets": )" + (nested ? "true" : "false") +
         R"(, "strict": )" + (strict ? "true" : "false") + "}}";
}

// Two dated, tagged pages of docs/; the call is written at place, on page
// docs/a.html, or for a term's call in the term template.
Files site(const CallCase& c, Place at) {
  std::string call = c.call;
  Files f = {
      {"templates/base.tmpl", "<main>[CONTENT]</main>"},
      {"templates/tag.tmpl", "<main>[TERM_NAME]</main>"},
      {"widgets/item.tmpl", "<li>[TITLE]</li>"},
      {"widgets/chip.tmpl", "<a>[TERM_NAME]</a>"},
      {"widgets/pager.tmpl", "<nav>pager</nav>"},
      {"widgets/holder.tmpl", call},
      {"includes/c.png", testpictures::Make(images::Format::png, 40, 20)},
      {"pages/docs/b.html", "[HEAD title=\"B\" date=\"2024-03-04\" tags=\"Go\"/][CONTENT]b[/CONTENT]"},
  };
  const char* tmpl = "base";
  std::string text = "a";
  if (at == Place::Page) text = call;
  // In a widget file, [DATE/] is the date of the widget's call.
  if (at == Place::Widget) text = "[HOLDER date=\"2024-01-02\"/]";
  if (at == Place::Template) tmpl = "own", f["templates/own.tmpl"] = "<main>[CONTENT]" + call + "</main>";
  if (at == Place::Layout) tmpl = "own", f["templates/own.tmpl"] = "[LAYOUT base/]\n" + call + "[CONTENT]";
  if (c.termPage) {
    tmpl = "base";
    text = "a";
    if (at == Place::Template) f["templates/tag.tmpl"] = "<main>" + call + "</main>";
    if (at == Place::Layout) f["templates/tag.tmpl"] = "[LAYOUT base/]\n" + call;
    if (at == Place::Widget) f["templates/tag.tmpl"] = "<main>[HOLDER/]</main>";
  }
  f["pages/docs/a.html"] = std::string("[HEAD title=\"A\" date=\"2024-01-02\" tags=\"Go\" template=\"") + tmpl +
                           "\"/][CONTENT]" + text + "[/CONTENT]";
  return f;
}

TEST(BuiltinCalls, RenderAlikeInPageTextTemplateLayoutAndWidgetFile) {
  const CallCase cases[] = {
      {"<ul>[PAGE_LIST folder=\"docs/\" widget=\"item\"/]</ul>", false, "<ul><li>B</li></ul>"},
      {"<p>[TAG_LINKS widget=\"chip\"/]</p>", false, "<p><a>Go</a></p>"},
      {"<p>[DATE format=\"%d.%m.%Y\"/]</p>", false, "<p>02.01.2024</p>"},
      {"<p>[PAGER/]</p>", false, "<p><nav>pager</nav></p>"},
      {"<p>[PAGER/]</p>", true, "<p><nav>pager</nav></p>"},
      {"<ul>[TERM_PAGES widget=\"item\"/]</ul>", true, "<ul><li>B</li><li>A</li></ul>"},
      {"<ul>[TERM_LIST widget=\"chip\"/]</ul>", true, "<ul><a>Go</a></ul>"},
      {"<p>[IMAGE src=\"/c.png\" alt=\"C\" widths=\"20\"/]</p>", false,
       "<p><picture><source type=\"image/webp\" srcset=\"/c-20.webp 20w\" sizes=\"100vw\"><img src=\"/c-20.png\""},
  };
  const char* names[] = {"page text", "template", "layout", "widget file"};
  for (const CallCase& c : cases) {
    for (Place at : {Place::Page, Place::Template, Place::Layout, Place::Widget}) {
      // A term page has no page text; its template reaches a widget file
      // only through a nested call.
      if (c.termPage && at == Place::Page) continue;
      for (bool nested : {false, true}) {
        if (c.termPage && at == Place::Widget && !nested) continue;
        SCOPED_TRACE(std::string(c.call) + " in " + names[static_cast<int>(at)] + (nested ? ", nested" : ""));
        TempDir ws;
        WriteTree(ws.path(), site(c, at));
        WriteTree(ws.path(), {{"config.json", config(nested, true)}});
        testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::string out = ReadFile(ws / (c.termPage ? "dist/tags/go.html" : "dist/docs/a.html"));
        EXPECT_NE(out.find(c.want), std::string::npos) << out;
      }
    }
  }
}

// A term page's call on a page that is no term page: in page text and in a
// template, told at the call with a strict build (exit 1) and on standard
// error without one (exit 0); the call renders empty either way.
TEST(BuiltinCalls, ACallThatCannotStandWhereItIsIsTold) {
  struct Case {
    Files files;
    const char* strict;
    const char* plain;
  } cases[] = {
      {{{"templates/base.tmpl", "<main>[CONTENT]</main>"},
        {"pages/p.html", "[HEAD title=\"P\"/][CONTENT]\n x[TERM_PAGES widget=\"item\"/]y[/CONTENT]"}},
       "pages/p.html:2:3: error: unable to list terms: [TERM_PAGES] lists a term's pages on the term's page only\n"
       " x[TERM_PAGES widget=\"item\"/]y[/CONTENT]\n  ^\n",
       "pages/p.html:2:3: warning: unable to list terms: [TERM_PAGES] lists a term's pages on the term's page only\n"
       " x[TERM_PAGES widget=\"item\"/]y[/CONTENT]\n  ^\n"},
      {{{"templates/base.tmpl", "<main>\n\n  [TERM_LIST widget=\"item\"/][CONTENT]</main>"},
        {"pages/p.html", "[HEAD title=\"P\"/][CONTENT]xy[/CONTENT]"}},
       "templates/base.tmpl:3:3: error: unable to list terms: [TERM_LIST] lists the terms on a term page or a "
       "taxonomy's index only (called from pages/p.html:1:1)\n  [TERM_LIST widget=\"item\"/][CONTENT]</main>\n  ^\n",
       "templates/base.tmpl:3:3: warning: unable to list terms: [TERM_LIST] lists the terms on a term page or a "
       "taxonomy's index only\n  [TERM_LIST widget=\"item\"/][CONTENT]</main>\n  ^\n"},
  };
  for (const Case& c : cases) {
    for (bool strict : {true, false}) {
      SCOPED_TRACE(c.files.at("pages/p.html") + (strict ? ", strict" : ""));
      TempDir ws;
      WriteTree(ws.path(), c.files);
      WriteTree(ws.path(), {{"widgets/item.tmpl", "<li>[TITLE]</li>"},
                             {"templates/tag.tmpl", "[TERM_NAME]"},
                             {"config.json", config(false, strict)}});
      testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
      if (strict) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.strict), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1 error, 0 warnings"), std::string::npos) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(testsupport::WithoutSummary(r.err), c.plain);
      std::string out = ReadFile(ws / "dist/p.html");
      EXPECT_NE(out.find("xy"), std::string::npos) << out;
    }
  }
}

// Pages named with "#", "?", "%" and a quote: page_href links to each of
// them, in a list's card and on the page itself, where page_url stays the
// path as written; a split list's parts link on with next_href.
TEST(PageHref, LinksToPagesWhoseNamesNeedEncoding) {
  TempDir ws;
  Files f = {{"config.json", R"({"site": {"lists": true, "pagination": true}})"},
             {"templates/base.tmpl", "[CONTENT]|[PAGE_HREF]|[PAGE_URL]|[NEXT_HREF]"},
             {"widgets/item.tmpl", "<a href=\"[PAGE_HREF]\">[PAGE_URL]</a>"},
             {"pages/index.html", "[CONTENT][PAGE_LIST folder=\"b/\" widget=\"item\" per_page=\"4\"/][/CONTENT]"}};
  for (const char* n : {"a#b", "c?d", "e%f", "g\"h", "plain"})
    f[std::string("pages/b/") + n + ".html"] = "[HEAD title=\"T\"/][CONTENT]x[/CONTENT]";
  WriteTree(ws.path(), f);
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(ws / "dist/index.html"),
            "<a href=\"b/a%23b.html\">b/a#b.html</a><a href=\"b/c%3Fd.html\">b/c?d.html</a>"
            "<a href=\"b/e%25f.html\">b/e%f.html</a><a href=\"b/g%22h.html\">b/g\"h.html</a>"
            "|index.html|index.html|page/2.html");
  EXPECT_EQ(ReadFile(ws / "dist/b/g\"h.html"), "x|b/g%22h.html|b/g\"h.html|");
}

// The place of a [LAYOUT] header, and of any tag, after line feeds that
// open the file: the line the tag stands on, whatever came before it.
TEST(BuiltinCalls, ATagAfterLeadingLineFeedsIsPlacedOnItsLine) {
  const struct {
    const char* before;
    const char* at;
  } cases[] = {{"", "1:1"}, {"\n", "2:1"}, {"\n\n", "3:1"}, {"\n \n", "3:1"}, {"\n\n\n  ", "4:3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TempDir ws;
    WriteTree(ws.path(), {{"config.json", R"({"site": {"layouts": true, "strict": true}})"},
                          {"templates/base.tmpl", std::string(c.before) + "[LAYOUT nope/]\nx[CONTENT]"},
                          {"pages/index.html", "[CONTENT]a[/CONTENT]"}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    EXPECT_EQ(r.status, 1);
    std::string want = std::string("templates/base.tmpl:") + c.at + ": error: layout chain templates/base.tmpl -> " +
                       "templates/nope.tmpl: unknown template \"nope\"";
    EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
  }
}

}  // namespace
