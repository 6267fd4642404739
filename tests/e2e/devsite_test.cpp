// A developer's site of tests/e2e/fixtures/devsite/, built strict by the real
// program and checked page by page: a home page, an about page with a picture
// beside it, 8 posts with tags and a draft, a blog index five to a part with
// a pager that writes only the links it has, tag pages, a feed and a
// sitemap, a docs section of 5 pages whose menu is ordered by weight and
// marks the page being read, a table of contents on each doc page linking
// the ids its headings got, highlighted code, neighbours on each post and a
// 404 page. No file but the pages themselves names a post or a doc page.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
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

const std::string kFixture = std::string(TAMBLO_SOURCE_DIR) + "/tests/e2e/fixtures/devsite";
const std::string kUrl = "https://dev.example/";

struct Post {
  std::string slug, title;
  std::vector<std::string> tags;
};
// Oldest first, by their dates.
const std::vector<Post> kPosts = {
    {"hello", "Hello, world", {"meta"}},
    {"cli-flags", "Parsing flags", {"cli", "c"}},
    {"make", "A Makefile that stays small", {"build"}},
    {"errors", "Errors as values", {"c"}},
    {"tests", "Tests that catch faults", {"testing"}},
    {"fuzz", "Fuzzing a parser", {"testing", "c"}},
    {"release", "Cutting a release", {"build"}},
    {"notes", "Notes on notes", {"meta"}},
};

struct Doc {
  std::string slug, title;
  std::vector<std::string> toc;  // "level id text" of each heading in the table
};
// In the order of their weights (1, 2, 10, 20, 100: as numbers, not bytes).
const std::vector<Doc> kDocs = {
    {"index", "Introduction", {"2 what-it-is What it is", "2 who-it-is-for Who it is for"}},
    {"install",
     "Installing",
     {"2 from-a-package From a package", "2 from-source From source", "3 building Building", "3 testing Testing"}},
    {"configure", "Configuring", {"2 the-config-file The config file", "2 options Options", "2 options-1 Options"}},
    {"usage", "Usage", {"2 commands Commands", "2 see-the-faq See the FAQ"}},
    {"faq", "FAQ", {"2 why Why?", "2 how How?"}},
};

std::vector<std::string> all(const std::string& text, const std::string& re) {
  std::vector<std::string> out;
  std::regex r(re);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// The posts a list shows, as their slugs.
std::vector<std::string> cards(const std::string& html) {
  return all(html, "<li><a href=\"https://dev\\.example/blog/([a-z-]+)\\.html\">[^<]*</a> <time datetime=\"2024-");
}

std::vector<std::string> slugs(size_t from, size_t to) {  // newest first, kPosts[to-1] down to kPosts[from]
  std::vector<std::string> out;
  for (size_t i = to; i-- > from;) out.push_back(kPosts[i].slug);
  return out;
}

// The element names below the root of a well-formed XML text, or "not
// well-formed".
std::string xmlRootAndCount(const std::string& text, const char* child) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "file.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return "not well-formed";
  xmlNodePtr root = xmlDocGetRootElement(doc);
  int n = 0;
  for (xmlNodePtr c = root ? root->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == child) ++n;
  std::string out = std::string(reinterpret_cast<const char*>(root->name)) + " " + std::to_string(n);
  xmlFreeDoc(doc);
  return out;
}

TEST(DevSite, BuildsStrictFromThePagesAlone) {
  // Outside the pages themselves, no file names a post or a doc page.
  for (const auto& e : fs::recursive_directory_iterator(kFixture)) {
    std::string rel = fs::relative(e.path(), kFixture).string();
    if (!e.is_regular_file() || rel.starts_with("pages/")) continue;
    std::string text = ReadFile(e.path().string());
    for (const Post& p : kPosts) EXPECT_EQ(text.find(p.title), std::string::npos) << p.title << " in " << rel;
    for (const Doc& d : kDocs) EXPECT_EQ(text.find(d.title), std::string::npos) << d.title << " in " << rel;
  }

  TempDir dir;
  fs::copy(kFixture, dir.path(), fs::copy_options::recursive);
  testsupport::RunResult r = RunTamblo({"compile"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find(": 0 errors, 0 warnings\n"), std::string::npos) << r.err;
  std::string dist = dir / "dist/";

  // Each doc page: the menu in weight order with this page marked, and a
  // table of contents whose every link is a heading's id on the page.
  std::vector<std::string> menu;
  for (const Doc& d : kDocs) menu.push_back(d.slug);
  for (const Doc& d : kDocs) {
    SCOPED_TRACE("docs/" + d.slug);
    std::string html = ReadFile(dist + "docs/" + d.slug + ".html");
    EXPECT_EQ(all(html, "<li><a href=\"https://dev\\.example/docs/([a-z]+)\\.html\""), menu);
    EXPECT_EQ(all(html, "href=\"https://dev\\.example/docs/([a-z]+)\\.html\" aria-current=\"page\""),
              std::vector<std::string>{d.slug});
    std::vector<std::string> toc = all(html, "<li><a href=\"#([^\"]+)\">"), want;
    for (const std::string& t : d.toc) {
      std::string level = t.substr(0, 1), rest = t.substr(2), id = rest.substr(0, rest.find(' '));
      want.push_back(id);
      EXPECT_NE(html.find("<h" + level + " id=\"" + id + "\">"), std::string::npos) << t << "\n" << html;
      EXPECT_NE(html.find("<a href=\"#" + id + "\">" + rest.substr(id.size() + 1) + "</a>"), std::string::npos) << t;
    }
    EXPECT_EQ(toc, want);
    EXPECT_EQ(html.find("<nav class=\"toc\">"), html.rfind("<nav class=\"toc\">"));
  }
  // The install page's table nests its level-3 headings in its second item.
  EXPECT_NE(ReadFile(dist + "docs/install.html")
                .find("<li><a href=\"#from-source\">From source</a><ol><li><a href=\"#building\">Building</a></li>"
                      "<li><a href=\"#testing\">Testing</a></li></ol></li></ol></nav>"),
            std::string::npos);

  // Each post: its tag chips, and its neighbours by date, none past the ends
  // (the blog's index, which has no date, is no neighbour).
  std::set<std::string> tags;
  for (size_t i = 0; i < kPosts.size(); ++i) {
    const Post& p = kPosts[i];
    SCOPED_TRACE(p.slug);
    std::string html = ReadFile(dist + "blog/" + p.slug + ".html");
    EXPECT_NE(html.find("<h1>" + p.title + "</h1>"), std::string::npos) << html;
    std::vector<std::string> chips = all(html, "<a class=\"tag\" href=\"https://dev\\.example/tags/([a-z]+)\\.html\">");
    EXPECT_EQ(chips, p.tags);
    tags.insert(p.tags.begin(), p.tags.end());
    std::vector<std::string> near;
    if (i > 0) near.push_back(kPosts[i - 1].slug);
    if (i + 1 < kPosts.size()) near.push_back(kPosts[i + 1].slug);
    size_t nav = html.find("<nav class=\"neighbours\">");
    ASSERT_NE(nav, std::string::npos);
    EXPECT_EQ(all(html.substr(nav, html.find("</nav>", nav) - nav), "href=\"https://dev\\.example/blog/([a-z-]+)\\.html\""),
              near);
    EXPECT_EQ(html.find("highlight.js") != std::string::npos, p.slug == "errors");
  }
  EXPECT_NE(ReadFile(dist + "blog/errors.html").find("<pre><code class=\"language-c\">if (rc != 0) return rc;"),
            std::string::npos);

  // The blog index, five to a part: a pager with only the links it has.
  std::string one = ReadFile(dist + "blog/index.html"), two = ReadFile(dist + "blog/page/2.html");
  EXPECT_EQ(cards(one), slugs(3, 8));
  EXPECT_EQ(cards(two), slugs(0, 3));
  EXPECT_FALSE(Exists(dist + "blog/page/3.html"));
  EXPECT_EQ(all(one, "<a rel=\"(prev|next)\""), std::vector<std::string>{"next"});
  EXPECT_NE(one.find("<a rel=\"next\" href=\"https://dev.example/blog/page/2.html\">Older</a>"), std::string::npos);
  EXPECT_EQ(all(two, "<a rel=\"(prev|next)\""), std::vector<std::string>{"prev"});
  EXPECT_NE(two.find("<a rel=\"prev\" href=\"https://dev.example/blog/index.html\">Newer</a>"), std::string::npos);
  EXPECT_NE(one.find("Page 1 of 2"), std::string::npos);
  // The home page: the three newest.
  EXPECT_EQ(cards(ReadFile(dist + "index.html")), slugs(5, 8));

  // A page per tag listing its posts newest first, and their index.
  for (const std::string& t : tags) {
    SCOPED_TRACE(t);
    std::vector<std::string> want;
    for (size_t i = kPosts.size(); i-- > 0;)
      for (const std::string& pt : kPosts[i].tags)
        if (pt == t) want.push_back(kPosts[i].slug);
    EXPECT_EQ(cards(ReadFile(dist + "tags/" + t + ".html")), want);
  }
  EXPECT_EQ(all(ReadFile(dist + "tags/index.html"), "<li><a href=\"https://dev\\.example/tags/([a-z]+)\\.html\">"),
            (std::vector<std::string>{"c", "build", "meta", "testing", "cli"}));

  // The about page shows the picture beside it; the 404 page is written.
  std::string about = ReadFile(dist + "about.html");
  EXPECT_NE(about.find("<picture>"), std::string::npos) << about;
  EXPECT_NE(about.find("alt=\"The author&#39;s cat\" loading=\"lazy\""), std::string::npos) << about;
  EXPECT_EQ(ReadFile(dist + "cat.png"), ReadFile(dir / "pages/cat.png"));
  EXPECT_NE(ReadFile(dist + "404.html").find("<h1 id=\"not-found\">Not found</h1>"), std::string::npos);

  // The feed (the 8 posts) and the sitemap (every page and part but the
  // 404 page) are well-formed.
  std::string feed = ReadFile(dist + "feed.xml"), sitemap = ReadFile(dist + "sitemap.xml");
  EXPECT_EQ(xmlRootAndCount(feed, "entry"), "feed 8");
  std::vector<std::string> locs = all(sitemap, "<loc>https://dev\\.example/([^<]*)</loc>");
  std::set<std::string> want = {"index.html", "about.html", "blog/index.html", "blog/page/2.html", "tags/index.html"};
  for (const Post& p : kPosts) want.insert("blog/" + p.slug + ".html");
  for (const Doc& d : kDocs) want.insert("docs/" + d.slug + ".html");
  for (const std::string& t : tags) want.insert("tags/" + t + ".html");
  EXPECT_EQ(std::set<std::string>(locs.begin(), locs.end()), want);
  EXPECT_EQ(xmlRootAndCount(sitemap, "url"), "urlset " + std::to_string(want.size()));

  // The draft is nowhere: no page, no card, no tag of its own, no entry.
  EXPECT_FALSE(Exists(dist + "blog/wip.html"));
  EXPECT_FALSE(Exists(dist + "tags/drafts.html"));
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string text = ReadFile(e.path().string());
    for (const char* draft : {"Half-written", "wip.html", "Unfinished", "drafts"})
      EXPECT_EQ(text.find(draft), std::string::npos) << draft << " in " << e.path();
  }
}

}  // namespace
