// Pictures in a site build ("site": {"images": true}), with the real binary:
// the [IMAGE] call and Markdown images, each format in and out, widths past
// the picture's, an odd aspect ratio, EXIF rotation, broken and missing
// pictures, alt text, the clash with an include, the cache between builds,
// and the update under incremental watch against a fresh full build.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "compiler/driver/compiler.h"
#include "compiler/driver/incremental.h"
#include "compiler/driver/update_support.h"
#include "constants/constants.h"
#include "images/images.h"
#include "images/picture.h"
#include "support/support.h"

namespace {

using images::Format;
using testpictures::Decoded;
using testpictures::Make;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunTamblo;
using testsupport::TempDir;
using testsupport::WriteTree;

std::string Config(bool strict = false, const std::string& more = "") {
  return std::string("{\"parser\": {\"num_workers\": 4}, \"site\": {\"markdown\": true, \"bundles\": true, "
                     "\"images\": true") +
         (strict ? ", \"strict\": true" : ", \"strict\": false") + more + "}}";
}

const char* kTemplate = "<main>[CONTENT]</main>";

// The "n decoded" of the -v line "Pictures: ... decoded"; -1 when absent.
int Decodes(const std::string& out) {
  std::smatch m;
  static const std::regex line("Pictures: (\\d+) made, (\\d+) copies written, (\\d+) decoded");
  return std::regex_search(out, m, line) ? std::stoi(m[3]) : -1;
}
int Made(const std::string& out) {
  std::smatch m;
  static const std::regex line("Pictures: (\\d+) made");
  return std::regex_search(out, m, line) ? std::stoi(m[1]) : -1;
}

struct Dims {
  int w = -1, h = -1;
};
Dims Size(const std::string& file) {
  Decoded d(ReadFile(file));
  if (!d.im) return {};
  return {d.im->Xsize, d.im->Ysize};
}

// Each source format to copies in its format and in WebP (a WebP source: in
// WebP only); 1600 past the picture's width is made at its own; an odd
// aspect ratio keeps its height in proportion; an EXIF rotation is applied
// and the orientation dropped; the markup names the copies as src was written.
TEST(PicturesBuild, FormatsWidthsRatiosAndRotation) {
  struct Case {
    const char* name;
    Format format;
    const char* file;
    int width, height, orientation;
    const char* widths;
    std::vector<std::pair<std::string, Dims>> copies;  // below dist/pics/
    Dims img;                                           // the <img>'s width and height
  } const cases[] = {
      {"jpeg", Format::jpeg, "a.jpg", 800, 600, 0, "400,1600",
       {{"a-400.jpg", {400, 300}}, {"a-400.webp", {400, 300}}, {"a-800.jpg", {800, 600}}, {"a-800.webp", {800, 600}}},
       {800, 600}},
      {"png", Format::png, "a.png", 800, 600, 0, "400,1600",
       {{"a-400.png", {400, 300}}, {"a-400.webp", {400, 300}}, {"a-800.png", {800, 600}}, {"a-800.webp", {800, 600}}},
       {800, 600}},
      {"webp", Format::webp, "a.webp", 800, 600, 0, "400,1600",
       {{"a-400.webp", {400, 300}}, {"a-800.webp", {800, 600}}},
       {800, 600}},
      {"odd ratio", Format::jpeg, "a.jpg", 1000, 37, 0, "400", {{"a-400.jpg", {400, 15}}, {"a-400.webp", {400, 15}}},
       {400, 15}},
      {"rotated", Format::jpeg, "a.jpg", 600, 300, 6, "200,2000",
       {{"a-200.jpg", {200, 400}}, {"a-300.jpg", {300, 600}}},
       {300, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    WriteTree(t.path(), {{"config.json", Config()},
                         {"templates/base.tmpl", kTemplate},
                         {"pages/pics/a.html", std::string("[CONTENT][IMAGE src=\"") + c.file + "\" alt=\"A\" widths=\"" +
                                                   c.widths + "\" class=\"wide\"/][/CONTENT]"},
                         {"pages/pics/" + std::string(c.file), Make(c.format, c.width, c.height, c.orientation)}});
    auto r = RunTamblo({"compile"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("0 errors, 0 warnings"), std::string::npos) << r.err;
    std::string html = ReadFile(t / "dist/pics/a.html");
    for (const auto& [name, dims] : c.copies) {
      SCOPED_TRACE(name);
      Dims got = Size(t / ("dist/pics/" + name));
      EXPECT_EQ(got.w, dims.w);
      EXPECT_EQ(got.h, dims.h);
      EXPECT_NE(html.find(name + " " + std::to_string(dims.w) + "w"), std::string::npos) << html;
    }
    EXPECT_NE(html.find("width=\"" + std::to_string(c.img.w) + "\" height=\"" + std::to_string(c.img.h) + "\""),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("class=\"wide\" loading=\"lazy\" decoding=\"async\""), std::string::npos) << html;
    EXPECT_EQ(html.find("<source") != std::string::npos, c.format != Format::webp) << html;
    if (c.orientation) {
      std::string copy = ReadFile(t / "dist/pics/a-200.jpg");
      Decoded d(copy);
      ASSERT_TRUE(d.im);
      EXPECT_FALSE(d.Has("exif-ifd0-Make"));
      EXPECT_NE(d.Int(VIPS_META_ORIENTATION), 6);
      // The left half of the picture as stored is white: turned a quarter to
      // the right, it is the top.
      EXPECT_GT(d.At(100, 50), 200);
      EXPECT_LT(d.At(100, 350), 50);
    }
    // Never published: the cache is outside dist/.
    EXPECT_TRUE(Exists(t / ".tamblo-cache/images"));
  }
}

// A broken, missing or unnamed picture is an error at the call's place, the
// call renders empty and the other pages are written; the build succeeds
// without strict and fails with it.
TEST(PicturesBuild, BrokenAndMissingPicturesAreErrorsAtTheCall) {
  struct Case {
    const char* name;
    const char* call;
    const char* err;
  } const cases[] = {
      {"broken", "[IMAGE src=\"bad.jpg\" alt=\"x\"/]", "pages/p.html:2:3: error: cannot size the picture pages/bad.jpg: "},
      {"not a picture", "[IMAGE src=\"notes.jpg\" alt=\"x\"/]",
       "pages/p.html:2:3: error: cannot size the picture pages/notes.jpg: not a JPEG, PNG or WebP picture"},
      {"missing", "[IMAGE src=\"gone.jpg\" alt=\"x\"/]",
       "pages/p.html:2:3: error: the picture \"gone.jpg\" is not there: no pages/gone.jpg nor includes/gone.jpg"},
      {"outside", "[IMAGE src=\"../x.jpg\" alt=\"x\"/]", "pages/p.html:2:3: error: the picture \"../x.jpg\" is outside the site"},
      {"bad widths", "[IMAGE src=\"ok.jpg\" alt=\"x\" widths=\"wide\"/]",
       "pages/p.html:2:3: error: widths=\"wide\" is not a list of widths in pixels"},
  };
  std::string good = Make(Format::jpeg, 64, 48);
  // A JPEG cut off after its header.
  std::string bad = good.substr(0, good.size() / 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "strict" : "not strict");
      TempDir t;
      WriteTree(t.path(), {{"config.json", Config(strict)},
                           {"templates/base.tmpl", kTemplate},
                           {"pages/p.html", std::string("[CONTENT]\n  ") + c.call + "\n[/CONTENT]"},
                           {"pages/other.html", "[CONTENT][IMAGE src=\"ok.jpg\" alt=\"fine\"/][/CONTENT]"},
                           {"pages/ok.jpg", good},
                           {"pages/bad.jpg", bad},
                           {"pages/notes.jpg", "just text"}});
      auto r = RunTamblo({"compile"}, t.path());
      EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("1 error"), std::string::npos) << r.err;
      EXPECT_NE(ReadFile(t / "dist/other.html").find("ok-64.jpg 64w"), std::string::npos);
      // Without strict the page is written, the call empty; strict keeps it out.
      EXPECT_EQ(ReadFile(t / "dist/p.html"), strict ? "<missing>" : "<main>\n  \n</main>");
    }
  }
}

// alt: missing or empty is a warning, an error with strict; alt="" with
// decorative="true" is none.
TEST(PicturesBuild, AltTextWarningStrictErrorDecorativeNone) {
  struct Case {
    const char* name;
    const char* attrs;
    bool told;
  } const cases[] = {
      {"missing", "", true},
      {"empty", " alt=\"\"", true},
      {"decorative without alt", " decorative=\"true\"", true},
      {"decorative", " alt=\"\" decorative=\"true\"", false},
      {"given", " alt=\"A cat\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "strict" : "not strict");
      TempDir t;
      WriteTree(t.path(), {{"config.json", Config(strict)},
                           {"templates/base.tmpl", kTemplate},
                           {"pages/p.html", std::string("[CONTENT][IMAGE src=\"c.png\"") + c.attrs + "/][/CONTENT]"},
                           {"pages/c.png", Make(Format::png, 40, 30)}});
      auto r = RunTamblo({"compile"}, t.path());
      std::string where = "pages/p.html:1:10: ";
      bool error = c.told && strict;
      EXPECT_EQ(r.status, error ? 1 : 0) << r.err;
      EXPECT_EQ(r.err.find(where + "warning: the picture \"c.png\" has no alt text") != std::string::npos,
                c.told && !strict)
          << r.err;
      EXPECT_EQ(r.err.find(where + "error: the picture \"c.png\" has no alt text") != std::string::npos, error)
          << r.err;
      if (!error) {
        EXPECT_NE(ReadFile(t / "dist/p.html").find("<picture>"), std::string::npos);
      }
    }
  }
}

// Markdown images of local pictures become the call, with the default
// widths; remote pictures and other formats stay <img>; with the setting off
// every image stays as it was.
TEST(PicturesBuild, MarkdownImagesOfLocalPictures) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    TempDir t;
    WriteTree(t.path(),
              {{"config.json", on ? Config() : "{\"site\": {\"markdown\": true, \"images\": false}}"},
               {"templates/base.tmpl", kTemplate},
               {"pages/blog/post.md",
                "# Post\n\n![A \"big\" cat & dog](my%20cat.jpg)\n\n![far](https://example.com/a.jpg)\n\n![svg](s.svg)\n"},
               {"pages/blog/my cat.jpg", Make(Format::jpeg, 2000, 1000)}});
    auto r = RunTamblo({"compile"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string html = ReadFile(t / "dist/blog/post.html");
    EXPECT_NE(html.find("<img src=\"https://example.com/a.jpg\" alt=\"far\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<img src=\"s.svg\" alt=\"svg\">"), std::string::npos) << html;
    if (!on) {
      EXPECT_NE(html.find("<img src=\"my%20cat.jpg\" alt=\"A &quot;big&quot; cat &amp; dog\">"), std::string::npos)
          << html;
      continue;
    }
    EXPECT_NE(html.find("<img src=\"my%20cat-1600.jpg\" srcset=\"my%20cat-480.jpg 480w, my%20cat-960.jpg 960w, "
                        "my%20cat-1600.jpg 1600w\" sizes=\"100vw\" width=\"1600\" height=\"800\" "
                        "alt=\"A &quot;big&quot; cat &amp; dog\""),
              std::string::npos)
        << html;
    EXPECT_EQ(Size(t / "dist/blog/my cat-960.webp").h, 480);
  }
}

// One picture shown by many pages, in page text and in a template, on four
// workers: made once. A second build with nothing changed decodes none; a
// picture replaced is decoded again.
TEST(PicturesBuild, MadeOncePerBuildAndCachedBetweenBuilds) {
  TempDir t;
  std::map<std::string, std::string> files = {{"config.json", Config()},
                              {"templates/base.tmpl",
                               "<header>[IMAGE src=\"/logo.png\" alt=\"Logo\" widths=\"32,64\"/]</header>"
                               "<main>[CONTENT]</main>"},
                              {"includes/logo.png", Make(Format::png, 100, 100)},
                              {"pages/cat.jpg", Make(Format::jpeg, 900, 600)}};
  for (int i = 0; i < 40; ++i)
    files["pages/" + std::string(i % 2 ? "a/" : "") + "p" + std::to_string(i) + ".html"] =
        std::string("[CONTENT][IMAGE src=\"") + (i % 2 ? "/cat.jpg" : "cat.jpg") + "\" alt=\"c\" widths=\"300,600\"/][/CONTENT]";
  WriteTree(t.path(), files);
  auto first = RunTamblo({"-v", "compile"}, t.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Made(first.out), 2) << first.out;
  EXPECT_EQ(Decodes(first.out), 4) << first.out;  // one per width of each
  EXPECT_NE(ReadFile(t / "dist/a/p1.html").find("<header><picture><source type=\"image/webp\" srcset=\"/logo-32.webp 32w"),
            std::string::npos);
  EXPECT_NE(ReadFile(t / "dist/a/p1.html").find("/cat-600.jpg 600w"), std::string::npos);
  EXPECT_EQ(Size(t / "dist/logo-64.png").w, 64);

  auto second = RunTamblo({"-v", "compile"}, t.path());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Decodes(second.out), 0) << second.out;
  EXPECT_EQ(ReadFile(t / "dist/cat-300.webp").size() > 0, true);

  WriteTree(t.path(), {{"pages/cat.jpg", Make(Format::jpeg, 900, 300)}});
  auto third = RunTamblo({"-v", "compile"}, t.path());
  EXPECT_EQ(Decodes(third.out), 2) << third.out;
  EXPECT_EQ(Size(t / "dist/cat-600.jpg").h, 200);
}

// An include at a copy's path keeps it: an error at the call, the include
// published as it is.
TEST(PicturesBuild, AnIncludeAtACopysPathKeepsIt) {
  TempDir t;
  WriteTree(t.path(), {{"config.json", Config()},
                       {"templates/base.tmpl", kTemplate},
                       {"pages/p.html", "[CONTENT][IMAGE src=\"c.png\" alt=\"c\" widths=\"20\"/][/CONTENT]"},
                       {"pages/c.png", Make(Format::png, 40, 30)},
                       {"includes/c-20.webp", "mine"}});
  auto r = RunTamblo({"compile"}, t.path());
  EXPECT_NE(r.err.find("pages/p.html:1:10: error: includes/c-20.webp and the 20-pixel WebP copy of pages/c.png make "
                       "the same output file dist/c-20.webp: the 20-pixel WebP copy of pages/c.png is not written"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(t / "dist/c-20.webp"), "mine");
  EXPECT_EQ(Size(t / "dist/c-20.png").w, 20);
}

// Under incremental watch, a picture replaced redoes its copies and the
// pages that show it only, and the output is what a full build writes; a
// picture removed is an error on those pages.
TEST(PicturesBuild, IncrementalUpdateRedoesThePicturesPagesOnly) {
  TempDir t;
  testsupport::ChDir cd(t.path());
  constants::ResetToDefaults();
  constants::Features features;
  features.SiteImages = true;
  features.SiteBundles = true;
  WriteTree(".", {{"templates/base.tmpl", kTemplate},
                  {"pages/a.html", "[CONTENT][IMAGE src=\"c.jpg\" alt=\"c\" widths=\"50\"/][/CONTENT]"},
                  {"pages/b.html", "[CONTENT][IMAGE src=\"/c.jpg\" alt=\"c\" widths=\"50\"/][/CONTENT]"},
                  {"pages/other.html", "[CONTENT]no picture[/CONTENT]"},
                  {"pages/c.jpg", Make(Format::jpeg, 100, 100)}});
  compiler::SiteGraph graph;
  updatetest::RecordedFullBuild(graph, false, features);
  ASSERT_EQ(Size("dist/c-50.jpg").h, 50);

  WriteTree(".", {{"pages/c.jpg", Make(Format::jpeg, 100, 20)}});
  size_t redone = 0;
  std::uint64_t before = images::Decodes();
  ASSERT_TRUE(compiler::Update(graph, {"pages/c.jpg"}, "", &redone));
  EXPECT_EQ(redone, 2u);
  EXPECT_EQ(images::Decodes() - before, 1u);
  EXPECT_EQ(Size("dist/c-50.jpg").h, 10);
  EXPECT_NE(ReadFile("dist/a.html").find("height=\"10\""), std::string::npos);
  EXPECT_EQ(testsupport::SnapshotDiff(testsupport::Snapshot("dist"), updatetest::FreshBuild(false, features)), "");

  // Other widths on one page, then the last page at the old width gone: the
  // copies no page shows go with them.
  WriteTree(".", {{"pages/a.html", "[CONTENT][IMAGE src=\"c.jpg\" alt=\"c\" widths=\"30\"/][/CONTENT]"}});
  ASSERT_TRUE(compiler::Update(graph, {"pages/a.html"}, "", &redone));
  EXPECT_EQ(testsupport::SnapshotDiff(testsupport::Snapshot("dist"), updatetest::FreshBuild(false, features)), "");
  ::unlink("pages/b.html");
  ASSERT_TRUE(compiler::Update(graph, {"pages/b.html"}, "", &redone));
  EXPECT_FALSE(Exists("dist/c-50.jpg"));
  EXPECT_EQ(testsupport::SnapshotDiff(testsupport::Snapshot("dist"), updatetest::FreshBuild(false, features)), "");
  WriteTree(".", {{"pages/b.html", "[CONTENT][IMAGE src=\"/c.jpg\" alt=\"c\" widths=\"50\"/][/CONTENT]"}});
  ASSERT_TRUE(compiler::Update(graph, {"pages/b.html"}, "", &redone));

  ::unlink("pages/c.jpg");
  testsupport::LogCapture log(5);
  ASSERT_TRUE(compiler::Update(graph, {"pages/c.jpg"}, "", &redone));
  EXPECT_EQ(redone, 2u);
  EXPECT_EQ(ReadFile("dist/a.html"), "<main></main>");
  EXPECT_NE(log.File().find("pages/b.html:1:11: the picture \"/c.jpg\" is not there"), std::string::npos)
      << log.File();
  constants::ResetToDefaults();
}

}  // namespace

namespace {

// Two pictures whose copies take one path (cat.jpg and cat.png both make
// cat-20.webp): the first made keeps it, the other's is an error at its call.
TEST(PicturesBuild, TwoPicturesCopiesAtOnePathTheFirstKeepsIt) {
  TempDir t;
  WriteTree(t.path(), {{"config.json", "{\"site\": {\"bundles\": true, \"images\": true}}"},
                       {"templates/base.tmpl", kTemplate},
                       {"pages/p.html", "[CONTENT][IMAGE src=\"cat.jpg\" alt=\"j\" widths=\"20\"/]\n"
                                        "[IMAGE src=\"cat.png\" alt=\"p\" widths=\"20\"/][/CONTENT]"},
                       {"pages/cat.jpg", Make(Format::jpeg, 40, 20)},
                       {"pages/cat.png", Make(Format::png, 40, 40)}});
  auto r = RunTamblo({"compile"}, t.path());
  EXPECT_NE(r.err.find("pages/p.html:2:1: error: the copies of pages/cat.jpg and the 20-pixel WebP copy of "
                       "pages/cat.png make the same output file dist/cat-20.webp: the 20-pixel WebP copy of "
                       "pages/cat.png is not written"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Size(t / "dist/cat-20.webp").h, 10);
  EXPECT_EQ(Size(t / "dist/cat-20.png").h, 20);
}

}  // namespace
