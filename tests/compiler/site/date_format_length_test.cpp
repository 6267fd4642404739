// A date format of any length writes the date through the real binary; one
// whose date would pass the bound is left empty and said on standard error.

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

// Builds a one-page site whose date format is very long or asks for a very wide field, and checks
// the page and standard error. writeSite pastes the format into the JSON unescaped, so it must
// hold no quotes or backslashes.
void writeSite(const TempDir& ws, const std::string& format) {
  WriteTree(ws.path(), {{"config.json", R"({"site": {"dates": true, "date_format": ")" + format + "\"}}"},
                        {"templates/base.tmpl", "<p>[DATE/]</p>"},
                        {"pages/post.html", "[HEAD date=\"2024-02-29\"/][CONTENT]x[/CONTENT]"}});
}

TEST(DateFormatLength, ALongFormatIsWrittenWhole) {
  for (size_t length : {16 * 1024u, 20 * 1024u, 200 * 1024u}) {
    SCOPED_TRACE(length);
    TempDir ws;
    // The filler has no conversions, so it must come out unchanged before the date.
    std::string text(length, 'x');
    writeSite(ws, text + " %Y-%m-%d %B");
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(ws / "dist/post.html"), "<p>" + text + " 2024-02-29 February</p>");
    EXPECT_EQ(testsupport::WithoutSummary(r.err).find("warning"), std::string::npos) << r.err.substr(0, 300);
  }
}

TEST(DateFormatLength, ADatePastTheBoundIsToldOnStandardError) {
  // Two ways past the bound: 2 MiB of plain text, and a ten-character format whose field width
  // alone asks for nearly 100 million characters.
  for (std::string format : {std::string(2 << 20, 'x') + "%Y", std::string("%99999999Y")}) {
    SCOPED_TRACE(format.substr(0, 20));
    TempDir ws;
    writeSite(ws, format);
    testsupport::RunResult r = RunTamblo({"compile"}, ws.path());
    // The build still succeeds; only the date is missing from the page.
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_EQ(ReadFile(ws / "dist/post.html"), "<p></p>");
    EXPECT_NE(r.err.find("writes more than 1 MiB for one date: the date is left empty"), std::string::npos)
        << r.err.substr(0, 300);
  }
}

}  // namespace
