// The picture cache: a second build decodes nothing, workers asking for one
// picture at once make it once, and a damaged cache folder is made again.

#include "images/cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "images/picture.h"
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using images::Format;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries of the cache folder: one folder per picture, nothing left half-made.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

class ImageCache : public testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tamblo-image-cache-" + std::to_string(getpid()));
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ImageCache, SecondRunDecodesNothing) {
  std::string jpeg = testpictures::Make(Format::jpeg, 300, 200);
  std::string png = testpictures::Make(Format::png, 120, 90);
  images::Options o;
  o.widths = {100, 200};
  std::vector<std::string> first;
  {
    images::Cache cache(dir);
    std::uint64_t before = images::Decodes();
    auto a = cache.Get(jpeg, "cat.jpg", o);
    auto b = cache.Get(png, "logo.png", o);
    ASSERT_TRUE(a.ok() && b.ok()) << a.error() << b.error();
    EXPECT_EQ(images::Decodes() - before, 4u);  // 100 and 200; 100 and 120 (capped)
    for (const auto& c : a.value().copies) {
      EXPECT_TRUE(c.data.empty());
      first.push_back(Read(c.file));
    }
  }
  // A new build: a new cache over the same folder, the same picture under another name.
  images::Cache cache(dir);
  std::uint64_t before = images::Decodes();
  auto again = cache.Get(jpeg, "photos/tom.jpg", o);
  auto logo = cache.Get(png, "logo.png", o);
  ASSERT_TRUE(again.ok() && logo.ok()) << again.error() << logo.error();
  EXPECT_EQ(images::Decodes() - before, 0u);
  EXPECT_EQ(again.value().width, 300);
  EXPECT_EQ(again.value().height, 200);
  ASSERT_EQ(again.value().copies.size(), first.size());
  EXPECT_EQ(again.value().copies[0].name, "photos/tom-100.jpg");
  EXPECT_EQ(again.value().copies[3].name, "photos/tom-200.webp");
  EXPECT_EQ(again.value().copies[3].height, 133);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(Read(again.value().copies[i].file), first[i]) << i;

  // Other options or other bytes are other copies.
  o.quality = 60;
  ASSERT_TRUE(cache.Get(jpeg, "cat.jpg", o).ok());
  EXPECT_EQ(images::Decodes() - before, 2u);
  EXPECT_EQ(Entries(dir).size(), 3u);
}

TEST_F(ImageCache, WorkersAtOnceMakeOnePictureOnce) {
  std::string jpeg = testpictures::Make(Format::jpeg, 400, 300);
  images::Options o;
  o.widths = {100, 200, 300};
  images::Cache cache(dir);
  std::uint64_t before = images::Decodes();
  std::vector<images::Result<images::Set>> results(8, util::Status("not run"));
  std::vector<std::thread> workers;
  for (size_t i = 0; i < results.size(); ++i) {
    workers.emplace_back([&, i] { results[i] = cache.Get(jpeg, "p" + std::to_string(i) + ".jpg", o); });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(images::Decodes() - before, 3u);
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error();
    ASSERT_EQ(results[i].value().copies.size(), 6u);
    EXPECT_EQ(results[i].value().copies[0].name, "p" + std::to_string(i) + "-100.jpg");
    EXPECT_FALSE(Read(results[i].value().copies[5].file).empty());
  }
  EXPECT_EQ(Entries(dir).size(), 1u);
}

// Two caches over one folder (two processes of a build) race to write one
// picture: each gets whole copies, and one folder stays.
TEST_F(ImageCache, TwoCachesOverOneFolder) {
  std::string png = testpictures::Make(Format::png, 200, 100);
  images::Options o;
  o.widths = {50, 150};
  images::Cache one(dir), two(dir);
  images::Result<images::Set> a = util::Status("not run"), b = util::Status("not run");
  std::thread t([&] { a = one.Get(png, "a.png", o); });
  b = two.Get(png, "b.png", o);
  t.join();
  ASSERT_TRUE(a.ok() && b.ok()) << a.error() << b.error();
  for (const auto* r : {&a, &b}) {
    for (const auto& c : r->value().copies) {
      std::string bytes = Read(c.file);
      testpictures::Decoded d(bytes);
      ASSERT_NE(d.im, nullptr) << c.file;
      EXPECT_EQ(d.im->Xsize, c.width);
    }
  }
  EXPECT_EQ(Entries(dir).size(), 1u);
}

TEST_F(ImageCache, DamagedFolderMadeAgainAndErrorsNameEachAsker) {
  std::string jpeg = testpictures::Make(Format::jpeg, 300, 200);
  images::Options o;
  o.widths = {100};
  images::Cache cache(dir);
  auto first = cache.Get(jpeg, "cat.jpg", o);
  ASSERT_TRUE(first.ok()) << first.error();
  // A copy gone from under the manifest: the picture is made again.
  fs::remove(first.value().copies[1].file);
  std::uint64_t before = images::Decodes();
  auto again = images::Cache(dir).Get(jpeg, "cat.jpg", o);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(images::Decodes() - before, 1u);
  EXPECT_TRUE(fs::is_regular_file(again.value().copies[1].file));

  auto broken = cache.Get(jpeg.substr(0, 100), "posts/broken.jpg", o);
  EXPECT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("posts/broken.jpg: ")) << broken.error();
}

}  // namespace
