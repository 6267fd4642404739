// A small tagged blog built by the real program: Markdown posts tagged in
// their front matter and HTML posts in their header, one tag spelt two ways,
// a draft; every page written is checked, the tag pages, the index of tags,
// each post's own tag links and the sitemap.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/support.h"

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

// The matches of the first group of re in text, in order.
std::vector<std::string> all(const std::string& text, const std::string& re) {
  std::vector<std::string> out;
  // The pattern is read in the default ECMAScript grammar, which the lazy .*? used for the index
  // of tags depends on.
  std::regex r(re);
  // The iterator refers to both text and r while it runs, so r has to be a named object that
  // outlives the loop. Matches don't overlap, and a pattern without a group would yield empty
  // strings here.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// The pattern follows the markup of post_card.tmpl exactly. [^<]* stops at the first tag, so a
// card with markup inside it would drop out of the result.
std::vector<std::string> cards(const std::string& html) { return all(html, "<li class=\"card\">([^<]*)</li>"); }
// Only the address is captured, so a chip's spelling has to be checked separately.
std::vector<std::string> chips(const std::string& html) { return all(html, "<a class=\"chip\" href=\"([^\"]*)\""); }

TEST(TaggedBlog, EveryPageFromTheTagsWritten) {
  TempDir dir;
  // Tags go in unquoted, so a caller supplies any quotes itself: Linux, "Web Dev" becomes tags:
  // [Linux, "Web Dev"].
  auto md = [](const std::string& title, const std::string& date, const std::string& tags, bool draft = false) {
    return "---\ntitle: " + title + "\ndate: " + date + "\ntags: [" + tags + "]\n" + (draft ? "draft: true\n" : "") +
           "---\nBody of " + title + ".\n";
  };
  // Each Markdown post drops the first four characters of md's result, its opening "---" and
  // newline, because the literal before it already opens the front matter and adds the template.
  // The counts expected below come from these tags: Linux on One, Two and Three, Web Dev on Two
  // and Four, C++ on One, Go on Four and on the draft.
  testsupport::WriteTree(dir.path(), {
      {"config.json", R"({"globals": {"url": "http://blog.test/"},
                          "site": {"markdown": true, "front_matter": true, "lists": true, "sitemap": true,
                                   "strict": true, "taxonomies": {"tags": "tag"}}})"},
      {"templates/base.tmpl", "<title>[TITLE]</title>[CONTENT]"},
      {"templates/post.tmpl", "<title>[TITLE]</title><article>[CONTENT]</article>"
                              "<nav>[TAG_LINKS widget=\"tag_chip\"/]</nav>"},
      {"templates/tag.tmpl", "<title>Tag: [TERM_NAME]</title><h1>[TERM_NAME] ([TERM_COUNT])</h1>"
                             "<ul>[TERM_PAGES widget=\"post_card\"/]</ul><a href=\"/tags/\">All tags</a>"},
      {"templates/tag_index.tmpl", "<title>Tags</title><ul>[TERM_LIST widget=\"tag_count\" sort=\"count\"/]</ul>"},
      {"widgets/post_card.tmpl", "<li class=\"card\">[TITLE] [DATE] [PAGE_URL]</li>"},
      {"widgets/tag_chip.tmpl", "<a class=\"chip\" href=\"/[TERM_URL]\">[TERM_NAME]</a>"},
      {"widgets/tag_count.tmpl", "<li class=\"count\"><a href=\"/[TERM_URL]\">[TERM_NAME]</a> [TERM_COUNT]</li>"},
      {"pages/index.html", "[HEAD title=\"Home\"/][CONTENT]<a href=\"/tags/index.html\">Tags</a>[/CONTENT]"},
      {"pages/blog/one.md", "---\ntemplate: post\n" + md("One", "2024-01-05", "C++, Linux").substr(4)},
      {"pages/blog/two.md", "---\ntemplate: post\n" + md("Two", "2024-02-05", "Linux, \"Web Dev\"").substr(4)},
      {"pages/blog/three.html", "[HEAD template=\"post\" title=\"Three\" date=\"2024-03-05\" tags=\"linux\"/]"
                                "[CONTENT]<p>Body of Three.</p>[/CONTENT]"},
      {"pages/blog/four.html", "[HEAD template=\"post\" title=\"Four\" date=\"2024-04-05\" tags=\"Web Dev, Go\"/]"
                               "[CONTENT]<p>Body of Four.</p>[/CONTENT]"},
      {"pages/blog/wip.md", "---\ntemplate: post\n" + md("Wip", "2024-05-05", "Go, Secret", true).substr(4)},
  });
  testsupport::RunResult r = RunTamblo({"compile"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The closing slash lets dist.size() cut a path down to its relative part.
  std::string dist = dir / "dist/";

  std::vector<std::string> written;
  for (auto& e : std::filesystem::recursive_directory_iterator(dist))
    if (e.is_regular_file()) written.push_back(e.path().string().substr(dist.size()));
  // Directory iteration has no set order, so the names are sorted before comparing.
  std::sort(written.begin(), written.end());
  // The whole list is compared, so an extra file fails as surely as a missing one: neither the
  // draft nor a page for Secret may appear. The feeds and search.json are expected although the
  // config doesn't name them.
  EXPECT_EQ(written, (std::vector<std::string>{"blog/four.html", "blog/one.html", "blog/three.html", "blog/two.html",
                                               "index.html", "search.json", "sitemap.xml", "tags/c.html", "tags/c.xml",
                                               "tags/go.html", "tags/go.xml", "tags/index.html", "tags/linux.html",
                                               "tags/linux.xml", "tags/web-dev.html", "tags/web-dev.xml"}));

  // Each tag page: its name and count, its posts newest first.
  std::string linux = ReadFile(dist + "tags/linux.html");
  // Three writes "linux", yet it counts towards the 3 under the name Linux.
  EXPECT_NE(linux.find("<title>Tag: Linux</title><h1>Linux (3)</h1>"), std::string::npos) << linux;
  EXPECT_EQ(cards(linux), (std::vector<std::string>{"Three 2024-03-05 blog/three.html", "Two 2024-02-05 blog/two.html",
                                                    "One 2024-01-05 blog/one.html"}));
  // Two's tag comes from a quoted front matter item and Four's from a comma-separated header
  // attribute; both must land on one page.
  EXPECT_EQ(cards(ReadFile(dist + "tags/web-dev.html")),
            (std::vector<std::string>{"Four 2024-04-05 blog/four.html", "Two 2024-02-05 blog/two.html"}));
  // The draft is in no list: Go has one post, Secret no page.
  EXPECT_EQ(cards(ReadFile(dist + "tags/go.html")), (std::vector<std::string>{"Four 2024-04-05 blog/four.html"}));
  EXPECT_EQ(cards(ReadFile(dist + "tags/c.html")), (std::vector<std::string>{"One 2024-01-05 blog/one.html"}));

  // An item holds a link, so the group must be lazy: a greedy one could run on to the last closing
  // tag of the line. The order is by falling count, and C++ before Go at 1 each is fixed here too.
  EXPECT_EQ(all(ReadFile(dist + "tags/index.html"), "<li class=\"count\">(.*?)</li>"),
            (std::vector<std::string>{"<a href=\"/tags/linux.html\">Linux</a> 3",
                                      "<a href=\"/tags/web-dev.html\">Web Dev</a> 2",
                                      "<a href=\"/tags/c.html\">C++</a> 1", "<a href=\"/tags/go.html\">Go</a> 1"}));

  // Each post links its own tags, in the order written.
  EXPECT_EQ(chips(ReadFile(dist + "blog/one.html")), (std::vector<std::string>{"/tags/c.html", "/tags/linux.html"}));
  EXPECT_EQ(chips(ReadFile(dist + "blog/two.html")),
            (std::vector<std::string>{"/tags/linux.html", "/tags/web-dev.html"}));
  EXPECT_EQ(chips(ReadFile(dist + "blog/three.html")), (std::vector<std::string>{"/tags/linux.html"}));
  // Go would come first alphabetically, so this post tells written order from sorted order.
  EXPECT_EQ(chips(ReadFile(dist + "blog/four.html")),
            (std::vector<std::string>{"/tags/web-dev.html", "/tags/go.html"}));
  // The link keeps the post's own spelling, although the tag page it leads to says Linux.
  EXPECT_NE(ReadFile(dist + "blog/three.html").find(">linux</a>"), std::string::npos);

  std::string sitemap = ReadFile(dist + "sitemap.xml");
  for (const char* page : {"tags/c.html", "tags/go.html", "tags/index.html", "tags/linux.html", "tags/web-dev.html"})
    EXPECT_NE(sitemap.find(std::string("<loc>http://blog.test/") + page + "</loc>"), std::string::npos) << page;
  // Lower case, as the slug in an address would be.
  EXPECT_EQ(sitemap.find("secret"), std::string::npos);
  // Every link resolves, the tag pages' own included; one warning, on
  // standard error: the two spellings of Linux.
  EXPECT_NE(r.err.find("Built 5 pages in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 0 errors, 1 warning"), std::string::npos) << r.err;
  // The warning is laid to the page with the differing spelling and also names a page that has the
  // kept one.
  EXPECT_NE(r.err.find("pages/blog/three.html: warning: the term \"linux\" of tags makes the slug \"linux\" of "
                       "\"Linux\" (pages/blog/one.md): taken as one term"),
            std::string::npos)
      << r.err;
}

}  // namespace
