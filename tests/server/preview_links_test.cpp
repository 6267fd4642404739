// `tamblo watch` previewing a site published elsewhere: what it serves links
// to the server itself rather than to the global url, while the output folder
// stays byte for byte what `compile` writes; the rewritten answers carry their
// own length and validator, so ranges and revalidation hold; with no url,
// [URL] is the server's address.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "server/client.h"
#include "server/server.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;

// The trailing slash lets [URL] be joined straight to a path, as in "[URL]feed.xml". The tests and
// the blog's own pages spell this address out again as literals, so a change here has to be made
// there too.
constexpr const char* kPublic = "https://example.org/";

// A small blog: its pages, feed and sitemap link with [URL]; the home page
// also names addresses that only begin like the public one.
std::map<std::string, std::string> blog(const std::string& config) {
  // Links to the site come in two forms, the [URL] marker and an address written out in full in
  // hello.md, and both must end up pointing at the preview. The 2000 letters in about.md keep that
  // page far longer than the 80 bytes the range tests ask for.
  return {
      {"config.json", config},
      {"templates/base.tmpl", "<!DOCTYPE html>\n<html><head><title>[TITLE]</title>"
                              "<link rel=\"alternate\" href=\"[URL]feed.xml\"></head>\n"
                              "<body><a href=\"[URL]\">Home</a>[CONTENT]</body></html>\n"},
      {"pages/index.md", "---\ntitle: Home\n---\n"
                         "[PAGE_LIST folder=\"blog/\" widget=\"card\" sort=\"date\"/]\n\n"
                         "<a href=\"https://example.org.evil/\">x</a> <a href=\"https://example.organ/\">y</a> "
                         "<a href=\"https://example.org:8443/\">z</a>\n"},
      {"widgets/card.tmpl", "<a href=\"[URL][PAGE_URL]\">[TITLE]</a>\n"},
      {"pages/blog/hello.md", "---\ntitle: Hello\ndate: 2024-01-05\n---\nSee [about](https://example.org/about.html)."},
      {"pages/about.md", "---\ntitle: About\n---\n" + std::string(2000, 'a') + "\n"},
      {"pages/404.html", "[CONTENT]<main>Lost. <a href=\"[URL]\">Home</a></main>[/CONTENT]"},
  };
}

// The watch text is pasted in as it stands, so it must be empty or a whole member with its comma,
// such as "watch": {} followed by a comma. An empty url drops the globals section altogether
// instead of writing an empty address.
std::string config(int port, const std::string& url, const std::string& watch) {
  std::string globals = url.empty() ? "" : R"("globals": {"url": ")" + url + R"("}, )";
  return "{" + globals + R"("parser": {"port_number": ")" + std::to_string(port) + R"("}, )" + watch +
         R"("site": {"strict": false, "markdown": true, "front_matter": true, "lists": true, "sitemap": true, "dates": true,
                    "feed_folder": "blog/", "feed_title": "News"}})";
}

// Runs the real binary on the small blog. A test calls start first, since port, local and compiled
// hold nothing useful until then; start returns void because the ASSERT macros need that.
class PreviewLinks : public ::testing::Test {
 protected:
  // Compiles the site, then starts watch and waits for its first build.
  void start(const std::string& url, const std::string& watchSection) {
    // The port is chosen before anything is written, because both the expected local address and
    // config.json carry it.
    port = testsupport::FreePort();
    local = "http://localhost:" + std::to_string(port) + "/";
    testsupport::WriteTree(ws.path(), blog(config(port, url, watchSection)));
    testsupport::RunResult c = testsupport::RunTamblo({"compile"}, ws.path());
    ASSERT_EQ(c.status, 0) << c.err;
    // Taken before watch starts, as watch writes into the same folder and the two results could
    // not be told apart later.
    compiled = testsupport::Snapshot(ws / "dist");
    ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "out.txt", ws / "err.txt"));
    // The folder is already full from compile, so a server that answers would not show that watch
    // has built; the line in its output does. Without a watch section that line is not waited for
    // and built is true at once.
    bool built = watchSection.empty() || testsupport::WaitFor([&] {
                   return ReadFile(ws / "out.txt").find("Built the site") != std::string::npos;
                 }, 60s);
    ASSERT_TRUE(built) << ReadFile(ws / "out.txt") << ReadFile(ws / "err.txt");
    // While nothing listens yet the answer has no status 200, so the poll simply tries again.
    ASSERT_TRUE(testsupport::WaitFor([&] { return get("/").status == 200; }, 60s)) << ReadFile(ws / "err.txt");
  }

  testhttp::Response get(const std::string& path, const testhttp::Headers& headers = {}) {
    return testhttp::Send(port, "GET", path, headers, {}, 10s);
  }

  // Members are destroyed in reverse order, so watch goes before ws, the folder its process works
  // in.
  TempDir ws;
  int port = 0;
  // Ends in a slash, so expected links are local plus a path without a leading one, as in local +
  // "about.html".
  std::string local;
  std::map<std::string, std::string> compiled;
  testsupport::Process watch;
};

TEST_F(PreviewLinks, PagesFeedAndSitemapLinkToThePreviewWhileDistStaysCompiled) {
  start(kPublic, R"("watch": {}, )");
  // The type is only searched for within Content-Type, so "xml" accepts any XML type, with or
  // without a charset.
  struct Case {
    std::string path, type, mustHold;
  } cases[] = {
      {"/", "text/html", "<a href=\"" + local + "blog/hello.html\">Hello</a>"},
      {"/blog/hello.html", "text/html", "href=\"" + local + "about.html\""},
      {"/feed.xml", "xml", "href=\"" + local + "blog/hello.html\""},
      {"/sitemap.xml", "xml", "<loc>" + local + "about.html</loc>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (int again = 0; again < 2; ++again) {  // opened, then held by the server
      testhttp::Response r = get(c.path);
      ASSERT_TRUE(r) << r.error;
      EXPECT_EQ(r.status, 200);
      EXPECT_NE(r.Header("Content-Type").find(c.type), std::string::npos) << r.Header("Content-Type");
      EXPECT_NE(r.body.find(c.mustHold), std::string::npos) << r.body;
      EXPECT_EQ(r.body.find("https://example.org/"), std::string::npos) << r.body;
    }
  }
  // Addresses that only begin like the public one are other sites.
  std::string home = get("/").body;
  for (const char* other : {"https://example.org.evil/", "https://example.organ/", "https://example.org:8443/"})
    EXPECT_NE(home.find(other), std::string::npos) << other;
  // The not-found page links home to the preview too.
  testhttp::Response lost = get("/missing");
  EXPECT_EQ(lost.status, 404);
  EXPECT_NE(lost.body.find("<a href=\"" + local + "\">Home</a>"), std::string::npos) << lost.body;

  // The output folder after watch's own build is compile's, ready to publish.
  EXPECT_EQ(testsupport::SnapshotDiff(testsupport::Snapshot(ws / "dist"), compiled), "");
  // The equal snapshots would also hold if both builds had written the preview's address, so the
  // public one is looked for by itself.
  EXPECT_NE(ReadFile(ws / "dist/feed.xml").find("https://example.org/blog/hello.html"), std::string::npos);
}

TEST_F(PreviewLinks, RewrittenAnswersHaveTheirOwnLengthAndValidator) {
  start(kPublic, R"("watch": {}, )");
  const std::string onDisk = ReadFile(ws / "dist/about.html");
  testhttp::Response whole = get("/about.html");
  ASSERT_EQ(whole.status, 200);
  // Makes sure this page really was rewritten. With a five-digit port the local address has 23
  // characters against 20, so each replaced link adds three bytes and the length of the file on
  // disk would be wrong for the answer.
  ASSERT_NE(whole.body, onDisk);
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(whole.body.size()));
  EXPECT_EQ(whole.Header("Last-Modified"), "");  // the file's date says nothing of the address in it
  const std::string tag = whole.Header("ETag");
  ASSERT_FALSE(tag.empty());

  testhttp::Response fresh = get("/about.html", {{"If-None-Match", tag}});
  EXPECT_EQ(fresh.status, 304);
  EXPECT_EQ(fresh.body, "");
  EXPECT_EQ(get("/about.html", {{"If-None-Match", "\"other\""}}).status, 200);

  const std::string size = std::to_string(whole.body.size());
  // A range is only useful to a client whose earlier part came from the same body. The current tag
  // therefore gives 206, while another tag or a date, which this answer never offered, gives the
  // whole page. Range ends are inclusive: 0-79 is 80 bytes.
  struct Case {
    std::string name, ifRange;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {"no If-Range", "", 206, whole.body.substr(0, 80), "bytes 0-79/" + size},
      {"this tag", tag, 206, whole.body.substr(0, 80), "bytes 0-79/" + size},
      {"another tag", "\"other\"", 200, whole.body, ""},
      {"a date", "Mon, 04 Jan 2027 00:00:00 GMT", 200, whole.body, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testhttp::Headers h{{"Range", "bytes=0-79"}};
    if (!c.ifRange.empty()) h.push_back({"If-Range", c.ifRange});
    testhttp::Response r = get("/about.html", h);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
  }
  // A suffix range counts back from the end of the rewritten body; an offset worked out from the
  // file's length would miss by the bytes the links added.
  testhttp::Response tail = get("/about.html", {{"Range", "bytes=-10"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, whole.body.substr(whole.body.size() - 10));
}

TEST_F(PreviewLinks, ARebuildGivesTheHeldFileANewBodyAndTag) {
  start(kPublic, R"("watch": {}, )");
  testhttp::Response before = get("/about.html");
  ASSERT_EQ(get("/about.html").body, before.body);  // now answered from the held file
  const std::string oldTag = before.Header("ETag");
  testsupport::WriteFile(ws.path(), "pages/about.md", "---\ntitle: About\n---\nNow [home](https://example.org/).\n");
  ASSERT_TRUE(testsupport::WaitFor([&] {
    // The lower-case "home" comes only from the new source. The template's own link reads "Home"
    // and would be there before the rebuild.
    return get("/about.html").body.find("<a href=\"" + local + "\">home</a>") != std::string::npos;
  }, 60s)) << get("/about.html").body;
  // The tag of the old body must no longer earn a 304, or a browser would go on showing the page
  // from before the save.
  testhttp::Response after = get("/about.html", {{"If-None-Match", oldTag}});
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.Header("ETag"), oldTag);
  EXPECT_EQ(after.body.find("https://example.org/"), std::string::npos);
  EXPECT_NE(ReadFile(ws / "dist/about.html").find("https://example.org/"), std::string::npos);
}

TEST_F(PreviewLinks, AUrlChangedInConfigIsReplacedFromTheNextBuild) {
  start(kPublic, R"("watch": {}, )");
  testsupport::WriteFile(ws.path(), "config.json", config(port, "https://other.example/", R"("watch": {}, )"));
  // This wait has to come first: the page served before the change already has the local address
  // and no trace of the new one, so the next check alone would pass without any rebuild.
  ASSERT_TRUE(testsupport::WaitFor([&] {
    return ReadFile(ws / "dist/about.html").find("https://other.example/") != std::string::npos;
  }, 60s)) << ReadFile(ws / "err.txt");
  ASSERT_TRUE(testsupport::WaitFor([&] {
    std::string body = get("/about.html").body;
    return body.find("https://other.example/") == std::string::npos && body.find(local) != std::string::npos;
  }, 60s)) << get("/about.html").body;
}

TEST_F(PreviewLinks, LiveReloadIsStillInjected) {
  start(kPublic, R"("watch": {"live_reload": true}, )");
  // One found page and one not-found answer, since both must carry the script and the rewritten
  // links in the same body.
  for (const char* path : {"/", "/missing"}) {
    SCOPED_TRACE(path);
    testhttp::Response r = get(path);
    EXPECT_NE(r.body.find(server::kLiveReloadPath), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("href=\"" + local + "\""), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("https://example.org/"), std::string::npos) << r.body;
  }
}

TEST_F(PreviewLinks, WithNoUrlTheServerIsTheSiteAddress) {
  start("", R"("watch": {}, )");
  EXPECT_NE(get("/").body.find("<a href=\"" + local + "\">Home</a>"), std::string::npos);
  // Read from disk, not from an answer: with no public address to keep, the output itself holds
  // the server's.
  EXPECT_NE(ReadFile(ws / "dist/sitemap.xml").find("<loc>" + local + "about.html</loc>"), std::string::npos);
}

TEST_F(PreviewLinks, WithoutTheWatchSectionFilesAreServedAsWritten) {
  start(kPublic, "");
  for (const char* path : {"/index.html", "/about.html", "/feed.xml", "/sitemap.xml"}) {
    SCOPED_TRACE(path);
    std::string want = ReadFile(ws / "dist" + path);
    // The home page is asked for as "/", because "/index.html" is answered with a redirect and no
    // body.
    testhttp::Response r = get(std::string(path) == "/index.html" ? "/" : path);
    EXPECT_EQ(r.body, want);
    // The reverse of a rewritten answer: the bytes are the file's own, so its date is a valid
    // validator and no tag is sent.
    EXPECT_NE(r.Header("Last-Modified"), "");
    EXPECT_EQ(r.Header("ETag"), "");
  }
}

}  // namespace
