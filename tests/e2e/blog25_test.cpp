// The 25-post blog of tests/e2e/fixtures/blog25/, built by the real program
// and checked page by page: Markdown posts with front matter on a two-level
// layout chosen by their folder, the home page listing them ten to a part
// with a pager, a page per tag split the same way, an index of the tags, each
// post's tag chips, an image beside a post, a post with highlighted code, two
// drafts, a feed and a sitemap, in a strict build. Every list of the site is
// made from the pages: the fixture names no post anywhere but in the post.
// Then five posts are removed and the site is built again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/support.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

const std::string kFixture = std::string(TAMBLO_SOURCE_DIR) + "/tests/e2e/fixtures/blog25";
const std::string kUrl = "https://blog.example/";

// n: the post's number (pages/blog/post-<nn>.md); date: the machine form of
// <time datetime>; day: the date as the post shows it; tags: their slugs,
// in the order written.
struct Post {
  int n;
  std::string title, date, day;
  std::vector<std::string> tags;
};

// Newest first by the instant of their dates: Hotel (9 January, 23:30 at
// -05:00) is newer than Juliett (10 January), Oscar (16 January, 01:00 at
// +03:00) older than Papa (16 January).
const std::vector<Post> kPosts = {
    {25, "Yankee", "2024-01-25", "25 January 2024", {"notes", "linux", "web"}},
    {24, "X-ray", "2024-01-24", "24 January 2024", {"notes", "c"}},
    {23, "Whiskey", "2024-01-23", "23 January 2024", {"notes", "linux"}},
    {22, "Victor", "2024-01-22", "22 January 2024", {"notes"}},
    {21, "Uniform", "2024-01-21", "21 January 2024", {"notes", "linux"}},
    {20, "Tango", "2024-01-20T10:30:00Z", "20 January 2024", {"notes", "c", "web"}},
    {19, "Sierra", "2024-01-19", "19 January 2024", {"notes", "linux"}},
    {18, "Romeo", "2024-01-18", "18 January 2024", {"notes"}},
    {17, "Quebec", "2024-01-17", "17 January 2024", {"notes", "linux"}},
    {16, "Papa", "2024-01-16", "16 January 2024", {"notes", "c"}},
    {15, "Oscar", "2024-01-16T01:00:00+03:00", "16 January 2024", {"notes", "linux", "web"}},
    {14, "November", "2024-01-14", "14 January 2024", {"notes"}},
    {13, "Mike", "2024-01-13", "13 January 2024", {"notes", "linux"}},
    {12, "Lima", "2024-01-12", "12 January 2024", {"notes", "c"}},
    {11, "Kilo", "2024-01-11", "11 January 2024", {"notes", "linux"}},
    {8, "Hotel", "2024-01-09T23:30:00-05:00", "9 January 2024", {"notes", "c"}},
    {10, "Juliett", "2024-01-10", "10 January 2024", {"notes", "web"}},
    {9, "India", "2024-01-09", "9 January 2024", {"notes", "linux"}},
    {7, "Golf", "2024-01-07", "7 January 2024", {"notes", "linux"}},
    {6, "Foxtrot", "2024-01-06", "6 January 2024", {"notes"}},
    {5, "Echo", "2024-01-05", "5 January 2024", {"notes", "linux", "web"}},
    {4, "Delta", "2024-01-04", "4 January 2024", {"notes", "c"}},
    {3, "Charlie", "2024-01-03", "3 January 2024", {"notes", "linux"}},
    {2, "Bravo", "2024-01-02", "2 January 2024", {"notes"}},
    {1, "Alpha", "2024-01-01", "1 January 2024", {"notes", "linux"}},
};

const std::map<std::string, std::string> kTagNames = {
    {"c", "C"}, {"linux", "Linux"}, {"notes", "Notes"}, {"web", "Web"}};

// The post's path without its extension: "blog/post-07".
std::string post(int n) { return std::string("blog/post-") + (n < 10 ? "0" : "") + std::to_string(n); }
std::string file(int n) { return post(n) + ".html"; }

// The first groups of re's matches in text, in order.
std::vector<std::string> all(const std::string& text, const std::string& re) {
  std::vector<std::string> out;
  std::regex r(re);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// The posts a list part shows, as their output paths.
std::vector<std::string> cards(const std::string& html) {
  return all(html, "<li><a href=\"https://blog\\.example/(blog/post-[0-9]+\\.html)\">");
}

// "number of count prev next" from the part's pager.
std::string pager(const std::string& html) {
  std::smatch m;
  std::regex nav("Page ([0-9]+) of ([0-9]+) <a rel=\"prev\" href=\"https://blog\\.example/([^\"]*)\">newer</a> "
                 "<a rel=\"next\" href=\"https://blog\\.example/([^\"]*)\">older</a>");
  if (!std::regex_search(html, m, nav)) return "<no pager>";
  return m[1].str() + " of " + m[2].str() + " prev=" + m[3].str() + " next=" + m[4].str();
}

// Checks a list split ten to a part: part n at url(n), each with its share of
// want (newest first) and its pager; no part beyond the last. Returns the
// parts' paths.
std::vector<std::string> checkParts(const std::string& dist, const std::vector<std::string>& want,
                                    const std::function<std::string(size_t)>& url) {
  size_t count = std::max<size_t>(1, (want.size() + 9) / 10);
  std::vector<std::string> parts;
  for (size_t n = 1; n <= count; ++n) {
    SCOPED_TRACE(url(n));
    std::string html = ReadFile(dist + url(n));
    std::vector<std::string> share(want.begin() + static_cast<long>((n - 1) * 10),
                                   want.begin() + static_cast<long>(std::min(n * 10, want.size())));
    EXPECT_EQ(cards(html), share);
    EXPECT_EQ(pager(html), std::to_string(n) + " of " + std::to_string(count) + " prev=" + (n > 1 ? url(n - 1) : "") +
                               " next=" + (n < count ? url(n + 1) : ""));
    parts.push_back(url(n));
  }
  EXPECT_FALSE(Exists(dist + url(count + 1))) << url(count + 1);
  return parts;
}

// Builds dir and checks every page written against posts (newest first);
// warning is the one warning the build must print.
void buildAndCheck(const TempDir& dir, const std::vector<Post>& posts, const std::string& warning) {
  testsupport::RunResult r = RunTamblo({"compile"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Built " + std::to_string(posts.size() + 1) + " pages in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 0 errors, 1 warning\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  std::string dist = dir / "dist/";
  std::set<std::string> pages;  // every page the sitemap must list

  // Each post: base.tmpl around post.tmpl around the post, its chips linking
  // its tag pages; the code highlighter loaded by the post with code only.
  std::map<std::string, std::vector<std::string>> tagged;  // slug -> posts, newest first
  std::vector<std::string> newest;
  for (const Post& p : posts) {
    SCOPED_TRACE(file(p.n));
    std::string html = ReadFile(dist + file(p.n));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u) << html;
    EXPECT_NE(html.find("<title>" + p.title + "</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("<main><article>\n  <h1>" + p.title + "</h1>\n  <time datetime=\"" + p.date + "\">" + p.day +
                        "</time>\n  <p>Note " + std::to_string(p.n) + " of the blog, on "),
              std::string::npos)
        << html;
    std::vector<std::string> want;
    for (const std::string& t : p.tags) {
      want.push_back("tags/" + t + ".html");
      tagged[t].push_back(file(p.n));
    }
    EXPECT_EQ(all(html, "<a class=\"chip\" href=\"https://blog\\.example/([^\"]*)\">"), want);
    EXPECT_EQ(html.find("highlight.js") != std::string::npos, p.n == 4) << html;
    newest.push_back(file(p.n));
    pages.insert(file(p.n));
  }
  std::string delta = ReadFile(dist + file(4)), golf = ReadFile(dist + file(7));
  EXPECT_NE(delta.find("<script defer src=\"../js/highlight.js\"></script>\n</head>"), std::string::npos) << delta;
  EXPECT_NE(delta.find("<pre><code class=\"language-c\">int main(void) { return 0; }\n</code></pre>"),
            std::string::npos)
      << delta;
  EXPECT_NE(golf.find("<p><img src=\"cat.png\" alt=\"A cat\"></p>"), std::string::npos) << golf;
  EXPECT_EQ(ReadFile(dist + "blog/cat.png"), ReadFile(dir / "pages/blog/cat.png"));

  // The home page and its parts: every post, newest first, ten to a part.
  auto home = [](size_t n) { return n == 1 ? std::string("index.html") : "page/" + std::to_string(n) + ".html"; };
  for (const std::string& part : checkParts(dist, newest, home)) pages.insert(part);

  // Each tag page and its parts, and the index of tags by count.
  std::vector<std::pair<size_t, std::string>> byCount;
  for (const auto& [slug, list] : tagged) {
    SCOPED_TRACE(slug);
    std::string name = kTagNames.at(slug), url = "tags/" + slug;
    EXPECT_NE(ReadFile(dist + url + ".html").find("<h1>" + name + " (" + std::to_string(list.size()) + ")</h1>"),
              std::string::npos);
    for (const std::string& part : checkParts(dist, list, [&](size_t n) {
           return n == 1 ? url + ".html" : url + "/page/" + std::to_string(n) + ".html";
         }))
      pages.insert(part);
    byCount.push_back({list.size(), slug});
  }
  std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> counts;
  for (const auto& [count, slug] : byCount)
    counts.push_back("<a href=\"" + kUrl + "tags/" + slug + ".html\">" + kTagNames.at(slug) + "</a> " +
                     std::to_string(count));
  EXPECT_EQ(all(ReadFile(dist + "tags/index.html"), "<li>(<a href=\"https://blog\\.example/tags/.*)</li>"), counts);
  pages.insert("tags/index.html");

  // The sitemap lists every page and part; the feed the 20 newest posts,
  // newest first, and no part.
  std::vector<std::string> locs = all(ReadFile(dist + "sitemap.xml"), "<loc>https://blog\\.example/([^<]*)</loc>");
  EXPECT_EQ(std::set<std::string>(locs.begin(), locs.end()), pages);
  EXPECT_EQ(locs.size(), pages.size());
  std::string feed = ReadFile(dist + "feed.xml");
  EXPECT_EQ(all(feed, "<id>https://blog\\.example/(blog/[^<]*)</id>"),
            std::vector<std::string>(newest.begin(), newest.begin() + 20));
  EXPECT_EQ(feed.find("page/"), std::string::npos) << feed;
  // Hotel's entry is dated by its instant.
  EXPECT_NE(feed.find("<id>https://blog.example/blog/post-08.html</id>\n    <updated>2024-01-10T04:30:00Z</updated>"),
            std::string::npos)
      << feed;

  // Nothing else is written, and the drafts are nowhere: no page, no card,
  // no tag of their own, no count, no feed entry.
  std::set<std::string> written, want = pages;
  for (const char* f : {"blog/cat.png", "css/highlight.css", "js/highlight.js", "feed.xml", "sitemap.xml", "search.json"})
    want.insert(f);
  // Each term page has its feed beside it.
  for (const std::string& p : pages)
    if (p.starts_with("tags/") && p.find("/page/") == std::string::npos && p != "tags/index.html")
      want.insert(p.substr(0, p.size() - 5) + ".xml");
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string rel = e.path().string().substr(dist.size());
    written.insert(rel);
    std::string text = ReadFile(e.path().string());
    for (const char* draft : {"Unfinished", "unfinished", "Later", "later", "Secret", "secret"})
      EXPECT_EQ(text.find(draft), std::string::npos) << draft << " in " << rel;
  }
  EXPECT_EQ(written, want);
}

TEST(Blog25, TagsPaginationBundlesAndHighlightFromThePagesAlone) {
  // No hand-kept list: outside the posts themselves, no file of the fixture
  // names a post or a tag.
  for (const auto& e : fs::recursive_directory_iterator(kFixture)) {
    std::string rel = fs::relative(e.path(), kFixture).string();
    if (!e.is_regular_file() || rel.rfind("pages/blog/", 0) == 0) continue;
    std::string text = ReadFile(e.path().string());
    for (const Post& p : kPosts) EXPECT_EQ(text.find(p.title), std::string::npos) << p.title << " in " << rel;
    for (const auto& [slug, name] : kTagNames) EXPECT_EQ(text.find("tags/" + slug), std::string::npos) << rel;
    EXPECT_EQ(text.find("post-"), std::string::npos) << rel;
  }

  TempDir dir;
  fs::copy(kFixture, dir.path(), fs::copy_options::recursive);
  const std::string warning =
      "pages/blog/post-13.md: warning: the term \"linux\" of tags makes the slug \"linux\" of \"Linux\" "
      "(pages/blog/post-%s.md): taken as one term\n";
  auto spelt = [&](const char* first) { return std::regex_replace(warning, std::regex("%s"), first); };
  {
    SCOPED_TRACE("25 posts");
    buildAndCheck(dir, kPosts, spelt("01"));
  }

  // Five posts fewer (keeping the one with code): two parts of the home page
  // and one of Linux, every count smaller, the removed pages gone.
  std::vector<Post> kept;
  for (const Post& p : kPosts) {
    if (p.n <= 6 && p.n != 4)
      fs::remove(dir / ("pages/" + post(p.n) + ".md"));
    else
      kept.push_back(p);
  }
  ASSERT_EQ(kept.size(), 20u);
  SCOPED_TRACE("20 posts");
  buildAndCheck(dir, kept, spelt("07"));
  std::string dist = dir / "dist/";
  for (const char* gone : {"page/3.html", "tags/notes/page/3.html", "tags/linux/page/2.html", "blog/post-01.html"})
    EXPECT_FALSE(Exists(dist + gone)) << gone;
}

}  // namespace
