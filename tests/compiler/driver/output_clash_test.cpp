// Two producers of one output path, on the starter site (tags and pagination
// on, one post to a part so that term pages and the blog are split): each
// clash is decided one way and reported once on standard error, counted, by
// `compile`; and `watch`'s incremental rebuilds leave dist/ as a fresh
// `compile` of the same sources makes it, when the clash comes and when it goes.

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/client.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Counts matches that do not overlap, as each search starts behind the last match. The text looked
// for must not be empty: the search would then find the same place again and never end.
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The starter, written by `tamblo install` into dir, one post to a part.
void Starter(const std::string& dir, int port = 8080) {
  ASSERT_EQ(testsupport::RunTamblo({"install"}, dir).status, 0);
  std::string config = ReadFile(dir + "/config.json");
  // The quotes are part of the search, so a bare 8080 inside another value is not taken. They also
  // make up the length of 6 replaced below, and the new port is written back as a quoted string.
  size_t at = config.find("\"8080\"");
  ASSERT_NE(at, std::string::npos);
  WriteFile(dir, "config.json", config.replace(at, 6, "\"" + std::to_string(port) + "\""));
  for (const char* f : {"templates/tag.tmpl", "pages/blog/index.md"}) {
    std::string text = ReadFile(dir + "/" + f);
    // The 13 characters replaced below are exactly this text, quotes included. Both files must
    // hold it, or the term pages and the blog would not be cut into the parts that many of the
    // cases clash with.
    at = text.find("per_page=\"10\"");
    ASSERT_NE(at, std::string::npos) << f;
    WriteFile(dir, f, text.replace(at, 13, "per_page=\"1\""));
  }
}

// What a fresh `compile` of dir's sources writes.
std::map<std::string, std::string> FreshCompile(const std::string& dir) {
  // Only sources are copied, not dist/, so nothing left by an earlier build can reach the result.
  // The copy also keeps this compile away from a folder that a running watch is writing to.
  testsupport::TempDir copy;
  for (const char* src : {"config.json", "pages", "templates", "widgets", "includes"})
    if (fs::exists(dir + "/" + src))
      fs::copy(dir + "/" + src, copy / src, fs::copy_options::recursive);
  // The exit status is not looked at, because several clashes make compile end with 1 and still
  // leave a dist/ to compare.
  testsupport::RunTamblo({"compile"}, copy.path());
  // The snapshot is taken before copy goes out of scope, so the result does not depend on the
  // temporary folder.
  return testsupport::Snapshot(copy / "dist");
}

// Every <loc> of the sitemap once.
void ListedOnce(const std::string& sitemap) {
  for (size_t at = sitemap.find("<loc>"); at != std::string::npos; at = sitemap.find("<loc>", at + 1)) {
    // The piece runs from the opening tag up to the closing one, which is left out here and added
    // again for the count. Without that ending, an address that is only the beginning of a longer
    // one would be counted with it.
    std::string loc = sitemap.substr(at, sitemap.find("</loc>", at) - at);
    EXPECT_EQ(countOf(sitemap, loc + "</loc>"), 1) << loc;
  }
}

// The wording has to match the messages of compile letter for letter, since the cases below build
// their expected lines from it.
const std::string kTermPage = "the term page of \"news\" (taxonomy \"tags\", template \"tag\")";

// One case for both the compile test and the watch test. The watch test runs all cases on a single
// site, so undo has to bring the sources back to what they were before make.
struct Clash {
  const char* name;
  std::function<void(const std::string&)> make, undo;  // on the workspace folder
  // Holds the line without its line break; the compile test adds it, so that a message with more
  // text behind it does not count.
  std::string said;       // on standard error, once; empty: nothing clashes
  bool warning = false;   // said as a warning (the build still succeeds)
  // A piece of text that tells the winner's output from the loser's, such as "mine" for an own
  // page and "Posts tagged" for a generated term page.
  std::string path, has;  // dist/path holds has
  bool whole = false;     // config.json changes: watch builds the whole site again, else it updates
};

void writeIn(const std::string& dir, const std::string& rel, const std::string& text) { WriteFile(dir, rel, text); }
// Changes the first match only. A text that is not found fails the test, so a starter that no
// longer holds it cannot turn a case into one that changes nothing.
void edit(const std::string& dir, const std::string& rel, const std::string& from, const std::string& to) {
  std::string text = ReadFile(dir + "/" + rel);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << rel << ": " << from;
  WriteFile(dir, rel, text.replace(at, from.size(), to));
}
// The path is captured by value because the function is kept in a Clash long after the argument is
// gone. Everything below rel goes as well, so a case names the folder that its make added:
// pages/blog/page, not pages/blog, which holds the starter's posts.
auto removing(const std::string& rel) {
  return [rel](const std::string& dir) { fs::remove_all(dir + "/" + rel); };
}

// The list is built on the first call and then shared. In these cases an own page wins over
// generated output, and generated output wins over an include or a bundle file; between two
// generated pages, the taxonomy's index wins over the term page of a tag named Index. The cases
// with an empty message guard the other side: files that merely lie beside generated pages must
// not be reported.
const std::vector<Clash>& Clashes() {
  static const std::vector<Clash> cases = {
      {"an include at a term page's path",
       [](const std::string& d) { writeIn(d, "includes/tags/news.html", "mine"); }, removing("includes/tags"),
       "includes/tags/news.html: error: " + kTermPage +
           " and includes/tags/news.html make the same output file dist/tags/news.html: includes/tags/news.html is "
           "not copied",
       false, "tags/news.html", "Posts tagged"},
      {"an include at the tag index's path",
       [](const std::string& d) { writeIn(d, "includes/tags/index.html", "mine"); }, removing("includes/tags"),
       "includes/tags/index.html: error: the index of the taxonomy \"tags\" and includes/tags/index.html make the "
       "same output file dist/tags/index.html: includes/tags/index.html is not copied",
       false, "tags/index.html", "Tags"},
      {"an include at a term feed's path",
       [](const std::string& d) { writeIn(d, "includes/tags/news.xml", "mine"); }, removing("includes/tags"),
       "includes/tags/news.xml: error: the feed of " + kTermPage +
           " and includes/tags/news.xml make the same output file dist/tags/news.xml: includes/tags/news.xml is not "
           "copied",
       false, "tags/news.xml", "<feed"},
      {"a bundle file at a term feed's path",
       [](const std::string& d) { writeIn(d, "pages/tags/news.xml", "mine"); }, removing("pages/tags"),
       "pages/tags/news.xml: error: the feed of " + kTermPage +
           " and pages/tags/news.xml make the same output file dist/tags/news.xml: pages/tags/news.xml is not written",
       false, "tags/news.xml", "<feed"},
      {"an own page at a part of a term page",
       [](const std::string& d) { writeIn(d, "pages/tags/news/page/2.html", "[CONTENT]mine[/CONTENT]"); },
       removing("pages/tags"),
       "dist/tags/news.html: warning: part 2 not written: pages/tags/news/page/2.html makes "
       "dist/tags/news/page/2.html",
       true, "tags/news/page/2.html", "mine"},
      {"an include at the sitemap's path", [](const std::string& d) { writeIn(d, "includes/sitemap.xml", "mine"); },
       removing("includes/sitemap.xml"),
       "includes/sitemap.xml: error: the sitemap and includes/sitemap.xml make the same output file dist/sitemap.xml: "
       "includes/sitemap.xml is not copied",
       false, "sitemap.xml", "<urlset"},
      {"an include where a term page's parts need a folder",
       [](const std::string& d) { writeIn(d, "includes/tags/news", "x"); }, removing("includes/tags"),
       "includes/tags/news: error: includes/tags/news makes the file dist/tags/news where part 2 of " + kTermPage +
           " needs a folder: includes/tags/news is not copied",
       false, "tags/news/page/2.html", "Posts tagged"},
      {"an include folder beside the term pages",
       [](const std::string& d) { writeIn(d, "includes/tags/x.css", "b{}"); }, removing("includes/tags"), "", false,
       "tags/x.css", "b{}"},
      {"a folder of bundle files beside the term pages",
       [](const std::string& d) { writeIn(d, "pages/tags/a.svg", "<svg/>"); }, removing("pages/tags"), "", false,
       "tags/news.html", "Posts tagged"},
      {"an own page at a split term page's path",
       [](const std::string& d) { writeIn(d, "pages/tags/news.html", "[CONTENT]mine[/CONTENT]"); },
       removing("pages/tags"),
       "pages/tags/news.html: error: pages/tags/news.html and " + kTermPage +
           " make the same output file dist/tags/news.html: " + kTermPage + " is not written",
       false, "tags/news.html", "mine"},
      {"an own page at the tag index's path",
       [](const std::string& d) { writeIn(d, "pages/tags/index.html", "[CONTENT]mine[/CONTENT]"); },
       removing("pages/tags"),
       "pages/tags/index.html: error: pages/tags/index.html and the index of the taxonomy \"tags\" make the same "
       "output file dist/tags/index.html: the index of the taxonomy \"tags\" is not written",
       false, "tags/index.html", "mine"},
      {"a tag named index",
       [](const std::string& d) { edit(d, "pages/blog/second-post.md", "tags: [news]", "tags: [news, Index]"); },
       [](const std::string& d) { edit(d, "pages/blog/second-post.md", "tags: [news, Index]", "tags: [news]"); },
       "dist/tags/index.html: error: the index of the taxonomy \"tags\" and the term page of \"Index\" (taxonomy "
       "\"tags\", template \"tag\") make the same output file dist/tags/index.html: the term page of \"Index\" "
       "(taxonomy \"tags\", template \"tag\") is not written",
       false, "tags/index.html", "Tags"},
      {"a bundle file where a term page's parts need a folder",
       [](const std::string& d) { writeIn(d, "pages/tags/news", "x"); }, removing("pages/tags"),
       "pages/tags/news: error: pages/tags/news makes the file dist/tags/news where part 2 of " + kTermPage +
           " needs a folder: pages/tags/news is not written",
       false, "tags/news/page/2.html", "Posts tagged"},
      {"a bundle file where the blog's parts need a folder",
       [](const std::string& d) { writeIn(d, "pages/blog/page", "x"); }, removing("pages/blog/page"),
       "pages/blog/page: error: pages/blog/page makes the file dist/blog/page where the parts of pages/blog/index.md "
       "need a folder: pages/blog/page is not written",
       false, "blog/page/2.html", "first"},
      {"an own page at a part of the blog",
       [](const std::string& d) { writeIn(d, "pages/blog/page/2.html", "[CONTENT]mine[/CONTENT]"); },
       removing("pages/blog/page"),
       "pages/blog/index.md: warning: part 2 not written: pages/blog/page/2.html makes dist/blog/page/2.html", true,
       "blog/page/2.html", "mine"},
      {"a page whose parts would take those of the blog",
       [](const std::string& d) {
         // Part 2 of pages/blog.html would be dist/blog/page/2.html, just where part 2 of
         // pages/blog/index.md goes. One post to a part makes sure that this page has parts to
         // lose; the loser is still written, but in one piece.
         writeIn(d, "pages/blog.html", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"post_card\" per_page=\"1\"/][/CONTENT]");
       },
       removing("pages/blog.html"),
       "pages/blog.html: warning: not split: its parts would take the paths of those of pages/blog/index.md", true,
       "blog.html", "post"},
      {"taxonomy names that fold to one folder",
       [](const std::string& d) { edit(d, "config.json", "\"tags\": \"tag\"", "\"tags\": \"tag\", \"Tags\": \"tag\", \"TAGS\": \"tag\""); },
       [](const std::string& d) { edit(d, "config.json", "\"tags\": \"tag\", \"Tags\": \"tag\", \"TAGS\": \"tag\"", "\"tags\": \"tag\""); },
       "config.json: error: the taxonomies \"TAGS\" and \"Tags\" make the same folder dist/tags/: \"Tags\" is not "
       "written",
       false, "tags/news.html", "Posts tagged", true},
      {"a taxonomy name that is no folder name",
       [](const std::string& d) { edit(d, "config.json", "\"tags\": \"tag\"", "\"tags\": \"tag\", \"my labels\": \"tag\""); },
       [](const std::string& d) { edit(d, "config.json", "\"tags\": \"tag\", \"my labels\": \"tag\"", "\"tags\": \"tag\""); },
       "config.json: error: Unable to write the taxonomy \"my labels\": its name may hold ASCII letters, digits, "
       "\"-\" and \"_\" only",
       false, "tags/news.html", "Posts tagged", true},
  };
  return cases;
}

TEST(OutputClash, CompileDecidesEachClashOnceAndSaysSo) {
  for (const Clash& c : Clashes()) {
    SCOPED_TRACE(c.name);
    // A new site for each case, so that no clash can affect the messages or counts of the next
    // one.
    testsupport::TempDir td;
    Starter(td.path());
    c.make(td.path());
    testsupport::RunResult r = testsupport::RunTamblo({"compile"}, td.path());
    // Three outcomes are told apart: a message that is an error gives status 1, a message that is
    // a warning gives 0, and no message gives 0 with both counts at zero.
    bool error = !c.said.empty() && !c.warning;
    EXPECT_EQ(r.status, error ? 1 : 0) << r.err;
    // The check also keeps an empty message away from countOf, though the line break added here
    // would make it match every line instead.
    if (!c.said.empty()) {
      EXPECT_EQ(countOf(r.err, c.said + "\n"), 1) << r.err;
    }
    std::string counts = error ? "1 error, 0 warnings" : c.warning ? "0 errors, 1 warning" : "0 errors, 0 warnings";
    // Three names share dist/tags/ and one of them keeps it, so two are refused, while the
    // expected message covers only the refusal of "Tags".
    if (c.said.find("\"TAGS\"") != std::string::npos) counts = "2 errors, 0 warnings";  // Tags and tags
    EXPECT_NE(r.err.find(counts), std::string::npos) << r.err;
    // The slash after dist is needed: the / operator binds tighter than +, so c.path is simply
    // appended to the finished string.
    EXPECT_NE(ReadFile(td / "dist/" + c.path).find(c.has), std::string::npos) << ReadFile(td / "dist/" + c.path);
    ListedOnce(ReadFile(td / "dist/sitemap.xml"));
  }
}

// One watch of the starter; each clash made and taken back, each rebuild
// held to a fresh compile, and the page served.
TEST(OutputClash, WatchUpdatesMatchAFreshCompile) {
  testsupport::TempDir td;
  int port = testsupport::FreePort();
  Starter(td.path(), port);
  testsupport::Process proc;
  // Reads the file anew on each call, so the waits below see what the process has written since.
  auto out = [&] { return ReadFile(td / "out.txt"); };
  auto err = [&] { return ReadFile(td / "err.txt"); };
  ASSERT_TRUE(proc.Start({TAMBLO_BINARY, "watch"}, td.path(), td / "out.txt", td / "err.txt"));
  // The first build has to be over before anything changes, or the first step could not tell a
  // rebuild from it. The capital B matters, as "Rebuilt the site" holds the same words in lower
  // case.
  ASSERT_TRUE(testsupport::WaitFor([&] { return out().find("Built the site in ") != std::string::npos; }, 60s))
      << out() << err();
  // The number of rebuild lines already accounted for. It is carried from step to step, so that a
  // step waits for a line of its own.
  int rebuilt = 0;
  // Applies change and waits until dist/ is what a fresh compile makes; but
  // for a change of config.json, by an update, not a build of the whole site.
  auto step = [&](const std::string& what, const std::function<void(const std::string&)>& change, bool whole) {
    SCOPED_TRACE(what);
    // Taken before the change, so that any whole build the change sets off shows up as a
    // difference.
    int wholeBuilds = countOf(out(), "Rebuilt the site");
    change(td.path());
    std::map<std::string, std::string> fresh = FreshCompile(td.path());
    // Both conditions are needed. A new line alone may come from a rebuild that saw only part of
    // the change, and an equal dist/ alone may be the old one, if the change leaves the output as
    // it was.
    bool same = testsupport::WaitFor(
        [&] { return countOf(out(), "Rebuilt ") > rebuilt && testsupport::Snapshot(td / "dist") == fresh; }, 30s);
    rebuilt = countOf(out(), "Rebuilt ");
    EXPECT_TRUE(same) << testsupport::SnapshotDiff(testsupport::Snapshot(td / "dist"), fresh) << out();
    // A rebuild that did not settle yet would be compared again by the next step.
    std::this_thread::sleep_for(300ms);
    // Takes in a rebuild that came during the pause: if the match was seen at 5 lines and a sixth
    // followed, the next step waits for the seventh.
    rebuilt = countOf(out(), "Rebuilt ");
    // "Rebuilt the site" marks a whole build, while the shorter "Rebuilt " counted above matches
    // updates as well. For a change of config.json the kind of rebuild is left open.
    if (!whole) {
      EXPECT_EQ(countOf(out(), "Rebuilt the site"), wholeBuilds) << out();
    }
  };
  for (const Clash& c : Clashes()) {
    step(std::string(c.name) + ", made", c.make, c.whole);
    // The step has only shown that watch and compile agree; this shows that they agree on the
    // right winner.
    EXPECT_NE(ReadFile(td / "dist/" + c.path).find(c.has), std::string::npos) << c.name;
    step(std::string(c.name) + ", taken back", c.undo, c.whole);
    // Asked after each undo, when the term page, the tag index and a later part must all be served
    // again, whichever of them the clash had displaced.
    for (const char* page : {"/tags/markdown", "/tags/", "/tags/news/page/2"})
      EXPECT_EQ(testhttp::Get(port, page).status, 200) << c.name << ": " << page;
  }
}

// A post removed: the term pages that listed it are written again, and the
// strict check of their links knows it, so no link of theirs is reported.
TEST(OutputClash, ARemovedPostLeavesNoFalseLinkWarnings) {
  testsupport::TempDir td;
  int port = testsupport::FreePort();
  Starter(td.path(), port);
  testsupport::Process proc;
  auto out = [&] { return ReadFile(td / "out.txt"); };
  auto err = [&] { return ReadFile(td / "err.txt"); };
  ASSERT_TRUE(proc.Start({TAMBLO_BINARY, "watch"}, td.path(), td / "out.txt", td / "err.txt"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return out().find("Built the site in ") != std::string::npos; }, 60s))
      << out() << err();
  fs::remove(td / "pages/blog/first-post.md");
  ASSERT_TRUE(testsupport::WaitFor([&] { return out().find("Rebuilt ") != std::string::npos; }, 30s)) << out();
  // The wait above ends at the first rebuild line. The pause gives a further rebuild time to
  // finish and to write its warnings before the checks read the output.
  std::this_thread::sleep_for(300ms);
  // These are the words of the link warning that the last test below expects, so here they would
  // mean a link to the removed post was left or wrongly judged.
  EXPECT_EQ(err().find("no such page"), std::string::npos) << err();
  EXPECT_EQ(out().find("warning"), std::string::npos) << out();
  EXPECT_EQ(testsupport::Snapshot(td / "dist"), FreshCompile(td.path()));
}

// The strict check names a term page by its output and what makes it: there
// is no file of pages/ to name.
TEST(OutputClash, LinkWarningsOfATermPageNameItsTemplateAndTaxonomy) {
  testsupport::TempDir td;
  Starter(td.path());
  // The broken link goes into the template, so it stands on the term pages without being in any
  // source page.
  edit(td.path(), "templates/tag.tmpl", "[TERM_PAGES", "<a href=\"/nowhere.html\">x</a>[TERM_PAGES");
  testsupport::RunResult r = testsupport::RunTamblo({"compile"}, td.path());
  // The link is written as /nowhere.html but reported without its leading slash. The line break at
  // the end pins the whole line, and the count of 1 rules out a repeated report.
  EXPECT_EQ(countOf(r.err, "dist/tags/markdown.html: warning: link to nowhere.html: no such page, on the term page "
                           "of \"markdown\" (taxonomy \"tags\", template \"tag\")\n"),
            1)
      << r.err;
  EXPECT_EQ(r.err.find("pages/tags/"), std::string::npos) << r.err;
}

}  // namespace
