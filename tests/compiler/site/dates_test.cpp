// Page dates ("site": {"dates": true}): the forms read, the order of lists by
// instant across offsets, the [DATE/] placeholder's formats and locale, and a
// date that cannot be read, told at its line by the real binary with strict
// on and off, in a header tag and in front matter.

#include "compiler/site/dates.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "compiler/markup/shortcodes.h"
#include "constants/constants.h"
#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

struct Form {
  const char* text;
  bool plain;         // read by the plain grammar too
  const char* utc;    // the instant; empty: no date in the wider grammar
  const char* machine;
};

const Form kForms[] = {
    {"2024-01-05", true, "2024-01-05T00:00:00Z", "2024-01-05"},
    {"2024-02-29", true, "2024-02-29T00:00:00Z", "2024-02-29"},
    {"2000-02-29", true, "2000-02-29T00:00:00Z", "2000-02-29"},
    {"2023-02-29", false, "", ""},
    {"1900-02-29", false, "", ""},
    {"2024-04-31", false, "", ""},
    {"2024-13-01", false, "", ""},
    {"2024-01-05T10:30:00Z", true, "2024-01-05T10:30:00Z", "2024-01-05T10:30:00Z"},
    {"2024-01-05T10:30:00.250+01:00", true, "2024-01-05T09:30:00Z", "2024-01-05T10:30:00.250+01:00"},
    {"2024-01-05T10:30:00.123456Z", true, "2024-01-05T10:30:00Z", "2024-01-05T10:30:00.123Z"},
    {"2024-01-01T00:30:00-05:30", true, "2024-01-01T06:00:00Z", "2024-01-01T00:30:00-05:30"},
    {"2024-02-29T23:30:00-01:00", true, "2024-03-01T00:30:00Z", "2024-02-29T23:30:00-01:00"},
    // The wider grammar alone.
    {"2024-01-05T10:30Z", false, "2024-01-05T10:30:00Z", "2024-01-05T10:30:00Z"},
    {"2024-01-05T10:30+02:00", false, "2024-01-05T08:30:00Z", "2024-01-05T10:30:00+02:00"},
    {"2024-01-05T10:30:00+0200", false, "2024-01-05T08:30:00Z", "2024-01-05T10:30:00+02:00"},
    {"2024-01-05T10:30:00-02", false, "2024-01-05T12:30:00Z", "2024-01-05T10:30:00-02:00"},
    {"2024-01-05T10:30:00+1:00", false, "2024-01-05T09:30:00Z", "2024-01-05T10:30:00+01:00"},
    {"2024-01-05T10:30:00", false, "2024-01-05T10:30:00Z", "2024-01-05T10:30:00Z"},
    {"2024-01-05 10:30:00 +01:00", false, "2024-01-05T09:30:00Z", "2024-01-05T10:30:00+01:00"},
    {"2024-01-05t10:30:00.5z", false, "2024-01-05T10:30:00Z", "2024-01-05T10:30:00.5Z"},
    {"2001-12-14 21:59:43.10 -5", false, "2001-12-15T02:59:43Z", "2001-12-14T21:59:43.10-05:00"},
    {"2001-12-14\t\t21:59:43.10 Z", false, "2001-12-14T21:59:43Z", "2001-12-14T21:59:43.10Z"},
    {"2002-1-5", false, "2002-01-05T00:00:00Z", "2002-01-05"},
    {"2002-1-5 1:02:03", false, "2002-01-05T01:02:03Z", "2002-01-05T01:02:03Z"},
    // Not dates in either grammar.
    {"5 Jan 2024", false, "", ""},
    {"", false, "", ""},
    {"2024-01-05T24:00:00Z", false, "", ""},
    {"2024-01-05T10:60Z", false, "", ""},
    {"2024-01-05T10:30:61Z", false, "", ""},
    {"2024-01-05T10:30:00+24:00", false, "", ""},
    {"2024-01-05T10:30:00+01:60", false, "", ""},
    {"2024-01-05T10:30:00.Z", false, "", ""},
    {"2024-01-05T10:30:00 ", false, "", ""},
    {"2024-01-05 ", false, "", ""},
    {"2024-01-05T10", false, "", ""},
    {"24-01-05", false, "", ""},
    {"20240-01-05", false, "", ""},
    {"9999-12-31T23:30:00-01:00", false, "", ""},
    {"0000-01-01T00:30+01:00", false, "", ""},
};

TEST(DateForms, EachFormReadsAsItsInstantAndMachineForm) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.text);
    compiler::Date d;
    bool wide = compiler::ReadDate(f.text, d, true);
    EXPECT_EQ(wide, *f.utc != '\0');
    if (wide) {
      EXPECT_EQ(compiler::FormatTime(d.instant.time_since_epoch().count()), f.utc);
      EXPECT_EQ(compiler::MachineDate(d), f.machine);
    }
    compiler::Date p;
    EXPECT_EQ(compiler::ReadDate(f.text, p, false), f.plain);
    int64_t t = 0;
    EXPECT_EQ(compiler::ParseDate(f.text, t), f.plain);
    if (f.plain) {
      EXPECT_EQ(t, d.instant.time_since_epoch().count());
    }
  }
}

TEST(DateFormats, StrftimeConversionsOfTheDateAsWritten) {
  compiler::Date d;
  ASSERT_TRUE(compiler::ReadDate("2024-01-05T23:30:00-02:00", d, true));
  struct Case {
    const char* format;
    const char* want;
  } cases[] = {
      {"%e %B %Y", " 5 January 2024"},  // the day as written, not the UTC one
      {"%-d %b %Y", "5 Jan 2024"},
      {"%A %d.%m.%y %H:%M", "Friday 05.01.24 23:30"},
      {"%j %z %%", "005 -0200 %"},
      {"no conversions", "no conversions"},
      {"%_4d|%Od|%-5", "   5|05|  %-5"},  // a width, a modifier, a conversion cut off
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string out;
    EXPECT_TRUE(compiler::FormatDate(d, c.format, "", out));
    EXPECT_EQ(out, c.want);
  }
  compiler::Date leap;
  ASSERT_TRUE(compiler::ReadDate("2024-02-29", leap, true));
  std::string out;
  EXPECT_TRUE(compiler::FormatDate(leap, "%A %j", "C.UTF-8", out));
  EXPECT_EQ(out, "Thursday 060");
  // A locale that is not installed writes English, and says so.
  EXPECT_FALSE(compiler::FormatDate(leap, "%B", "xx_NOWHERE.UTF-8", out));
  EXPECT_EQ(out, "February");
  // A long format is written whole; only a text past the bound, or a field
  // width past it, writes nothing, and says so.
  bool tooLong = true;
  EXPECT_TRUE(compiler::FormatDate(leap, std::string(70000, 'x') + "%B%B", "", out, &tooLong));
  EXPECT_EQ(out, std::string(70000, 'x') + "FebruaryFebruary");
  EXPECT_FALSE(tooLong);
  for (std::string huge : {std::string(2 << 20, 'x') + "%B", std::string("%999999Y")}) {
    EXPECT_TRUE(compiler::FormatDate(leap, huge, "", out, &tooLong));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(tooLong);
  }
}

TEST(DateTag, FormatFromTheCallThenTheSettingThenAsWritten) {
  constants::ResetToDefaults();
  constants::Features features_;
  features_.SiteDates = true;
  compiler::Shortcode plain, machine, own;
  machine.attributes["format"] = "Machine";
  own.attributes["format"] = "%Y/%m";
  EXPECT_EQ(compiler::RenderDate(features_, plain, "2024-01-05T10:30+01:00"), "2024-01-05T10:30+01:00");
  EXPECT_EQ(compiler::RenderDate(features_, machine, "2024-01-05T10:30+01:00"), "2024-01-05T10:30:00+01:00");
  EXPECT_EQ(compiler::RenderDate(features_, own, "2024-01-05"), "2024/01");
  features_.SiteDateFormat = "%d %b";
  EXPECT_EQ(compiler::RenderDate(features_, plain, "2024-01-05"), "05 Jan");
  EXPECT_EQ(compiler::RenderDate(features_, own, "2024-01-05"), "2024/01");
  EXPECT_EQ(compiler::RenderDate(features_, plain, "5 Jan 2024"), "5 Jan 2024");
  constants::ResetToDefaults();
}

// The blog of the tests below: posts dated in several offsets and forms, one
// that cannot be read and one without a date, listed by date.
std::map<std::string, std::string> blog(const std::string& site) {
  return {
      {"config.json", "{\"site\": {\"strict\": false, " + site + "}, \"globals\": {\"url\": \"https://example.org\"}}"},
      {"templates/base.tmpl", "[CONTENT]"},
      {"templates/post.tmpl",
       "<time datetime=\"[DATE format=\"machine\"/]\">[DATE format=\"%e %B %Y\"/]</time>|[DATE/]|[CONTENT]"},
      {"widgets/card.tmpl", "[TITLE]=[DATE format=\"%H:%M\"/];"},
      {"pages/index.html",
       "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" sort=\"date\"/]|"
       "[PAGE_LIST folder=\"blog/\" widget=\"card\" sort=\"date\" order=\"desc\"/][/CONTENT]"},
      {"pages/blog/a.html", "[HEAD title=\"a\" template=\"post\" date=\"2024-01-05T10:00:00+02:00\"/][CONTENT]A[/CONTENT]"},
      {"pages/blog/b.html", "[HEAD title=\"b\" template=\"post\" date=\"2024-01-05T09:00:00Z\"/][CONTENT]B[/CONTENT]"},
      {"pages/blog/c.html", "[HEAD title=\"c\" template=\"post\" date=\"2024-01-05 08:30:00 -01:00\"/][CONTENT]C[/CONTENT]"},
      {"pages/blog/d.html", "[HEAD title=\"d\" template=\"post\" date=\"2024-01-05T07:00Z\"/][CONTENT]D[/CONTENT]"},
      {"pages/blog/e.html", "[HEAD title=\"e\" template=\"post\"\n  date=\"5 Jan 2024\"/][CONTENT]E[/CONTENT]"},
      {"pages/blog/f.html", "[HEAD title=\"f\" template=\"post\"/][CONTENT]F[/CONTENT]"},
  };
}

TEST(DatesSite, ListsSortByInstantAndTheTagFormats) {
  TempDir ws;
  WriteTree(ws.path(), blog("\"lists\": true, \"dates\": true, \"feed_folder\": \"blog/\", \"date_format\": \"%-d.%m.\""));
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // 07:00Z, 08:00Z, 09:00Z, 09:30Z; then the unreadable date and the page
  // without one, in path order, in either order.
  EXPECT_EQ(ReadFile(ws / "dist/index.html"),
            "d=07:00;a=10:00;b=09:00;c=08:30;e=5 Jan 2024;f=;|c=08:30;b=09:00;a=10:00;d=07:00;e=5 Jan 2024;f=;");
  EXPECT_EQ(ReadFile(ws / "dist/blog/a.html"), "<time datetime=\"2024-01-05T10:00:00+02:00\"> 5 January 2024</time>|5.01.|A");
  EXPECT_EQ(ReadFile(ws / "dist/blog/c.html"), "<time datetime=\"2024-01-05T08:30:00-01:00\"> 5 January 2024</time>|5.01.|C");
  EXPECT_EQ(ReadFile(ws / "dist/blog/e.html"), "<time datetime=\"5 Jan 2024\">5 Jan 2024</time>|5 Jan 2024|E");
  EXPECT_EQ(ReadFile(ws / "dist/blog/f.html"), "<time datetime=\"\"></time>||F");
  // The feed reads the wider forms: every dated post but e, newest first.
  std::string feed = ReadFile(ws / "dist/feed.xml");
  size_t c = feed.find("blog/c.html\"/>"), b = feed.find("blog/b.html\"/>"), a = feed.find("blog/a.html\"/>"),
         d = feed.find("blog/d.html\"/>");
  ASSERT_NE(d, std::string::npos) << feed;
  EXPECT_TRUE(c < b && b < a && a < d) << feed;
  EXPECT_NE(feed.find("<updated>2024-01-05T09:30:00Z</updated>"), std::string::npos) << feed;
  // The unreadable date is a warning at its file and line.
  EXPECT_NE(r.err.find("pages/blog/e.html:2:3: warning: date=\"5 Jan 2024\" is not a date"), std::string::npos) << r.err;
}

// Without the switch (false, and without the section) the tag is the plain
// variable and the list compares texts, as it always did.
TEST(DatesSite, WithoutTheSwitchDatesAreTexts) {
  std::string built[2];
  for (int i = 0; i < 2; ++i) {
    TempDir ws;
    WriteTree(ws.path(), blog(i == 0 ? "\"lists\": true, \"dates\": false" : "\"lists\": true, \"dates\": false, \"date_format\": \"%Y\""));
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    ASSERT_EQ(r.status, 0) << r.err;
    built[i] = ReadFile(ws / "dist/index.html") + "\n" + ReadFile(ws / "dist/blog/a.html");
  }
  EXPECT_EQ(built[0],
            "f=;c=2024-01-05 08:30:00 -01:00;d=2024-01-05T07:00Z;b=2024-01-05T09:00:00Z;"
            "a=2024-01-05T10:00:00+02:00;e=5 Jan 2024;|e=5 Jan 2024;a=2024-01-05T10:00:00+02:00;"
            "b=2024-01-05T09:00:00Z;d=2024-01-05T07:00Z;c=2024-01-05 08:30:00 -01:00;f=;\n"
            "<time datetime=\"2024-01-05T10:00:00+02:00\">2024-01-05T10:00:00+02:00</time>|2024-01-05T10:00:00+02:00|A");
  EXPECT_EQ(built[1], built[0]);
}

TEST(DatesSite, AnUnknownLocaleIsToldOnceAndEnglishIsUsed) {
  TempDir ws;
  auto files = blog("\"dates\": true, \"locale\": \"xx_NOWHERE.UTF-8\"");
  WriteTree(ws.path(), files);
  testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(ws / "dist/blog/b.html"), "<time datetime=\"2024-01-05T09:00:00Z\"> 5 January 2024</time>|2024-01-05T09:00:00Z|B");
  const std::string told = "The locale \"xx_NOWHERE.UTF-8\" is not installed on this system: dates are written in English";
  size_t at = r.err.find(told);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(told, at + 1), std::string::npos) << r.err;
}

// A date that cannot be read, in a header tag and in front matter: with
// strict an error at its file:line:col and the page is not written; without
// it a warning at the same place and the page is built.
TEST(DatesSite, AnUnreadableDateIsToldAtItsLine) {
  struct Case {
    const char* name;
    const char* file;
    std::string page;
    const char* place;
  } cases[] = {
      {"header tag", "pages/post.html", "[HEAD title=\"x\"\n      date=\"5 Jan 2024\"/][CONTENT]x[/CONTENT]",
       "pages/post.html:2:7: "},
      {"header tag of a Markdown page", "pages/post.md", "[HEAD title=\"x\" date=\"2024-02-30\"/]\nbody\n",
       "pages/post.md:1:17: "},
      {"front matter", "pages/post.md", "---\ntitle: x\n\ndate: 5 Jan 2024\ntags: [a]\n---\nbody\n",
       "pages/post.md:4:7: "},
      {"front matter, quoted", "pages/post.md", "---\ntitle: x\ndate: \"2024-01-05T25:00Z\"\n---\nbody\n",
       "pages/post.md:3:7: "},
  };
  for (const Case& c : cases) {
    for (bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ""));
      TempDir ws;
      WriteTree(ws.path(), {{"config.json", std::string("{\"site\": {\"markdown\": true, \"front_matter\": true, "
                                                        "\"dates\": true") +
                                                (strict ? ", \"strict\": true" : ", \"strict\": false") + "}}"},
                            {"templates/base.tmpl", "[DATE/]"},
                            {c.file, c.page}});
      testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
      std::string told = std::string(c.place) + (strict ? "error: " : "warning: ") + "date=\"";
      EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("\" is not a date: expected YYYY-MM-DD"), std::string::npos) << r.err;
      EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
      EXPECT_EQ(testsupport::Exists(ws / "dist/post.html"), !strict);
    }
  }
}

}  // namespace
