/*
 * Feeds JSON text to the config loader and checks what it leaves in the program-wide settings.
 * LoadBytes writes into the constants namespace, ResolveFeatures works out the switches a build is
 * given, and snapshot() flattens both into one line that is compared with an expected one. A file
 * that is refused must leave the defaults untouched, so failing cases compare the snapshot too.
 * The settings are shared by all tests in the process, so the fixture resets them around each test
 * and the tables reset them before each case. The later tests cover the wording and place of
 * errors, the nesting limit, warnings for unknown keys and switches that need another switch.
 */
#include "configLoader/configloader.h"

#include <gtest/gtest.h>

#include "constants/constants.h"
#include "support/support.h"

namespace {

// Settings in one line, to compare a whole registry at once.
std::string snapshot() {
  using namespace constants;
  // The order of the fields is fixed and the expected strings below rely on it. A new field added
  // here has to be added to kDefaults and to the strings that are written out in full.
  std::string s = DirDist + "|" + DirInclude + "|" + DirNavigation + "|" + DirPages + "|" + DirTemplates + "|" +
                  DirWidgets + "|" + DirLogs + "|" + TagHeader + "|" + DefaultTemplate + "|" +
                  std::to_string(NumPageWorkers) + "|" + LogFile + "|" + std::to_string(LogLvl) + "|" + Port +
                  "|" + FileIndex + "|" + File404 + "|D{";
  for (const auto& [k, v] : Defaults) s += k + "=" + v + ";";
  s += "}G{";
  for (const auto& [k, v] : Globals) s += k + "=" + v + ";";
  s += "}";
  // The watch section shows only when it changed something.
  if (WatchLiveReload || WatchIncremental || !WatchHost.empty()) {
    // The flags print as 1 or 0, live reload first: "W{10|::1}" is live reload on, incremental off
    // and the host ::1. Leaving the part out at default values lets most cases be written as
    // kDefaults plus a suffix.
    s += "W{" + std::to_string(WatchLiveReload) + std::to_string(WatchIncremental) + "|" + WatchHost + "}";
  }
  // 500 is the default, so the part appears just when a file changes the value.
  if (WatchQuietMs != 500) s += "Q{" + std::to_string(WatchQuietMs) + "}";
  if (WatchDrafts) s += "D{1}";
  // So does the site section, as the build is given it.
  const Features f = configLoader::ResolveFeatures();
  if (f.SiteMarkdown || f.SiteNestedWidgets || f.SiteLists || f.SiteSitemap || f.SiteStrict ||
      !f.SiteFeedFolder.empty() || !f.SiteFeedTitle.empty()) {
    // The digits are markdown, nested widgets, lists, sitemap and strict, in that order.
    // "S{11101||}" therefore means that everything but the sitemap is on and that both feed texts
    // are empty. Other switches, such as pagination, do not show here and are checked in a test of
    // their own.
    s += "S{" + std::to_string(f.SiteMarkdown) + std::to_string(f.SiteNestedWidgets) + std::to_string(f.SiteLists) +
         std::to_string(f.SiteSitemap) + std::to_string(f.SiteStrict) + "|" + f.SiteFeedFolder + "|" +
         f.SiteFeedTitle + "}";
  }
  return s;
}

// The snapshot right after ResetToDefaults. It ends in the empty globals "G{}"; the case with an
// absolute url cuts off those three characters to put its own globals there.
const std::string kDefaults =
    "dist/|includes/|navigation/|pages/|templates/|widgets/|logs/|HEAD|base|1|error_logs.log|3|8080|index.html|"
    "404.html|D{}G{}";

class ConfigTest : public ::testing::Test {
 protected:
  // The settings are plain globals, so a test run earlier in the same process could have left its
  // values in them.
  void SetUp() override { constants::ResetToDefaults(); }
  // Resets again afterwards, so that tests outside this fixture do not start with the values of
  // the last case.
  void TearDown() override { constants::ResetToDefaults(); }
};

}  // namespace

TEST_F(ConfigTest, Table) {
  struct Case {
    const char* name;
    // Names match in any case, the last of several spellings wins, and null counts as not given.
    // The names of globals are stored in lower case: "SiteName" becomes "sitename". A folder gets
    // one separator at its end, "logs" becoming "logs/", while an empty one stays empty.
    const char* json;
    // Loading is all or nothing. In the case with log_level 5 and a numeric port, the level is
    // valid by itself, yet the snapshot must still show the default 3.
    bool wantErr;
    // A "site" section that is present but empty turns its switches on, except the sitemap, which
    // also waits for an absolute url. Given as true, the sitemap is on even without one. A null
    // section counts as absent and turns on nothing.
    std::string want;  // the snapshot after Load
  } cases[] = {
      {"empty object", "{}", false, kDefaults},
      {"null", "null", false, kDefaults},
      {"empty file", "", true, kDefaults},
      {"syntax", "{\"parser\": {", true, kDefaults},
      {"trailing data", "{} {}", true, kDefaults},
      {"top is array", "[]", true, kDefaults},
      {"full starter",
       R"({"defaults":{"title":"My Website","meta_description":"Desc","meta_keywords":"Kw","header_tag":"HDR","template":"t"},
           "directories":{"dist":"d/","include":"i/","logs":"l/","navigation":"n/","pages":"p/","templates":"t/","widgets":"w/"},
           "parser":{"num_workers":4,"log_level":5,"log_file":"f.log","port_number":"9090","file_index":"home.html","file_404":"nf.html"},
           "globals":{"url":"http://localhost:8080/"}})",
       false,
       "d/|i/|n/|p/|t/|w/|l/|HDR|t|4|f.log|5|9090|home.html|nf.html|D{description=Desc;keywords=Kw;title=My Website;}"
       "G{url=http://localhost:8080/;}"},
      {"port as number rejects all", R"({"parser":{"log_level":5,"port_number":8080},"globals":{"a":"b"}})", true,
       kDefaults},
      {"fraction rejects all", R"({"parser":{"num_workers":4.0}})", true, kDefaults},
      {"exponent rejects all", R"({"parser":{"num_workers":1e2}})", true, kDefaults},
      {"out of int32 rejects all", R"({"parser":{"num_workers":2147483648}})", true, kDefaults},
      {"int32 bounds", R"({"parser":{"num_workers":-2147483648,"log_level":2147483647}})", false,
       "dist/|includes/|navigation/|pages/|templates/|widgets/|logs/|HEAD|base|-2147483648|error_logs.log|"
       "2147483647|8080|index.html|404.html|D{}G{}"},
      {"wrong type deep", R"({"directories":{"dist":["x"]}})", true, kDefaults},
      {"global not a string", R"({"globals":{"a":1}})", true, kDefaults},
      {"section not an object", R"({"parser":"x"})", true, kDefaults},
      {"unknown members ignored", R"({"extra":[1,{"q":null}],"parser":{"whatever":{"a":[]},"log_level":4}})",
       false,
       "dist/|includes/|navigation/|pages/|templates/|widgets/|logs/|HEAD|base|1|error_logs.log|4|8080|"
       "index.html|404.html|D{}G{}"},
      {"null is not given", R"({"parser":{"log_level":null},"defaults":null,"globals":{"a":null}})", false,
       kDefaults},
      {"case-insensitive names", R"({"Parser":{"LOG_LEVEL":4},"GLOBALS":{"SiteName":"Tam"}})", false,
       "dist/|includes/|navigation/|pages/|templates/|widgets/|logs/|HEAD|base|1|error_logs.log|4|8080|"
       "index.html|404.html|D{}G{sitename=Tam;}"},
      {"later member wins", R"({"parser":{"log_level":4,"Log_Level":2,"log_level":5}})", false,
       "dist/|includes/|navigation/|pages/|templates/|widgets/|logs/|HEAD|base|1|error_logs.log|5|8080|"
       "index.html|404.html|D{}G{}"},
      {"watch section", R"({"watch":{"live_reload":true,"incremental":false,"host":"::1"}})", false,
       kDefaults + "W{10|::1}"},
      {"watch names in any case, later wins, null not given",
       R"({"Watch":{"LIVE_RELOAD":false,"live_reload":true,"Incremental":true,"host":null}})", false,
       kDefaults + "W{11|}"},
      {"watch section null", R"({"watch":null})", false, kDefaults},
      {"watch bool as string rejects all", R"({"parser":{"log_level":5},"watch":{"live_reload":"yes"}})", true,
       kDefaults},
      {"watch bool as number rejects all", R"({"watch":{"incremental":1}})", true, kDefaults},
      {"watch host as number rejects all", R"({"watch":{"host":8080,"live_reload":true}})", true, kDefaults},
      {"watch not an object", R"({"watch":true})", true, kDefaults},
      {"quiet period", R"({"watch":{"quiet_ms":100}})", false, kDefaults + "Q{100}"},
      {"quiet period as string rejects all", R"({"watch":{"quiet_ms":"100"}})", true, kDefaults},
      {"drafts", R"({"watch":{"drafts":true}})", false, kDefaults + "D{1}"},
      {"drafts as string rejects all", R"({"watch":{"drafts":"yes"}})", true, kDefaults},
      {"site section empty: every switch on, no sitemap without a url", R"({"site":{}})", false,
       kDefaults + "S{11101||}"},
      {"site section empty with an absolute url: the sitemap too",
       R"({"site":{},"globals":{"url":"https://a.example/"}})", false,
       kDefaults.substr(0, kDefaults.size() - 3) + "G{url=https://a.example/;}S{11111||}"},
      {"site section null", R"({"site":null})", false, kDefaults},
      {"site all on",
       R"({"site":{"markdown":true,"nested_widgets":true,"lists":true,"sitemap":true,"strict":true,
                   "feed_folder":"blog/","feed_title":"News"}})",
       false, kDefaults + "S{11111|blog/|News}"},
      {"site false turns its switch off", R"({"site":{"markdown":false,"strict":false,"feed_folder":null}})", false,
       kDefaults + "S{01100||}"},
      {"site names in any case, later wins", R"({"SITE":{"Markdown":false,"MARKDOWN":true,"markdown":false,"Lists":true}})",
       false, kDefaults + "S{01101||}"},
      {"site bool as string rejects all", R"({"parser":{"log_level":5},"site":{"markdown":"yes"}})", true,
       kDefaults},
      {"site folder as bool rejects all", R"({"site":{"lists":true,"feed_folder":true}})", true, kDefaults},
      {"site not an object", R"({"site":[]})", true, kDefaults},
      {"folders end with one separator, an empty one stays empty",
       R"({"directories":{"logs":"logs","dist":"","pages":"src/","include":"/abs/inc"},"parser":{"num_workers":0}})",
       false,
       "|/abs/inc/|navigation/|src/|templates/|widgets/|logs/|HEAD|base|0|error_logs.log|3|8080|index.html|"
       "404.html|D{}G{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not for each row, so without this a value set by one
    // case would show up in the next.
    constants::ResetToDefaults();
    util::Status err = configLoader::LoadBytes(c.json);
    EXPECT_EQ(!err.ok(), c.wantErr) << err.Text();
    if (c.wantErr) {
      EXPECT_FALSE(err.Text().empty());
    }
    // Compared for refused files as well, which shows that nothing was applied before the fault
    // was found.
    EXPECT_EQ(snapshot(), c.want);
  }
}

TEST_F(ConfigTest, MissingFileIsAnErrorAndKeepsDefaults) {
  // The folder is new and empty, so the path passed to Load names no file.
  testsupport::TempDir t;
  util::Status err = configLoader::Load(t / "config.json");
  ASSERT_FALSE(err.ok());
  // The message has to name the file, since the caller gets just the status.
  EXPECT_NE(err.Text().find("config.json"), std::string::npos);
  EXPECT_EQ(snapshot(), kDefaults);
}

TEST_F(ConfigTest, ReadsFile) {
  testsupport::TempDir t;
  testsupport::WriteFile(t.path(), "config.json", R"({"defaults":{"title":"T"}})");
  EXPECT_TRUE(configLoader::Load(t / "config.json").ok());
  EXPECT_EQ(constants::Defaults["title"], "T");
}

// What the author reads when the file does not decode: the place of the
// fault in the file and the fault in plain words, never the decoder's own
// text.
TEST_F(ConfigTest, ErrorsGiveLineColumnAndPlainWords) {
  // Lines and columns count from 1, and columns count characters, not bytes: the two-byte \xC3\xA9
  // takes one column, so the bad byte after it is at column 8, not 9. Text that ends too early is
  // reported one past its last character, as "{\"parser\": {" with 12 characters gives column 13.
  // A value of the wrong type is reported where the value starts, with its section and key.
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"", "line 1, column 1: the file is empty: it must hold one JSON object"},
      {"{\"parser\": {", "line 1, column 13: the file ends before the JSON value is complete"},
      {"{} {}", "line 1, column 4: there is more text after the end of the JSON value"},
      {"{\"a\" 1}", "line 1, column 6: a \":\" was expected after the member name"},
      {"{\n  \"a\": 1\n  \"b\": 2}", "line 3, column 3: a \",\" or \"}\" was expected after the member"},
      {"[1 2]", "line 1, column 4: a \",\" or \"]\" was expected after the element"},
      {"{\"a\":1,}", "line 1, column 8: a member name in double quotes was expected"},
      {"{\"a\": tru}", "line 1, column 7: this is not a JSON value (a string in double quotes, a number, true, "
                       "false, null, an object or an array)"},
      {"{\"a\": \"x", "line 1, column 7: a string is not closed with \""},
      {"{\"a\": -}", "line 1, column 7: a number is not written as JSON writes numbers"},
      {"{\"\xC3\xA9\": \"\xFF\"}", "line 1, column 8: the text is not valid UTF-8"},
      {"{\"a\": \"\\x\"}", "line 1, column 9: a string holds an escape that is not valid"},
      {"[]", "line 1, column 1: the file must be an object, not an array"},
      {"{\"site\": {\n  \"strict\": \"yes\"}}", "line 2, column 13: \"site.strict\" must be true or false, not a string"},
      {"{\"parser\": {\"port_number\": 8080}}", "line 1, column 28: \"parser.port_number\" must be a string, not a number"},
      {"{\"parser\": {\"num_workers\": 4.0}}",
       "line 1, column 28: \"parser.num_workers\" must be a whole number, not a number with a fraction or an exponent"},
      {"{\"parser\": {\"log_level\": 2147483648}}",
       "line 1, column 26: \"parser.log_level\" must be a whole number from -2147483648 to 2147483647"},
      {"{\"globals\": {\"a\": [1]}}", "line 1, column 19: \"globals.a\" must be a string, not an array"},
      {"{\"watch\": true}", "line 1, column 11: \"watch\" must be an object, not true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    constants::ResetToDefaults();
    util::Status err = configLoader::LoadBytes(c.json);
    // The whole text is compared, so a change of wording in the loader has to be made here too.
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(snapshot(), kDefaults);
  }
  // The decoder would end the text at a NUL byte and ignore the rest.
  EXPECT_EQ(configLoader::LoadBytes(std::string("{}\n\0{\"parser\": 1}", 17)).Text(),
            "line 2, column 1: a NUL byte has no place in the file");
}

// Nesting is refused past 512 levels before a deeper value is built: a
// million levels fail at once instead of exhausting the stack, and 512 still
// decode.
TEST_F(ConfigTest, DeepNestingIsRefusedBeforeItIsBuilt) {
  // Puts the nested value under a member that the loader ignores, with a valid parser setting
  // after it. The outer object is itself a level, so a depth of 511 makes 512 in all, the most
  // that is accepted.
  auto nested = [](size_t depth, const std::string& open, const std::string& close) {
    std::string s = "{\"extra\": ";
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s + ", \"parser\": {\"log_level\": 4}}";
  };
  EXPECT_TRUE(configLoader::LoadBytes(nested(511, "[", "]")).ok());
  // The level stands after the nested value, so this shows that the rest of the file was read and
  // applied.
  EXPECT_EQ(constants::LogLvl, 4);
  // Puts log_level back to its default, so that the snapshot at the end speaks for the refused
  // files alone.
  constants::ResetToDefaults();
  // One level too many. The text before the brackets is 10 characters long, so the 512th bracket,
  // which opens level 513, is at column 10 + 512 = 522.
  EXPECT_EQ(configLoader::LoadBytes(nested(512, "[", "]")).Text(),
            "line 1, column 522: objects and arrays are nested deeper than 512 levels");
  // Each level takes five characters here, so the 512th brace is at column 10 + 511 * 5 + 1 =
  // 2566. The place shows that reading stops there and does not go on through the million levels.
  EXPECT_EQ(configLoader::LoadBytes(nested(1000000, "{\"a\":", "}")).Text(),
            "line 1, column 2566: objects and arrays are nested deeper than 512 levels");
  EXPECT_EQ(snapshot(), kDefaults);
  // Unclosed, as an editor's half-saved file may be.
  EXPECT_FALSE(configLoader::LoadBytes(std::string(1000000, '[')).ok());
}

// A member name no key matches is said with the nearest key: always in the
// sections beyond the base format, elsewhere only when the file turns strict
// on. The file still applies.
TEST_F(ConfigTest, UnknownKeysAreSaidWithTheNearestKey) {
  struct Case {
    const char* json;
    // The place is the opening quote of the unknown key. A key with no near match, like "reload",
    // is named without a suggestion. In the second case "log_levl" and "sight" go unmentioned
    // because the file does not turn strict on; the third turns it on and gets both kinds told.
    // The warnings about a switch without its partner carry no place.
    std::vector<std::string> want;
  } cases[] = {
      {"{\"site\": {\"stict\": true}}",
       {"config.json:1:11: warning: unknown key \"stict\" in \"site\", ignored; did you mean \"strict\"?"}},
      {"{\"watch\": {\"Draft\": true, \"reload\": true},\n \"parser\": {\"log_levl\": 3}, \"sight\": {}}",
       {"config.json:1:12: warning: unknown key \"Draft\" in \"watch\", ignored; did you mean \"drafts\"?",
        "config.json:1:27: warning: unknown key \"reload\" in \"watch\", ignored"}},
      {"{\"site\": {\"strict\": true}, \"parser\": {\"log_levl\": 3}, \"sites\": {\"a\": 1}, \"globals\": {\"x\": \"y\"}}",
       {"config.json:1:39: warning: unknown key \"log_levl\" in \"parser\", ignored; did you mean \"log_level\"?",
        "config.json:1:55: warning: unknown key \"sites\" at the top level, ignored; did you mean \"site\"?"}},
      // A switch that acts through another one is said when the other is off.
      {"{\"site\": {\"markdown\": false, \"lists\": false, \"front_matter\": true, \"highlight\": true, "
       "\"pagination\": true, \"taxonomies\": {\"tags\": \"t\"}}}",
       {"config.json: warning: \"site\": \"front_matter\" has no effect without \"markdown\": true",
        "config.json: warning: \"site\": \"highlight\" has no effect without \"markdown\": true",
        "config.json: warning: \"site\": \"pagination\" has no effect without \"lists\": true",
        "config.json: warning: \"site\": \"taxonomies\" has no effect without \"lists\": true"}},
      {"{\"site\": {\"markdown\": true, \"lists\": true, \"front_matter\": true, \"highlight\": true, "
       "\"pagination\": true, \"taxonomies\": {\"tags\": \"t\"}}}",
       {}},
      // Last: its keys in other cases are matched as the keys they spell.
      {"{\"SITE\": {\"Strict\": true, \"MarkDown\": false}, \"Watch\": {\"DRAFTS\": true}}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    constants::ResetToDefaults();
    std::vector<std::string> warnings;
    // Unknown keys are warnings, not errors: the load still succeeds, and the messages go into the
    // list the caller passes.
    EXPECT_TRUE(configLoader::LoadBytes(c.json, &warnings).ok());
    EXPECT_EQ(warnings, c.want);
  }
  // Reads the state left by the last case of the loop, which sets "DRAFTS" to true. A case added
  // after that one would reset the settings and break this check, so new cases go before it.
  EXPECT_TRUE(configLoader::ResolveFeatures().WatchDrafts);
}

// A switch that acts only through another one is resolved off without it, and
// kept as given with it; the settings themselves keep what the file says.
TEST_F(ConfigTest, FeaturesAreResolvedWithTheirNeeds) {
  struct Case {
    const char* json;
    // Front matter and highlight need markdown; pagination and taxonomies need lists. The last
    // case turns markdown off and lists on, to show that the two pairs do not depend on each
    // other.
    bool frontMatter, highlight, pagination, taxonomies;
  } const cases[] = {
      {R"({"site": {"markdown": false, "lists": false, "front_matter": true, "highlight": true, "pagination": true,
                    "taxonomies": {"tags": "tag"}}})",
       false, false, false, false},
      {R"({"site": {"markdown": true, "front_matter": true, "highlight": true, "lists": false}})", true, true, false,
       false},
      {R"({"site": {"markdown": false, "lists": true, "pagination": true, "taxonomies": {"tags": "tag"}}})", false,
       false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    constants::ResetToDefaults();
    // ASSERT, not EXPECT: if the file did not load, the checks below would be reading the defaults
    // and their failures would mislead.
    ASSERT_TRUE(configLoader::LoadBytes(c.json).ok());
    const constants::Features f = configLoader::ResolveFeatures();
    // True in the first case as well, where the four dependent switches all resolve to off: it
    // tells that the file has a "site" section, not that a given switch is on.
    EXPECT_TRUE(f.SiteSection);
    EXPECT_EQ(f.SiteFrontMatter, c.frontMatter);
    EXPECT_EQ(f.SiteHighlight, c.highlight);
    EXPECT_EQ(f.SitePagination, c.pagination);
    EXPECT_EQ(f.Taxonomies(), c.taxonomies);
  }
  constants::ResetToDefaults();
  // With the settings back at their defaults no "site" section has been given, and the resolved
  // features say so.
  EXPECT_FALSE(configLoader::ResolveFeatures().SiteSection);
}
