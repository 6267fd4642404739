// Widgets inside templates and inside widgets: placeholders naming widget
// files, calls written in widget files, and the chains that must end.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "constants/constants.h"
#include "support/support.h"
#include "support/workspace.h"

using testsupport::Files;
using testsupport::Workspace;

namespace {

// Builds small sites in which templates and widget files call other widgets, and checks both the
// rendered page and the error lines. Each NestCase holds one site, the switch for nested widgets
// and the results expected; the one parameterised test writes the case's page beside its files,
// builds, then compares. chainOf and chainText make the long chains and the error text that names
// their files.
struct NestCase {
  const char* name;
  bool nested;       // the setting
  Files files;       // besides the page
  const char* page;  // pages/p.html
  std::string want;   // dist/p.html
  std::string error;  // part of the one error line expected; none when empty
};

class NestedWidgetTest : public Workspace, public ::testing::WithParamInterface<NestCase> {};

// n widget files w1 ... wn, each wrapping the next; the last says "end".
Files chainOf(int n) {
  // The template is the bare placeholder, so the built page is just what the chain renders.
  // chainOf(2) gives w1 = "<1>[W2/]" and w2 = "end", which renders as "<1>end" when the page calls
  // w1.
  Files f{{"templates/base.tmpl", "[CONTENT]"}};
  for (int i = 1; i <= n; ++i)
    f["widgets/w" + std::to_string(i) + ".tmpl"] = i == n ? "end" : "<" + std::to_string(i) + ">[W" + std::to_string(i + 1) + "/]";
  return f;
}

// The chain as the error line writes it: n files, each followed by a UTF-8 arrow, then the file
// whose call was refused. last is passed apart from n, so a chain can end in any file;
// chainText(16, 17) names seventeen.
std::string chainText(int n, int last) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "widgets/w" + std::to_string(i) + ".tmpl \xE2\x86\x92 ";
  return s + "widgets/w" + std::to_string(last) + ".tmpl";
}

TEST_P(NestedWidgetTest, Renders) {
  const NestCase& c = GetParam();
  features_.SiteNestedWidgets = c.nested;
  // [TITLE] falls back to this value where the page sets none, so "Site" in an expected output
  // shows that the placeholder was filled from the defaults.
  constants::Defaults = {{"title", "Site"}};
  Files files = c.files;
  files["pages/p.html"] = c.page;
  auto lines = Build(files);
  // Checked for the failing cases too: only the refused call renders empty and the text around it
  // stays, so "a[LOOP/]b" gives "ab".
  EXPECT_EQ(Out("p.html"), c.want) << ::testing::PrintToString(lines);
  size_t errors = 0;
  for (const std::string& l : lines)
    if (l.rfind("ERROR: Unable to render widget: ", 0) == 0) {
      ++errors;
      EXPECT_FALSE(c.error.empty()) << l;
      if (!c.error.empty()) {
        EXPECT_NE(l.find(c.error), std::string::npos) << l;
      }
    }
  // Exactly one line, so a refused call told twice fails the case just as one not told at all
  // does. Lines with another start are not counted.
  EXPECT_EQ(errors, c.error.empty() ? 0u : 1u) << ::testing::PrintToString(lines);
}

// Sixteen widgets may be nested. In chainOf(16) the sixteenth writes "end" after these fifteen
// markers; in chainOf(17) it writes "<16>" and its call to w17 is refused.
const std::string kDepth16 = "<1><2><3><4><5><6><7><8><9><10><11><12><13><14><15>";
const std::string kChain17 = chainText(16, 17);

INSTANTIATE_TEST_SUITE_P(
    Fixtures, NestedWidgetTest,
    ::testing::Values(
        NestCase{"TemplateCallsWidgets", true,
                 {{"templates/base.tmpl", "[SITE_HEADER/]<main>[CONTENT]</main>[FOOTER]"},
                  {"widgets/site/header.tmpl", "<h>[TITLE]</h>"},
                  {"widgets/footer.tmpl", "<f/>"}},
                 "[CONTENT]c[/CONTENT]", "<h>Site</h><main>c</main><f/>", ""},
        NestCase{"TemplatePlaceholdersStayEmptyWithTheSettingOff", false,
                 {{"templates/base.tmpl", "[SITE_HEADER/]<main>[CONTENT]</main>"},
                  {"widgets/site/header.tmpl", "<h/>"}},
                 "[CONTENT]c[/CONTENT]", "<main>c</main>", ""},
        NestCase{"PageVariableWinsOverWidgetFile", true,
                 {{"templates/base.tmpl", "[MOOD]|[TITLE]"}, {"widgets/mood.tmpl", "widget"},
                  {"widgets/title.tmpl", "widget"}},
                 "[HEAD mood=\"var\"/]", "var|Site", ""},
        NestCase{"WidgetCallsWidgetWithItsAttributesAndContent", true,
                 {{"templates/base.tmpl", "[CONTENT]"},
                  {"widgets/card.tmpl", "<div>[BUTTON link=\"#c\"]Go [CONTENT]![/BUTTON][ICON/][CONTENT]</div>"},
                  {"widgets/button.tmpl", "<a href=\"[LINK]\">[CONTENT]</a>"},
                  {"widgets/icon.tmpl", "<i>[TITLE]</i>"}},
                 "[CONTENT][CARD]<b>x</b>[/CARD][/CONTENT]", "<div><a href=\"#c\">Go <b>x</b>!</a><i>Site</i><b>x</b></div>",
                 ""},
        NestCase{"WidgetCallsStayTextWithTheSettingOff", false,
                 {{"templates/base.tmpl", "[CONTENT]"}, {"widgets/card.tmpl", "<div>[ICON/]</div>"},
                  {"widgets/icon.tmpl", "<i/>"}},
                 "[CONTENT][CARD/][/CONTENT]", "<div></div>", ""},
        NestCase{"SelfReferenceRendersEmpty", true,
                 {{"templates/base.tmpl", "[CONTENT]"}, {"widgets/loop.tmpl", "a[LOOP/]b"}},
                 "[CONTENT][LOOP/][/CONTENT]", "ab", "widgets/loop.tmpl \xE2\x86\x92 widgets/loop.tmpl"},
        NestCase{"CycleThroughTwoWidgets", true,
                 {{"templates/base.tmpl", "[FOOTER/]|[CONTENT]"},
                  {"widgets/footer.tmpl", "f([BUTTON/])"},
                  {"widgets/button.tmpl", "b([FOOTER/])"}},
                 "[CONTENT]c[/CONTENT]", "f(b())|c",
                 "widgets/footer.tmpl \xE2\x86\x92 widgets/button.tmpl \xE2\x86\x92 widgets/footer.tmpl"},
        NestCase{"SixteenDeepIsFine", true, chainOf(16), "[CONTENT][W1/][/CONTENT]", kDepth16 + "end", ""},
        NestCase{"SeventeenDeepIsAnError", true, chainOf(17), "[CONTENT][W1/][/CONTENT]",
                 kDepth16 + "<16>", kChain17}),
    [](const ::testing::TestParamInfo<NestCase>& i) { return std::string(i.param.name); });

}  // namespace
