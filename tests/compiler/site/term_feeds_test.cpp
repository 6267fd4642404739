// A feed per term, with the real binary: each term page's Atom feed read back
// with libxml2 (one per term, newest first, no drafts), the term page's link
// to it, the switch that turns them off, and incremental watch rewriting and
// removing them as a fresh compile would.

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// The hrefs of the feed's entries in order; fault set when the text is not
// well-formed XML or not an Atom feed.
std::vector<std::string> entries(const std::string& text, std::string& fault) {
  std::vector<std::string> links;
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "feed.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    fault = "not well-formed";
    return links;
  }
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root || std::string(reinterpret_cast<const char*>(root->name)) != "feed" || !root->ns ||
      std::string(reinterpret_cast<const char*>(root->ns->href)) != "http://www.w3.org/2005/Atom")
    fault = "no Atom feed";
  for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(n->name)) != "entry") continue;
    for (xmlNodePtr c = n->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == "link") {
        xmlChar* href = xmlGetProp(c, reinterpret_cast<const xmlChar*>("href"));
        links.emplace_back(reinterpret_cast<const char*>(href));
        xmlFree(href);
      }
  }
  xmlFreeDoc(doc);
  return links;
}

std::vector<std::string> feedOf(const fs::path& file) {
  std::string fault;
  std::vector<std::string> got = entries(ReadFile(file), fault);
  EXPECT_EQ(fault, "") << file << "\n" << ReadFile(file);
  return got;
}

const std::string kUrl = "http://example.com/";

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Three posts and a draft, tagged; config's "site" section holds extra.
void Blog(const std::string& dir, const std::string& extra, const std::string& more = {},
          const std::string& url = kUrl) {
  WriteFile(dir, "config.json",
            "{\"globals\": {\"url\": \"" + url + "\"}" + more +
                ", \"site\": {\"lists\": true, \"strict\": true,"
                " \"taxonomies\": {\"tags\": \"tag\"}" + extra + "}}");
  WriteFile(dir, "templates/base.tmpl", "<html><head>[HEAD]</head><body>[CONTENT]</body></html>\n");
  WriteFile(dir, "templates/tag.tmpl",
            "<html><head>[TERM_FEED_LINK]</head><body>[TERM_PAGES widget=\"card\"/]|[TERM_FEED_URL]</body></html>\n");
  WriteFile(dir, "widgets/card.tmpl", "<a href=\"/[PAGE_URL]\">[TITLE]</a>\n");
  WriteFile(dir, "pages/old.html", "[HEAD title=\"Old\" date=\"2024-01-01\" tags=\"Rust, Web\"/]old");
  WriteFile(dir, "pages/new.html", "[HEAD title=\"New\" date=\"2024-03-01\" tags=\"Rust\"/]new");
  WriteFile(dir, "pages/mid.html", "[HEAD title=\"Mid\" date=\"2024-02-01\" tags=\"Rust, Go\"/]mid");
  WriteFile(dir, "pages/draft.html", "[HEAD title=\"Draft\" date=\"2024-04-01\" draft=\"true\" tags=\"Rust, Hidden\"/]d");
}

std::vector<std::string> feedFiles(const fs::path& dist) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.path().extension() == ".xml" && e.path().parent_path() != dist)
      out.push_back(fs::relative(e.path(), dist).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TermFeeds, OnePerTermNewestFirstWithoutDraftsLinkedFromItsPage) {
  testsupport::TempDir ws;
  Blog(ws.path(), ", \"sitemap\": true");
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("0 errors, 0 warnings"), std::string::npos) << r.err;
  // One feed per term; none for a term only a draft uses.
  EXPECT_EQ(feedFiles(ws / "dist"),
            (std::vector<std::string>{"tags/go.xml", "tags/rust.xml", "tags/web.xml"}));
  EXPECT_EQ(feedOf(ws / "dist/tags/rust.xml"),
            (std::vector<std::string>{kUrl + "new.html", kUrl + "mid.html", kUrl + "old.html"}));
  EXPECT_EQ(feedOf(ws / "dist/tags/web.xml"), std::vector<std::string>{kUrl + "old.html"});
  std::string feed = ReadFile(ws / "dist/tags/rust.xml");
  EXPECT_NE(feed.find("<link rel=\"self\" href=\"" + kUrl + "tags/rust.xml\"/>"), std::string::npos) << feed;
  EXPECT_NE(feed.find("<id>" + kUrl + "tags/rust.html</id>"), std::string::npos) << feed;
  // The term page links it from its head; the index has no feed.
  std::string page = ReadFile(ws / "dist/tags/rust.html");
  EXPECT_NE(page.find("<head><link rel=\"alternate\" type=\"application/atom+xml\" title=\"Rust\" href=\"" + kUrl +
                      "tags/rust.xml\"></head>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("|" + kUrl + "tags/rust.xml</body>"), std::string::npos) << page;
  EXPECT_EQ(ReadFile(ws / "dist/tags/index.html").find("alternate"), std::string::npos);
  // Listed nowhere else.
  EXPECT_EQ(ReadFile(ws / "dist/sitemap.xml").find(".xml"), std::string::npos);
}

TEST(TermFeeds, OffWithTheSwitchOrWithoutTheSiteSection) {
  {
    testsupport::TempDir ws;
    Blog(ws.path(), ", \"term_feeds\": false");
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(feedFiles(ws / "dist"), std::vector<std::string>{});
    std::string page = ReadFile(ws / "dist/tags/rust.html");
    EXPECT_NE(page.find("<head></head>"), std::string::npos) << page;
    EXPECT_NE(page.find("|</body>"), std::string::npos) << page;
  }
  {
    // No absolute address to give the feeds: none written, none linked.
    testsupport::TempDir ws;
    Blog(ws.path(), "", "", "/");
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(feedFiles(ws / "dist"), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(ws / "dist/tags/rust.html").find("alternate"), std::string::npos);
  }
  {
    // Without a "site" section there are no term pages and no feeds.
    testsupport::TempDir ws;
    Blog(ws.path(), "");
    WriteFile(ws.path(), "config.json", "{\"globals\": {\"url\": \"" + kUrl + "\"}}");
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(ws / "dist/tags"));
  }
}

// A feed's path is planned with its term page: an include or a bundle file
// there yields to it, said once; the term page yielding to a page of its own
// takes its feed with it.
TEST(TermFeeds, ClashesAtAFeedsPathAreDecidedByThePlan) {
  testsupport::TempDir ws;
  Blog(ws.path(), ", \"bundles\": true");
  WriteFile(ws.path(), "includes/tags/rust.xml", "mine");
  WriteFile(ws.path(), "pages/tags/web.xml", "bundled");
  WriteFile(ws.path(), "pages/tags/go.html", "[HEAD title=\"Own\"/]own");
  WriteFile(ws.path(), "includes/tags/go.xml", "mine too");
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  const std::string rust = "the feed of the term page of \"Rust\" (taxonomy \"tags\", template \"tag\")";
  EXPECT_EQ(countOf(r.err, "includes/tags/rust.xml: error: " + rust +
                               " and includes/tags/rust.xml make the same output file dist/tags/rust.xml: "
                               "includes/tags/rust.xml is not copied\n"),
            1)
      << r.err;
  EXPECT_EQ(countOf(r.err, "pages/tags/web.xml: error: "), 1) << r.err;
  EXPECT_EQ(feedOf(ws / "dist/tags/rust.xml").size(), 3u);
  EXPECT_EQ(feedOf(ws / "dist/tags/web.xml"), std::vector<std::string>{kUrl + "old.html"});
  EXPECT_EQ(ReadFile(ws / "dist/tags/go.html").find("alternate"), std::string::npos);
  // Nothing of the term's takes the include's path then.
  EXPECT_EQ(ReadFile(ws / "dist/tags/go.xml"), "mine too");
  EXPECT_EQ(r.err.find("includes/tags/go.xml"), std::string::npos) << r.err;
}


std::map<std::string, std::string> freshCompile(const fs::path& dir) {
  testsupport::TempDir copy;
  for (const char* src : {"config.json", "pages", "templates", "widgets"})
    if (fs::exists(dir / src)) fs::copy(dir / src, copy / src, fs::copy_options::recursive);
  testsupport::RunTamblo({"compile"}, copy.path());
  return testsupport::Snapshot(copy / "dist");
}

// Under incremental watch: a post re-tagged leaves one term's feed and joins
// another's; a term no page uses any more loses its feed; each step as a
// fresh compile writes it.
TEST(TermFeeds, WatchRewritesAndRemovesThem) {
  testsupport::TempDir td;
  int port = testsupport::FreePort();
  Blog(td.path(), "",
       ", \"parser\": {\"port_number\": \"" + std::to_string(port) +
           "\"}, \"watch\": {\"incremental\": true, \"host\": \"127.0.0.1\", \"quiet_ms\": 50}");
  testsupport::Process proc;
  auto out = [&] { return ReadFile(td / "out.txt"); };
  ASSERT_TRUE(proc.Start({TAMBLO_BINARY, "watch"}, td.path(), td / "out.txt", td / "err.txt"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return out().find("Built the site in ") != std::string::npos; }, 60s))
      << out() << ReadFile(td / "err.txt");
  int rebuilt = 0;
  auto step = [&](const std::string& what, const std::function<void()>& change) {
    SCOPED_TRACE(what);
    change();
    std::map<std::string, std::string> fresh = freshCompile(td.path());
    bool same = testsupport::WaitFor(
        [&] { return countOf(out(), "Rebuilt ") > rebuilt && testsupport::Snapshot(td / "dist") == fresh; }, 30s);
    EXPECT_TRUE(same) << testsupport::SnapshotDiff(testsupport::Snapshot(td / "dist"), fresh) << out();
    std::this_thread::sleep_for(300ms);
    rebuilt = countOf(out(), "Rebuilt ");
  };
  step("old re-tagged from Web to Go", [&] {
    WriteFile(td.path(), "pages/old.html", "[HEAD title=\"Old\" date=\"2024-01-01\" tags=\"Rust, Go\"/]old");
  });
  EXPECT_FALSE(fs::exists(td / "dist/tags/web.xml"));
  EXPECT_EQ(feedOf(td / "dist/tags/go.xml"), (std::vector<std::string>{kUrl + "mid.html", kUrl + "old.html"}));
  step("mid leaves Rust", [&] {
    WriteFile(td.path(), "pages/mid.html", "[HEAD title=\"Mid\" date=\"2024-02-01\" tags=\"Go, Web\"/]mid");
  });
  EXPECT_EQ(feedOf(td / "dist/tags/rust.xml"), (std::vector<std::string>{kUrl + "new.html", kUrl + "old.html"}));
  EXPECT_EQ(feedOf(td / "dist/tags/web.xml"), std::vector<std::string>{kUrl + "mid.html"});
  step("a title changed", [&] {
    WriteFile(td.path(), "pages/new.html", "[HEAD title=\"Newer\" date=\"2024-03-01\" tags=\"Rust\"/]new");
  });
  EXPECT_NE(ReadFile(td / "dist/tags/rust.xml").find("<title>Newer</title>"), std::string::npos);
}

}  // namespace
