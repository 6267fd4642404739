// A "site" section needs no switches: with the section present every
// authoring feature is on unless its key says false, heading anchors stay off
// unless asked for, and without the section the site builds as plain pages.
// A folder's template is not its own index page's.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "images/picture.h"
#include "support/support.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

const char kUrl[] = R"("globals": {"url": "https://example.org/"})";

// Two posts in Markdown with front matter, dates, tags and a C fence; a
// picture beside them; the home page lists them one to a part; the blog
// folder's pages take the post template, built on the base one.
std::map<std::string, std::string> blogSite() {
  return {
      {"templates/base.tmpl", "<html>[TITLE]|[CONTENT][FOOTER_W]</html>\n"},
      {"templates/post.tmpl", "[LAYOUT base/]\n<post>[CONTENT]</post>"},
      {"templates/tag.tmpl", "<tag>[TERM_NAME]</tag>"},
      {"widgets/card.tmpl", "<c>[TITLE] [DATE format=\"%Y\"/]</c>"},
      {"widgets/footer_w.tmpl", "<footer/>"},
      {"includes/css/highlight.css", "/* css */"},
      {"includes/js/highlight.js", "// js"},
      {"pages/index.html",
       "[HEAD title=\"Home\"/][CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" per_page=\"1\"/][/CONTENT]"},
      {"pages/blog/index.md", "---\ntitle: Blog\n---\n# Blog\n"},
      {"pages/blog/a.md", "---\ntitle: Alpha\ndate: 2024-03-05\ntags: go\n---\n## Sub\n\n```c\nint x;\n```\n\n"
                          "![cat](cat.png)\n"},
      {"pages/blog/b.md", "---\ntitle: Beta\ndate: 2023-01-02\ntags: go\n---\nb\n"},
      {"pages/blog/cat.png", testpictures::Make(images::Format::png, 40, 30)},
  };
}

// The site section's keys beside the given ones: the folder template and the
// tags.
std::string config(const std::string& keys, bool url = true) {
  std::string site = R"("templates": {"blog/": "post"}, "taxonomies": {"tags": "tag"})";
  if (!keys.empty()) site += ", " + keys;
  return "{\"site\": {" + site + "}" + (url ? std::string(", ") + kUrl : "") + "}";
}

struct Built {
  testsupport::RunResult run;
  std::string dir;
  std::string Out(const std::string& rel) const { return ReadFile(dir + "/dist/" + rel); }
  bool Has(const std::string& rel) const { return Exists(dir + "/dist/" + rel); }
};

Built build(const TempDir& t, const std::string& json) {
  testsupport::WriteTree(t.path(), blogSite());
  testsupport::WriteFile(t.path(), "config.json", json);
  return {RunTamblo({"compile"}, t.path()), t.path()};
}

}  // namespace

// Each switch, on with the section and no key, and off with its key false
// (the build made without strict, so that what the switch leaves undone is
// no error).
TEST(SiteDefaults, EachSwitchIsOnWithoutItsKeyAndOffWithFalse) {
  struct Case {
    const char* key;
    std::function<bool(const Built&)> on;  // the feature shows in the output
  } const cases[] = {
      {"markdown", [](const Built& b) { return b.Has("blog/a.html"); }},
      {"front_matter", [](const Built& b) { return b.Out("blog/a.html").find("<html>Alpha|") == 0; }},
      {"layouts", [](const Built& b) { return b.Out("blog/a.html").find("<html>") != std::string::npos; }},
      {"nested_widgets", [](const Built& b) { return b.Out("index.html").find("<footer/>") != std::string::npos; }},
      {"lists", [](const Built& b) { return b.Out("index.html").find("<c>Alpha") != std::string::npos; }},
      {"dates", [](const Built& b) { return b.Out("index.html").find("<c>Alpha 2024</c>") != std::string::npos; }},
      {"pagination", [](const Built& b) { return b.Has("page/2.html"); }},
      {"bundles", [](const Built& b) { return b.Has("blog/cat.png"); }},
      {"highlight", [](const Built& b) { return b.Out("blog/a.html").find("highlight.js") != std::string::npos; }},
      {"sitemap", [](const Built& b) { return b.Has("sitemap.xml"); }},
      {"search", [](const Built& b) { return b.Has("search.json"); }},
      {"term_feeds", [](const Built& b) { return b.Has("tags/go.xml"); }},
      {"images", [](const Built& b) { return b.Out("blog/a.html").find("<picture>") != std::string::npos; }},
  };
  TempDir all;
  Built on = build(all, config(""));
  ASSERT_EQ(on.run.status, 0) << on.run.err;
  EXPECT_NE(on.run.err.find("0 errors, 0 warnings"), std::string::npos) << on.run.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(c.on(on));
    TempDir t;
    Built off = build(t, config("\"" + std::string(c.key) + "\": false, \"strict\": false"));
    EXPECT_EQ(off.run.status, 0) << off.run.err;
    EXPECT_FALSE(c.on(off));
  }
}

// Strict is on too: an error fails the build and the page is not written;
// false writes it and succeeds.
TEST(SiteDefaults, StrictIsOnWithoutItsKey) {
  for (bool off : {false, true}) {
    SCOPED_TRACE(off ? "strict false" : "no key");
    TempDir t;
    testsupport::WriteTree(t.path(), {{"templates/base.tmpl", "<html>[CONTENT]</html>"},
                                      {"pages/bad.html", "[CONTENT]unclosed\n"}});
    testsupport::WriteFile(t.path(), "config.json", off ? R"({"site": {"strict": false}})" : R"({"site": {}})");
    testsupport::RunResult r = RunTamblo({"compile"}, t.path());
    EXPECT_EQ(r.status, off ? 0 : 1) << r.err;
    EXPECT_EQ(Exists(t / "dist/bad.html"), off);
  }
}

// The sitemap needs an absolute address: left unsaid without one it is off,
// and no error; heading anchors are off unless asked for.
TEST(SiteDefaults, SitemapNeedsAUrlAndHeadingAnchorsAreAskedFor) {
  TempDir noUrl, plain, anchors;
  Built a = build(noUrl, config("", false));
  EXPECT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_FALSE(a.Has("sitemap.xml"));
  Built b = build(plain, config(""));
  Built c = build(anchors, config("\"heading_anchors\": true"));
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  EXPECT_NE(b.Out("blog/a.html"), c.Out("blog/a.html"));
  EXPECT_NE(b.Out("blog/a.html").find("<h2 id=\"sub\">Sub</h2>"), std::string::npos) << b.Out("blog/a.html");
}

// Without the section none of it: Markdown files are no pages, list calls are
// widget names, no file beside the pages is copied and no site file made.
TEST(SiteDefaults, AbsentSectionBuildsThePlainSite) {
  TempDir t;
  Built b = build(t, std::string("{") + kUrl + "}");
  ASSERT_EQ(b.run.status, 0) << b.run.err;
  EXPECT_EQ(testsupport::Snapshot(t / "dist"),
            (std::map<std::string, std::string>{
                {".", "dir 755"},
                {"css", "dir 755"},
                {"css/highlight.css", "file 644 /* css */"},
                {"index.html", "file 644 <html>Home|</html>\n"},
                {"js", "dir 755"},
                {"js/highlight.js", "file 644 // js"},
            }));
}

// A folder's template is not its own index page's: the blog index keeps the
// default template while the posts below it take the folder's.
TEST(SiteDefaults, AFolderTemplateLeavesTheFolderIndexPage) {
  TempDir t;
  Built b = build(t, config(""));
  ASSERT_EQ(b.run.status, 0) << b.run.err;
  EXPECT_EQ(b.Out("blog/index.html").find("<post>"), std::string::npos) << b.Out("blog/index.html");
  EXPECT_EQ(b.Out("blog/index.html").find("<html>Blog|"), 0u) << b.Out("blog/index.html");
  EXPECT_NE(b.Out("blog/a.html").find("<post>"), std::string::npos) << b.Out("blog/a.html");
}
