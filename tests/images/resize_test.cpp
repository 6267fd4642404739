// Resize and Markup: copies of each format at capped widths, orientation,
// metadata, damaged pictures, and the <picture> markup.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/images.h"
#include "images/picture.h"

namespace {

using images::Format;
using testpictures::Decoded;
using testpictures::Make;

struct FormatCase {
  Format format;
  const char* name;
  std::vector<std::string> names;  // the copies', in order
};

class ResizeFormats : public testing::TestWithParam<FormatCase> {};

// 300x200 to 100, 200 and 1000: the last is capped at 300, each copy decodes
// to the size it says, in the format its name says.
TEST_P(ResizeFormats, EachFormatAtCappedWidths) {
  const FormatCase& c = GetParam();
  std::string source = Make(c.format, 300, 200);
  images::Options o;
  o.widths = {1000, 200, 100, 200};
  auto r = images::Resize(source, c.name, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().source, c.format);
  EXPECT_EQ(r.value().width, 300);
  EXPECT_EQ(r.value().height, 200);
  std::vector<std::string> names;
  for (const images::Copy& copy : r.value().copies) {
    names.push_back(copy.name);
    Decoded d(copy.data);
    ASSERT_NE(d.im, nullptr) << copy.name;
    EXPECT_EQ(d.im->Xsize, copy.width) << copy.name;
    EXPECT_EQ(d.im->Ysize, copy.height) << copy.name;
    EXPECT_EQ(copy.height, (copy.width * 2 + 1) / 3) << copy.name;
    std::string loader = vips_foreign_find_load_buffer(copy.data.data(), copy.data.size());
    bool webp = copy.name.ends_with(".webp");
    EXPECT_NE(loader.find(webp ? "Webp" : (c.format == Format::png ? "Png" : "Jpeg")), std::string::npos)
        << copy.name << " " << loader;
  }
  EXPECT_EQ(names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ResizeFormats,
    testing::Values(
        FormatCase{Format::jpeg, "photos/cat.jpeg",
                   {"photos/cat-100.jpeg", "photos/cat-100.webp", "photos/cat-200.jpeg", "photos/cat-200.webp",
                    "photos/cat-300.jpeg", "photos/cat-300.webp"}},
        FormatCase{Format::png, "logo.png",
                   {"logo-100.png", "logo-100.webp", "logo-200.png", "logo-200.webp", "logo-300.png",
                    "logo-300.webp"}},
        FormatCase{Format::webp, "/img/v1.2/shot", {"/img/v1.2/shot-100.webp", "/img/v1.2/shot-200.webp",
                                                   "/img/v1.2/shot-300.webp"}}));

// A strip of 1000x7 to 100 keeps at least a row; a tall one keeps its ratio.
TEST(Images, OddAspectRatios) {
  struct Case {
    int w, h, to, wantH;
  } cases[] = {{1000, 7, 100, 1}, {7, 1000, 4, 571}, {333, 111, 100, 33}};
  for (const Case& c : cases) {
    images::Options o;
    o.widths = {c.to};
    o.webp = false;
    auto r = images::Resize(Make(Format::png, c.w, c.h), "a.png", o);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().copies.size(), 1u);
    EXPECT_EQ(r.value().copies[0].width, c.to) << c.w << "x" << c.h;
    EXPECT_NEAR(r.value().copies[0].height, c.wantH, 1) << c.w << "x" << c.h;
  }
}

// Stored 80x40 with its white half left and orientation 6 (turn right to
// show): shown 40x80, white on top. The copy is turned, carries none of the
// source's EXIF or XMP, and keeps the colour profile.
TEST(Images, OrientationAppliedMetadataDroppedProfileKept) {
  std::string source = Make(Format::jpeg, 80, 40, 6, true);
  {
    Decoded in(source);
    ASSERT_EQ(in.Int(VIPS_META_ORIENTATION), 6);
    ASSERT_TRUE(in.Has("exif-ifd0-Make"));
    ASSERT_TRUE(in.Has(VIPS_META_XMP_NAME));
    ASSERT_TRUE(in.Has(VIPS_META_ICC_NAME));
  }
  images::Options o;
  o.widths = {20, 40};
  auto r = images::Resize(source, "turned.jpg", o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().width, 40);
  EXPECT_EQ(r.value().height, 80);
  ASSERT_EQ(r.value().copies.size(), 4u);
  for (const images::Copy& c : r.value().copies) {
    Decoded d(c.data);
    ASSERT_NE(d.im, nullptr);
    EXPECT_EQ(c.height, c.width * 2) << c.name;
    EXPECT_GT(d.At(c.width / 2, 1), 200) << c.name << ": the top is not the white half";
    EXPECT_LT(d.At(c.width / 2, c.height - 2), 50) << c.name;
    // The encoders write a small EXIF block of their own (orientation 1, the
    // resolution): nothing of the source's is left.
    EXPECT_FALSE(d.Has("exif-ifd0-Make")) << c.name;
    EXPECT_FALSE(d.Has(VIPS_META_XMP_NAME)) << c.name;
    EXPECT_LE(d.Int(VIPS_META_ORIENTATION), 1) << c.name;
    EXPECT_TRUE(d.Has(VIPS_META_ICC_NAME)) << c.name;
  }
}

// A damaged picture is an error naming it, never a grey copy or a throw.
TEST(Images, DamagedPicturesAreErrorsNamingThem) {
  std::string jpeg = Make(Format::jpeg, 300, 200);
  std::string png = Make(Format::png, 300, 200);
  std::string webp = Make(Format::webp, 300, 200);
  struct Case {
    std::string bytes;
    std::string name;
    std::string error;  // the start of the error
  } cases[] = {
      {"GIF89a....", "anim.gif", "anim.gif: not a JPEG, PNG or WebP picture"},
      {"", "empty.jpg", "empty.jpg: not a JPEG, PNG or WebP picture"},
      {jpeg.substr(0, jpeg.size() / 2), "half.jpg", "half.jpg: "},
      {jpeg.substr(0, 20), "head.jpg", "head.jpg: "},
      {png.substr(0, png.size() - 30), "cut.png", "cut.png: "},
      {webp.substr(0, webp.size() / 2), "cut.webp", "cut.webp: "},
  };
  for (const Case& c : cases) {
    images::Options o;
    o.widths = {100};
    auto r = images::Resize(c.bytes, c.name, o);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_TRUE(r.value().copies.empty()) << c.name;
  }
  images::Options bad;
  bad.widths = {0};
  EXPECT_EQ(images::Resize(jpeg, "a.jpg", bad).error(), "a.jpg: a width is not a positive number: 0");
  images::Options small;
  small.maxPixels = 300 * 200 - 1;
  std::uint64_t before = images::Decodes();
  EXPECT_EQ(images::Resize(jpeg, "big.jpg", small).error(),
            "big.jpg: 300x200 is more than the 59999 pixels a picture may have");
  EXPECT_EQ(images::Decodes(), before);
  small.maxPixels = 300 * 200;
  EXPECT_TRUE(images::Resize(jpeg, "big.jpg", small).ok());
}

TEST(Images, MarkupEscapedWithWebpSource) {
  images::Set s;
  s.source = Format::jpeg;
  s.copies = {{"a&b-480.jpg", Format::jpeg, 480, 320},
              {"a&b-480.webp", Format::webp, 480, 320},
              {"a&b-960.jpg", Format::jpeg, 960, 640},
              {"a&b-960.webp", Format::webp, 960, 640}};
  images::MarkupOptions m;
  m.alt = R"(A "cat" <on> Tom's mat)";
  m.sizes = "(min-width: 60em) 50vw, 100vw";
  EXPECT_EQ(images::Markup(s, m),
            R"(<picture><source type="image/webp" srcset="a&amp;b-480.webp 480w, a&amp;b-960.webp 960w" )"
            R"(sizes="(min-width: 60em) 50vw, 100vw"><img src="a&amp;b-960.jpg" )"
            R"(srcset="a&amp;b-480.jpg 480w, a&amp;b-960.jpg 960w" sizes="(min-width: 60em) 50vw, 100vw" )"
            R"(width="960" height="640" alt="A &quot;cat&quot; &lt;on&gt; Tom&#39;s mat" loading="lazy" )"
            R"(decoding="async"></picture>)");

  // A WebP source: its copies are the <img>'s, with no <source> of the same.
  images::Options o;
  o.widths = {50};
  auto r = images::Resize(Make(Format::webp, 100, 50), "w.webp", o);
  ASSERT_TRUE(r.ok()) << r.error();
  images::MarkupOptions decorative;
  EXPECT_EQ(images::Markup(r.value(), decorative),
            R"(<picture><img src="w-50.webp" srcset="w-50.webp 50w" sizes="100vw" width="50" height="25" )"
            R"(alt="" loading="lazy" decoding="async"></picture>)");
}

}  // namespace
