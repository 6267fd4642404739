// Pictures under the real binary's incremental watch, on the starter: a
// photo replaced redoes its copies and its page, as a fresh compile writes
// them; a photo removed is an error at the call that shows it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "images/picture.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
namespace fs = std::filesystem;

// Builds the site from copied sources in a folder of its own, so the snapshot owes nothing to the
// watched site's dist or cache: only the five named sources are carried over. The snapshot is
// taken while the temporary folder still exists.
std::map<std::string, std::string> FreshCompile(const std::string& dir) {
  testsupport::TempDir copy;
  // The existence test is needed because fs::copy throws on a missing source.
  for (const char* src : {"config.json", "pages", "templates", "widgets", "includes"})
    if (fs::exists(dir + "/" + src)) fs::copy(dir + "/" + src, copy / src, fs::copy_options::recursive);
  testsupport::RunTamblo({"compile"}, copy.path());
  return testsupport::Snapshot(copy / "dist");
}

TEST(PicturesWatch, AReplacedPhotoRedoesItsCopiesAndARemovedOneIsAnError) {
  testsupport::TempDir td;
  ASSERT_EQ(testsupport::RunTamblo({"install"}, td.path()).status, 0);
  std::string config = ReadFile(td / "config.json");
  size_t at = config.find("\"8080\"");
  ASSERT_NE(at, std::string::npos);
  // The search text counts its two quotes, so six characters are replaced, by a quoted free port.
  // The assert above matters: replace at npos would throw.
  testsupport::WriteFile(td.path(), "config.json",
                         config.replace(at, 6, "\"" + std::to_string(testsupport::FreePort()) + "\""));
  testsupport::Process proc;
  auto out = [&] { return ReadFile(td / "out.txt"); };
  auto err = [&] { return ReadFile(td / "err.txt"); };
  ASSERT_TRUE(proc.Start({TAMBLO_BINARY, "watch"}, td.path(), td / "out.txt", td / "err.txt"));
  // The first build has to finish before the photo changes, or the change could be absorbed by
  // that build and no "Rebuilt" line would follow.
  ASSERT_TRUE(testsupport::WaitFor([&] { return out().find("Built the site in ") != std::string::npos; }, 60s))
      << out() << err();
  ASSERT_NE(ReadFile(td / "dist/blog/first-post.html").find("width=\"960\" height=\"640\""), std::string::npos);

  // The width stays 960 and only the height is halved, so the 320 checked below can come only from
  // the new photo.
  testsupport::WriteFile(td.path(), "pages/blog/dawn.jpg", testpictures::Make(images::Format::jpeg, 960, 320));
  std::map<std::string, std::string> fresh = FreshCompile(td.path());
  // The output file is read again on each poll. Both conditions are needed: the message shows that
  // a rebuild ran, the snapshot that its files match the fresh compile.
  EXPECT_TRUE(testsupport::WaitFor(
      [&] { return out().find("Rebuilt ") != std::string::npos && testsupport::Snapshot(td / "dist") == fresh; }, 30s))
      << testsupport::SnapshotDiff(testsupport::Snapshot(td / "dist"), fresh) << out() << err();
  EXPECT_NE(ReadFile(td / "dist/blog/first-post.html").find("width=\"960\" height=\"320\""), std::string::npos);
  // The post that shows it, alone.
  EXPECT_NE(out().find("Rebuilt 1 page in "), std::string::npos) << out();

  fs::remove(td / "pages/blog/dawn.jpg");
  EXPECT_TRUE(testsupport::WaitFor(
      [&] { return err().find("pages/blog/first-post.md:") != std::string::npos &&
                   err().find("error: the picture \"dawn.jpg\" is not there") != std::string::npos; },
      30s))
      << out() << err();
}

}  // namespace
