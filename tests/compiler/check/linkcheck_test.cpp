// The strict build's link check and clean URLs: with the "watch" section the
// server answers "custom" with custom.html, so such a link is no warning;
// without it, it still is. Through the real binary.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "compiler/driver/compiler.h"
#include "compiler/driver/incremental.h"
#include "constants/constants.h"
#include "support/support.h"
#include "support/workspace.h"

using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

namespace {

TEST(LinkCheck, CleanUrlsCountWhenTheServerAnswersThem) {
  struct Case {
    const char* name;
    const char* watch;  // the watch section, with its leading comma, or nothing
    bool warned;        // the clean links are warned of
  } cases[] = {
      {"watch section", R"(, "watch": {})", false},
      {"no watch section", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir ws;
    WriteTree(ws.path(),
              {{"templates/base.tmpl", "<html><body>[CONTENT]</body></html>"},
               {"pages/custom.html", "[CONTENT]c[/CONTENT]"},
               {"pages/blog/post.html", "[CONTENT]p[/CONTENT]"},
               {"pages/index.html", "[CONTENT]<a href=\"custom\">c</a> <a href=\"/blog/post?x=1#top\">p</a> "
                                    "<a href=\"missing\">m</a> <a href=\"custom/\">f</a>[/CONTENT]"},
               {"config.json", std::string(R"({"site": {"strict": true})") + c.watch + "}"}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string warnings;
    if (c.warned)
      warnings = "pages/index.html: warning: link to blog/post: no such page\n"
                 "pages/index.html: warning: link to custom: no such page\n";
    // A folder link never names the page beside it.
    warnings += "pages/index.html: warning: link to custom/: no such page\n"
                "pages/index.html: warning: link to missing: no such page\n";
    EXPECT_EQ(r.err.substr(0, r.err.rfind("Built ")), warnings);
  }
}

// Under incremental watch, removing custom.html makes a clean link to it a
// warning again.
class CleanLinkUpdate : public testsupport::Workspace {};

TEST_F(CleanLinkUpdate, RemovingThePageRechecksItsCleanLinks) {
  features_.SiteStrict = true;
  features_.WatchSection = true;
  WriteTree(dir_.path(), {{"templates/base.tmpl", "<html><body>[CONTENT]</body></html>"},
                          {"pages/custom.html", "[CONTENT]c[/CONTENT]"},
                          {"pages/index.html", "[CONTENT]<a href=\"custom\">c</a>[/CONTENT]"}});
  compiler::SiteGraph graph;
  compiler::BuildOptions first;
  first.deps = &graph;
  first.features = features_;
  graph.features = features_;
  {
    testsupport::LogCapture log(5);
    EXPECT_EQ(compiler::Run(first).warnings, 0);
  }
  std::filesystem::remove(dir_ / "pages/custom.html");
  testsupport::LogCapture log(5);
  ASSERT_TRUE(compiler::Update(graph, {"pages/custom.html"}));
  std::string lines;
  for (const std::string& l : log.Lines())
    if (l.find("no such page") != std::string::npos) lines += l.substr(l.find("pages/")) + "\n";
  EXPECT_EQ(lines, "pages/index.html: warning: link to custom: no such page\n");
}

}  // namespace
