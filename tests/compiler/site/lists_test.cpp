// Lists of pages, drafts, the sitemap and the feed, built into a temporary
// workspace: what the list call expands to for each set of attributes, which
// pages a build writes, and the two XML files, checked well-formed by xmllint
// and element by element.

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/site/feeds.h"
#include "compiler/site/site_index.h"
#include "support/workspace.h"

namespace {

using testsupport::Count;
using testsupport::Files;
using testsupport::Has;
using testsupport::ReadFile;
using testsupport::ShellQuote;

// Tests one string for a substring. The imported Has is a different check, used below on the
// vector of log lines.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A blog of three published posts, a draft and one post in a sub-folder; the
// card widget prints each title, the link widget each page_url.
Files blog() {
  // Titles deliberately run against file names: a.html is "B" and b.html is "A", so path order
  // prints B|A|C| and title order A|B|C|. a.html and c.html share a date, which gives the date
  // sorts a tie. The draft has the latest date and the last title, so it would be easy to spot if
  // it leaked into a list. The empty folder exists but holds no page, which is a different case
  // from a missing folder.
  return {
      {"templates/base.tmpl", "[CONTENT]"},
      {"widgets/card.tmpl", "[TITLE]|"},
      {"widgets/link.tmpl", "[PAGE_URL];"},
      {"pages/blog/a.html", "[HEAD title=\"B\" date=\"2024-01-02\"/][CONTENT]a[/CONTENT]"},
      {"pages/blog/b.html", "[HEAD title=\"A\" date=\"2024-03-01\"/][CONTENT]b[/CONTENT]"},
      {"pages/blog/c.html", "[HEAD title=\"C\" date=\"2024-01-02\"/][CONTENT]c[/CONTENT]"},
      {"pages/blog/draft.html", "[HEAD title=\"Z\" date=\"2025-01-01\" draft=\"true\"/][CONTENT]d[/CONTENT]"},
      {"pages/blog/sub/d.html", "[HEAD title=\"D\" date=\"2023-12-01\"/][CONTENT]d[/CONTENT]"},
      {"pages/empty/notes.txt", "not a page"},
  };
}

// Fixture for the tests that build a workspace. A test changes features_ or the constants before
// it calls Build, since a build works from the values in force when it runs.
class Lists : public testsupport::Workspace {
 protected:
  // Lists are on by default, and a test that needs them off says so. The url has a path of its own
  // and no trailing slash, so the sitemap and feed checks also cover joining it to a page path
  // with exactly one slash.
  Lists() {
    features_.SiteLists = true;
    constants::Globals["url"] = "http://example.com/site";
  }
};

// Without a sort, pages come in path order, and order="desc" turns that round to C|A|B|. The limit
// cuts after sorting: by date descending, a limit of 2 leaves A|B|. A limit above the number of
// pages is accepted, while 0, a negative number or trailing letters are errors. An existing folder
// without pages gives an empty list quietly; a missing one, or one outside pages/, is logged.
TEST_F(Lists, ListCallAttributes) {
  struct Case {
    const char* page;   // the calling page below pages/
    const char* attrs;  // of the list call
    const char* want;   // the page's output
    bool error;         // an error naming the call is logged
  } cases[] = {
      {"list.html", "folder=\"blog/\" widget=\"card\"", "B|A|C|", false},
      {"list.html", "folder=\"blog\" widget=\"card\" sort=\"title\"", "A|B|C|", false},
      {"list.html", "folder=\"./blog/\" widget=\"card\" sort=\"title\" order=\"desc\"", "C|B|A|", false},
      // Ties keep path order, in both orders.
      {"list.html", "folder=\"blog/\" widget=\"card\" sort=\"date\"", "B|C|A|", false},
      {"list.html", "folder=\"blog/\" widget=\"card\" sort=\"date\" order=\"desc\"", "A|B|C|", false},
      {"list.html", "folder=\"blog/\" widget=\"card\" order=\"desc\"", "C|A|B|", false},
      {"list.html", "folder=\"blog/\" widget=\"card\" sort=\"date\" order=\"desc\" limit=\"2\"", "A|B|", false},
      {"list.html", "folder=\"blog/\" widget=\"card\" limit=\"9\"", "B|A|C|", false},
      {"list.html", "folder=\"blog/\" widget=\"card\" recursive=\"true\"", "B|A|C|D|", false},
      {"list.html", "folder=\"blog/\" widget=\"card\" sort=\"missing\"", "B|A|C|", false},
      {"list.html", "folder=\"blog/\" widget=\"link\" limit=\"2\"", "blog/a.html;blog/b.html;", false},
      {"list.html", "folder=\"/\" widget=\"link\" recursive=\"true\" limit=\"1\"", "blog/a.html;", false},
      // The calling page is never in its own list.
      {"blog/index.html", "folder=\"blog/\" widget=\"card\" recursive=\"true\"", "B|A|C|D|", false},
      {"blog/sub/d.html", "folder=\"blog/sub\" widget=\"card\"", "", false},
      {"list.html", "folder=\"empty/\" widget=\"card\"", "", false},
      {"list.html", "folder=\"missing/\" widget=\"card\"", "", true},
      {"list.html", "folder=\"../\" widget=\"card\"", "", true},
      {"list.html", "widget=\"card\"", "", true},
      {"list.html", "folder=\"blog/\"", "", true},
      {"list.html", "folder=\"blog/\" widget=\"nope\"", "", true},
      {"list.html", "folder=\"blog/\" widget=\"card\" limit=\"0\"", "", true},
      {"list.html", "folder=\"blog/\" widget=\"card\" limit=\"-1\"", "", true},
      {"list.html", "folder=\"blog/\" widget=\"card\" limit=\"2x\"", "", true},
      {"list.html", "folder=\"blog/\" widget=\"card\" order=\"up\"", "", true},
      {"list.html", "folder=\"blog/\" widget=\"card\" recursive=\"yes\"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + ": " + c.attrs);
    Files files = blog();
    files[std::string("pages/") + c.page] =
        std::string("[HEAD title=\"L\"/]\n[CONTENT]<[PAGE_LIST ") + c.attrs + "/]>[/CONTENT]";
    std::vector<std::string> log = Build(files);
    // The angle brackets surround the call's output, so an empty list or a failed call must give
    // exactly "<>": nothing of the call is left in the page, and the text around it survives.
    EXPECT_EQ(Out(c.page), std::string("<") + c.want + ">");
    // The text stops before the column number, so the check pins the page and line but not the
    // exact column.
    std::string where = std::string("ERROR: Unable to list pages: pages/") + c.page + " - line 2, char ";
    EXPECT_EQ(Count(log, where), c.error ? 1u : 0u) << testing::PrintToString(log);
    EXPECT_TRUE(testsupport::Exists(dir_ / "dist/blog/a.html"));
    // The workspace lives on through the loop, so a calling page left behind would be a source in
    // later builds and could turn up in their lists.
    std::filesystem::remove(dir_ / ("pages/" + std::string(c.page)));
  }
}

// Every post lists the newest three others, sorted by date, on several
// workers at once: the folder's sorted list is made once and shared, and
// each page still leaves itself out.
TEST_F(Lists, SortedListsSharedByWorkers) {
  // More than one worker is needed here, so that pages asking for the same sorted list can do so
  // at the same time.
  constants::NumPageWorkers = 4;
  const int n = 120;
  Files files{{"templates/base.tmpl", "[CONTENT]"}, {"widgets/card.tmpl", "[TITLE]|"}};
  for (int i = 0; i < n; ++i) {
    char date[16];
    // Dates rise strictly with i and have no ties. Days stop at 28, so they are real in every
    // month: i = 27 gives 2024-01-28, i = 28 gives 2024-02-01 and i = 119 gives 2024-05-08.
    std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i / 28, 1 + i % 28);
    // Adding 1000 keeps every number four digits long, so path order matches numeric order.
    files["pages/posts/p" + std::to_string(1000 + i) + ".html"] =
        "[HEAD title=\"" + std::to_string(i) + "\" date=\"" + date +
        "\"/][CONTENT][PAGE_LIST folder=\"posts/\" widget=\"card\" sort=\"date\" order=\"desc\" limit=\"3\"/]"
        "[/CONTENT]";
  }
  Build(files);
  for (int i = 0; i < n; ++i) {
    std::string want;
    // Counts down from the newest post and skips the page itself before counting to three. Page
    // 119 expects 118|117|116|, page 118 expects 119|117|116| and page 5 expects 119|118|117|.
    // Applying the limit before leaving the page out would give the newest three only two entries.
    for (int k = n - 1, taken = 0; k >= 0 && taken < 3; --k)
      if (k != i) want += std::to_string(k) + "|", ++taken;
    EXPECT_EQ(Out("posts/p" + std::to_string(1000 + i) + ".html"), want) << i;
  }
}

// The tag PAGE_LIST can name a widget file directly or through a sub-folder, and either one takes
// the place of the built-in list. The output "user:blog/" also shows that the call's folder
// attribute reaches the user's widget.
TEST_F(Lists, AUserWidgetNamedLikeTheCallWins) {
  for (const char* file : {"widgets/page_list.tmpl", "widgets/page/list.tmpl"}) {
    SCOPED_TRACE(file);
    Files files = blog();
    files[file] = "user:[FOLDER]";
    files["pages/list.html"] = "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\"/][/CONTENT]";
    Build(files);
    EXPECT_EQ(Out("list.html"), "user:blog/");
    // Without this, the first widget would still be there in the second round and could answer the
    // call in place of the one under test.
    std::filesystem::remove(dir_ / file);
  }
}

TEST_F(Lists, PagesKnowTheirOwnUrlOnlyWithListsOn) {
  Files files = blog();
  // The template prints nothing but the url, so the whole output of a page is the value under
  // test.
  files["templates/base.tmpl"] = "[PAGE_URL]";
  // This page has no header tag, which shows that its url does not depend on one.
  files["pages/plain.html"] = "[CONTENT]x[/CONTENT]";
  Build(files);
  EXPECT_EQ(Out("blog/sub/d.html"), "blog/sub/d.html");
  EXPECT_EQ(Out("plain.html"), "plain.html");
  features_.SiteLists = false;
  // Building without new files reuses the sources already in the workspace, so the feature switch
  // is the only difference from the first build.
  Build();
  EXPECT_EQ(Out("blog/sub/d.html"), "");
}

// Markdown sources are listed with an .html ending. The header of n.md is not at its start, so the
// page has no title and sorts ahead of "A"; m.md has the title "M" and comes last.
TEST_F(Lists, MarkdownPagesAreListedByTheirOutputPath) {
  features_.SiteMarkdown = true;
  Files files = blog();
  files["pages/blog/m.md"] = "[HEAD title=\"M\" date=\"2024-02-01\"/]\n# Heading\n";
  // Only a header at the very start counts: this one is prose.
  files["pages/blog/n.md"] = "Text first.\n\n[HEAD title=\"N\"/]\n";
  files["pages/list.html"] = "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"link\" sort=\"title\"/][/CONTENT]";
  Build(files);
  EXPECT_EQ(Out("list.html"), "blog/n.html;blog/b.html;blog/a.html;blog/c.html;blog/m.html;");
}

TEST_F(Lists, DraftsAreWrittenOnlyByWatchAndNeverListed) {
  struct Case {
    bool lists;
    bool drafts;  // a watch build
    bool written;
  } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
  // The sources are written once and shared by the three builds. The case that expects no draft
  // file comes first, when no earlier build can have left one in dist.
  Files files = blog();
  files["pages/list.html"] = "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\"/][/CONTENT]";
  testsupport::WriteTree(dir_.path(), files);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lists " << c.lists << ", watch " << c.drafts);
    features_.SiteLists = c.lists;
    features_.SiteSitemap = true;
    // Calls the compiler directly, because the drafts option has to be set for each build.
    compiler::BuildOptions opts;
    opts.drafts = c.drafts;
    opts.features = features_;
    compiler::Run(opts);
    EXPECT_EQ(testsupport::Exists(dir_ / "dist/blog/draft.html"), c.written);
    // With lists on, a draft stays out of the sitemap even when a watch build has written its
    // page. With lists off, the draft attribute holds nothing back, and the page is both written
    // and in the sitemap.
    EXPECT_EQ(has(ReadFile(dir_ / "dist/sitemap.xml"), "draft.html"), !c.lists);
    if (c.lists) {
      EXPECT_EQ(Out("list.html"), "B|A|C|");
    }
  }
}

// xmllint's verdict on the file: empty when it is well-formed.
std::string xmllint(const std::string& path) {
  // The path is quoted because it passes through a shell. Error output is joined to standard
  // output, as the pipe carries only the latter and xmllint reports its faults on the former.
  std::string cmd = "xmllint --noout " + ShellQuote(path) + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "cannot run xmllint";
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The pipe has been read to its end by now, so xmllint cannot be stuck writing to it while
  // pclose waits. On failure the prefix keeps the result non-empty even if the command printed
  // nothing.
  int status = ::pclose(p);
  return status == 0 ? "" : "xmllint: " + out;
}

TEST_F(Lists, SitemapAndFeed) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  Files files = blog();
  // This page must be missing from the sitemap, which the comparison of the whole file below makes
  // sure of.
  files["pages/404.html"] = "[CONTENT]gone[/CONTENT]";
  files["pages/blog/a.html"] =
      "[HEAD title=\"Tom & \\\"Jerry\\\" <3\" date=\"2024-01-02T10:30:00+02:00\" description=\"x<y & 'z'\"/]";
  files["pages/blog/undated.html"] = "[HEAD title=\"U\"/]";
  // The name has two-byte letters and a space, to be percent-encoded byte by byte in the sitemap.
  // February 30 is not a real date, so the page is treated as undated.
  files["pages/blog/\xC3\xA9t\xC3\xA9 2.html"] = "[HEAD title=\"E\" date=\"2024-02-30\"/]";
  testsupport::WriteTree(dir_.path(), files);
  // Undated pages take their source's modification day.
  struct utimbuf t{1700000000, 1700000000};  // 2023-11-14
  ::utime((dir_ / "pages/blog/undated.html").c_str(), &t);
  ::utime((dir_ / "pages/blog/\xC3\xA9t\xC3\xA9 2.html").c_str(), &t);
  features_.SiteSitemap = true;
  features_.SiteFeedFolder = "blog/";
  features_.SiteFeedTitle = "News & <More>";
  // The index comes from the header scan with lists on, from the page
  // workers otherwise: both give the same files.
  for (bool lists : {true, false}) {
    SCOPED_TRACE(lists ? "lists on" : "lists off");
    features_.SiteLists = lists;
    std::vector<std::string> log = Build();
    std::string sitemap = Out("sitemap.xml"), feed = Out("feed.xml");
    EXPECT_EQ(xmllint(dir_ / "dist/sitemap.xml"), "");
    EXPECT_EQ(xmllint(dir_ / "dist/feed.xml"), "");
    std::string url = "  <url>\n    <loc>http://example.com/site/";
    // Entries follow the byte order of the paths, which puts the accented name last. A date
    // without a time stays a plain day, while 10:30 at +02:00 becomes 08:30 in UTC. The draft
    // belongs here only with lists off.
    std::string want =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n" +
        url + "blog/a.html</loc>\n    <lastmod>2024-01-02T08:30:00Z</lastmod>\n  </url>\n" +
        url + "blog/b.html</loc>\n    <lastmod>2024-03-01</lastmod>\n  </url>\n" +
        url + "blog/c.html</loc>\n    <lastmod>2024-01-02</lastmod>\n  </url>\n" +
        (lists ? "" : url + "blog/draft.html</loc>\n    <lastmod>2025-01-01</lastmod>\n  </url>\n") +
        url + "blog/sub/d.html</loc>\n    <lastmod>2023-12-01</lastmod>\n  </url>\n" +
        url + "blog/undated.html</loc>\n    <lastmod>2023-11-14</lastmod>\n  </url>\n" +
        url + "blog/%C3%A9t%C3%A9%202.html</loc>\n    <lastmod>2023-11-14</lastmod>\n  </url>\n" +
        "</urlset>\n";
    EXPECT_EQ(sitemap, want);

    EXPECT_TRUE(has(feed, "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
                          "  <title>News &amp; &lt;More&gt;</title>\n"
                          "  <id>http://example.com/site/</id>\n"
                          "  <link href=\"http://example.com/site/\"/>\n"))
        << feed;
    // The feed's own time is that of its newest entry. With lists off that is the draft, dated
    // 2025.
    EXPECT_TRUE(has(feed, lists ? "<updated>2024-03-01T00:00:00Z</updated>\n  <author>"
                                : "<updated>2025-01-01T00:00:00Z</updated>\n  <author>"))
        << feed;
    // Newest first; the sub-folder, undated pages and impossible dates out.
    std::vector<std::string> order;
    // The searched text is 19 characters long, so the title begins at at + 19. It ends at the next
    // "<", because any such character inside a title has been escaped.
    for (size_t at = 0; (at = feed.find("<entry>\n    <title>", at)) != std::string::npos; ++at)
      order.push_back(feed.substr(at + 19, feed.find('<', at + 19) - at - 19));
    // a.html and c.html share a day, but the former has a time, 08:30 UTC, against midnight for
    // the latter, so it comes first here.
    std::vector<std::string> wantOrder{"A", "Tom &amp; &quot;Jerry&quot; &lt;3", "C"};
    if (!lists) wantOrder.insert(wantOrder.begin(), "Z");
    EXPECT_EQ(order, wantOrder);
    EXPECT_TRUE(has(feed, "  <entry>\n    <title>Tom &amp; &quot;Jerry&quot; &lt;3</title>\n"
                          "    <link href=\"http://example.com/site/blog/a.html\"/>\n"
                          "    <id>http://example.com/site/blog/a.html</id>\n"
                          "    <updated>2024-01-02T08:30:00Z</updated>\n"
                          "    <summary>x&lt;y &amp; &apos;z&apos;</summary>\n  </entry>\n"))
        << feed;
    // An undated page is left out of the feed with a warning, although the sitemap still lists it
    // by its file's day.
    EXPECT_TRUE(Has(log, "WARN: Left out of the feed, no valid date: pages/blog/undated.html"));
    EXPECT_TRUE(Has(log, "WARN: Left out of the feed, no valid date: pages/blog/\xC3\xA9t\xC3\xA9 2.html"));
  }
}

TEST_F(Lists, FeedKeepsTheTwentyNewest) {
  Files files{{"templates/base.tmpl", "[CONTENT]"}};
  for (int i = 1; i <= 25; ++i) {
    char date[16];
    snprintf(date, sizeof date, "2024-01-%02d", i);
    // The title repeats the date, so a search for a day finds the post itself.
    files["pages/p/" + std::to_string(i) + ".html"] = std::string("[HEAD title=\"") + date + "\" date=\"" + date + "\"/]";
  }
  // The folder is given without its trailing slash here, and with one in the other feed tests;
  // both forms work.
  features_.SiteFeedFolder = "p";
  Build(files);
  std::string feed = Out("feed.xml");
  size_t entries = 0;
  for (size_t at = 0; (at = feed.find("<entry>", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 20u);
  EXPECT_LT(feed.find("2024-01-25"), feed.find("2024-01-24"));
  // The twenty newest of 25 days are the 6th to the 25th, so the 5th is the first one to be
  // dropped.
  EXPECT_FALSE(has(feed, "2024-01-05"));
}

TEST_F(Lists, ARelativeSiteUrlIsReportedOnceAndWritesNeitherFile) {
  // Replaces the fixture's absolute url. Both files need full addresses for their entries, so with
  // both features on the build logs one error that covers the two, not one for each.
  constants::Globals["url"] = "/";
  features_.SiteSitemap = true;
  features_.SiteFeedFolder = "blog/";
  std::vector<std::string> log = Build(blog());
  EXPECT_EQ(Count(log, "ERROR: Unable to write sitemap.xml and feed.xml: the global url \"/\" is not an absolute"),
            1u);
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/sitemap.xml"));
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/feed.xml"));
}

TEST_F(Lists, HeaderScanAgreesWithThePageParser) {
  // Long enough to push a header far into the file, or to make the header itself long, so that the
  // scan has to go on reading instead of judging by the start of the file.
  std::string filler(5000, 'x');
  // A header nested in a content block is not the page's own and is passed over. Attribute names
  // come back in small letters, so "Date" is read as "date" and sorts before "title".
  struct Case {
    const char* name;
    std::string text;
    std::string vars;  // "key=value;" in key order
  } cases[] = {
      {"at the start", "[HEAD title=\"T\" Date=\"d\"/]rest", "date=d;title=T;"},
      {"a block", "[HEAD title=\"T\"][X/][/HEAD]", "title=T;"},
      {"after a block", "[CONTENT][HEAD title=\"inner\"/][/CONTENT][HEAD title=\"T\"/]", "title=T;"},
      {"after 5000 bytes", "[CONTENT]" + filler + "[/CONTENT][HEAD title=\"late\"/]", "title=late;"},
      {"longer than the first read", "[HEAD title=\"" + filler + "\"/]", "title=" + filler + ";"},
      {"escaped quote", "[HEAD title=\"a\\\"b\"/]", "title=a\"b;"},
      {"lower-case tag", "[head title=\"T\"/]", ""},
      {"none", "[CONTENT]x[/CONTENT]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(dir_.path(), "p.html", c.text);
    // A new entry for each case, so that no variables carry over from the one before.
    compiler::PageEntry e;
    // A page without a header is not a failure: the read succeeds and simply yields no variables.
    ASSERT_TRUE(compiler::ReadHeader(features_, dir_ / "p.html", e).ok());
    std::string got;
    for (const auto& [k, v] : e.Vars(features_)) got += k + "=" + v + ";";
    EXPECT_EQ(got, c.vars);
  }
}

// A day alone means midnight UTC, but a time must come with a zone. Fractions of a second are
// dropped and the offset is subtracted, so 00:30 at +01:00 on January 1 becomes 23:30 on December
// 31 of the year before. One-digit months, hour 24 and trailing spaces are refused.
TEST(Dates, OnlyRealDatesParse) {
  struct Case {
    const char* text;
    bool ok;
    const char* utc;
  } cases[] = {
      {"2024-02-29", true, "2024-02-29T00:00:00Z"},
      {"2023-02-29", false, ""},
      {"2024-13-01", false, ""},
      {"2024-1-01", false, ""},
      {"2024-01-01T23:59:59Z", true, "2024-01-01T23:59:59Z"},
      {"2024-01-01T00:30:00.250+01:00", true, "2023-12-31T23:30:00Z"},
      {"2024-01-01T24:00:00Z", false, ""},
      {"2024-01-01T10:00:00", false, ""},
      {"2024-01-01 ", false, ""},
      {"yesterday", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t t = 0;
    EXPECT_EQ(compiler::ParseDate(c.text, t), c.ok);
    // The time is looked at only after a successful parse; for refused text the return value alone
    // is checked.
    if (c.ok) {
      EXPECT_EQ(compiler::FormatTime(t), c.utc);
    }
  }
}

}  // namespace

// The header tag is found by one rule in a page's rendering and in the site
// index that lists it: the TagHeader setting exactly, or, for a setting in
// small letters, the tag in any letter case.
TEST_F(Lists, HeaderTagFoundAlikeByThePageAndItsList) {
  struct Case {
    const char* setting;
    const char* written;
    bool found;
  } cases[] = {
      {"HEAD", "HEAD", true},
      {"HEAD", "head", false},
      {"head", "HEAD", true},
      {"head", "Head", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " / " + c.written);
    // Set before the build, as the page's rendering and the index scan both have to work from the
    // same setting.
    constants::TagHeader = c.setting;
    std::string head = std::string("[") + c.written + " title=\"T\"/]";
    // The page puts its title in angle brackets and the card puts it in round ones, so the two
    // checks cannot mistake one for the other. If the header is not recognised, neither marked
    // title may appear.
    Build({{"templates/base.tmpl", "<[TITLE]>[CONTENT]"},
           {"widgets/card.tmpl", "([TITLE])"},
           {"pages/blog/a.html", head + "[CONTENT]a[/CONTENT]"},
           {"pages/list.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\"/][/CONTENT]"}});
    EXPECT_EQ(has(Out("blog/a.html"), "<T>"), c.found);
    EXPECT_EQ(has(Out("list.html"), "(T)"), c.found);
  }
}
