// The starter site as a user meets it: installed by the real program, built by
// it, and checked as published pages.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <regex>
#include <string>

#include "configLoader/configloader.h"
#include "constants/constants.h"
#include "helpers.h"

using installtest::EmbedSourceDir;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;

namespace {

// One starter workspace, installed and built once for the whole suite.
class StarterSite : public testing::Test {
 protected:
  // GoogleTest calls this once before the suite's first test and makes a new fixture object for
  // each test, so the results live in static members. Nothing is asserted here: each test checks
  // the statuses it depends on before it looks at the pages.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    install_ = RunTamblo({"install"}, dir_->path());
    // Read between the two runs, so that a later comparison can tell what the build added to the
    // log.
    logAfterInstall_ = ReadFile(*dir_ / "logs/error_logs.log");
    compile_ = RunTamblo({"compile"}, dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // For a page that was not built, ReadFile gives the text "<missing>", so the checks for wanted
  // fragments fail with a message.
  static std::string dist(const std::string& rel) { return ReadFile(*dir_ / ("dist/" + rel)); }

  static TempDir* dir_;
  static testsupport::RunResult install_;
  static testsupport::RunResult compile_;
  static std::string logAfterInstall_;
};
// A pointer, so that the folder is made and removed by the suite's set-up and tear-down and not at
// program start and exit.
TempDir* StarterSite::dir_ = nullptr;
testsupport::RunResult StarterSite::install_;
testsupport::RunResult StarterSite::compile_;
std::string StarterSite::logAfterInstall_;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(StarterSite, BuildsItsPagesAndBlogWithWidgetsDefaultsAndGlobalsFilled) {
  ASSERT_EQ(install_.status, 0) << install_.out << install_.err;
  ASSERT_EQ(compile_.status, 0) << compile_.out << compile_.err;
  // The empty folder had no config.json yet; the build itself logs nothing at
  // the error level.
  EXPECT_TRUE(has(logAfterInstall_, "Unable to load config.json: ")) << logAfterInstall_;
  EXPECT_EQ(ReadFile(*dir_ / "logs/error_logs.log"), logAfterInstall_);

  struct Page {
    const char* file;
    std::vector<std::string> want;
  } pages[] = {
      {"index.html",
       {"<html lang=\"en-US\">", "<title>My Website</title>",
        "<meta name=\"description\" content=\"Default Meta Description\">",
        "<meta name=\"keywords\" content=\"Default Keyword\">",
        "<link rel=\"canonical\" href=\"http://localhost:8080/index.html\">", "<body class=\"\">",
        "<h1>Hello World</h1>", "こんにちは世界", "مرحبا بالعالم",
        "<a class=\"btn\" href=\"http://localhost:8080/#\">My Link</a>",
        "<a href=\"http://localhost:8080/custom.html\">Custom Page</a>"}},
      {"custom.html",
       {"<title>Custom Title</title>", "<meta name=\"description\" content=\"Custom Description\">",
        "<meta name=\"keywords\" content=\"Custom Keywords\">",
        "<link rel=\"canonical\" href=\"http://localhost:8080/custom.html\">",
        "<link rel=\"canonical\" href=\"http://localhost:8080/custom.html\">\n\t\n<!--", "<body class=\"custom-class\">",
        "Built with templates/custom.tmpl, a layout on base.tmpl",
        "<nav id=\"sidebar\">\n\t<ul>\n\t\t<li>Sidebar 1</li>\n\t\t<li>Sidebar 2</li>\n\t\t<li>Sidebar 3</li>\n\t</ul>\n</nav>",
        "<a class=\"btn\" href=\"http://localhost:8080/#\">My Link</a>", "مرحبا بالعالم"}},
      // The blog: posts in Markdown with front matter, given post.tmpl (built
      // on base.tmpl) by their folder, and listed newest first by the index,
      // which names base itself.
      {"blog/first-post.html",
       {"<title>My first post</title>", "<meta name=\"description\" content=\"Hello from the blog\">",
        "<link rel=\"canonical\" href=\"http://localhost:8080/blog/first-post.html\">",
        "<main class=\"content\">\n\t\t\t<article class=\"post\">\n\t<h1>My first post</h1>\n\t"
        "<p class=\"post-date\"><time datetime=\"2024-01-05\">5 January 2024</time></p>\n\t<p>Posts are Markdown",
        "<a href=\"http://localhost:8080/blog/index.html\">Blog</a>",
        "<img src=\"square.svg\" alt=\"A square in the blog's colours\">",
        // The photo beside the post, sized at build time.
        "<picture><source type=\"image/webp\" srcset=\"dawn-480.webp 480w, dawn-960.webp 960w\" sizes=\"100vw\">"
        "<img src=\"dawn-960.jpg\" srcset=\"dawn-480.jpg 480w, dawn-960.jpg 960w\" sizes=\"100vw\" width=\"960\" "
        "height=\"640\" alt=\"A dawn sky, red above and violet below\" loading=\"lazy\" decoding=\"async\"></picture>",
        "<p class=\"post-tags\"><a class=\"tag\" href=\"http://localhost:8080/tags/news.html\">news</a>\n"
        "<a class=\"tag\" href=\"http://localhost:8080/tags/markdown.html\">markdown</a>",
        // Its neighbour by date: the second post only, the first being the
        // oldest.
        "<nav class=\"post-nav\" aria-label=\"Posts\">\n\t\t\n\t\t<a "
        "href=\"http://localhost:8080/blog/second-post.html\">A second post</a>\n\n\t</nav>"}},
      {"blog/second-post.html",
       {"<title>A second post</title>", "<time datetime=\"2024-02-10\">10 February 2024</time></p>\n\t<p>The blog",
        // The newest post's only neighbour is the first: the blog's index,
        // which has no date, is none.
        "<nav class=\"post-nav\" aria-label=\"Posts\">\n\t\t<a "
        "href=\"http://localhost:8080/blog/first-post.html\">My first post</a>\n\n\t\t\n\n\t</nav>"}},
      // The guide: its menu in the order of the pages' weights, the page
      // being read marked, and a table of contents of its headings.
      {"guide/writing.html",
       {"<title>Writing pages</title>",
        "<ol>\n\t\t\t<li><a href=\"http://localhost:8080/guide/start.html\">Getting started</a></li>\n"
        "<li><a href=\"http://localhost:8080/guide/writing.html\" aria-current=\"page\">Writing pages</a></li>\n"
        "<li><a href=\"http://localhost:8080/guide/publishing.html\">Publishing</a></li>\n",
        "<h1>Writing pages</h1>\n\t\t<nav class=\"toc\"><ol><li><a href=\"#the-header\">The header</a></li>"
        "<li><a href=\"#headings-and-their-ids\">Headings and their ids</a><ol><li><a "
        "href=\"#repeated-headings\">Repeated headings</a></li></ol></li><li><a href=\"#calls\">Calls</a></li>"
        "</ol></nav>",
        "<h2 id=\"the-header\">The header</h2>", "<h3 id=\"repeated-headings\">Repeated headings</h3>"}},
      {"blog/index.html",
       {"<title>Blog</title>", "<h1 id=\"blog\">Blog</h1>",
        "<ul class=\"post-list\">\n<li><a href=\"http://localhost:8080/blog/second-post.html\">A second post</a> "
        "<time datetime=\"2024-02-10\">10 February 2024</time></li>\n<li><a "
        "href=\"http://localhost:8080/blog/first-post.html\">My first post</a>"}},
      // The posts' tags: a chip on each post, a page per tag, an index of them.
      {"tags/news.html",
       {"<title>news</title>", "<h1>Posts tagged “news”</h1>",
        "<li><a href=\"http://localhost:8080/blog/second-post.html\">A second post</a> "
        "<time datetime=\"2024-02-10\">10 February 2024</time></li>\n<li><a "
        "href=\"http://localhost:8080/blog/first-post.html\">My first post</a>"}},
      {"tags/index.html",
       {"<a class=\"tag\" href=\"http://localhost:8080/tags/news.html\">news</a> 2</li>\n"
        "<li><a class=\"tag\" href=\"http://localhost:8080/tags/markdown.html\">markdown</a> 1</li>"}},
      {"404.html",
       {"<title>Page Not Found</title>", "<meta name=\"description\" content=\"Default Meta Description\">",
        "<link rel=\"canonical\" href=\"http://localhost:8080/404.html\">", "<h1>Page Not Found</h1>",
        "<a class=\"btn\" href=\"http://localhost:8080/index.html\">"}},
  };
  const char* path = std::getenv("PATH");
  for (const Page& p : pages) {
    SCOPED_TRACE(p.file);
    std::string html = dist(p.file);
    for (const std::string& w : p.want) EXPECT_TRUE(has(html, w)) << "missing: " << w;
    // A list of one part has no pager: the widget writes nothing then.
    EXPECT_FALSE(has(html, "class=\"pager\"")) << html;
    // Every shortcode was resolved, the footer blocks are placed by neither
    // template, and the build machine's environment stays out of the page.
    EXPECT_FALSE(has(html, "[")) << html;
    EXPECT_FALSE(has(html, "Custom Footer JS"));
    if (path && *path) {
      EXPECT_FALSE(has(html, path));
    }
    EXPECT_TRUE(has(html, "<link rel=\"stylesheet\" href=\"/css/styles.css\">"));
    EXPECT_TRUE(has(html, "<link rel=\"icon\" href=\"/favicon.ico\""));
  }
}

TEST_F(StarterSite, IncludesArePublishedByteForByte) {
  ASSERT_EQ(compile_.status, 0);
  for (const char* f : {"css/inter-latin.ttf", "css/inter-latin-italic.ttf", "css/styles.css", "favicon.ico",
                        "css/highlight.css", "js/highlight.js"}) {
    SCOPED_TRACE(f);
    std::string carried = installtest::CarriedFile(std::string("includes/") + f);
    ASSERT_NE(carried, "<missing>");
    EXPECT_EQ(dist(f), carried);
  }
  // So are the pictures beside the first post, and the photo's copies are made.
  EXPECT_EQ(dist("blog/square.svg"), installtest::CarriedFile("pages/blog/square.svg"));
  EXPECT_EQ(dist("blog/dawn.jpg"), installtest::CarriedFile("pages/blog/dawn.jpg"));
  for (const char* copy : {"blog/dawn-480.jpg", "blog/dawn-480.webp", "blog/dawn-960.jpg", "blog/dawn-960.webp"})
    EXPECT_NE(dist(copy), "<missing>") << copy;
}

TEST_F(StarterSite, PagesAreValidHtml5ByTidy) {
  ASSERT_EQ(compile_.status, 0);
  if (installtest::Shell(dir_->path(), "command -v tidy").status != 0)
    GTEST_SKIP() << "tidy is not installed (scripts/packages.txt lists it)";
  for (const char* f : {"index.html", "custom.html", "404.html", "blog/index.html", "blog/first-post.html",
                        "tags/index.html", "tags/news.html", "guide/writing.html"}) {
    SCOPED_TRACE(f);
    // The guide's menu marks the page being read with aria-current, an ARIA
    // attribute of HTML5 that the tidy of the build machine may not know.
    std::string known = std::string(f).starts_with("guide/") ? "--warn-proprietary-attributes no " : "";
    installtest::ShellResult r = installtest::Shell(dir_->path(), "tidy -q -e " + known + "dist/" + f);
    // This tidy predates the picture attributes of HTML (loading and decoding
    // of <img>, sizes of <source>) and calls them proprietary: those lines
    // alone are let through.
    std::string rest;
    size_t proprietary = 0;
    for (size_t at = 0; at < r.output.size();) {
      size_t end = std::min(r.output.find('\n', at), r.output.size());
      std::string line = r.output.substr(at, end - at);
      at = end + 1;
      bool picture = line.find("<img> proprietary attribute \"loading\"") != std::string::npos ||
                     line.find("<img> proprietary attribute \"decoding\"") != std::string::npos ||
                     line.find("<source> proprietary attribute \"sizes\"") != std::string::npos;
      if (picture) ++proprietary;
      else if (!line.empty()) rest += line + "\n";
    }
    EXPECT_EQ(r.status, proprietary ? 1 : 0) << r.output;  // 1 means warnings, 2 errors
    EXPECT_EQ(rest, "");
  }
}

TEST(StarterFiles, ConfigHasTheSectionsKeysAndValuesInOrderWithTwoSpaces) {
  std::string text = ReadFile(EmbedSourceDir() + "/config.json");
  nlohmann::ordered_json want = nlohmann::ordered_json::parse(R"({
    "defaults": {"title": "My Website", "meta_description": "Default Meta Description",
                 "meta_keywords": "Default Keyword", "header_tag": "HEAD", "template": "base"},
    "directories": {"dist": "dist/", "include": "includes/", "logs": "logs/", "navigation": "navigation/",
                    "pages": "pages/", "templates": "templates/", "widgets": "widgets/"},
    "parser": {"num_workers": 1, "log_level": 3, "log_file": "error_logs.log", "port_number": "8080",
               "file_index": "index.html", "file_404": "404.html"},
    "globals": {"url": "http://localhost:8080/"},
    "watch": {"live_reload": true, "incremental": true, "host": "127.0.0.1", "quiet_ms": 100},
    "site": {"date_format": "%-d %B %Y", "taxonomies": {"tags": "tag"}, "templates": {"blog/": "post", "guide/": "guide"}}
  })");
  EXPECT_EQ(text, want.dump(2) + "\n");

  // The loader takes it whole; beyond the watch and site sections it changes no built-in setting.
  TempDir t;
  testsupport::WriteFile(t.path(), "config.json", text);
  constants::ResetToDefaults();
  util::Status err = configLoader::Load(t / "config.json");
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(constants::Globals, (std::map<std::string, std::string>{{"url", "http://localhost:8080/"}}));
  EXPECT_EQ(constants::Defaults, (std::map<std::string, std::string>{{"description", "Default Meta Description"},
                                                                      {"keywords", "Default Keyword"},
                                                                      {"title", "My Website"}}));
  EXPECT_EQ(constants::DirDist, "dist/");
  EXPECT_EQ(constants::TagHeader, "HEAD");
  EXPECT_EQ(constants::Port, "8080");
  const constants::Features f = configLoader::ResolveFeatures();
  EXPECT_TRUE(f.WatchLiveReload);
  EXPECT_TRUE(f.WatchIncremental);
  EXPECT_EQ(f.WatchHost, "127.0.0.1");
  EXPECT_EQ(f.WatchQuietMs, 100);
  EXPECT_TRUE(f.SiteMarkdown);
  EXPECT_TRUE(f.SiteNestedWidgets);
  EXPECT_TRUE(f.SiteLists);
  EXPECT_TRUE(f.SiteSitemap);
  EXPECT_EQ(f.SiteFeedFolder, "");
  EXPECT_TRUE(f.SiteStrict);
  EXPECT_TRUE(f.SiteHighlight);
  EXPECT_TRUE(f.SiteDates);
  EXPECT_TRUE(f.SitePagination);
  EXPECT_TRUE(f.SiteBundles);
  EXPECT_EQ(f.SiteTaxonomies, (constants::StringMap{{"tags", "tag"}}));
  EXPECT_EQ(f.SiteDateFormat, "%-d %B %Y");
  EXPECT_TRUE(f.SiteLayouts);
  EXPECT_TRUE(f.SiteFrontMatter);
  EXPECT_EQ(f.SiteTemplates, (constants::StringMap{{"blog/", "post"}, {"guide/", "guide"}}));
  constants::ResetToDefaults();
}

TEST(StarterFiles, StylesheetRefersOnlyToFilesThatExist) {
  std::string css = ReadFile(EmbedSourceDir() + "/includes/css/styles.css");
  // Skips blanks and an opening quote, then captures up to a closing quote or parenthesis:
  // url("a.ttf") gives a.ttf.
  std::regex url(R"re(url\(\s*["']?([^"')]*))re");
  int inlined = 0, files = 0;
  for (auto it = std::sregex_iterator(css.begin(), css.end(), url); it != std::sregex_iterator(); ++it) {
    std::string target = (*it)[1].str();
    // A data: address carries its content in the stylesheet itself, so there is no file to look
    // for.
    if (target.rfind("data:", 0) == 0) {
      ++inlined;
      continue;
    }
    ++files;
    // A relative address in a stylesheet starts from the stylesheet's own folder, hence
    // includes/css.
    EXPECT_TRUE(testsupport::Exists(EmbedSourceDir() + "/includes/css/" + target)) << target;
  }
  // The counts also guard the loop: if the pattern matched nothing, no file would be checked and
  // the test would pass empty.
  EXPECT_EQ(files, 2);    // the two font files
  EXPECT_EQ(inlined, 2);  // the card icon and the up arrow
  for (const char* w : {"480px", "768px", "1024px", "1280px", "font-style: italic", "font-weight: 100 900",
                        "font-display: swap", "--primary-color", "--secondary-color", "--accent-color",
                        "--text-color", "--background-color"}) {
    EXPECT_TRUE(has(css, w)) << w;
  }
}

TEST(StarterFiles, FontsAndIconAreWhatTheirNamesSay) {
  for (const char* f : {"inter-latin.ttf", "inter-latin-italic.ttf"}) {
    SCOPED_TRACE(f);
    std::string font = ReadFile(EmbedSourceDir() + "/includes/css/" + f);
    ASSERT_GT(font.size(), 12u);
    // The length is given because the literal begins with a zero byte; without it the string would
    // end there and be empty.
    EXPECT_EQ(font.substr(0, 4), std::string("\0\1\0\0", 4));  // TrueType outlines
    EXPECT_TRUE(has(font, "fvar"));                              // a variable font
    EXPECT_LT(font.size(), 150u * 1024);
  }
  std::string ico = ReadFile(EmbedSourceDir() + "/includes/favicon.ico");
  // Six bytes of header and three entries of 16 make 54. The loop below reads that far by pointer
  // with no check of its own, so a shorter file must stop here.
  ASSERT_GT(ico.size(), 6u + 3 * 16);
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\3\0", 6));  // an icon of three images
  for (int i = 0; i < 3; ++i) {
    // The entries start at 6, 22 and 38. The bytes are read as unsigned so that values above 127
    // do not turn negative in the sums below.
    const unsigned char* e = reinterpret_cast<const unsigned char*>(ico.data()) + 6 + 16 * i;
    EXPECT_EQ(e[0], 16 * (i + 1));  // 16, 32 and 48 pixels wide
    EXPECT_EQ(e[1], 16 * (i + 1));
    // Both numbers are stored lowest byte first: 0x68, 0x04, 0, 0 is 0x0468, or 1128. The top byte
    // is widened to uint32_t before its shift, since as an int it could run into the sign bit.
    uint32_t size = e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24;
    uint32_t offset = e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24;
    EXPECT_LE(offset + size, ico.size());
  }
}
