// The starter site is what authors copy: each page has one page shell, from
// base.tmpl (custom.tmpl is a layout on it), no debugging aid is published,
// and the navigation links pages a visitor goes to, not the not-found page.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "helpers.h"

using installtest::EmbedSourceDir;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The page with what differs between pages taken out: the head's values, the
// body class and the main area.
std::string shell(std::string html) {
  html = std::regex_replace(html, std::regex("<title>[^<]*</title>"), "<title/>");
  html = std::regex_replace(html, std::regex("content=\"[^\"]*\""), "content=\"\"");
  html = std::regex_replace(html, std::regex("<link rel=\"canonical\" href=\"[^\"]*\">[\\s\\S]*</head>"), "</head>");
  html = std::regex_replace(html, std::regex("<body class=\"[^\"]*\">"), "<body>");
  return std::regex_replace(html, std::regex("<main class=\"content\">[\\s\\S]*</main>"), "<main/>");
}

}  // namespace

TEST(StarterPractice, OneShellNoDebugBadgeNoLinkToTheNotFoundPage) {
  const std::string custom = ReadFile(EmbedSourceDir() + "/templates/custom.tmpl");
  EXPECT_EQ(custom.rfind("[LAYOUT base/]\n", 0), 0u) << custom;
  EXPECT_EQ(count(custom, "<html"), 0u);
  EXPECT_EQ(count(custom, "<head"), 0u);

  TempDir t;
  ASSERT_EQ(RunTamblo({"install"}, t.path()).status, 0);
  auto build = RunTamblo({"compile"}, t.path());
  ASSERT_EQ(build.status, 0) << build.err;
  const std::string home = shell(ReadFile(t / "dist/index.html"));
  for (const char* page : {"index.html", "custom.html", "404.html", "blog/index.html", "blog/first-post.html",
                           "tags/index.html", "tags/news.html", "guide/writing.html"}) {
    SCOPED_TRACE(page);
    const std::string html = ReadFile(t / (std::string("dist/") + page));
    EXPECT_EQ(count(html, "<html"), 1u);
    EXPECT_EQ(count(html, "<nav id=\"main-nav\""), 1u);
    EXPECT_EQ(count(html, "breakpoint"), 0u);
    std::smatch nav;
    ASSERT_TRUE(std::regex_search(html, nav, std::regex("<nav id=\"main-nav\"[\\s\\S]*?</nav>")));
    EXPECT_EQ(count(nav.str(), "404"), 0u) << nav.str();
    EXPECT_EQ(count(nav.str(), "<a href="), 5u) << nav.str();
    // Every page wears the home page's shell.
    EXPECT_EQ(shell(html), home);
  }
  // The custom page's colour comes from its body class, in the stylesheet.
  EXPECT_EQ(count(ReadFile(t / "dist/custom.html"), "<style>"), 0u);
  EXPECT_EQ(count(ReadFile(t / "dist/css/styles.css"), "body.custom-class {\n\tbackground-color: #d9dce1;"), 1u);
}
