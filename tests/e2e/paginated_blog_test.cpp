// A blog of 25 posts split ten to a part, built by the real program: each
// part checked card by card with its pager, the sitemap listing every part,
// the feed none; five posts removed, the next build has no third part.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/support.h"

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

// The post numbers of the cards in html, in order.
std::vector<int> cards(const std::string& html) {
  // The pattern follows the post_card widget written by the test, so the two must change together.
  // The number loses its padding: "post07" gives 7.
  std::vector<int> out;
  std::regex card("<li><a href=\"/blog/post([0-9]+)\\.html\">");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), card); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1].str()));
  return out;
}

std::string pager(const std::string& html) {
  std::smatch m;
  std::regex nav("<nav>(.*)</nav>");
  return std::regex_search(html, m, nav) ? m[1].str() : "<none>";
}

// Counts down with both ends included, as the list is newest first: range(25, 16) is ten numbers,
// and from below to gives an empty list.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i >= to; --i) out.push_back(i);
  return out;
}

TEST(PaginatedBlog, PartsPagerSitemapAndFeed) {
  TempDir dir;
  std::map<std::string, std::string> files = {
      {"config.json", R"({"globals": {"url": "http://blog.test/"},
                          "site": {"lists": true, "pagination": true, "sitemap": true, "feed_folder": "blog/",
                                   "strict": true}})"},
      {"templates/base.tmpl", "<html><head><title>[TITLE]</title></head><body>[CONTENT]</body></html>"},
      {"widgets/post_card.tmpl", "<li><a href=\"/[PAGE_URL]\">[TITLE]</a></li>"},
      {"widgets/pager.tmpl", "<nav>[PAGE_NUMBER] of [PAGE_COUNT] prev=[PREV_URL] next=[NEXT_URL]</nav>"},
      {"pages/index.html", "[HEAD title=\"Home\"/][CONTENT]<a href=\"/blog/\">blog</a>[/CONTENT]"},
      {"pages/blog/index.html",
       "[HEAD title=\"Blog\"/][CONTENT]<ul>[PAGE_LIST folder=\"blog/\" widget=\"post_card\" sort=\"date\" "
       "order=\"desc\" per_page=\"10\"/]</ul>[PAGER/][/CONTENT]"},
  };
  // The number is also the day in January, so a higher number is a newer post. The padding keeps
  // the date valid: 7 becomes "2024-01-07" in post07.html.
  for (int i = 1; i <= 25; ++i) {
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    files["pages/blog/post" + n + ".html"] = "[HEAD title=\"Post " + n + "\" date=\"2024-01-" + n +
                                             "\"/][CONTENT]<p>" + n + "</p>[/CONTENT]";
  }
  testsupport::WriteTree(dir.path(), files);
  testsupport::RunResult r = RunTamblo({"compile"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("link to"), std::string::npos) << r.err;
  std::string dist = dir / "dist/";

  std::string p1 = ReadFile(dist + "blog/index.html"), p2 = ReadFile(dist + "blog/page/2.html"),
              p3 = ReadFile(dist + "blog/page/3.html");
  // 25 posts at ten to a part make 10, 10 and 5.
  EXPECT_EQ(cards(p1), range(25, 16));
  EXPECT_EQ(cards(p2), range(15, 6));
  EXPECT_EQ(cards(p3), range(5, 1));
  // The first part keeps the page's own address, so part 2 points back to blog/index.html and not
  // to a page/1.html. A missing neighbour leaves its tag empty.
  EXPECT_EQ(pager(p1), "1 of 3 prev= next=blog/page/2.html");
  EXPECT_EQ(pager(p2), "2 of 3 prev=blog/index.html next=blog/page/3.html");
  EXPECT_EQ(pager(p3), "3 of 3 prev=blog/page/2.html next=");
  EXPECT_FALSE(testsupport::Exists(dist + "blog/page/4.html"));
  // Each part is the whole page again.
  EXPECT_EQ(p3.rfind("<html><head><title>Blog</title></head><body><ul>", 0), 0u) << p3;

  std::string sitemap = ReadFile(dist + "sitemap.xml"), feed = ReadFile(dist + "feed.xml");
  for (const char* part : {"blog/index.html", "blog/page/2.html", "blog/page/3.html"})
    EXPECT_NE(sitemap.find(std::string("<loc>http://blog.test/") + part + "</loc>"), std::string::npos) << part;
  EXPECT_EQ(feed.find("page/"), std::string::npos);
  // Shows the feed has posts in it; an empty feed would pass the check above as well.
  EXPECT_NE(feed.find("blog/post25.html"), std::string::npos);

  // Five posts fewer: two parts, and the third is gone.
  for (int i = 1; i <= 5; ++i) std::filesystem::remove(dir / ("pages/blog/post0" + std::to_string(i) + ".html"));
  // Builds into the same dist, where the first build left page/3.html, so its absence below means
  // this build removed it.
  r = RunTamblo({"compile"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Posts 6 to 25 fill two parts exactly, which also shows that a full last part is not followed
  // by an empty one.
  EXPECT_EQ(pager(ReadFile(dist + "blog/page/2.html")), "2 of 2 prev=blog/index.html next=");
  EXPECT_FALSE(testsupport::Exists(dist + "blog/page/3.html"));
  EXPECT_EQ(ReadFile(dist + "sitemap.xml").find("page/3.html"), std::string::npos);
}

}  // namespace
