// A small blog built by the real program with no hand-made list: the blog
// index lists every post newest first, the home page the latest three, and
// the build writes a feed and a sitemap; a draft stays unpublished.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/support.h"

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

// The titles of the cards in html, in order.
std::vector<std::string> cards(const std::string& html) {
  std::vector<std::string> out;
  // The groups capture the path after the host, the title and the date. The title is taken as raw
  // markup, so an escaped ampersand stays "&amp;" in the result. A card in any other form is not
  // matched and goes missing from the list, which the comparisons below then show.
  std::regex card("<li><a href=\"http://blog\\.test/([^\"]*)\">([^<]*)</a> ([0-9-]+)</li>");
  // The iterator keeps pointers to html and card, so both have to outlive the loop.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), card); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[2].str() + " @" + (*it)[1].str() + " " + (*it)[3].str());
  return out;
}

TEST(Blog, ListsFeedAndSitemapWithoutHandMadeLists) {
  TempDir dir;
  std::string post = "[CONTENT]<p>Body</p>[/CONTENT]";
  // Neither the order of writing nor the file names give newest first, so the expected lists can
  // only come from sorting by date. The two lists name the folder as "blog/" and "blog", and both
  // spellings have to work.
  testsupport::WriteTree(dir.path(), {
      {"config.json", R"({"defaults": {"title": "A Blog"}, "globals": {"url": "http://blog.test/"},
                          "site": {"lists": true, "sitemap": true, "feed_folder": "blog/"}})"},
      {"templates/base.tmpl", "<title>[TITLE]</title><link rel=\"canonical\" href=\"[URL][PAGE_URL]\">[CONTENT]"},
      {"widgets/post_card.tmpl", "<li><a href=\"[URL][PAGE_URL]\">[TITLE]</a> [DATE]</li>"},
      {"pages/index.html",
       "[HEAD title=\"Home\"/][CONTENT]<ul>[PAGE_LIST folder=\"blog/\" widget=\"post_card\" sort=\"date\" "
       "order=\"desc\" limit=\"3\"/]</ul>[/CONTENT]"},
      {"pages/blog/index.html",
       "[HEAD title=\"Blog\"/][CONTENT]<ul>[PAGE_LIST folder=\"blog\" widget=\"post_card\" sort=\"date\" "
       "order=\"desc\"/]</ul>[/CONTENT]"},
      {"pages/blog/first.html", "[HEAD title=\"First\" date=\"2024-01-10\" description=\"One\"/]" + post},
      {"pages/blog/second.html", "[HEAD title=\"Second\" date=\"2024-02-10\"/]" + post},
      {"pages/blog/third.html", "[HEAD title=\"Third &amp; last\" date=\"2024-03-10\"/]" + post},
      {"pages/blog/fourth.html", "[HEAD title=\"Fourth\" date=\"2024-04-10\"/]" + post},
      {"pages/blog/wip.html", "[HEAD title=\"Unfinished\" date=\"2024-05-10\" draft=\"true\"/]" + post},
  });
  // A failed build stops the test here, since every check below reads what it wrote to dist.
  testsupport::RunResult r = RunTamblo({"compile"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string dist = dir / "dist/";

  // The index sits in the folder it lists, yet neither it nor the draft may appear among the four
  // cards.
  EXPECT_EQ(cards(ReadFile(dist + "blog/index.html")),
            (std::vector<std::string>{"Fourth @blog/fourth.html 2024-04-10", "Third &amp; last @blog/third.html 2024-03-10",
                                      "Second @blog/second.html 2024-02-10", "First @blog/first.html 2024-01-10"}));
  // The limit applies after sorting: of four published posts the oldest, First, drops out.
  EXPECT_EQ(cards(ReadFile(dist + "index.html")),
            (std::vector<std::string>{"Fourth @blog/fourth.html 2024-04-10", "Third &amp; last @blog/third.html 2024-03-10",
                                      "Second @blog/second.html 2024-02-10"}));
  // The canonical address is the configured url, which ends in a slash, joined to a page path that
  // has no leading one.
  EXPECT_NE(ReadFile(dist + "blog/first.html").find("href=\"http://blog.test/blog/first.html\""), std::string::npos);
  EXPECT_FALSE(testsupport::Exists(dist + "blog/wip.html"));

  std::string feed = ReadFile(dist + "feed.xml"), sitemap = ReadFile(dist + "sitemap.xml");
  // Well-formedness is checked only where xmllint is installed; the text checks below run either
  // way.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    for (const char* f : {"feed.xml", "sitemap.xml"})
      EXPECT_EQ(std::system(("xmllint --noout " + testsupport::ShellQuote(dist + f)).c_str()), 0) << f;
  }
  EXPECT_NE(feed.find("<title>A Blog</title>"), std::string::npos) << feed;
  // The feed's time is the newest published post's date at midnight UTC. The draft is dated later,
  // 2024-05-10, so counting it would change this value.
  EXPECT_NE(feed.find("<updated>2024-04-10T00:00:00Z</updated>"), std::string::npos) << feed;
  // Entries run newest first, so the April post sits at a smaller offset than the January one.
  EXPECT_LT(feed.find("blog/fourth.html"), feed.find("blog/first.html"));
  EXPECT_NE(feed.find("<summary>One</summary>"), std::string::npos);
  EXPECT_EQ(feed.find("wip"), std::string::npos);
  // List pages belong in the sitemap as well as posts, under their full index.html names.
  for (const char* page : {"index.html", "blog/index.html", "blog/first.html", "blog/fourth.html"})
    EXPECT_NE(sitemap.find(std::string("<loc>http://blog.test/") + page + "</loc>"), std::string::npos) << page;
  EXPECT_EQ(sitemap.find("wip"), std::string::npos);
}

}  // namespace
