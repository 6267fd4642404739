// The search index as the build writes it: `tamblo compile` lists exactly the
// published pages (HTML and Markdown) with their text and no markup, drafts,
// the not-found page and term pages left out; the index wins its path over
// an include and a bundle file, each reported; and an incremental update
// writes it again when a page's text changes, and only then.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "compiler/driver/compiler.h"
#include "compiler/driver/incremental.h"
#include "compiler/driver/update.h"
#include "compiler/driver/update_support.h"
#include "constants/constants.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kConfig[] = R"({
  "globals": {"url": "https://example.org/"},
  "site": {"markdown": true, "search": true, "bundles": true, "lists": true, "taxonomies": {"tags": "tag"}}
})";

void site(const std::string& dir) {
  WriteFile(dir, "config.json", kConfig);
  WriteFile(dir, "templates/base.tmpl", "<html><head><title>[TITLE]</title></head><body><nav>Menu</nav>"
                                        "<main>[CONTENT]</main><footer>Footer words</footer></body></html>");
  WriteFile(dir, "templates/tag.tmpl", "<p>Tagged [TERM]</p>");
  WriteFile(dir, "widgets/note.tmpl", "<aside>Noted <b>[CONTENT]</b></aside>");
  WriteFile(dir, "pages/index.html",
            "[HEAD title=\"Home &amp; more\" tags=\"alpha, beta\"/]\n[CONTENT]<h1>Wel<em>come</em></h1>"
            "<script>var hidden = 1;</script><p>First&nbsp;para &lt;tag&gt;</p>[NOTE]inner[/NOTE][/CONTENT]");
  WriteFile(dir, "pages/guide/index.md", "[HEAD title=\"Guide\" tags=\"beta\"/]\n# Install\n\nRun *the* `tool`.\n");
  WriteFile(dir, "pages/draft.html", "[HEAD title=\"Draft\" draft=\"true\"/][CONTENT]zucchini[/CONTENT]");
  WriteFile(dir, "pages/404.html", "[HEAD title=\"Lost\"/][CONTENT]nowhere[/CONTENT]");
}

std::map<std::string, nlohmann::json> byUrl(const std::string& json) {
  std::map<std::string, nlohmann::json> out;
  nlohmann::json doc = nlohmann::json::parse(json);
  for (const nlohmann::json& p : doc.at("pages")) out[p.at("url").get<std::string>()] = p;
  return out;
}

TEST(SearchBuild, ListsExactlyThePublishedPagesWithTheirTextWithoutMarkup) {
  testsupport::TempDir t;
  site(t.path());
  testsupport::RunResult r = testsupport::RunTamblo({"compile"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(t / "dist/tags/alpha.html")) << r.err;
  std::string json = ReadFile(t / "dist/search.json");
  auto pages = byUrl(json);
  std::set<std::string> urls;
  for (const auto& [url, p] : pages) urls.insert(url);
  EXPECT_EQ(urls, (std::set<std::string>{"/", "/guide/"}));
  const nlohmann::json& home = pages["/"];
  EXPECT_EQ(home["title"], "Home &amp; more");
  EXPECT_EQ(home["tags"], nlohmann::json::parse(R"(["alpha","beta"])"));
  EXPECT_EQ(home["headings"], nlohmann::json::parse(R"(["Welcome"])"));
  EXPECT_EQ(home["text"], "Welcome First\u00a0para <tag> Noted inner");
  const nlohmann::json& guide = pages["/guide/"];
  EXPECT_EQ(guide["headings"], nlohmann::json::parse(R"(["Install"])"));
  EXPECT_EQ(guide["text"], "Install Run the tool.");
  for (const char* absent : {"zucchini", "nowhere", "Menu", "Footer", "hidden", "Tagged", "<h1", "<em"})
    EXPECT_EQ(json.find(absent), std::string::npos) << absent;
}

TEST(SearchBuild, TheIndexWinsItsPathOverAnIncludeAndABundleFile) {
  testsupport::TempDir t;
  site(t.path());
  WriteFile(t.path(), "includes/search.json", "{\"mine\":1}");
  WriteFile(t.path(), "pages/search.json", "{\"bundled\":1}");
  testsupport::RunResult r = testsupport::RunTamblo({"compile"}, t.path());
  EXPECT_NE(r.err.find("the search index and includes/search.json make the same output file dist/search.json: "
                       "includes/search.json is not copied"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("pages/search.json"), std::string::npos) << r.err;
  EXPECT_EQ(byUrl(ReadFile(t / "dist/search.json")).size(), 2u);
}

TEST(SearchBuild, AnUpdateRewritesTheIndexWhenAnEntryChangesAndOnlyThen) {
  testsupport::TempDir t;
  site(t.path());
  testsupport::ChDir cd(t.path());
  constants::ResetToDefaults();
  constants::Features features_;
  features_.SiteMarkdown = features_.SiteSearch = true;
  compiler::SiteGraph graph;
  ASSERT_EQ(updatetest::RecordedFullBuild(graph, false, features_).failedOutputs, 0u);
  // A mark in place of the index shows whether an update wrote it.
  WriteFile(".", "dist/search.json", "mark");
  auto page = [](const std::string& text, const std::string& footer) {
    return "[HEAD title=\"Home\"/][CONTENT]<h2>Head</h2>" + text + "[/CONTENT][FOOTER]" + footer + "[/FOOTER]";
  };
  WriteFile(".", "pages/index.html", page("one", "a"));
  ASSERT_TRUE(compiler::Update(graph, {"pages/index.html"}));
  ASSERT_EQ(byUrl(ReadFile("dist/search.json"))["/"]["text"], "Head one");
  // What the index does not show changes: the index stays.
  WriteFile(".", "dist/search.json", "mark");
  WriteFile(".", "pages/index.html", page("one", "b"));
  ASSERT_TRUE(compiler::Update(graph, {"pages/index.html"}));
  EXPECT_EQ(ReadFile("dist/search.json"), "mark");
  // A page that becomes a draft, and one removed, leave it.
  WriteFile(".", "pages/guide/index.md", "[HEAD title=\"Guide\" draft=\"true\"/]\n# Install\n");
  fs::remove("pages/index.html");
  ASSERT_TRUE(compiler::Update(graph, {"pages/guide/index.md", "pages/index.html"}));
  EXPECT_EQ(nlohmann::json::parse(ReadFile("dist/search.json"))["pages"].size(), 0u);
  // The update's index is a fresh build's.
  WriteFile(".", "pages/new.html", page("two", "c"));
  ASSERT_TRUE(compiler::Update(graph, {"pages/new.html"}));
  std::string fresh = updatetest::FreshBuild(false, features_).at("search.json");  // "file <mode> <bytes>"
  EXPECT_EQ(ReadFile("dist/search.json"), fresh.substr(fresh.find('{')));
  constants::ResetToDefaults();
}

}  // namespace
