// The sitemap and the feed tell the truth about the site that was built:
// well-formed XML whatever bytes a title holds, only pages that were written,
// each once, and a date only when it is a real one. Through the real binary;
// every XML file is read back with libxml2.

#include <sys/time.h>
#include <utime.h>

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "compiler/site/feeds.h"
#include "support/support.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

namespace {

using Files = std::map<std::string, std::string>;

// Empty when text is well-formed XML, else libxml2's message.
std::string xmlFault(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "file.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::string fault;
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    fault = e && e->message ? e->message : "not well-formed";
    if (fault.empty()) fault = "not well-formed";
  }
  xmlFreeDoc(doc);
  return fault;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string config(bool strict) {
  return std::string(R"({"parser": {"log_level": 5}, "globals": {"url": "http://example.com/"}, "site": {"lists": true, "markdown": true, )") +
         R"("sitemap": true, "feed_folder": "blog/", "strict": )" + (strict ? "true" : "false") + "}}";
}

Files site() {
  return {
      {"templates/base.tmpl", "<html><body>[CONTENT]</body></html>"},
      {"widgets/card.tmpl", "[PAGE_URL];"},
      {"pages/index.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\"/][/CONTENT]"},
  };
}

void touchAll(const std::string& dir, const Files& files) {
  struct utimbuf t{1700000000, 1700000000};  // 2023-11-14
  for (const auto& [rel, text] : files) ::utime((dir + "/" + rel).c_str(), &t);
}

TEST(SiteFiles, TitlesOfAnyBytesAndDatesOutOfRange) {
  Files posts = {
      // A byte that is not UTF-8, and the non-character U+FFFE.
      {"pages/blog/bytes.html", "[HEAD title=\"bad \xFF byte \xEF\xBF\xBE end\" date=\"2024-01-05\"/][CONTENT]b[/CONTENT]"},
      // The attribute is markup: its references stand for characters.
      {"pages/blog/amp.html",
       "[HEAD title=\"Fish &amp; Chips &eacute;&#233;&#xE9; &bogus; &#xFFFE; 1 < 2\" description=\"&lt;b&gt;\" "
       "date=\"2024-01-04\"/][CONTENT]a[/CONTENT]"},
      // Offsets that move the time out of the years four digits can write.
      {"pages/blog/late.html", "[HEAD title=\"Late\" date=\"9999-12-31T23:30:00-01:00\"/][CONTENT]l[/CONTENT]"},
      {"pages/blog/early.html", "[HEAD title=\"Early\" date=\"0000-01-01T00:30:00+01:00\"/][CONTENT]e[/CONTENT]"},
      // Two sources of one output: the HTML page is built, once.
      {"pages/blog/post.html", "[HEAD title=\"Post\" date=\"2024-01-03\"/][CONTENT]p[/CONTENT]"},
      {"pages/blog/post.md", "[HEAD title=\"Post md\" date=\"2024-01-03\"/]\n\nmd\n"},
  };
  TempDir ws;
  WriteTree(ws.path(), site());
  WriteTree(ws.path(), posts);
  WriteTree(ws.path(), {{"config.json", config(false)}});
  touchAll(ws.path(), posts);
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string feed = ReadFile(ws / "dist/feed.xml"), sitemap = ReadFile(ws / "dist/sitemap.xml");
  EXPECT_EQ(xmlFault(feed), "") << feed;
  EXPECT_EQ(xmlFault(sitemap), "") << sitemap;

  EXPECT_NE(feed.find("<title>bad \xEF\xBF\xBD byte \xEF\xBF\xBD end</title>"), std::string::npos) << feed;
  EXPECT_NE(feed.find("<title>Fish &amp; Chips \xC3\xA9\xC3\xA9\xC3\xA9 &amp;bogus; \xEF\xBF\xBD 1 &lt; 2</title>"),
            std::string::npos)
      << feed;
  EXPECT_NE(feed.find("<summary>&lt;b&gt;</summary>"), std::string::npos) << feed;
  EXPECT_EQ(feed.find("&amp;amp;"), std::string::npos) << feed;
  // Out of range: no date at all, so the feed leaves the page out and the
  // sitemap dates it by its file.
  EXPECT_EQ(feed.find("Late"), std::string::npos) << feed;
  EXPECT_EQ(feed.find("Early"), std::string::npos) << feed;
  std::string log = ReadFile(ws / "logs/error_logs.log");
  EXPECT_NE(log.find("Left out of the feed, no valid date: pages/blog/late.html"), std::string::npos) << log;
  EXPECT_NE(log.find("Left out of the feed, no valid date: pages/blog/early.html"), std::string::npos) << log;
  EXPECT_EQ(sitemap.find("10000-"), std::string::npos) << sitemap;
  EXPECT_EQ(sitemap.find("-001-"), std::string::npos) << sitemap;
  EXPECT_NE(sitemap.find("<loc>http://example.com/blog/late.html</loc>\n    <lastmod>2023-11-14</lastmod>"),
            std::string::npos)
      << sitemap;

  // The clash: one entry in the sitemap, the feed and the list, the HTML page's.
  EXPECT_EQ(countOf(sitemap, "<loc>http://example.com/blog/post.html</loc>"), 1u) << sitemap;
  EXPECT_EQ(countOf(feed, "<id>http://example.com/blog/post.html</id>"), 1u) << feed;
  EXPECT_EQ(feed.find("Post md"), std::string::npos);
  EXPECT_EQ(countOf(ReadFile(ws / "dist/index.html"), "blog/post.html;"), 1u) << ReadFile(ws / "dist/index.html");
}

TEST(SiteFiles, OnlyPagesThatWereWritten) {
  for (bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    TempDir ws;
    WriteTree(ws.path(), site());
    WriteTree(ws.path(), {{"pages/blog/good.html", "[HEAD title=\"Good\" date=\"2024-01-02\"/][CONTENT]g[/CONTENT]"},
                          {"pages/blog/broken.html", "[HEAD title=\"Broken\" date=\"2024-01-03\"/][CONTENT]b[/CONTENT"},
                          {"config.json", config(strict)}});
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
    std::string feed = ReadFile(ws / "dist/feed.xml"), sitemap = ReadFile(ws / "dist/sitemap.xml");
    EXPECT_EQ(xmlFault(feed), "") << feed;
    EXPECT_EQ(xmlFault(sitemap), "") << sitemap;
    bool written = Exists(ws / "dist/blog/broken.html");
    EXPECT_EQ(written, !strict);
    // Listed exactly when written.
    EXPECT_EQ(countOf(sitemap, "blog/broken.html"), written ? 1u : 0u) << sitemap;
    EXPECT_EQ(countOf(feed, "<id>http://example.com/blog/broken.html</id>"), written ? 1u : 0u) << feed;
    EXPECT_EQ(countOf(sitemap, "blog/good.html"), 1u) << sitemap;
    EXPECT_EQ(countOf(feed, "<id>http://example.com/blog/good.html</id>"), 1u) << feed;
  }
}

TEST(SiteFiles, DatesStayWithinFourDigitYears) {
  struct Case {
    const char* text;
    bool ok;
    const char* utc;
  } cases[] = {
      {"9999-12-31T23:59:59Z", true, "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:30:00-01:00", false, ""},
      {"0000-01-01T00:00:00Z", true, "0000-01-01T00:00:00Z"},
      {"0000-01-01T00:30:00+01:00", false, ""},
      {"2024-01-01T00:30:00+01:00", true, "2023-12-31T23:30:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t t = 0;
    EXPECT_EQ(compiler::ParseDate(c.text, t), c.ok);
    if (c.ok) {
      EXPECT_EQ(compiler::FormatTime(t), c.utc);
    }
  }
  int64_t last = 0;
  ASSERT_TRUE(compiler::ParseDate("9999-12-31T23:59:59Z", last));
  EXPECT_EQ(compiler::FormatTime(last + 1), "");
  EXPECT_EQ(compiler::FormatTime(last + 1, true), "");
}

}  // namespace
