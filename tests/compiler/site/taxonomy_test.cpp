// Taxonomies: the slug of a term and the split of an attribute into terms,
// then whole builds of a small tagged site: the term pages and index and what
// their calls list, the page's own tag links, drafts, spellings of one slug,
// the sitemap and the strict link check.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/site/taxonomy.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "support/workspace.h"

namespace {

using testsupport::Count;
using testsupport::Files;
using testsupport::Has;

// Each run of ASCII characters that are not letters or digits becomes one dash, with none at
// either end: "C++ Tips" gives "c-tips". A non-ASCII character leaves no dash behind, so
// "na\xC3\xAFve" joins up as "nave". Different terms can share a slug, as "C#" here and "C++" in
// the builds below both give "c".
TEST(TermSlug, LowerCaseAsciiJoinedByDashes) {
  struct Case {
    const char* term;
    const char* want;
  } cases[] = {
      {"Rust", "rust"},
      {"C++ Tips", "c-tips"},
      {"  web   dev ", "web-dev"},
      {"node.js", "node-js"},
      {"-lead--trail-", "lead-trail"},
      {"C#", "c"},
      {"2024", "2024"},
      {"v1.2_beta", "v1-2-beta"},
      // Characters outside ASCII are dropped, joining what is beside them.
      {"caf\xC3\xA9", "caf"},
      {"na\xC3\xAFve", "nave"},
      {"\xC3\x9C" "ber alles", "ber-alles"},
      // No ASCII letter or digit: no slug.
      {"\xE6\x97\xA5\xE6\x9C\xAC", ""},
      {"+++", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(compiler::TermSlug(c.term), c.want) << c.term;
}

// Commas part the terms. Spaces and tabs around a term are trimmed, and pieces left empty are
// dropped. Case and order stay as written, since the name shown on the site comes from this text.
TEST(SplitTerms, CommasAndSpaces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(compiler::SplitTerms("Rust, web,,Go ,\t C++ "), (V{"Rust", "web", "Go", "C++"}));
  EXPECT_EQ(compiler::SplitTerms("one"), (V{"one"}));
  // An empty attribute gives no terms at all, not one empty term.
  EXPECT_EQ(compiler::SplitTerms(""), V{});
  EXPECT_EQ(compiler::SplitTerms(" , ,"), V{});
}

// Three posts and a draft, tagged; the card widget prints title and date, the
// chip a term's name and address, the count a term and its count.
Files site() {
  // The dates run against the titles: B is newest, then C, then A, so an order by date cannot pass
  // for an order by title. The draft D has the latest date and the tag Go, so it would head that
  // list if it leaked in. "Rust" and "rust" share a slug on purpose. The map is returned by value,
  // and a test may replace or erase single entries before it builds.
  return {
      {"templates/base.tmpl", "[CONTENT]"},
      {"templates/post.tmpl", "<h1>[TITLE]</h1>[TAG_LINKS widget=\"chip\"/][CONTENT]"},
      {"templates/tag.tmpl", "<h1>[TITLE]|[TERM_NAME]|[TERM_SLUG]|[TERM_URL]|[TERM_COUNT]|[TAXONOMY]</h1>"
                             "[TERM_PAGES widget=\"card\"/]"},
      {"templates/tag_index.tmpl", "<h1>[TITLE]|[TERM_COUNT]</h1>[TERM_LIST widget=\"count\"/]"},
      {"widgets/card.tmpl", "[TITLE]@[DATE];"},
      {"widgets/chip.tmpl", "<a href=\"/[TERM_URL]\">[TERM_NAME]</a>"},
      {"widgets/count.tmpl", "[TERM_NAME]=[TERM_COUNT];"},
      {"pages/blog/a.html", "[HEAD template=\"post\" title=\"A\" date=\"2024-01-01\" tags=\"Rust, Web\"/]"},
      {"pages/blog/b.html", "[HEAD template=\"post\" title=\"B\" date=\"2024-03-01\" tags=\"rust, Go\"/]"},
      {"pages/blog/c.html", "[HEAD template=\"post\" title=\"C\" date=\"2024-02-01\" tags=\"Go, C++\"/]"},
      {"pages/blog/d.html",
       "[HEAD template=\"post\" title=\"D\" date=\"2024-04-01\" tags=\"Go, Secret\" draft=\"true\"/]"},
      {"pages/index.html", "[CONTENT]home[/CONTENT]"},
  };
}

// Holds the settings that the tests start from: lists on and one taxonomy. A test changes
// features_ before it builds, because the build reads the settings then.
class Taxonomies : public testsupport::Workspace {
 protected:
  Taxonomies() {
    // Term pages need this switch as well as a taxonomy. With lists off, nothing is written under
    // dist/tags even though the taxonomy is set.
    features_.SiteLists = true;
    // The key is both the HEAD attribute that holds the terms and the folder of the output. The
    // value names the template: "tag" gives templates/tag.tmpl for a term and
    // templates/tag_index.tmpl for the index.
    features_.SiteTaxonomies = {{"tags", "tag"}};
    constants::Globals["url"] = "http://example.com/";
  }
  // For tests that build more than once. Their templates change from case to case under the same
  // path, so the cached templates and widgets are dropped first. Otherwise a case could be
  // rendered with the text of the case before it.
  std::vector<std::string> Rebuild(const Files& files) {
    compiler::FlushTemplateCache();
    compiler::FlushWidgetCache();
    return Build(files);
  }
};

TEST_F(Taxonomies, TermPagesAndTheirIndex) {
  std::vector<std::string> log = Build(site());
  // Newest first; the draft is left out of every list and count.
  EXPECT_EQ(Out("tags/rust.html"), "<h1>Rust|Rust|rust|tags/rust.html|2|tags</h1>B@2024-03-01;A@2024-01-01;");
  // Three pages name Go, but D is a draft, so the count is 2 and the list starts with B.
  EXPECT_EQ(Out("tags/go.html"), "<h1>Go|Go|go|tags/go.html|2|tags</h1>B@2024-03-01;C@2024-02-01;");
  // The title and the name keep the spelling "C++", while the slug and the address use "c".
  EXPECT_EQ(Out("tags/c.html"), "<h1>C++|C++|c|tags/c.html|1|tags</h1>C@2024-02-01;");
  // On the index, TITLE is the name of the taxonomy and TERM_COUNT is the number of terms, 4, not
  // of pages. Inside the list's widget, TERM_COUNT is the number of pages of that term. The list
  // runs by name unless told otherwise.
  EXPECT_EQ(Out("tags/index.html"), "<h1>tags|4</h1>C++=1;Go=2;Rust=2;Web=1;");
  // A term only drafts use has no page.
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/tags/secret.html"));
  // The draft's own page is left out of the output too, not just its place in the lists.
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/blog/d.html"));
  // Two spellings of one slug are one term, named by the first, and told.
  EXPECT_TRUE(Has(log, "WARN: pages/blog/b.html: warning: the term \"rust\" of tags makes the slug \"rust\" of "
                       "\"Rust\" (pages/blog/a.html): taken as one term"))
      << testing::PrintToString(log);
}

// Two pages' tags: the terms made, each with its name and count, and the
// warnings about spellings of one slug.
TEST_F(Taxonomies, SpellingsOfOneSlugAreOneTerm) {
  struct Case {
    const char* a;  // tags of pages/a.html
    const char* b;  // tags of pages/b.html
    // The count is of pages, not of mentions. With "C++" in a.html and "C, c#" in b.html, three
    // mentions share the slug "c", yet the result is C++=2: two pages, named by the spelling met
    // first.
    const char* want;  // the index: name=count; per term
    // Each further spelling gets its own warning, so "C, c#" gives two. The same spelling on two
    // pages gives none.
    std::vector<std::string> warnings;  // after "WARN: "
  } cases[] = {
      {"Rust", "Rust", "Rust=2;", {}},
      {"Rust", "rust", "Rust=2;",
       {"pages/b.html: warning: the term \"rust\" of tags makes the slug \"rust\" of \"Rust\" (pages/a.html): "
        "taken as one term"}},
      {"C++", "C, c#", "C++=2;",
       {"pages/b.html: warning: the term \"C\" of tags makes the slug \"c\" of \"C++\" (pages/a.html): taken as "
        "one term",
        "pages/b.html: warning: the term \"c#\" of tags makes the slug \"c\" of \"C++\" (pages/a.html): taken as "
        "one term"}},
      // One page naming a term twice counts once.
      {"Go, go", "", "Go=1;",
       {"pages/a.html: warning: the term \"go\" of tags makes the slug \"go\" of \"Go\" (pages/a.html): taken as "
        "one term"}},
      {"Node.js", "node js, Web", "Node.js=2;Web=1;",
       {"pages/b.html: warning: the term \"node js\" of tags makes the slug \"node-js\" of \"Node.js\" "
        "(pages/a.html): taken as one term"}},
      {"\xE6\x97\xA5", "", "",
       {"pages/a.html: warning: the term \"\xE6\x97\xA5\" of tags has no ASCII letter or digit for its slug: left "
        "out"}},
      {" , ", "x", "x=1;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    std::vector<std::string> log = Rebuild({{"templates/base.tmpl", "[CONTENT]"},
                                            {"templates/tag.tmpl", "[TERM_NAME]"},
                                            {"templates/tag_index.tmpl", "[TERM_LIST widget=\"count\"/]"},
                                            {"widgets/count.tmpl", "[TERM_NAME]=[TERM_COUNT];"},
                                            {"pages/a.html", std::string("[HEAD tags=\"") + c.a + "\"/]"},
                                            {"pages/b.html", std::string("[HEAD tags=\"") + c.b + "\"/]"}});
    EXPECT_EQ(Out("tags/index.html"), c.want);
    std::vector<std::string> warnings;
    // Keeps the lines that begin with "WARN: " and cuts off those six characters. The whole vector
    // is compared below, so an extra, missing or reordered warning fails the case as well as a
    // wrong text.
    for (const std::string& line : log)
      if (line.rfind("WARN: ", 0) == 0) warnings.push_back(line.substr(6));
    EXPECT_EQ(warnings, c.warnings);
    // The next case must not find this one's files. The case whose one term has no slug wants an
    // empty index, which an index left over from "Node.js" would spoil.
    std::filesystem::remove_all(dir_ / "dist");
  }
}

// Each case puts one call into the term template and reads the page of Go, which lists B (March)
// and C (February). The cases fix the defaults: pages run newest first, or upwards when sorted by
// title. Terms run by name, or by falling count when sorted by count.
TEST_F(Taxonomies, TermListCallAttributes) {
  struct Case {
    const char* tmpl;  // the term template
    // Terms with equal counts stay in name order in both directions: falling gives Go, Rust, C++,
    // Web, and rising gives C++, Web, Go, Rust. The limit is applied after the sort, so limit 3 on
    // the rising list drops Rust. A call that fails prints nothing, hence the empty strings.
    const char* want;  // tags/go.html
    bool error;
  } cases[] = {
      {"[TERM_PAGES widget=\"card\" limit=\"1\"/]", "B@2024-03-01;", false},
      {"[TERM_PAGES widget=\"card\" order=\"asc\"/]", "C@2024-02-01;B@2024-03-01;", false},
      {"[TERM_PAGES widget=\"card\" sort=\"title\"/]", "B@2024-03-01;C@2024-02-01;", false},
      {"[TERM_PAGES widget=\"card\" sort=\"title\" order=\"desc\"/]", "C@2024-02-01;B@2024-03-01;", false},
      {"[TERM_PAGES widget=\"card\" limit=\"x\"/]", "", true},
      {"[TERM_PAGES widget=\"nope\"/]", "", true},
      {"[TERM_PAGES/]", "", true},
      {"[TERM_LIST widget=\"count\"/]", "C++=1;Go=2;Rust=2;Web=1;", false},
      {"[TERM_LIST widget=\"count\" sort=\"count\"/]", "Go=2;Rust=2;C++=1;Web=1;", false},
      {"[TERM_LIST widget=\"count\" sort=\"count\" order=\"asc\" limit=\"3\"/]", "C++=1;Web=1;Go=2;", false},
      {"[TERM_LIST widget=\"count\" sort=\"name\" order=\"desc\"/]", "Web=1;Rust=2;Go=2;C++=1;", false},
      {"[TERM_LIST widget=\"count\" sort=\"date\"/]", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Files files = site();
    files["templates/tag.tmpl"] = c.tmpl;
    // A plain Build could render tag.tmpl from the cache filled by the case before.
    std::vector<std::string> log = Rebuild(files);
    EXPECT_EQ(Out("tags/go.html"), c.want);
    // Only the presence of the error is compared, not how often it comes, because the same
    // template serves several term pages. Char 2 is the call's name, just after its opening
    // bracket.
    EXPECT_EQ(Count(log, "ERROR: Unable to list terms: templates/tag.tmpl - line 1, char 2: ") > 0, c.error)
        << testing::PrintToString(log);
  }
}

TEST_F(Taxonomies, WithoutAnIndexTemplateTheTermTemplateServesTheIndex) {
  Files files = site();
  // With tag_index.tmpl gone, the index falls back to tag.tmpl, so one template has to work for
  // both kinds of page.
  files.erase("templates/tag_index.tmpl");
  files["templates/tag.tmpl"] = "[TITLE]:[TERM_NAME]:[TERM_PAGES widget=\"card\"/]:[TERM_LIST widget=\"count\"/]";
  Build(files);
  // The index stands for no single term, so TERM_NAME and TERM_PAGES come out empty without an
  // error. What is left is "tags", the three colons and the list of terms.
  EXPECT_EQ(Out("tags/index.html"), "tags:::C++=1;Go=2;Rust=2;Web=1;");
  // On a term's page, TERM_LIST still gives the terms of the whole taxonomy, not just the page's
  // own.
  EXPECT_EQ(Out("tags/web.html"), "Web:Web:A@2024-01-01;:C++=1;Go=2;Rust=2;Web=1;");
}

TEST_F(Taxonomies, TagLinksShowThePagesOwnTerms) {
  // Front matter has no effect without Markdown, so both are switched on for m.md.
  features_.SiteMarkdown = features_.SiteFrontMatter = true;
  // Two taxonomies may share one template. Their pages stay apart because each writes into a
  // folder of its own name.
  features_.SiteTaxonomies = {{"tags", "tag"}, {"categories", "tag"}};
  Files files = site();
  // In the page itself, twice the same slug shown once, another taxonomy.
  files["pages/blog/e.html"] =
      "[HEAD title=\"E\" tags=\"Go, go, \xE6\x97\xA5, Web\" categories=\"News\"/][CONTENT][TAG_LINKS widget=\"chip\"/]|"
      "[TAG_LINKS widget=\"chip\" taxonomy=\"categories\"/][/CONTENT]";
  // A Markdown page with a front matter list, through its template and in
  // its text.
  files["pages/blog/m.md"] =
      "---\ntitle: M\ntemplate: post\ntags: [Rust, \"Node.js\"]\n---\nSee [TAG_LINKS widget=\"chip\"/]\n";
  files["pages/blog/bad.html"] = "[CONTENT][TAG_LINKS widget=\"chip\" taxonomy=\"nope\"/][/CONTENT]";
  // In a widget: a listed page's card shows that page's tags; a widget
  // called by the page itself shows the page's.
  files["widgets/tcard.tmpl"] = "[TITLE]:[TAG_LINKS widget=\"chip\"/];";
  // Two ways into the same widget: PAGE_LIST renders tcard for other pages, while the direct TCARD
  // call renders it for list.html itself. The limit of 2 keeps the list to A and B.
  files["pages/list.html"] = "[HEAD tags=\"Own\"/][CONTENT][PAGE_LIST folder=\"blog/\" widget=\"tcard\" limit=\"2\"/]"
                             "[TCARD title=\"self\"/][/CONTENT]";
  std::vector<std::string> log = Build(files);
  EXPECT_EQ(Out("blog/a.html"), "<h1>A</h1><a href=\"/tags/rust.html\">Rust</a><a href=\"/tags/web.html\">Web</a>");
  EXPECT_EQ(Out("blog/e.html"),
            "<a href=\"/tags/go.html\">Go</a><a href=\"/tags/web.html\">Web</a>|"
            "<a href=\"/categories/news.html\">News</a>");
  std::string m = Out("blog/m.html");
  // The post template puts the links straight after the heading. They must occur once there, apart
  // from those in the page's text, which are looked for next.
  EXPECT_EQ(Count({m}, "<h1>M</h1><a href=\"/tags/rust.html\">Rust</a><a href=\"/tags/node-js.html\">Node.js</a>"), 1u)
      << m;
  EXPECT_NE(m.find("<p>See <a href=\"/tags/rust.html\">Rust</a>"), std::string::npos) << m;
  // A link shows the spelling of the page it belongs to: B's card says "rust" although the term
  // page is named "Rust". Both lead to the same address, since that is made from the slug.
  EXPECT_EQ(Out("list.html"),
            "A:<a href=\"/tags/rust.html\">Rust</a><a href=\"/tags/web.html\">Web</a>;"
            "B:<a href=\"/tags/rust.html\">rust</a><a href=\"/tags/go.html\">Go</a>;"
            "self:<a href=\"/tags/own.html\">Own</a>;");
  EXPECT_TRUE(testsupport::Exists(dir_ / "dist/tags/node-js.html"));
  EXPECT_TRUE(testsupport::Exists(dir_ / "dist/categories/news.html"));
  EXPECT_TRUE(testsupport::Exists(dir_ / "dist/categories/index.html"));
  EXPECT_TRUE(Has(log, "WARN: pages/blog/e.html: warning: the term \"\xE6\x97\xA5\" of tags has no ASCII letter or "
                       "digit for its slug: left out"))
      << testing::PrintToString(log);
  // Char 11 is the call's name: "[CONTENT]" fills the first nine characters and the bracket is the
  // tenth. The message must come once, though other pages are built with TAG_LINKS calls too.
  EXPECT_EQ(Count(log, "ERROR: Unable to list terms: pages/blog/bad.html - line 1, char 11: no taxonomy \"nope\""),
            1u)
      << testing::PrintToString(log);
}

TEST_F(Taxonomies, OffLeavesTheBuildAsItWas) {
  // Each round leaves out one of the two needs: first a taxonomy without lists, then lists without
  // a taxonomy. Neither may create dist/tags.
  for (bool lists : {false, true}) {
    SCOPED_TRACE(lists);
    features_.SiteLists = lists;
    features_.SiteTaxonomies = lists ? constants::StringMap{} : constants::StringMap{{"tags", "tag"}};
    Files files = site();
    // This replaces the tagged post with a page that has no template of its own, so the exact
    // output shows that the unused tags attribute adds nothing to it.
    files["pages/blog/a.html"] = "[HEAD title=\"A\" tags=\"Rust\"/][CONTENT]a[/CONTENT]";
    Rebuild(files);
    EXPECT_FALSE(testsupport::Exists(dir_ / "dist/tags"));
    EXPECT_EQ(Out("blog/a.html"), "a");
    std::filesystem::remove_all(dir_ / "dist");
  }
}

TEST_F(Taxonomies, ANameThatIsNoPlainFolderIsRefused) {
  for (const char* name : {"../up", "a/b", "", "t\xC3\xA4gs"}) {
    SCOPED_TRACE(name);
    // The refused name stands beside a valid one, to show that the refusal is confined to its own
    // taxonomy: tags/go.html must still be written.
    features_.SiteTaxonomies = {{name, "tag"}, {"tags", "tag"}};
    std::vector<std::string> log = Rebuild(site());
    EXPECT_EQ(Count(log, std::string("ERROR: config.json: error: Unable to write the taxonomy \"") + name + "\""), 1u)
        << testing::PrintToString(log);
    EXPECT_TRUE(testsupport::Exists(dir_ / "dist/tags/go.html"));
    // "../up", taken from dist, would land here, outside the output folder.
    EXPECT_FALSE(testsupport::Exists(dir_ / "up"));
    // "a/b" would start its folder here.
    EXPECT_FALSE(testsupport::Exists(dir_ / "dist/a"));
  }
}

// Term pages written on several threads at once, each listing its own pages.
TEST_F(Taxonomies, ManyTermPagesOnSeveralThreads) {
  constants::NumPageWorkers = 4;
  // Makes the build report page problems on the error stream, which is captured below and must
  // stay empty.
  features_.SiteStrict = true;
  Files files{{"templates/base.tmpl", "[CONTENT]"},
              {"templates/tag.tmpl",
               "[TERM_NAME]:[TERM_PAGES widget=\"card\" sort=\"title\"/][TERM_LIST widget=\"c\" limit=\"1\"/]"},
              {"widgets/card.tmpl", "<a href=\"/[PAGE_URL]\">[TITLE]</a>"},
              {"widgets/c.tmpl", "|[TERM_SLUG]"}};
  // The numbers 100 to 299 all have three digits, so sorting the titles as text gives their
  // numeric order. Each page has the tag "all" and one of T0 to T63. As 200 is 3 * 64 + 8, T0 to
  // T7 get four pages and the others three.
  for (int i = 0; i < 200; ++i)
    files["pages/p" + std::to_string(100 + i) + ".html"] =
        "[HEAD title=\"" + std::to_string(100 + i) + "\" tags=\"T" + std::to_string(i % 64) + ", all\"/]";
  testing::internal::CaptureStderr();
  Build(files);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  for (int t = 0; t < 64; ++t) {
    std::string want = "T" + std::to_string(t) + ":";
    // Walks the pages whose i % 64 is t, in title order. For t = 5 these are i = 5, 69, 133 and
    // 197, the pages p105, p169, p233 and p297.
    for (int i = t; i < 200; i += 64)
      want += "<a href=\"/p" + std::to_string(100 + i) + ".html\">" + std::to_string(100 + i) + "</a>";
    // The list limited to one term gives "all", although plain byte order would put the capital T
    // of "T0" first.
    EXPECT_EQ(Out("tags/t" + std::to_string(t) + ".html"), want + "|all");
  }
  // One link, such as <a href="/p100.html">100</a>, is 28 characters long, and the "|all" at the
  // end takes 4. With "all:" in front, the page comes to 4 + 5600 + 4 = 5608.
  EXPECT_EQ(Out("tags/all.html").size(), std::string("all:").size() + 200 * 28 + 4);
}

// A strict build tells a term page's problems at their place, counts them,
// and does not write a term page with an error.
TEST_F(Taxonomies, AStrictBuildTellsTheTermPagesProblems) {
  features_.SiteStrict = true;
  Files files = site();
  files["templates/tag.tmpl"] = "<h1>[TERM_NAME]</h1>\n[TERM_PAGES widget=\"crad\"/]";
  testsupport::WriteTree(dir_.path(), files);
  testing::internal::CaptureStderr();
  // Run is called directly, rather than through Build, because the test needs the error count in
  // its result.
  compiler::BuildResult r = compiler::Run(features_);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.errors, 4) << err;  // each of the four term pages
  EXPECT_NE(err.find("templates/tag.tmpl:2:1: error: unable to list terms: no widget \"crad\" (called from "
                     "dist/tags/go.html:1:1)"),
            std::string::npos)
      << err;
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/tags/go.html"));
  // The index has its own template without the faulty call, so it is written, as are the posts. An
  // error holds back just the page it occurs in.
  EXPECT_TRUE(testsupport::Exists(dir_ / "dist/tags/index.html"));
  EXPECT_TRUE(testsupport::Exists(dir_ / "dist/blog/a.html"));
}

// With pagination, per_page splits a term page into parts, as it splits a
// page's list: each part its share, its number and its neighbours.
TEST_F(Taxonomies, TermPagesPaginateAsListsDo) {
  features_.SitePagination = true;
  features_.SiteSitemap = true;
  Files files = site();
  files["templates/tag.tmpl"] =
      "[TERM_NAME] [PAGE_NUMBER]/[PAGE_COUNT] <[PREV_URL]|[NEXT_URL]|[PAGE_URL]>"
      "[TERM_PAGES widget=\"card\" per_page=\"1\"/]";
  // A third page for Go, and the newest, so that one page per part gives three parts and the
  // middle one has neighbours on both sides.
  files["pages/blog/e.html"] = "[HEAD title=\"E\" date=\"2024-05-01\" tags=\"Go\"/]";
  Build(files);
  // The first part keeps the plain address of the term page, and later parts go under
  // tags/go/page/. PREV_URL is empty on the first part and NEXT_URL on the last.
  EXPECT_EQ(Out("tags/go.html"), "Go 1/3 <|tags/go/page/2.html|tags/go.html>E@2024-05-01;");
  EXPECT_EQ(Out("tags/go/page/2.html"),
            "Go 2/3 <tags/go.html|tags/go/page/3.html|tags/go/page/2.html>B@2024-03-01;");
  EXPECT_EQ(Out("tags/go/page/3.html"), "Go 3/3 <tags/go/page/2.html||tags/go/page/3.html>C@2024-02-01;");
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/tags/go/page/4.html"));
  // A term whose pages fit into one part gets no neighbours and no folder for further parts.
  EXPECT_EQ(Out("tags/c.html"), "C++ 1/1 <||tags/c.html>C@2024-02-01;");
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/tags/c"));
  std::string sitemap = Out("sitemap.xml");
  // The sitemap lists the later parts as pages of their own. Rust has two pages, so it has a part
  // 2 as well.
  for (const char* page : {"tags/go.html", "tags/go/page/2.html", "tags/go/page/3.html", "tags/rust/page/2.html"})
    EXPECT_NE(sitemap.find(std::string("<loc>http://example.com/") + page + "</loc>"), std::string::npos) << page;
}

TEST_F(Taxonomies, APageOfTheSamePathWins) {
  Files files = site();
  // Its output path is the one planned for the term page of Go. The author's page is kept, the
  // term page is dropped with an error, and the other terms are not affected.
  files["pages/tags/go.html"] = "[CONTENT]mine[/CONTENT]";
  std::vector<std::string> log = Build(files);
  EXPECT_EQ(Out("tags/go.html"), "mine");
  EXPECT_TRUE(Has(log, "ERROR: pages/tags/go.html: error: pages/tags/go.html and the term page of \"Go\" (taxonomy "
                      "\"tags\", template \"tag\") make the same output file dist/tags/go.html: the term page of "
                      "\"Go\" (taxonomy \"tags\", template \"tag\") is not written"))
      << testing::PrintToString(log);
  EXPECT_EQ(Out("tags/rust.html").substr(0, 9), "<h1>Rust|");
}

TEST_F(Taxonomies, TheSitemapAndTheLinkCheckKnowTermPages) {
  features_.SiteSitemap = true;
  features_.SiteStrict = true;
  Files files = site();
  // The first link is relative and the second starts at the root; both must resolve to term pages.
  // The third leads to a term that just a draft uses, so it has no page and must be reported.
  files["pages/index.html"] = "[CONTENT]<a href=\"tags/go.html\">go</a><a href=\"/tags/index.html\">all</a>"
                              "<a href=\"tags/secret.html\">no</a>[/CONTENT]";
  files["templates/tag.tmpl"] = "<a href=\"/blog/a.html\">a</a><a href=\"/blog/gone.html\">x</a>";
  testing::internal::CaptureStderr();
  Build(files);
  std::string err = testing::internal::GetCapturedStderr();
  std::string sitemap = Out("sitemap.xml");
  for (const char* page : {"tags/c.html", "tags/go.html", "tags/index.html", "tags/rust.html", "tags/web.html"})
    EXPECT_NE(sitemap.find(std::string("<loc>http://example.com/") + page + "</loc>"), std::string::npos) << page;
  EXPECT_EQ(sitemap.find("secret"), std::string::npos);
  // In output path order among the pages.
  EXPECT_LT(sitemap.find("index.html</loc>"), sitemap.find("tags/c.html"));
  EXPECT_EQ(err.find("link to tags/go.html"), std::string::npos) << err;
  EXPECT_EQ(err.find("link to tags/index.html"), std::string::npos) << err;
  EXPECT_NE(err.find("pages/index.html: warning: link to tags/secret.html: no such page"), std::string::npos) << err;
  // The term pages' own links are checked too.
  EXPECT_NE(err.find("link to blog/gone.html: no such page"), std::string::npos) << err;
}

}  // namespace
