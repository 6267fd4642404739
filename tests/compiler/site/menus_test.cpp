// Menus and neighbours with the real binary: a list that includes the calling
// page marks it current; [PREV_PAGE] and [NEXT_PAGE] link the pages before
// and after a page in its own folder, in the list's order, drafts left out,
// nothing at either end; each call alike in page text, a template, a layout
// and a widget file.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"
#include "support/workspace.h"

namespace {

using testsupport::Files;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

const char* kConfig = R"({"site": {"lists": true, "layouts": true, "strict": true}})";

// Pages a, b, c and the draft d of docs/, each dated so that by date they
// run c, a, b; the call is written at place ("page", "template", "layout",
// "widget") of every page.
Files site(const std::string& call, const std::string& at) {
  Files f = {
      {"config.json", kConfig},
      {"templates/base.tmpl", "<main>[CONTENT]</main>"},
      {"widgets/nav.tmpl", "<a href=\"/[PAGE_URL]\">[TITLE]</a>"},
      {"widgets/item.tmpl", "<li[IF name=\"current\"] aria-current=\"page\"[/IF]>[TITLE]</li>"},
      {"widgets/holder.tmpl", call},
  };
  std::string text = "x", tmpl = "base";
  if (at == "page") text = call;
  if (at == "template") f["templates/base.tmpl"] = "<main>[CONTENT]" + call + "</main>";
  if (at == "layout") tmpl = "own", f["templates/own.tmpl"] = "[LAYOUT base/]\n" + call + "[CONTENT]";
  if (at == "widget") text = "[HOLDER/]";
  const char* dates[] = {"2024-02-01", "2024-03-01", "2024-01-01", "2024-04-01"};
  for (int i = 0; i < 4; ++i) {
    std::string n(1, static_cast<char>('a' + i));
    f["pages/docs/" + n + ".html"] = "[HEAD title=\"" + n + "\" date=\"" + dates[i] + "\" template=\"" + tmpl + "\"" +
                                     (i == 3 ? " draft=\"true\"" : "") + "/][CONTENT]" + text + "[/CONTENT]";
  }
  return f;
}

// What each of the pages a, b, c writes, the page's text "x" taken out.
std::vector<std::string> build(const Files& files) {
  TempDir ws;
  WriteTree(ws.path(), files);
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  for (const char* n : {"a", "b", "c"}) {
    std::string html = ReadFile(ws / ("dist/docs/" + std::string(n) + ".html"));
    if (html.starts_with("<main>x")) html.erase(6, 1);
    if (html.ends_with("x</main>")) html.erase(html.size() - 8, 1);
    if (html.starts_with("<main>") && html.ends_with("</main>")) html = html.substr(6, html.size() - 13);
    out.push_back(html);
  }
  return out;
}

TEST(Menus, ListTheCallingPageAndMarkItCurrent) {
  struct Case {
    const char* call;
    std::vector<std::string> want;  // on a, b, c
  } const cases[] = {
      {"<ul>[PAGE_LIST folder=\"docs/\" widget=\"item\" self=\"true\"/]</ul>",
       {"<ul><li aria-current=\"page\">a</li><li>b</li><li>c</li></ul>",
        "<ul><li>a</li><li aria-current=\"page\">b</li><li>c</li></ul>",
        "<ul><li>a</li><li>b</li><li aria-current=\"page\">c</li></ul>"}},
      {"<ul>[PAGE_LIST folder=\"docs/\" widget=\"item\" self=\"true\" sort=\"date\" limit=\"2\"/]</ul>",
       {"<ul><li>c</li><li aria-current=\"page\">a</li></ul>", "<ul><li>c</li><li>a</li></ul>",
        "<ul><li aria-current=\"page\">c</li><li>a</li></ul>"}},
      // Without self the page is left out, and no card is current.
      {"<ul>[PAGE_LIST folder=\"docs/\" widget=\"item\"/]</ul>",
       {"<ul><li>b</li><li>c</li></ul>", "<ul><li>a</li><li>c</li></ul>", "<ul><li>a</li><li>b</li></ul>"}},
  };
  for (const Case& c : cases)
    for (const char* at : {"page", "template", "layout", "widget"}) {
      SCOPED_TRACE(std::string(c.call) + " in " + at);
      EXPECT_EQ(build(site(c.call, at)), c.want);
    }
}

TEST(Neighbours, LinkThePagesBeforeAndAfterInTheFolder) {
  struct Case {
    const char* call;
    std::vector<std::string> want;  // on a, b, c
  } const cases[] = {
      // By path: a (first), b (middle), c (last); the draft d is no neighbour.
      {"[PREV_PAGE widget=\"nav\"/]|[NEXT_PAGE widget=\"nav\"/]",
       {"|<a href=\"/docs/b.html\">b</a>", "<a href=\"/docs/a.html\">a</a>|<a href=\"/docs/c.html\">c</a>",
        "<a href=\"/docs/b.html\">b</a>|"}},
      // By date, newest first: b, a, c.
      {"[PREV_PAGE widget=\"nav\" sort=\"date\" order=\"desc\"/]|[NEXT_PAGE widget=\"nav\" sort=\"date\" "
       "order=\"desc\"/]",
       {"<a href=\"/docs/b.html\">b</a>|<a href=\"/docs/c.html\">c</a>", "|<a href=\"/docs/a.html\">a</a>",
        "<a href=\"/docs/a.html\">a</a>|"}},
  };
  for (const Case& c : cases)
    for (const char* at : {"page", "template", "layout", "widget"}) {
      SCOPED_TRACE(std::string(c.call) + " in " + at);
      EXPECT_EQ(build(site(c.call, at)), c.want);
    }
}

// A page alone in its folder, a page of the pages folder itself, and a term
// page, which lives in no folder of pages, have no neighbours; a call
// without its widget is an error at its place.
TEST(Neighbours, AloneNoneAndWrongCalls) {
  TempDir ws;
  WriteTree(ws.path(), {
                           {"config.json", R"({"site": {"lists": true, "strict": true, )"
                                           R"("taxonomies": {"tags": "base"}}})"},
                           {"templates/base.tmpl", "<main>[PREV_PAGE widget=\"nav\"/]|[NEXT_PAGE widget=\"nav\"/]"
                                                   "[CONTENT]</main>"},
                           {"widgets/nav.tmpl", "<a>[TITLE]</a>"},
                           {"pages/index.html", "[HEAD title=\"Home\"/][CONTENT]h[/CONTENT]"},
                           {"pages/solo/only.html", "[HEAD title=\"Only\" tags=\"go\"/][CONTENT]o[/CONTENT]"},
                       });
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(ws / "dist/index.html"), "<main>|h</main>");
  EXPECT_EQ(ReadFile(ws / "dist/solo/only.html"), "<main>|o</main>");
  EXPECT_EQ(ReadFile(ws / "dist/tags/go.html"), "<main>|</main>");

  WriteTree(ws.path(), {{"pages/solo/only.html", "[HEAD title=\"Only\"/][CONTENT][NEXT_PAGE/][/CONTENT]"}});
  r = RunTamblo({"compile"}, ws.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("pages/solo/only.html:1:30: error: unable to link a neighbour: the attribute widget is missing"),
            std::string::npos)
      << r.err;
}

}  // namespace
