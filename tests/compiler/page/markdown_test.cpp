// Markdown pages: the rendering of Markdown with its bracket rules, and whole
// builds of workspaces holding Markdown pages beside HTML ones.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/page/markdown.h"
#include "constants/constants.h"
#include "support/support.h"
#include "support/workspace.h"

using testsupport::Count;
using testsupport::Exists;
using testsupport::Files;
using testsupport::Has;
using testsupport::Workspace;

namespace {

// One direct call of the renderer, with no workspace or template around it. The name becomes part
// of the test's name, so it may hold only letters and digits.
struct MdCase {
  const char* name;
  const char* md;
  const char* html;
};

class RenderMarkdownTest : public ::testing::TestWithParam<MdCase> {};

// Only the source text is passed, so the renderer knows of no callable names and a bracket can at
// most be a link, an image, a task box or text.
TEST_P(RenderMarkdownTest, Renders) { EXPECT_EQ(compiler::RenderMarkdown(GetParam().md), GetParam().html); }

// An opening bracket in text becomes &#91; so that the later widget pass cannot take it for a
// call. The closing one stays bare in prose but becomes &#93; in code and in titles, and a literal
// backslash becomes &#92;. Heading ids drop punctuation, so "Hello, World!" and "Hello World" both
// give hello-world, and the second gets the suffix -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMarkdownTest,
    ::testing::Values(
        MdCase{"BracketsInCodeSpanAreLiteral", "a `[x]` and `[/x]` b\n",
               "<p>a <code>&#91;x&#93;</code> and <code>&#91;/x&#93;</code> b</p>\n"},
        MdCase{"FencedCodeKeepsBracketsAndBackslashes", "```sh\n[W]\\n \"q\" <b>\n```\n",
               "<pre><code class=\"language-sh\">&#91;W&#93;&#92;n \"q\" &lt;b&gt;\n</code></pre>\n"},
        MdCase{"IndentedCode", "    [W/] C:\\x\n", "<pre><code>&#91;W/&#93; C:&#92;x\n</code></pre>\n"},
        MdCase{"EscapedBracketIsLiteral", "\\[W] and \\\\[V/]\n", "<p>&#91;W] and &#92;&#91;V/]</p>\n"},
        MdCase{"BackslashesInProseStay", "C:\\Users\\jane\n", "<p>C:&#92;Users&#92;jane</p>\n"},
        MdCase{"WithoutCallsEveryBracketIsText", "Go [B link=\"#\" t=\"a b\"]now[/B] [NAV_SIDEBAR/]\n",
               "<p>Go &#91;B link=\"#\" t=\"a b\"]now&#91;/B] &#91;NAV_SIDEBAR/]</p>\n"},
        MdCase{"ImageTitleWithEntityAndEscape", "![a](i.png \"x &amp; y\") ![b](j.png \"a\\\\b [c]\")\n",
               "<p><img src=\"i.png\" alt=\"a\" title=\"x &amp; y\"> <img src=\"j.png\" alt=\"b\" "
               "title=\"a&#92;b &#91;c&#93;\"></p>\n"},
        MdCase{"RawHtmlPassesThrough", "<div class=\"x\">\n<b>hi</b>\n</div>\n\nsee <span a=\"1\">it</span>\n",
               "<div class=\"x\">\n<b>hi</b>\n</div>\n<p>see <span a=\"1\">it</span></p>\n"},
        MdCase{"Table", "| a | b |\n|---|:-:|\n| 1 | `[2]` |\n",
               "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"center\">b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
               "<td>1</td>\n<td align=\"center\"><code>&#91;2&#93;</code></td>\n</tr>\n</tbody>\n</table>\n"},
        MdCase{"HeadingsGetUniqueIds", "# Hello, World!\n## Hello World\n### `x` Ünï\n",
               "<h1 id=\"hello-world\">Hello, World!</h1>\n<h2 id=\"hello-world-1\">Hello World</h2>\n"
               "<h3 id=\"x-\xC3\x9Cn\xC3\xAF\">"
               "<code>x</code> \xC3\x9Cn\xC3\xAF</h3>\n"},
        MdCase{"TaskListStrikethroughAutolink", "- [ ] a\n- [x] ~~b~~ https://x.org\n",
               "<ul>\n<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" "
               "disabled>a</li>\n<li class=\"task-list-item\"><input type=\"checkbox\" "
               "class=\"task-list-item-checkbox\" disabled checked><del>b</del> <a "
               "href=\"https://x.org\">https://x.org</a></li>\n</ul>\n"},
        MdCase{"LinksAndImages", "[a *b*](/p?q=1&r=[2] \"T\") ![alt `c`](i.png)\n",
               "<p><a href=\"/p?q=1&amp;r=%5B2%5D\" title=\"T\">a <em>b</em></a> <img src=\"i.png\" alt=\"alt "
               "c\"></p>\n"}),
    [](const ::testing::TestParamInfo<MdCase>& i) { return std::string(i.param.name); });

// Markdown pages built with the rest of a workspace.
class MarkdownBuild : public Workspace {
 protected:
  // Set in the constructor, so the switch is on before a test body calls Build. Tests on the plain
  // Workspace fixture do not get it.
  MarkdownBuild() { features_.SiteMarkdown = true; }
};

struct PageCase {
  const char* name;
  Files files;       // besides the page
  const char* page;  // pages/blog/p.md
  const char* want;  // dist/blog/p.html
};

// MarkdownBuild is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second ::testing::Test base.
class MarkdownPageTest : public MarkdownBuild, public ::testing::WithParamInterface<PageCase> {};

TEST_P(MarkdownPageTest, Builds) {
  const PageCase& c = GetParam();
  // The parameter is const, so the row's files are copied before the page is added to them.
  Files files = c.files;
  files["pages/blog/p.md"] = c.page;
  auto lines = Build(files);
  EXPECT_EQ(Out("blog/p.html"), c.want) << ::testing::PrintToString(lines);
  // The prefix stops after "in " because the rest of the log line is not compared. A count of
  // exactly one also catches a page that is compiled twice.
  EXPECT_EQ(Count(lines, "INFO: Compiled: pages/blog/p.md in "), 1u);
}

// The header decides the template and title, and the line break after it never reaches the
// content. A [HEAD title="x"] without its closing tag still sets the title, and all that follows
// is content. A [HEAD that does not even end as a tag is plain text, so the page has no header at
// all. [NAV_SIDEBAR/] finds widgets/nav/sidebar.tmpl: the underscore stands for a folder.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MarkdownPageTest,
    ::testing::Values(
        PageCase{"NoHeaderUsesBaseTemplate", {{"templates/base.tmpl", "<main>[CONTENT]</main>"}}, "*hi*",
                 "<main><p><em>hi</em></p>\n</main>"},
        PageCase{"SelfClosingHeaderChoosesTemplate",
                 {{"templates/base.tmpl", "base"}, {"templates/post.tmpl", "[TITLE]|[CONTENT]"}},
                 "[HEAD template=\"post\" title=\"A \\\"b\\\"\"/]\n# T\n", "A \"b\"|<h1 id=\"t\">T</h1>\n"},
        PageCase{"HeaderWithBlock",
                 {{"templates/base.tmpl", "[TITLE]|[HEAD]|[CONTENT]"}},
                 "[HEAD title=\"x\"]in head[/HEAD]\ntext", "x|in head|<p>text</p>\n"},
        PageCase{"WidgetCallsInProse",
                 {{"templates/base.tmpl", "[CONTENT]"},
                  {"widgets/button.tmpl", "<a href=\"[LINK]\">[CONTENT]</a>"},
                  {"widgets/nav/sidebar.tmpl", "<nav/>"}},
                 "Go [BUTTON link=\"#top\"]*there*[/BUTTON]\n\n[NAV_SIDEBAR/]\n",
                 "<p>Go <a href=\"#top\"><em>there</em></a></p>\n<nav/>\n"},
        PageCase{"HeaderNeverClosedReadsAsSelfClosing",
                 {{"templates/base.tmpl", "[TITLE]|[CONTENT]"}},
                 "[HEAD title=\"x\"]\n[1] text", "x|<p>&#91;1] text</p>\n"},
        PageCase{"BracketsInTheHeaderBlockAreText",
                 {{"templates/base.tmpl", "[TITLE]|[HEAD]|[CONTENT]"}},
                 "[HEAD title=\"x\"]in [1] head[/HEAD]\ntext", "x|in [1] head|<p>text</p>\n"},
        PageCase{"AHeaderThatIsNoTagIsText",
                 {{"templates/base.tmpl", "[CONTENT]"}},
                 "[HEAD title T [W/\nbody", "<p>&#91;HEAD title T &#91;W/\nbody</p>\n"},
        PageCase{"CodeAndEscapesNeverCallWidgets",
                 {{"templates/base.tmpl", "[CONTENT]"}, {"widgets/x.tmpl", "WIDGET"}},
                 "`[x]` \\[X/] C:\\Users\\jane\n\n```\n[X/]\\[X]\n```\nafter [X/]\n",
                 "<p><code>&#91;x&#93;</code> &#91;X/] C:&#92;Users&#92;jane</p>\n"
                 "<pre><code>&#91;X/&#93;&#92;&#91;X&#93;\n</code></pre>\n<p>after WIDGET</p>\n"}),
    [](const ::testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

// Every form Markdown gives brackets, built without and with a widget of the
// names written: a bracket is a call only when it opens one that can be built,
// written as a call; anything else reaches the page as typed.
struct BracketCase {
  const char* name;
  const char* md;
  const char* plain;    // CONTENT without widgets of these names
  // Null says that widgets of the names written must make no difference, which is a stronger check
  // than leaving the second pass out.
  const char* widgets;  // CONTENT with them; null: the same as plain
};

// In OpenedNeverClosed the second pass keeps [W x="1"] as text, because no [/W] follows, yet still
// turns [X/] into X!: one failed call does not stop the next. Brackets in raw HTML stay bare, as
// [1] does in RawHtml. A call alone on its lines gets no paragraph round it, while the same lines
// without the widget are ordinary paragraphs. In AttributesKeptAsWritten the emphasis inside the
// quotes is rendered only when [W is no call.
const BracketCase kBrackets[] = {
    {"KeysAndReferences", "# Notes\n\nSee reference [1] and press [Ctrl] to go on.\n",
     "<h1 id=\"notes\">Notes</h1>\n<p>See reference &#91;1] and press &#91;Ctrl] to go on.</p>\n", nullptr},
    {"RangesAndStrays", "[0, 1) and 5 [ish, [x] done? [TODO]\n",
     "<p>&#91;0, 1) and 5 &#91;ish, &#91;x] done? &#91;TODO]</p>\n", nullptr},
    {"SelfClosingCall", "a [W/] b [X/]\n", "<p>a &#91;W/] b &#91;X/]</p>\n", "<p>a <b></b> b X!</p>\n"},
    {"PairedCall", "a [W]*b*[/W] c\n", "<p>a &#91;W]<em>b</em>&#91;/W] c</p>\n", "<p>a <b><em>b</em></b> c</p>\n"},
    {"OpenedNeverClosed", "[W x=\"1\"]a [X/] b\n", "<p>&#91;W x=\"1\"]a &#91;X/] b</p>\n",
     "<p>&#91;W x=\"1\"]a X! b</p>\n"},
    {"ClosingWithoutOpening", "a [/W] b\n", "<p>a &#91;/W] b</p>\n", nullptr},
    {"InlineLinks", "[W](http://x.org) and [x](/a \"T [1]\")\n",
     "<p><a href=\"http://x.org\">W</a> and <a href=\"/a\" title=\"T &#91;1&#93;\">x</a></p>\n", nullptr},
    {"ReferenceLinks", "[ref][r], [W][] and [x]\n\n[r]: /r\n[W]: /w\n[x]: /x\n",
     "<p><a href=\"/r\">ref</a>, <a href=\"/w\">W</a> and <a href=\"/x\">x</a></p>\n", nullptr},
    {"Images", "![W](i.png) ![x][r]\n\n[r]: j.png\n",
     "<p><img src=\"i.png\" alt=\"W\"> <img src=\"j.png\" alt=\"x\"></p>\n", nullptr},
    {"TaskList", "- [x] W\n- [ ] [X/]\n",
     "<ul>\n<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled "
     "checked>W</li>\n<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" "
     "disabled>&#91;X/]</li>\n</ul>\n",
     "<ul>\n<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled "
     "checked>W</li>\n<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" "
     "disabled>X!</li>\n</ul>\n"},
    {"Footnotes", "Note[^1] and [^W].\n\n[^1]: the note\n",
     "<p>Note&#91;^1] and &#91;^W].</p>\n<p>&#91;^1]: the note</p>\n", nullptr},
    {"EscapesAndCode", "\\[W/] and `[W/]`\n\n```\n[X/] [1]\n```\n",
     "<p>&#91;W/] and <code>&#91;W/&#93;</code></p>\n<pre><code>&#91;X/&#93; &#91;1&#93;\n</code></pre>\n", nullptr},
    {"RawHtml", "<div>[1] [X/]</div>\n", "<div>[1] [X/]</div>\n", "<div>[1] X!</div>\n"},
    {"CallAloneOnItsLinesIsABlock", "[W]\nPara *one*\n[/W]\n\n[X/]\ntext\n",
     "<p>&#91;W]\nPara <em>one</em>\n&#91;/W]</p>\n<p>&#91;X/]\ntext</p>\n",
     "<b>\n<p>Para <em>one</em></p>\n</b>\nX!\n<p>text</p>\n"},
    {"AttributesKeptAsWritten", "[W t=\"*a* [b] <c>\"/]\n", "<p>&#91;W t=\"<em>a</em> &#91;b] <c>\"/]</p>\n",
     "<b></b>\n"},
};

class MarkdownBrackets : public MarkdownBuild, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(MarkdownBrackets, AreTextUnlessTheyOpenACall) {
  const BracketCase& c = GetParam();
  for (bool widgets : {false, true}) {
    SCOPED_TRACE(widgets ? "with widgets" : "without widgets");
    // These builds run inside the test process, unlike those made through RunTamblo, so widgets
    // remembered from an earlier build are dropped before the set of widget files changes.
    compiler::FlushWidgetCache();
    // The pass without widgets comes first, so the second pass only adds files to the set of the
    // first. Both write p.html in the same fixture folder.
    Files files{{"templates/base.tmpl", "[CONTENT]"}, {"pages/p.md", c.md}};
    if (widgets) {
      files["widgets/w.tmpl"] = "<b>[CONTENT]</b>";
      for (const char* n : {"x", "ctrl", "1", "todo", "ref", "r"}) files[std::string("widgets/") + n + ".tmpl"] = "X!";
    }
    auto lines = Build(files);
    // A row with null in widgets falls back to plain, so both passes then expect the same page.
    EXPECT_EQ(Out("p.html"), widgets && c.widgets ? c.widgets : c.plain)
        << ::testing::PrintToString(lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MarkdownBrackets, ::testing::ValuesIn(kBrackets),
                         [](const ::testing::TestParamInfo<BracketCase>& i) { return std::string(i.param.name); });

// A block of the template called in the Markdown fills that block; the list
// call alone on its line is no paragraph.
TEST_F(MarkdownBuild, TemplateBlocksAndListsStandAsBlocks) {
  // [PAGE_LIST] needs its own switch besides the Markdown one, and it must be on before Build
  // runs.
  features_.SiteLists = true;
  auto lines = Build({{"templates/base.tmpl", "<aside>[SIDE]</aside><main>[CONTENT]</main>"},
                      {"widgets/card.tmpl", "<article>[TITLE]</article>"},
                      {"pages/blog/a.md", "[HEAD title=\"A\"/]\na"},
                      {"pages/index.md",
                       "Intro [1]\n\n[SIDE]\n*side*\n[/SIDE]\n\n[PAGE_LIST folder=\"blog/\" widget=\"card\"/]\n"}});
  // The [SIDE] block is lifted out of the content into the aside, with its Markdown rendered. The
  // empty line after the intro is the line break that followed [/SIDE]. The list writes one card
  // for blog/a.md, titled A by that page's header.
  EXPECT_EQ(Out("index.html"),
            "<aside>\n<p><em>side</em></p>\n</aside><main><p>Intro &#91;1]</p>\n\n<article>A</article>\n</main>")
      << ::testing::PrintToString(lines);
}

// The HTML source wins over the Markdown one, and the clash costs only that one page: other.md is
// there to show that the rest of the site is still built.
TEST_F(MarkdownBuild, SourcesForOneOutputFileClash) {
  auto lines = Build({{"templates/base.tmpl", "[CONTENT]"},
                      {"pages/about.html", "[CONTENT]html[/CONTENT]"},
                      {"pages/about.md", "markdown"},
                      {"pages/other.md", "other"}});
  EXPECT_EQ(Out("about.html"), "html");
  EXPECT_EQ(Out("other.html"), "<p>other</p>\n");
  EXPECT_TRUE(Has(lines, "ERROR: Unable to Compile: pages/about.html and pages/about.md both make dist/about.html; "
                         "pages/about.md is not built"))
      << ::testing::PrintToString(lines);
  // The losing source must never be compiled. Checking about.html alone would not show a Markdown
  // build that was later overwritten by the HTML one.
  EXPECT_EQ(Count(lines, "INFO: Compiled: pages/about.md"), 0u);
}

// This uses Workspace and not MarkdownBuild, so SiteMarkdown is not switched on by the fixture.
// The page is skipped with a warning, and no output file appears.
TEST_F(Workspace, MarkdownPagesAreSkippedWithTheSettingOff) {
  auto lines = Build({{"templates/base.tmpl", "[CONTENT]"}, {"pages/a.md", "# a"}});
  EXPECT_TRUE(Has(lines, "WARN: Skipping: pages/a.md"));
  EXPECT_FALSE(Exists(dir_ / "dist/a.html"));
}

}  // namespace

namespace {

// A small blog written in Markdown, with its header and footer placed once in
// the template, built by the real binary and checked page by page.
TEST(MarkdownBlog, BuildsPageByPage) {
  testsupport::TempDir t;
  // nested_widgets is needed because the header widget itself calls [NAV_LINK]. Both templates
  // call [SITE_HEADER/] and [SITE_FOOTER/], so every page, whether Markdown or HTML, must carry
  // them.
  testsupport::WriteTree(
      t.path(),
      {{"config.json",
        R"({"defaults": {"title": "Blog"}, "site": {"markdown": true, "nested_widgets": true}})"},
       {"templates/base.tmpl", "<title>[TITLE]</title>[SITE_HEADER/]<main>[CONTENT]</main>[SITE_FOOTER/]"},
       {"templates/post.tmpl", "<title>[TITLE]</title>[SITE_HEADER/]<article>[CONTENT]</article>[SITE_FOOTER/]"},
       {"widgets/site/header.tmpl", "<header>[NAV_LINK href=\"/\"]Home[/NAV_LINK]</header>"},
       {"widgets/site/footer.tmpl", "<footer>[TITLE]</footer>"},
       {"widgets/nav/link.tmpl", "<a href=\"[HREF]\">[CONTENT]</a>"},
       {"widgets/button.tmpl", "<a class=\"b\" href=\"[LINK]\">[CONTENT]</a>"},
       {"pages/index.md", "# Welcome\n\nRead [the first post](blog/first.html).\n"},
       {"pages/about.html", "[HEAD title=\"About\"/][CONTENT]<p>About me</p>[/CONTENT]"},
       {"pages/blog/first.md",
        "[HEAD title=\"First\" template=\"post\"/]\n## Paths\n\nOn Windows: `C:\\Users\\jane` and C:\\Users\\jane.\n"
        "\n```\nlist[0] = [x]\n```\n\n[BUTTON link=\"#top\"]Top[/BUTTON]\n"},
       {"pages/blog/second.md", "[HEAD title=\"Second\" template=\"post\"/]\n- [x] done\n- [ ] \\[todo]\n"}});
  auto r = testsupport::RunTamblo({"compile"}, t.path());
  // An assertion that stops the test: after a failed build each comparison below would fail too
  // and hide the message on standard error.
  ASSERT_EQ(r.status, 0) << r.err;
  // The footer reads "Blog" on all four pages, also where the page sets its own title. The [TITLE]
  // inside the widget is filled from the configured defaults, not from the page's header.
  const std::string header = "<header><a href=\"/\">Home</a></header>", footer = "<footer>Blog</footer>";
  struct Want {
    const char* out;
    std::string html;
  } const wants[] = {
      {"index.html", "<title>Blog</title>" + header +
                         "<main><h1 id=\"welcome\">Welcome</h1>\n<p>Read <a href=\"blog/first.html\">the first "
                         "post</a>.</p>\n</main>" + footer},
      {"about.html", "<title>About</title>" + header + "<main><p>About me</p></main>" + footer},
      {"blog/first.html",
       "<title>First</title>" + header +
           "<article><h2 id=\"paths\">Paths</h2>\n<p>On Windows: <code>C:&#92;Users&#92;jane</code> and "
           "C:&#92;Users&#92;jane.</p>\n<pre><code>list&#91;0&#93; = &#91;x&#93;\n</code></pre>\n<a class=\"b\" "
           "href=\"#top\">Top</a>\n</article>" + footer},
      {"blog/second.html",
       "<title>Second</title>" + header +
           "<article><ul>\n<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" "
           "disabled checked>done</li>\n<li class=\"task-list-item\"><input type=\"checkbox\" "
           "class=\"task-list-item-checkbox\" disabled>&#91;todo]</li>\n</ul>\n</article>" + footer},
  };
  // Whole files are compared, so stray line breaks, lost text and repeated headers all show up.
  // The trace names the page that differs.
  for (const Want& w : wants) {
    SCOPED_TRACE(w.out);
    EXPECT_EQ(testsupport::ReadFile(t / (std::string("dist/") + w.out)), w.html);
  }
  // A Markdown source is turned into HTML and must not be copied to the output under its own name
  // as well.
  EXPECT_FALSE(Exists(t / "dist/index.md"));
}

}  // namespace

namespace {

using testsupport::RunTamblo;
using testsupport::TempDir;

// The raw string leaves two braces open, and the last piece closes them: with true the result is
// {"site": {"markdown": true, "strict": true}}.
std::string mdConfig(bool strict) {
  return std::string(R"({"site": {"markdown": true, "strict": )") + (strict ? "true" : "false") + "}}";
}

// Returns what lies between the first <main> and the first </main>, which must come after it. The
// 6 is the length of "<main>": in "<main>hi</main>" a is 0 and b is 8, so two characters are taken
// from index 6. An absent tag gives "<missing>", which keeps an unwritten page apart from an empty
// one.
std::string mainOf(const std::string& html) {
  size_t a = html.find("<main>"), b = html.find("</main>");
  return a == std::string::npos || b == std::string::npos ? "<missing>" : html.substr(a + 6, b - a - 6);
}

// One bracket in prose never blanks the page: the heading and every
// character before and after it are there, strict or not.
TEST(MarkdownBinary, ABracketInProseKeepsThePage) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    TempDir t;
    testsupport::WriteTree(t.path(), {{"config.json", mdConfig(strict)},
                                      {"templates/base.tmpl", "<main>[CONTENT]</main>"},
                                      {"widgets/button.tmpl", "<a>[CONTENT]</a>"},
                                      {"pages/notes.md",
                                       "# Notes\n\nSee reference [1] and press [Ctrl] to go on.\n\n"
                                       "[0, 1) [TODO] 5 [ish\n\n- [x] done?\n"}});
    auto r = RunTamblo({"compile"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    if (strict) {
      // The exit status alone would not reveal a warning, so the summary must also count none:
      // ordinary brackets in prose are not worth even a remark in strict.
      EXPECT_NE(r.err.find("0 errors, 0 warnings"), std::string::npos) << r.err;
    }
    EXPECT_EQ(mainOf(testsupport::ReadFile(t / "dist/notes.html")),
              "<h1 id=\"notes\">Notes</h1>\n<p>See reference &#91;1] and press &#91;Ctrl] to go on.</p>\n"
              "<p>&#91;0, 1) &#91;TODO] 5 &#91;ish</p>\n<ul>\n<li class=\"task-list-item\"><input type=\"checkbox\" "
              "class=\"task-list-item-checkbox\" disabled checked>done?</li>\n</ul>\n");
  }
}

// In strict, a bracket that looks like a call and is none is an error at its
// line and column of the .md file, and the page is not written; without
// strict the same page is built with the brackets as text.
TEST(MarkdownBinary, StrictCallLikeBracketsAreErrorsAtTheirPlace) {
  struct Case {
    const char* name;
    const char* md;
    const char* err;  // standard error before the summary
  } const cases[] = {
      {"Misspelt", "# T\n\nPress [BUTON] go.\n",
       "pages/p.md:3:7: error: unknown widget [BUTON]: looked for widgets/buton.tmpl; did you mean \"button\"?\n"
       "Press [BUTON] go.\n      ^\n"},
      {"NeverEnded", "Text\n  go [BUTTON link=\"#\" there\n",
       "pages/p.md:2:6: error: the tag opened here never ends: expected ]\n  go [BUTTON link=\"#\" there\n"
       "     ^\n"},
      {"NeverClosed", "[HEAD title=\"x\"/]\nA [BUTTON]go\n",
       "pages/p.md:2:3: error: [BUTTON] is opened here and never closed\nA [BUTTON]go\n  ^\n"},
      {"UnquotedValue", "x\n\nA [BUTTON link=#]go[/BUTTON]\n",
       "pages/p.md:3:15: error: attribute link has no quoted value after =: expected link=\"...\"\n"
       "A [BUTTON link=#]go[/BUTTON]\n              ^\n"},
      {"UnknownSelfClosing", "a\tb [SITE_FOOTR/] go\n",
       "pages/p.md:1:5: error: unknown widget [SITE_FOOTR]: looked for widgets/site_footr.tmpl and "
       "widgets/site/footr.tmpl; did you mean \"site_footer\"?\na\tb [SITE_FOOTR/] go\n \t  ^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool strict : {true, false}) {
      // Each setting gets its own folder, since strict checks that dist/p.html does not exist.
      TempDir t;
      testsupport::WriteTree(t.path(), {{"config.json", mdConfig(strict)},
                                        {"templates/base.tmpl", "<main>[CONTENT]</main>"},
                                        {"widgets/button.tmpl", "<a>[CONTENT]</a>"},
                                        {"widgets/site/footer.tmpl", "<footer/>"},
                                        {"pages/p.md", c.md}});
      auto r = RunTamblo({"compile"}, t.path());
      if (strict) {
        EXPECT_EQ(r.status, 1);
        // Everything before the summary must equal the expected text, so a second error or an
        // extra line fails the test. If "Built " is not found, the whole output is compared, and
        // the failure then prints it in full.
        EXPECT_EQ(r.err.substr(0, r.err.find("Built ")), c.err);
        EXPECT_NE(r.err.find(": 1 error, 0 warnings"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(t / "dist/p.html"));
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        // Without strict only survival is checked: the page has its main element, and the word
        // "go", which each source contains, is still in it.
        std::string body = mainOf(testsupport::ReadFile(t / "dist/p.html"));
        EXPECT_NE(body, "<missing>");
        EXPECT_NE(body.find("go"), std::string::npos) << body;
      }
    }
  }
}

// A fault found while widgets render names the place of its call in the .md
// file, past code and other brackets.
TEST(MarkdownBinary, WidgetErrorsNameTheCallInTheMdFile) {
  // The widget calls itself, which nested_widgets makes possible, so the error arises while
  // widgets render and not while the Markdown is read. The bracket [1] and the code span before
  // the call check that the position is not thrown off by text the renderer rewrites.
  TempDir t;
  testsupport::WriteTree(t.path(),
                         {{"config.json", R"({"site": {"markdown": true, "strict": true, "nested_widgets": true}})"},
                          {"templates/base.tmpl", "<main>[CONTENT]</main>"},
                          {"widgets/loop.tmpl", "<i>[LOOP/]</i>"},
                          {"pages/p.md", "# T [1]\n\ntext `[x]` and\n  more [LOOP/] here\n"}});
  auto r = RunTamblo({"compile"}, t.path());
  EXPECT_EQ(r.status, 1);
  // Only the place of the call is compared. It is on the fourth line, after two spaces, "more" and
  // one space, so at column 8.
  EXPECT_NE(r.err.find("(called from pages/p.md:4:8)\n"), std::string::npos) << r.err;
}

// An image title holding an entity or an escape is written as typed, never
// from memory md4c has let go.
TEST(MarkdownBinary, ImageTitlesWithEntitiesAndEscapes) {
  TempDir t;
  // Plain images: the pictures are not sized here.
  testsupport::WriteTree(t.path(), {{"config.json", R"({"site": {"markdown": true, "strict": false, "images": false}})"},
                                    {"templates/base.tmpl", "<main>[CONTENT]</main>"},
                                    {"pages/p.md", "![alt](img.png \"x &amp; y\") ![b](i.png \"a\\\\b\")\n"}});
  auto r = RunTamblo({"compile"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The entity is read and written back as &amp;, not escaped twice. The title typed as a\\b is an
  // escaped backslash, so a single one remains, written as &#92;.
  EXPECT_EQ(mainOf(testsupport::ReadFile(t / "dist/p.html")),
            "<p><img src=\"img.png\" alt=\"alt\" title=\"x &amp; y\"> <img src=\"i.png\" alt=\"b\" "
            "title=\"a&#92;b\"></p>\n");
}

// The text a reader sees: tags left out, the references of the renderer read.
std::string visible(const std::string& html) {
  // Tags go first, while a literal < or > in the text is still written as a reference. Reading the
  // references before this step would make such characters look like tags and swallow text. A bare
  // < in the page drops everything up to the next >.
  std::string text;
  bool tag = false;
  for (char c : html) {
    if (c == '<') tag = true;
    else if (c == '>') tag = false;
    else if (!tag) text += c;
  }
  std::string out;
  // No reference here is the start of another, so the order of the entries does not affect the
  // result.
  const std::pair<const char*, const char*> refs[] = {{"&#91;", "["}, {"&#93;", "]"}, {"&#92;", "\\"},
                                                     {"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
                                                     {"&amp;", "&"}};
  // The index moves inside the body, past a whole reference or past one character. What has been
  // decoded is not read again: "&amp;lt;" gives "&lt;" and not "<". Near the end of the text
  // compare sees a shorter piece, which simply does not match.
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    for (auto [ref, ch] : refs) {
      if (text.compare(i, std::strlen(ref), ref) == 0) {
        out += ch;
        i += std::strlen(ref);
        done = true;
        break;
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

// Five posts full of brackets in prose and code, with widgets and a list:
// every character typed is seen on the page.
TEST(MarkdownBinary, FivePostBlogKeepsEveryCharacter) {
  TempDir t;
  // Each pair is the page's name and its body. The name serves as file name, title and heading
  // below, so it must be fit for a path and for a quoted attribute.
  const char* posts[][2] = {
      {"keys", "Press [Ctrl]+[C], then [Enter]. See [1] and [2].\n\n```\nkeys[\"ctrl\"] = [1, 2]\n```\n"},
      {"math", "The range [0, 1) and [a, b] hold 5 [ish] values; `x[i] \\ y` too.\n\n    m[0][1] = \\n\n"},
      {"todo", "- [x] done? yes\n- [ ] [TODO] later\n\n[x] done? [^1] and [^note]\n"},
      {"links", "A [link](http://x.org/[1]) and [ref][r], [BUTTON link=\"#top\"]Top[/BUTTON].\n\n[r]: /r\n"},
      {"mixed", "C:\\Users\\jane [draft \\[v2] <kbd>[Esc]</kbd> 5 [ish\n\n[BUTTON]\nunclosed [TODO\n"},
  };
  // Strict is off because the last post opens a [BUTTON] that it never closes, which strict
  // reports as an error. The card shows only a title, so the index page reveals just what the list
  // read from each post's header.
  testsupport::Files files{
      {"config.json", R"({"site": {"markdown": true, "lists": true, "nested_widgets": true, "strict": false}})"},
      {"templates/base.tmpl", "<main>[CONTENT]</main>"},
      {"widgets/button.tmpl", "<a class=\"b\" href=\"[LINK]\">[CONTENT]</a>"},
      {"widgets/card.tmpl", "<article>[TITLE]</article>"},
      {"pages/index.md", "# Posts [all]\n\n[PAGE_LIST folder=\"blog/\" widget=\"card\"/]\n"}};
  // For "keys" this gives the title "keys [post]" and the heading "keys [keys]", so brackets are
  // also tried in an attribute and in a heading, not only in the body.
  for (auto& p : posts)
    files[std::string("pages/blog/") + p[0] + ".md"] =
        std::string("[HEAD title=\"") + p[0] + " [post]\"/]\n# " + p[0] + " [" + p[0] + "]\n\n" + p[1];
  testsupport::WriteTree(t.path(), files);
  auto r = RunTamblo({"compile"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // These are fragments of the visible text, not whole pages. Markup that does its job is gone
  // from them: the backticks, the link targets and the [BUTTON] tags of a completed call, so the
  // links post reads "A link and ref, Top."
  struct Want {
    const char* post;
    std::vector<std::string> seen;
  } const wants[] = {
      {"keys", {"keys [keys]", "Press [Ctrl]+[C], then [Enter]. See [1] and [2].", "keys[\"ctrl\"] = [1, 2]"}},
      {"math", {"The range [0, 1) and [a, b] hold 5 [ish] values; x[i] \\ y too.", "m[0][1] = \\n"}},
      {"todo", {"done? yes", "[TODO] later", "[x] done? [^1] and [^note]"}},
      {"links", {"A link and ref, Top."}},
      {"mixed", {"C:\\Users\\jane [draft [v2] [Esc] 5 [ish", "[BUTTON]\nunclosed [TODO"}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.post);
    std::string page = testsupport::ReadFile(t / (std::string("dist/blog/") + w.post + ".html"));
    std::string text = visible(mainOf(page));
    // The fragment is searched for as one piece, so a character lost or added inside it fails the
    // test, and the message prints the whole visible text.
    for (const std::string& s : w.seen) EXPECT_NE(text.find(s), std::string::npos) << s << "\nin: " << text;
  }
  std::string index = mainOf(testsupport::ReadFile(t / "dist/index.html"));
  EXPECT_NE(visible(index).find("Posts [all]"), std::string::npos) << index;
  // The raw HTML is searched here, not the visible text: the titles from the post headers reach
  // the cards with their brackets as typed.
  for (auto& p : posts) EXPECT_NE(index.find(std::string("<article>") + p[0] + " [post]</article>"), std::string::npos);
  // The list call stands alone on its line, so the cards must not end up inside a paragraph.
  EXPECT_EQ(index.find("<p><article>"), std::string::npos) << index;
}

}  // namespace
