// Conditionals with the real binary: [IF name=...]...[ELSE/]...[/IF], is=
// and not=, nested, in page text, a Markdown page, a template, a layout and
// a widget file alike, with nested widgets on and off; the forms that are
// wrong told at their place; and without the "site" section an [IF] stays
// the unknown widget it always was.

#include <string>
#include <tuple>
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

enum class Place { Page, Markdown, Template, Layout, Widget };
const char* kPlaceNames[] = {"page text", "a Markdown page", "a template", "a layout", "a widget file"};

std::string config(bool nested, bool strict) {
  return std::string(R"({"globals": {"full": "yes", "empty": ""}, "site": {"layouts": true, "markdown": true, )") +
         R"("nested_widgets": )" + (nested ? "true" : "false") + R"(, "strict": )" + (strict ? "true" : "false") +
         "}}";
}

// The site with snippet written at place, on the page a.html (or a.md), and
// the output file that shows it.
Files site(const std::string& snippet, Place at, std::string& out) {
  Files f = {{"templates/base.tmpl", "<main>[CONTENT]</main>"}};
  std::string text = "a", tmpl = "base";
  out = "dist/a.html";
  switch (at) {
    case Place::Page: text = "<b>" + snippet + "</b>"; break;
    case Place::Markdown: break;
    case Place::Template: f["templates/base.tmpl"] = "<main>[CONTENT]<b>" + snippet + "</b></main>"; break;
    case Place::Layout:
      tmpl = "own";
      f["templates/own.tmpl"] = "[LAYOUT base/]\n<b>" + snippet + "</b>[CONTENT]";
      break;
    case Place::Widget:
      f["widgets/holder.tmpl"] = "<b>" + snippet + "</b>";
      text = "[HOLDER/]";
      break;
  }
  if (at == Place::Markdown)
    f["pages/a.md"] = "[HEAD title=\"A\"/]\n\n<b>" + snippet + "</b>\n";
  else
    f["pages/a.html"] = "[HEAD title=\"A\" template=\"" + tmpl + "\"/][CONTENT]" + text + "[/CONTENT]";
  return f;
}

TEST(Conditionals, RenderAlikeWhereverTheyStand) {
  struct Case {
    const char* name;
    const char* snippet;
    const char* want;
    bool inMarkdown = true;  // Markdown reads widget and built-in names only as calls
  } const cases[] = {
      {"set", "[IF name=\"full\"]Y[/IF]", "<b>Y</b>"},
      {"set, any letter case", "[if name=\"FULL\"]Y[ELSE/]N[/if]", "<b>Y</b>"},
      {"empty", "[IF name=\"empty\"]Y[ELSE/]N[/IF]", "<b>N</b>"},
      {"absent", "[IF name=\"nothing\"]Y[ELSE/]N[/IF]", "<b>N</b>"},
      {"absent, no else", "[IF name=\"nothing\"]Y[/IF]", "<b></b>"},
      {"equal", "[IF name=\"full\" is=\"yes\"]Y[ELSE/]N[/IF]", "<b>Y</b>"},
      {"not equal", "[IF name=\"full\" is=\"no\"]Y[ELSE/]N[/IF]", "<b>N</b>"},
      {"not, absent", "[IF not=\"nothing\"]Y[ELSE/]N[/IF]", "<b>Y</b>"},
      {"not, empty", "[IF not=\"empty\"]Y[/IF]", "<b>Y</b>"},
      {"not, set", "[IF not=\"full\"]Y[ELSE/]N[/IF]", "<b>N</b>"},
      {"nested, inner else", "[IF name=\"full\"]a[IF name=\"empty\"]b[ELSE/]c[/IF]d[ELSE/]e[/IF]", "<b>acd</b>"},
      {"nested in the else part", "[IF name=\"empty\"]a[ELSE/]b[IF not=\"empty\"]c[/IF][/IF]", "<b>bc</b>"},
      {"a placeholder in the part shown", "[IF name=\"full\"]=[FULL/]=[/IF]", "<b>=yes=</b>", false},
  };
  for (const Case& c : cases) {
    for (Place at : {Place::Page, Place::Markdown, Place::Template, Place::Layout, Place::Widget}) {
      if (at == Place::Markdown && !c.inMarkdown) continue;
      for (bool nested : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " in " + kPlaceNames[static_cast<int>(at)] + (nested ? ", nested" : ""));
        TempDir ws;
        std::string out;
        WriteTree(ws.path(), site(c.snippet, at, out));
        WriteTree(ws.path(), {{"config.json", config(nested, true)}});
        testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::string html = ReadFile(ws / out);
        EXPECT_NE(html.find(c.want), std::string::npos) << html;
      }
    }
  }
}

// The page's own values: its header in page text, its variables in a
// template, the call's attributes in a widget file.
TEST(Conditionals, SeeThePageAndTheCall) {
  Files f = {
      {"config.json", R"({"site": {"strict": true}})"},
      {"templates/base.tmpl", "<main>[CONTENT]|[IF name=\"section\" is=\"blog\"]T[ELSE/]t[/IF]</main>"},
      {"widgets/chip.tmpl", "[IF name=\"tone\"]<[TONE]>[ELSE/]plain[/IF]"},
      {"pages/a.html", "[HEAD title=\"A\" section=\"blog\"/][CONTENT][IF name=\"section\" is=\"blog\"]P[/IF]"
                       "[CHIP tone=\"red\"/][CHIP/][/CONTENT]"},
      {"pages/b.html", "[HEAD title=\"B\"/][CONTENT][IF name=\"section\"]P[ELSE/]p[/IF][/CONTENT]"},
  };
  TempDir ws;
  WriteTree(ws.path(), f);
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(ws / "dist/a.html"), "<main>P<red>plain|T</main>");
  EXPECT_EQ(ReadFile(ws / "dist/b.html"), "<main>p|t</main>");
}

// In Markdown, an [IF] and its [ELSE/] alone on their lines hold whole
// blocks: the part shown is rendered as Markdown, the other is not there.
TEST(Conditionals, HoldBlocksInMarkdown) {
  TempDir ws;
  WriteTree(ws.path(), {
                           {"config.json", config(false, true)},
                           {"templates/base.tmpl", "<main>[CONTENT]</main>"},
                           {"pages/a.md", "[HEAD title=\"A\"/]\n\n[IF name=\"full\"]\n\nShown *here*.\n\n- one\n\n"
                                          "[ELSE/]\n\nHidden.\n\n[/IF]\n\n[IF not=\"full\"]\n\nNo.\n\n[/IF]\n\nAfter.\n"},
                       });
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(ws / "dist/a.html"),
            "<main>\n<p>Shown <em>here</em>.</p>\n<ul>\n<li>one</li>\n</ul>\n\n\n<p>After.</p>\n</main>");
}

// An [IF] that tests nothing, an [ELSE/] outside every [IF], and an [IF]
// left open: an error at its place with a strict build (exit 1), a warning
// on standard error without one (exit 0).
TEST(Conditionals, WrongFormsAreToldAtTheirPlace) {
  struct Case {
    Place at;
    const char* snippet;
    const char* where;  // file:line:col of the call
    const char* problem;
    bool hides = true;  // the x it holds is not rendered
  } const cases[] = {
      {Place::Page, "[IF]x[/IF]", "pages/a.html:1:46:", "[IF] needs name=\"...\" or not=\"...\": the value it tests"},
      {Place::Page, "[ELSE/]", "pages/a.html:1:46:", "[ELSE/] stands outside every [IF]"},
      {Place::Markdown, "[IF is=\"a\"]x[/IF]", "pages/a.md:3:4:", "[IF] needs name=\"...\""},
      {Place::Template, "[IF]x[/IF]", "templates/base.tmpl:1:19:", "[IF] needs name=\"...\""},
      {Place::Template, "[ELSE/]", "templates/base.tmpl:1:19:", "[ELSE/] stands outside every [IF]"},
      {Place::Layout, "[ELSE/]", "templates/own.tmpl:2:4:", "[ELSE/] stands outside every [IF]"},
      {Place::Widget, "[IF]x[/IF]", "widgets/holder.tmpl:1:4:", "[IF] needs name=\"...\""},
      {Place::Widget, "[ELSE/]", "widgets/holder.tmpl:1:4:", "[ELSE/] stands outside every [IF]"},
      // Left open, an [IF] holds nothing: what follows it is rendered.
      {Place::Template, "[IF name=\"full\"]x", "templates/base.tmpl:1:19:", "[IF] is opened here and never closed",
       false},
      {Place::Layout, "[IF name=\"full\"]x", "templates/own.tmpl:2:4:", "[IF] is opened here and never closed",
       false},
      {Place::Widget, "[IF name=\"full\"]x", "widgets/holder.tmpl:1:4:", "[IF] is opened here and never closed",
       false},
  };
  for (const Case& c : cases) {
    for (bool strict : {true, false}) {
      SCOPED_TRACE(std::string(c.snippet) + " in " + kPlaceNames[static_cast<int>(c.at)] +
                   (strict ? ", strict" : ""));
      TempDir ws;
      std::string out;
      WriteTree(ws.path(), site(c.snippet, c.at, out));
      WriteTree(ws.path(), {{"config.json", config(false, strict)}});
      testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
      EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
      // Without a strict build a widget file's calls are parsed as the
      // calling page's, and told there.
      std::string where = c.at == Place::Widget && !strict ? "pages/a.html:1:4:" : c.where;
      std::string told = where + (strict ? " error: " : " warning: ") + c.problem;
      EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
      if (!strict && c.hides) {
        EXPECT_EQ(ReadFile(ws / out).find('x'), std::string::npos) << ReadFile(ws / out);
      }
    }
  }
}

// Without the "site" section [IF] and [ELSE/] are widget names like any
// other: the build writes what it writes for a widget nobody made, byte for
// byte, and says the same of it.
TEST(Conditionals, WithoutTheSiteSectionAnIfIsAnUnknownWidget) {
  auto build = [](const std::string& cond, const std::string& other) {
    TempDir ws;
    WriteTree(ws.path(), {
                             {"config.json", "{}"},
                             {"templates/base.tmpl", "<main>[CONTENT][" + cond + " name=\"x\"]t[" + other +
                                                         "/]e[/" + cond + "]</main>"},
                             {"pages/a.html", "[HEAD title=\"A\"/][CONTENT]<p>[" + cond + " name=\"title\"]y[" +
                                                  other + "/]n[/" + cond + "]</p>[/CONTENT]"},
                         });
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    std::string said = r.err + r.out;
    for (const std::string& n : {cond, other})
      for (size_t at; (at = said.find(n)) != std::string::npos;) said.replace(at, n.size(), "NAME");
    return std::make_tuple(r.status, ReadFile(ws / "dist/a.html"), said.substr(0, said.rfind(" in ")));
  };
  auto [status, html, said] = build("IF", "ELSE");
  auto [wantStatus, wantHtml, wantSaid] = build("QQ", "ZZZZ");
  EXPECT_EQ(status, wantStatus);
  EXPECT_EQ(html, wantHtml);
  EXPECT_EQ(said, wantSaid);
}

}  // namespace
