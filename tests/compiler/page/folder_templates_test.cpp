// A folder choosing the template of its pages ("site": {"templates": {...}}),
// through the real binary: the nearest folder wins, a page's own template=
// wins over every folder, the spellings of a key, and a folder naming a
// template that does not exist.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

const std::map<std::string, std::string> kTemplates = {
    {"templates/base.tmpl", "base:[CONTENT]"},
    {"templates/post.tmpl", "post:[CONTENT]|[SIDE]"},
    {"templates/deep.tmpl", "deep:[CONTENT]"},
    {"templates/own.tmpl", "own:[CONTENT]"},
    {"templates/all.tmpl", "all:[CONTENT]"},
};

struct Choice {
  const char* name;
  std::string templates;                       // the object of site.templates
  std::map<std::string, std::string> outputs;  // below dist/: the template's name before ":"
};

// Every case builds the same pages.
const std::map<std::string, std::string> kPages = {
    {"pages/index.html", "[CONTENT]i[/CONTENT]"},
    {"pages/blog/a.html", "[CONTENT]a[/CONTENT]"},
    {"pages/blog/e.md", "e\n"},
    {"pages/blog/own.html", "[HEAD template=\"own\"/][CONTENT]o[/CONTENT]"},
    {"pages/blog/fm.md", "---\ntemplate: own\n---\nf\n"},
    {"pages/blog/deep/b.html", "[CONTENT]b[/CONTENT]"},
    {"pages/blog/deep/c/d.md", "d\n"},
    {"pages/blogger/x.html", "[CONTENT]x[/CONTENT]"},
};

std::map<std::string, std::string> chosen(const std::string& blog, const std::string& deep,
                                          const std::string& rest = "base") {
  return {{"index.html", rest}, {"blog/a.html", blog},      {"blog/e.html", blog},
          {"blog/own.html", "own"}, {"blog/fm.html", "own"}, {"blog/deep/b.html", deep},
          {"blog/deep/c/d.html", deep}, {"blogger/x.html", rest}};
}

const Choice kChoices[] = {
    {"absent: every page its own or the default", "{}", chosen("base", "base")},
    {"a folder holds its pages at any depth", R"({"blog/": "post"})", chosen("post", "post")},
    {"the nearest folder wins", R"({"blog/": "post", "blog/deep/": "deep"})", chosen("post", "deep")},
    {"keys with or without their slashes", R"({"/blog": "post", "blog/deep": "deep"})", chosen("post", "deep")},
    {"a key with ./ and a doubled slash", R"({"./blog//deep/": "deep"})", chosen("base", "deep")},
    {"\"\" is the pages folder, over defaults.template", R"({"": "all", "blog": "post"})", chosen("post", "post", "all")},
    {"\"/\" likewise", R"({"/": "all"})", chosen("all", "all", "all")},
    {"two spellings of one folder: the first in byte order", R"({"blog/": "deep", "blog": "post"})",
     chosen("post", "post")},
    {"pages/ in a key is a folder below the pages folder", R"({"pages/blog/": "post"})", chosen("base", "base")},
};

class FolderTemplates : public ::testing::TestWithParam<Choice> {};

TEST_P(FolderTemplates, TheNearestFolderChoosesAndThePageWins) {
  const Choice& c = GetParam();
  TempDir ws;
  WriteTree(ws.path(), {{"config.json", R"({"site": {"markdown": true, "front_matter": true, "strict": true,)"
                                        R"( "templates": )" + c.templates + "}}"}});
  for (const auto& [rel, text] : kTemplates) WriteTree(ws.path(), {{rel, text}});
  for (const auto& [rel, text] : kPages) WriteTree(ws.path(), {{rel, text}});
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find(": warning: "), std::string::npos) << r.err;
  for (const auto& [rel, want] : c.outputs) {
    std::string got = ReadFile(ws / ("dist/" + rel));
    EXPECT_EQ(got.substr(0, got.find(':')), want) << rel;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FolderTemplates, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A Markdown page's call of a block is read against the template its folder
// chose: [SIDE] fills post.tmpl's block, and is text where the template has none.
TEST(FolderTemplatesMarkdown, BlocksAreThoseOfTheFoldersTemplate) {
  TempDir ws;
  WriteTree(ws.path(), {{"config.json", R"({"site": {"markdown": true, "templates": {"blog/": "post"}}})"},
                        {"pages/blog/p.md", "body\n\n[SIDE]aside[/SIDE]\n"},
                        {"pages/q.md", "body\n\n[SIDE]aside[/SIDE]\n"}});
  for (const auto& [rel, text] : kTemplates) WriteTree(ws.path(), {{rel, text}});
  ASSERT_EQ(RunTamblo({"compile"}, ws.path()).status, 0);
  EXPECT_EQ(ReadFile(ws / "dist/blog/p.html"), "post:<p>body</p>\n\n|aside");
  EXPECT_EQ(ReadFile(ws / "dist/q.html"), "base:<p>body</p>\n<p>&#91;SIDE]aside&#91;/SIDE]</p>\n");
}

// A folder naming a template that does not exist: every page it chose for is
// an error naming config.json's key (with strict: the page is not written);
// a page naming its own template is built.
TEST(FolderTemplatesMissing, TheErrorNamesTheConfigKey) {
  const std::string why =
      "unknown template \"psot\": looked for templates/psot.tmpl, the template of pages/blog/ in config.json "
      "(\"site\": {\"templates\": {\"blog\": ...}})";
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "strict absent");
    TempDir ws;
    WriteTree(ws.path(), {{"config.json", std::string(R"({"parser": {"log_level": 5}, "site": {"templates": {"blog": "psot"})") +
                                              (strict ? R"(, "strict": true)" : R"(, "strict": false)") + "}}"},
                          {"pages/blog/a.html", "[HEAD title=\"A\"/][CONTENT]a[/CONTENT]"},
                          {"pages/blog/b.html", "[HEAD template=\"own\"/][CONTENT]b[/CONTENT]"}});
    for (const auto& [rel, text] : kTemplates) WriteTree(ws.path(), {{rel, text}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    EXPECT_EQ(ReadFile(ws / "dist/blog/b.html"), "own:b");
    if (strict) {
      EXPECT_NE(r.status, 0);
      // At the key in config.json, its line quoted, for the page it chose for.
      EXPECT_NE(r.err.find("config.json:1:53: error: " + why + "; did you mean \"post\"? (called from pages/blog/a.html)\n" +
                           R"({"parser": {"log_level": 5}, "site": {"templates": {"blog": "psot"}, "strict": true}})" +
                           "\n" + std::string(52, ' ') + "^\n"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(testsupport::Exists(ws / "dist/blog/a.html"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      std::string log = ReadFile(ws / "logs/error_logs.log");
      EXPECT_NE(log.find("Unable to render page: Path: blog/a.html: " + why), std::string::npos) << log;
    }
  }
}

}  // namespace
