// The five-post blog as an author writes it, from tests/e2e/fixtures/blog5/:
// Markdown posts with front matter, given post.tmpl by their folder
// (config.json's "templates"), post.tmpl built on base.tmpl, a home page
// listing the posts, a feed and a sitemap. Built by the real program and
// checked page by page. Every file of the fixture is written by hand: 60
// lines in all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/support.h"

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

const std::string kFixture = std::string(TAMBLO_SOURCE_DIR) + "/tests/e2e/fixtures/blog5";

// date: the machine form of <time datetime>; day, month: the date as shown
// on the post and on the home page.
struct Post {
  std::string file, title, date, day, month, body;
};

// Newest first, as the home page and the feed list them.
const std::vector<Post> kPosts = {
    {"dates", "Dates & times", "2024-05-01T09:30:00+02:00", "1 May 2024", "1 May 2024", "A date may carry a time and an offset."},
    {"lists", "Lists and feeds", "2024-04-02", "2 April 2024", "2 Apr 2024", "The home page lists every post, newest first."},
    {"layouts", "Layouts", "2024-03-20", "20 March 2024", "20 Mar 2024", "The post template builds on the base one."},
    {"markdown", "Writing in Markdown", "2024-02-12", "12 February 2024", "12 Feb 2024", "Posts are <em>Markdown</em> with a block of front matter."},
    {"hello", "Hello, world", "2024-01-05", "5 January 2024", "5 Jan 2024", "This blog starts today."},
};

std::vector<std::string> all(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

TEST(Blog5, FrontMatterPostsOnATwoLevelLayoutChosenByTheirFolder) {
  // The author's lines: every line of every file of the fixture.
  size_t lines = 0;
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(kFixture)) {
    if (!e.is_regular_file()) continue;
    std::string text = ReadFile(e.path().string());
    lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    files.push_back(fs::relative(e.path(), kFixture).string());
  }
  EXPECT_EQ(files.size(), 11u);
  EXPECT_LE(lines, 60u);

  TempDir dir;
  fs::copy(kFixture, dir.path(), fs::copy_options::recursive);
  testsupport::RunResult r = RunTamblo({"compile"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find(": warning: "), std::string::npos) << r.err;
  std::string dist = dir / "dist/";

  const std::string header = "<header><a href=\"https://blog.example/\">My Blog</a></header>\n  <main>";
  for (const Post& p : kPosts) {
    SCOPED_TRACE(p.file);
    std::string html = ReadFile(dist + "blog/" + p.file + ".html");
    // base.tmpl around post.tmpl around the post.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u) << html;
    EXPECT_NE(html.find("<title>" + p.title + "</title>"), std::string::npos) << html;
    EXPECT_NE(html.find(header + "<article>\n  <h1>" + p.title + "</h1>\n  <time datetime=\"" + p.date + "\">" +
                        p.day + "</time>\n  <p>" + p.body + "</p>\n\n</article>\n</main>\n</body>\n</html>\n"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("---"), std::string::npos) << html;
    EXPECT_EQ(html.find("LAYOUT"), std::string::npos) << html;
  }
  EXPECT_FALSE(testsupport::Exists(dist + "blog/drafts.html"));

  // The home page: base.tmpl alone, the posts newest first, the draft left out.
  std::string home = ReadFile(dist + "index.html");
  EXPECT_NE(home.find("<title>My Blog</title>"), std::string::npos) << home;
  EXPECT_EQ(home.find("<article>"), std::string::npos) << home;
  std::vector<std::string> listed =
      all(home, std::regex("<p><a href=\"https://blog\\.example/blog/([a-z]+)\\.html\">[^<]*</a> <time "));
  std::vector<std::string> want;
  for (const Post& p : kPosts) want.push_back(p.file);
  EXPECT_EQ(listed, want) << home;
  for (const Post& p : kPosts)
    EXPECT_NE(home.find(">" + p.title + "</a> <time datetime=\"" + p.date + "\">" + p.month + "</time></p>"),
              std::string::npos)
        << p.file;

  // The feed: the five posts newest first, by the instant of their dates.
  std::string feed = ReadFile(dist + "feed.xml"), sitemap = ReadFile(dist + "sitemap.xml");
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    for (const char* f : {"feed.xml", "sitemap.xml"})
      EXPECT_EQ(std::system(("xmllint --noout " + testsupport::ShellQuote(dist + f)).c_str()), 0) << f;
  }
  EXPECT_NE(feed.find("<title>My Blog</title>"), std::string::npos) << feed;
  EXPECT_EQ(all(feed, std::regex("<id>https://blog\\.example/blog/([a-z]+)\\.html</id>")), want) << feed;
  EXPECT_NE(feed.find("<title>Dates &amp; times</title>"), std::string::npos) << feed;
  EXPECT_NE(feed.find("<updated>2024-05-01T07:30:00Z</updated>"), std::string::npos) << feed;
  EXPECT_EQ(feed.find("drafts"), std::string::npos) << feed;
  std::vector<std::string> locs = all(sitemap, std::regex("<loc>https://blog\\.example/([^<]*)</loc>"));
  std::sort(locs.begin(), locs.end());
  EXPECT_EQ(locs, (std::vector<std::string>{"blog/dates.html", "blog/hello.html", "blog/layouts.html",
                                            "blog/lists.html", "blog/markdown.html", "index.html"}));
}

}  // namespace
