// Highlighted code ("site": {"highlight": true}): where the highlighter's
// tags go in a page, and, through the real binary, which pages get them. Off,
// every output is what it was; on, only Markdown pages with a fenced block
// naming its language change, by the tags alone.

#include "compiler/page/highlight.h"

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::Snapshot;
using testsupport::TempDir;

// The tags as a page at the given depth ("", "../", ...) loads them.
std::string tags(const std::string& up) {
  return "<link rel=\"stylesheet\" href=\"" + up + "css/highlight.css\">\n<script defer src=\"" + up +
         "js/highlight.js\"></script>\n";
}

struct PlaceCase {
  const char* name;
  const char* output;  // the page's path below the output folder
  std::string page, want;
};

TEST(Highlighter, TagsGoBeforeTheHeadsEndOrElseTheBodysEnd) {
  const PlaceCase cases[] = {
      {"before </head>, from the page's folder", "blog/post.html", "<head><title>t</title></head><body></body>",
       "<head><title>t</title>" + tags("../") + "</head><body></body>"},
      {"a page at the top", "post.html", "<head></head>", "<head>" + tags("") + "</head>"},
      {"two folders down", "a/b/c.html", "<head></head>", "<head>" + tags("../../") + "</head>"},
      {"any case, with blanks", "p.html", "<HEAD></HEAD >x", "<HEAD>" + tags("") + "</HEAD >x"},
      {"</header> is no </head>: the body's last end", "p.html", "<header></header></body>x</body>",
       "<header></header></body>x" + tags("") + "</body>"},
      {"the first </head> only", "p.html", "</head></head>", tags("") + "</head></head>"},
      {"neither: at the end", "p.html", "<p>text</p>", "<p>text</p>" + tags("")},
      {"an empty page", "p.html", "", tags("")},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page = c.page;
    compiler::AddHighlighter(page, c.output);
    EXPECT_EQ(page, c.want);
  }
}

// A site whose Markdown pages hold every kind of code block, and the
// highlighter's files in its includes.
const std::map<std::string, std::string> kSite = {
    {"templates/base.tmpl", "<html><head><title>[TITLE]</title></head><body>[CONTENT]</body></html>\n"},
    {"templates/bare.tmpl", "<body>[CONTENT]</body>\n"},
    {"templates/none.tmpl", "[CONTENT]"},
    {"includes/css/highlight.css", "/* theme */\n"},
    {"includes/js/highlight.js", "// highlighter\n"},
    {"pages/top.md", "```python\nprint(1)\n```\n"},
    {"pages/blog/post.md", "# Post\n\n```c\nint main(void) { return 0; }\n```\n"},
    {"pages/a/b/deep.md", "~~~ js and more words\nlet x;\n~~~\n"},
    {"pages/quoted.md", "> Quoted:\n>\n> ```go\n> package main\n> ```\n"},
    {"pages/unknown.md", "```nosuchlang\nplain <b>\n```\n"},
    {"pages/odd.md", "```c\"><script>alert(1)</script>\nx\n```\n"},
    {"pages/plain.md", "Inline `code`.\n\n    indented\n\n```\nno name\n```\n\n<pre><code class=\"language-c\">raw</code></pre>\n"},
    {"pages/hand.html", "[CONTENT]<pre><code class=\"language-c\">int x;</code></pre>[/CONTENT]"},
    {"pages/bare.md", "[HEAD template=\"bare\"/]\n```c\nint x;\n```\n"},
    {"pages/none.md", "[HEAD template=\"none\"/]\n```c\nint x;\n```\n"},
};

// Builds kSite with the given "site" section and gives its output folder.
std::map<std::string, std::string> build(const TempDir& dir, const std::string& site, std::string* out = nullptr) {
  testsupport::WriteTree(dir.path(), kSite);
  testsupport::WriteFile(dir.path(), "config.json", "{\"site\": " + site + "}");
  testsupport::RunResult r = RunTamblo({"compile"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  if (out) *out = r.out + r.err;
  return Snapshot(dir / "dist");
}

// With a site section the key left out is on; false turns it off.
TEST(Highlighter, OnWithoutTheKeyAndOffWithFalse) {
  TempDir absent, off;
  build(absent, R"({"markdown": true})");
  build(off, R"({"markdown": true, "highlight": false})");
  std::string lit = ReadFile(absent / "dist/blog/post.html"), post = ReadFile(off / "dist/blog/post.html");
  EXPECT_NE(lit.find("highlight.js"), std::string::npos) << lit;
  EXPECT_NE(post.find("<pre><code class=\"language-c\">int main"), std::string::npos) << post;
  EXPECT_EQ(post.find("highlight"), std::string::npos) << post;
}

struct PageCase {
  const char* page;   // below dist/
  const char* where;  // the tag the highlighter goes before; "" the end; null: the page is unchanged
  const char* up;     // the way up to the site's top
};

TEST(Highlighter, OnlyPagesWithANamedFenceLoadIt) {
  TempDir off, on;
  auto plain = build(off, R"({"markdown": true, "strict": true, "highlight": false})");
  std::string said;
  auto lit = build(on, R"({"markdown": true, "strict": true, "highlight": true})", &said);
  // The files the tags name are there; an unknown language is no fault.
  EXPECT_NE(said.find("0 errors, 0 warnings"), std::string::npos) << said;

  const PageCase cases[] = {
      {"top.html", "</head>", ""},
      {"blog/post.html", "</head>", "../"},
      {"a/b/deep.html", "</head>", "../../"},
      {"quoted.html", "</head>", ""},
      {"unknown.html", "</head>", ""},
      {"odd.html", "</head>", ""},
      {"bare.html", "</body>", ""},
      {"none.html", "", ""},
      {"plain.html", nullptr, ""},
      {"hand.html", nullptr, ""},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.page);
    std::string before = ReadFile(off / (std::string("dist/") + c.page)),
                after = ReadFile(on / (std::string("dist/") + c.page));
    ASSERT_NE(before, "<missing>");
    std::string want = before;
    if (c.where) {
      size_t at = *c.where ? want.find(c.where) : want.size();
      ASSERT_NE(at, std::string::npos);
      want.insert(at, tags(c.up));
    }
    EXPECT_EQ(after, want);
  }
  // Nothing else differs.
  for (const PageCase& c : cases) {
    plain.erase(c.page);
    lit.erase(c.page);
  }
  EXPECT_EQ(testsupport::SnapshotDiff(lit, plain), "");

  // A language name is an attribute value: quotes and markup stay text.
  std::string odd = ReadFile(on / "dist/odd.html");
  EXPECT_NE(odd.find("class=\"language-c&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos)
      << odd;
}

// Turned on in a site without the highlighter's files, a strict build says
// so through its link check.
TEST(Highlighter, MissingFilesAreMissingLinks) {
  TempDir dir;
  testsupport::WriteTree(dir.path(), {
      {"templates/base.tmpl", "<html><head></head><body>[CONTENT]</body></html>\n"},
      {"pages/blog/post.md", "```c\nint x;\n```\n"},
      {"config.json", R"({"site": {"markdown": true, "strict": true, "highlight": true}})"},
  });
  testsupport::RunResult r = RunTamblo({"compile"}, dir.path());
  std::string said = r.out + r.err + ReadFile(dir / "logs/error_logs.log");
  EXPECT_NE(said.find("js/highlight.js"), std::string::npos) << said;
  EXPECT_NE(said.find("css/highlight.css"), std::string::npos) << said;
}

}  // namespace
