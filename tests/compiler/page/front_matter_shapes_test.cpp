// Front matter of unusual shapes, through the real binary: collections nested
// in a list value never shift the keys after them, a block that looks like
// front matter and is not read as one is told, a byte-order mark counts for
// nothing, the values left out are told and counted in strict builds too, and
// a header tag beside a block is told once.

#include <string>

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A one-page site with tags as a taxonomy; strict on or off.
RunResult build(TempDir& ws, const std::string& page, bool strict) {
  WriteTree(ws.path(), {{"config.json", std::string("{\"site\": {\"markdown\": true, \"front_matter\": true, "
                                                   "\"lists\": true, \"taxonomies\": {\"tags\": \"tag\"}") +
                                            (strict ? ", \"strict\": true" : ", \"strict\": false") + "}}"},
                        {"templates/base.tmpl", "<t>[TITLE]|[DATE]|[TAGS]|[CONTENT]</t>"},
                        {"templates/tag.tmpl", "[TERM_NAME]"},
                        {"pages/post.md", page}});
  return RunTamblo({"compile"}, ws.path());
}

struct Nesting {
  const char* tags;  // the value of tags:, followed by title: and date:
  std::string kept;  // [TAGS] as built
  const char* note;  // the warning, after "pages/post.md:"; empty: none
};

const Nesting kNestings[] = {
    {"[[a], e]", "", "2:8: warning: front matter: the value of \"tags\" is left out"},
    {"[a, {b: c}]", "", "2:11: warning: front matter: the value of \"tags\" is left out"},
    {"[a, [b, [c]], d]", "", "2:11: warning: front matter: the value of \"tags\" is left out"},
    {"[{a: [b]}]", "", "2:8: warning: front matter: the value of \"tags\" is left out"},
    {"{a: [b, c]}", "", "2:7: warning: front matter: the value of \"tags\" is left out"},
    {"\n  - a\n  - [b]\n  - c", "", "4:5: warning: front matter: the value of \"tags\" is left out"},
    {"[a, b]", "a, b", ""},
    {"[]", "", ""},
};

class FrontMatterNesting : public ::testing::TestWithParam<Nesting> {};

TEST_P(FrontMatterNesting, NeverShiftsTheKeysAfterIt) {
  const Nesting& c = GetParam();
  std::string page = std::string("---\ntags: ") + c.tags + "\ntitle: T\ndate: 2024-01-02\n---\nbody\n";
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "strict absent");
    TempDir ws;
    RunResult r = build(ws, page, strict);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(ws / "dist/post.html"), "<t>T|2024-01-02|" + c.kept + "|<p>body</p>\n</t>");
    EXPECT_FALSE(testsupport::Exists(ws / "dist/tags/title.html"));
    EXPECT_FALSE(testsupport::Exists(ws / "dist/tags/t.html"));
    if (*c.note) {
      EXPECT_EQ(count(r.err, std::string("pages/post.md:") + c.note), 1u) << r.err;
    } else {
      EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
    }
    if (strict) {
      EXPECT_NE(r.err.find(*c.note ? "0 errors, 1 warning" : "0 errors, 0 warnings"), std::string::npos) << r.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FrontMatterNesting, ::testing::ValuesIn(kNestings),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A block that looks like front matter: read when a byte-order mark comes
// before it or blanks end its lines; told when it is never closed.
struct Opening {
  const char* name;
  std::string page;
  std::string out;      // dist/post.html without strict
  std::string problem;  // the warning, and with strict the error (no page written); empty: none
};

const Opening kOpenings[] = {
    {"a byte-order mark before ---", "\xEF\xBB\xBF---\ntitle: B\n---\n# Head\n",
     "<t>B|||<h1 id=\"head\">Head</h1>\n</t>", ""},
    {"blanks after --- and after the closing line", "---  \ntitle: S\n--- \t\n# Head\n",
     "<t>S|||<h1 id=\"head\">Head</h1>\n</t>", ""},
    {"a mark, blanks and CRLF line ends", "\xEF\xBB\xBF--- \r\ntitle: C\r\n...\t\r\n# Head\r\n",
     "<t>C|||<h1 id=\"head\">Head</h1>\n</t>", ""},
    {"a byte-order mark and no block: not in the heading's id", "\xEF\xBB\xBF# Head\n",
     "<t>|||<h1 id=\"head\">Head</h1>\n</t>", ""},
    {"a first --- never closed", "---\ntitle: x\n\n# Head\n", "<t>|||<hr>\n<p>title: x</p>\n<h1 id=\"head\">Head</h1>\n</t>",
     "pages/post.md:1:1: %s: this page starts with \"---\" but no line \"---\" or \"...\" closes its front matter"},
    {"a mark and a first --- never closed", "\xEF\xBB\xBF---\ntitle: x\n", "<t>|||<hr>\n<p>title: x</p>\n</t>",
     "pages/post.md:1:1: %s: this page starts with \"---\""},
};

class FrontMatterOpening : public ::testing::TestWithParam<Opening> {};

TEST_P(FrontMatterOpening, IsReadOrTold) {
  const Opening& c = GetParam();
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "strict absent");
    TempDir ws;
    RunResult r = build(ws, c.page, strict);
    std::string problem = c.problem;
    if (size_t at = problem.find("%s"); at != std::string::npos) problem.replace(at, 2, strict ? "error" : "warning");
    if (problem.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(ws / "dist/post.html"), c.out);
    } else if (strict) {
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(count(r.err, problem), 1u) << r.err;
      EXPECT_NE(r.err.find("1 error, 0 warnings"), std::string::npos) << r.err;
      EXPECT_FALSE(testsupport::Exists(ws / "dist/post.html"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(count(r.err, problem), 1u) << r.err;
      EXPECT_EQ(ReadFile(ws / "dist/post.html"), c.out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FrontMatterOpening, ::testing::ValuesIn(kOpenings),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Aliases and nested values are left out with a warning at their place, which
// a strict build shows and counts.
TEST(FrontMatterNotes, ReachTheTerminalAndAreCountedInStrictBuilds) {
  const std::string page = "---\nbase: &b x\ntitle: *b\n*b : y\nmeta: {a: 1}\ntags: [k, *b]\n---\nbody\n";
  const char* notes[] = {
      "pages/post.md:3:8: warning: front matter: the value of \"title\" is left out: an alias",
      "pages/post.md:4:1: warning: front matter: a key that is an alias is left out, with its value",
      "pages/post.md:5:7: warning: front matter: the value of \"meta\" is left out",
      "pages/post.md:6:11: warning: front matter: an alias in the list \"tags\" is left out",
  };
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "strict absent");
    TempDir ws;
    RunResult r = build(ws, page, strict);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* n : notes) EXPECT_EQ(count(r.err, n), 1u) << n << "\n" << r.err;
    if (strict) {
      EXPECT_NE(r.err.find("0 errors, 4 warnings"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(ws / "dist/post.html"), "<t>||k|<p>body</p>\n</t>");
  }
}

// A header tag after the block: the block gives the variables, the tag stays
// text, as the manual says, and one diagnostic says so.
TEST(FrontMatterBesideHeaderTag, IsToldOnceAndKeepsThePageText) {
  const std::string page = "---\ntitle: F\n---\n[HEAD title=\"H\"/]\nbody\n";
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "strict absent");
    TempDir ws;
    RunResult r = build(ws, page, strict);
    std::string told = std::string("pages/post.md:4:1: ") + (strict ? "error" : "warning") +
                       ": this page has both front matter and a [HEAD] tag";
    EXPECT_EQ(count(r.err, told), 1u) << r.err;
    EXPECT_EQ(count(r.err, "pages/post.md:"), 1u) << r.err;
    if (strict) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("1 error, 0 warnings"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(ws / "dist/post.html"), "<t>F|||<p>&#91;HEAD title=\"H\"/]\nbody</p>\n</t>");
    }
  }
}

}  // namespace

namespace {

// A page whose block follows a byte-order mark is listed with its variables,
// and a bad date in it is placed at its line.
TEST(FrontMatterAfterAMark, IsListedAndPlaced) {
  TempDir ws;
  WriteTree(ws.path(), {{"config.json", "{\"site\": {\"markdown\": true, \"front_matter\": true, \"lists\": true, "
                                        "\"dates\": true, \"strict\": true}}"},
                        {"templates/base.tmpl", "[CONTENT]"},
                        {"widgets/card.tmpl", "[TITLE];"},
                        {"pages/index.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\"/][/CONTENT]"},
                        {"pages/blog/a.md", "\xEF\xBB\xBF---\ntitle: Marked\n---\nA.\n"},
                        {"pages/blog/b.md", "\xEF\xBB\xBF---\ntitle: B\ndate: soon\n---\nB.\n"}});
  RunResult r = RunTamblo({"compile"}, ws.path());
  EXPECT_NE(r.err.find("pages/blog/b.md:3:7: error: date=\"soon\" is not a date"), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(ws / "dist/index.html").find("Marked;"), std::string::npos) << ReadFile(ws / "dist/index.html");
}

}  // namespace
