// The [TOC/] call with the real binary: the table of a Markdown page's
// headings between the levels from and to, the same in the page's text, its
// template, a layout and a widget file; a page without headings in range
// gets nothing; levels that are none, or a from past to, are told at the
// call (an error with a strict build, a warning without); toc stays the
// page's variable for [IF].

#include <string>

#include <gtest/gtest.h>

#include "support/support.h"
#include "support/workspace.h"

namespace {

using testsupport::Files;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

enum class Place { Markdown, Template, Layout, Widget };
const char* kPlaceNames[] = {"the page's text", "a template", "a layout", "a widget file"};

const char* kHeadings = "# T\n\n## A\n\n### `x<y` and [b](b.html)\n\n#### C\n\n## A\n";
const std::string kFrom1To4 =
    "<nav class=\"toc\"><ol><li><a href=\"#t\">T</a><ol><li><a href=\"#a\">A</a><ol><li><a href=\"#xy-and-b\">x&lt;y "
    "and b</a><ol><li><a href=\"#c\">C</a></li></ol></li></ol></li><li><a href=\"#a-1\">A</a></li></ol></li></ol></nav>";
const std::string kDefault =
    "<nav class=\"toc\"><ol><li><a href=\"#a\">A</a><ol><li><a href=\"#xy-and-b\">x&lt;y and b</a></li></ol></li>"
    "<li><a href=\"#a-1\">A</a></li></ol></nav>";

std::string config(bool strict) {
  return std::string(R"({"site": {"markdown": true, "front_matter": true, "layouts": true, "nested_widgets": true, "strict": )") + (strict ? "true" : "false") +
         "}}";
}

// The page a.md with md as its text and call written at place; the template
// writes what the call renders between "<b>" and "</b>".
Files site(const std::string& call, Place at, const std::string& md) {
  Files f = {{"templates/base.tmpl", "<main>[CONTENT]</main>"}};
  std::string head = "---\ntitle: A\n---\n";
  switch (at) {
    case Place::Markdown: f["pages/a.md"] = head + "<b>" + call + "</b>\n\n" + md; return f;
    case Place::Template: f["templates/base.tmpl"] = "<b>" + call + "</b><main>[CONTENT]</main>"; break;
    case Place::Layout:
      f["templates/own.tmpl"] = "[LAYOUT base/]\n<b>" + call + "</b>[CONTENT]";
      head = "---\ntitle: A\ntemplate: own\n---\n";
      break;
    case Place::Widget:
      f["widgets/holder.tmpl"] = "<b>" + call + "</b>";
      f["templates/base.tmpl"] = "[HOLDER/]<main>[CONTENT]</main>";
      break;
  }
  f["pages/a.md"] = head + md;
  return f;
}

// What stands between the first "<b>" and the "</b>" after it.
std::string between(const std::string& html) {
  size_t b = html.find("<b>"), e = html.find("</b>", b);
  if (b == std::string::npos || e == std::string::npos) return "(no <b>) " + html;
  return html.substr(b + 3, e - b - 3);
}

TEST(TocCall, RendersAlikeWhereverItStands) {
  struct Case {
    const char* call;
    const char* md;
    std::string want;
  } const cases[] = {
      {"[TOC/]", kHeadings, kDefault},
      {"[TOC from=\"1\" to=\"4\"/]", kHeadings, kFrom1To4},
      {"[TOC from=\"3\"/]", kHeadings,
       "<nav class=\"toc\"><ol><li><a href=\"#xy-and-b\">x&lt;y and b</a></li></ol></nav>"},
      {"[TOC from=\"4\" to=\"4\"/]", kHeadings, "<nav class=\"toc\"><ol><li><a href=\"#c\">C</a></li></ol></nav>"},
      {"[TOC from=\"5\" to=\"6\"/]", kHeadings, ""},
      {"[TOC/]", "# Only a title\n\nText.\n", ""},
      {"[TOC/]", "No headings at all.\n", ""},
      // toc is still the page's variable for a conditional.
      {"[IF name=\"toc\"]on:[TOC to=\"2\"/][ELSE/]off[/IF]", kHeadings,
       "on:<nav class=\"toc\"><ol><li><a href=\"#a\">A</a></li><li><a href=\"#a-1\">A</a></li></ol></nav>"},
  };
  for (const Case& c : cases) {
    for (Place at : {Place::Markdown, Place::Template, Place::Layout, Place::Widget}) {
      // A conditional in the page's text reads the header, not the facts.
      if (std::string(c.call).starts_with("[IF") && at != Place::Template && at != Place::Layout) continue;
      SCOPED_TRACE(std::string(c.call) + " in " + kPlaceNames[static_cast<int>(at)] + " of " + c.md);
      TempDir ws;
      WriteTree(ws.path(), site(c.call, at, c.md));
      WriteTree(ws.path(), {{"config.json", config(true)}});
      testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(between(ReadFile(ws / "dist/a.html")), c.want);
    }
  }
}

// Levels that are none, and a from past to, are told at the call and render
// nothing: an error with a strict build (exit 1), a warning without (exit 0).
TEST(TocCall, LevelsOutOfRangeAreToldAtTheCall) {
  struct Case {
    Place at;
    const char* call;
    const char* where;
    const char* problem;
  } const cases[] = {
      {Place::Markdown, "[TOC from=\"0\"/]", "pages/a.md:4:4:", "[TOC] from=\"0\" is no heading level: 1 to 6"},
      {Place::Template, "[TOC to=\"7\"/]", "templates/base.tmpl:1:4:", "[TOC] to=\"7\" is no heading level: 1 to 6"},
      {Place::Layout, "[TOC from=\"two\"/]", "templates/own.tmpl:2:4:",
       "[TOC] from=\"two\" is no heading level: 1 to 6"},
      {Place::Widget, "[TOC from=\"3\" to=\"2\"/]", "widgets/holder.tmpl:1:4:",
       "[TOC] from=\"3\" is past to=\"2\": no heading is in range"},
      {Place::Template, "[TOC from=\"4\"/]", "templates/base.tmpl:1:4:",
       "[TOC] from=\"4\" is past to=\"3\": no heading is in range"},
  };
  for (const Case& c : cases) {
    for (bool strict : {true, false}) {
      SCOPED_TRACE(std::string(c.call) + " in " + kPlaceNames[static_cast<int>(c.at)] + (strict ? ", strict" : ""));
      TempDir ws;
      WriteTree(ws.path(), site(c.call, c.at, kHeadings));
      WriteTree(ws.path(), {{"config.json", config(strict)}});
      testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
      EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
      std::string told = std::string(c.where) + (strict ? " error: " : " warning: ") + c.problem;
      EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
      if (!strict) EXPECT_EQ(between(ReadFile(ws / "dist/a.html")), "");
    }
  }
}

}  // namespace
