/*
 * Checks an in-memory file tree built from a map of paths to contents, where folders exist only
 * because some path runs through them. Small literal trees pin the walk order, the modes, the
 * rebasing of paths by Sub and the text of errors. The last test then takes the tree embedded in
 * the program, steps into its one top folder and compares names and bytes with the starter files
 * on the helpers' list.
 */
#include "install/filetree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"

using install::FileInfo;
using install::FileTree;
using Files = std::map<std::string, std::string_view>;

namespace {

// The walk as one line per entry: "path d0555" or "path f0444 size".
std::vector<std::string> walkLines(const FileTree& t, const std::string& root) {
  std::vector<std::string> lines;
  // The visitor returns an OK status to keep the walk going. A failed walk is reported below with
  // a non-fatal check, so the caller still gets the lines gathered so far.
  util::Status err = t.Walk(root, [&](const std::string& path, const FileInfo& fi) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", fi.mode);
    lines.push_back(path + (fi.dir ? " d" : " f") + mode + (fi.dir ? "" : " " + std::to_string(fi.size)));
    return util::Status();
  });
  EXPECT_TRUE(err.ok()) << err.Text();
  return lines;
}

}  // namespace

TEST(FileTree, WalksFoldersFirstThenEntriesByNameWithReadOnlyModes) {
  // "a" sorts before "a-b" by name, although "a-b/x" sorts before "a/x" as a
  // whole path: the walk orders the names inside each folder.
  FileTree t(Files{{"top/a-b/x", "1"}, {"top/a/x", "22"}, {"top/B", "333"}, {"top/a/c/d", ""}});
  // Names compare by byte, so "B" comes before "a". A folder's contents follow it directly:
  // "top/a/x" precedes "top/a-b", although '-' sorts before '/'.
  EXPECT_EQ(walkLines(t, "."), (std::vector<std::string>{
                                   ". d0555",
                                   "top d0555",
                                   "top/B f0444 3",
                                   "top/a d0555",
                                   "top/a/c d0555",
                                   "top/a/c/d f0444 0",
                                   "top/a/x f0444 2",
                                   "top/a-b d0555",
                                   "top/a-b/x f0444 1",
                                   }));
  // Paths in a subtree are relative to its own root: "top/a/x" is walked and read as "x".
  FileTree sub;
  ASSERT_TRUE(t.Sub("top/a", sub).ok());
  EXPECT_EQ(walkLines(sub, "."), (std::vector<std::string>{". d0555", "c d0555", "c/d f0444 0", "x f0444 2"}));
  std::string_view data;
  ASSERT_TRUE(sub.ReadFile("x", data).ok());
  EXPECT_EQ(data, "22");
}

TEST(FileTree, ReportsMissingEntriesWrongKindsAndBadPaths) {
  FileTree t(Files{{"d/f", "x"}});
  FileTree sub;
  std::string_view data;
  // The calls run while the array is initialised and share sub and data, so only the returned
  // statuses are looked at afterwards.
  struct Case {
    const char* name;
    util::Status err;
    const char* want;
  } cases[] = {
      {"sub of a missing folder", t.Sub("embed", sub), "sub embed: No such file or directory"},
      {"sub of a file", t.Sub("d/f", sub), "sub d/f: Not a directory"},
      {"read of a folder", t.ReadFile("d", data), "read d: Is a directory"},
      {"read of a missing file", t.ReadFile("d/g", data), "read d/g: No such file or directory"},
      {"read below a file", t.ReadFile("d/f/g", data), "read d/f/g: Not a directory"},
      {"escape upwards", t.ReadFile("../etc/passwd", data), "read ../etc/passwd: Invalid argument"},
      {"absolute path", t.ReadFile("/d/f", data), "read /d/f: Invalid argument"},
      {"walk of a missing folder", t.Walk("e", [](const std::string&, const FileInfo&) { return util::Status(); }),
       "walk e: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.err.ok());
    EXPECT_EQ(c.err.Text(), c.want);
  }
  // A visitor's error ends the walk and comes back unchanged.
  int visits = 0;
  // The tree has three entries: ".", "d" and "d/f". The error comes at "d", so a count of 2 proves
  // that "d/f" was not visited.
  util::Status err = t.Walk(".", [&](const std::string&, const FileInfo&) {
    ++visits;
    return visits == 2 ? util::Status("stop") : util::Status();
  });
  EXPECT_EQ(err.Text(), "stop");
  EXPECT_EQ(visits, 2);
}

TEST(FileTree, CarriedTreeHoldsExactlyTheStarterFilesUnderEmbed) {
  const FileTree& t = FileTree::Embedded();
  std::vector<FileInfo> top;  // the entries of the top folder
  ASSERT_TRUE(t.Walk(".", [&](const std::string& path, const FileInfo& fi) {
    // Keeps the direct children of the root only: the root itself is "." and deeper paths contain
    // a slash.
    if (path != "." && path.find('/') == std::string::npos) top.push_back(fi);
    return util::Status();
  }).ok());
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "embed");
  EXPECT_TRUE(top[0].dir);

  FileTree starter;
  ASSERT_TRUE(t.Sub("embed", starter).ok());
  std::vector<std::string> files;
  util::Status err = starter.Walk(".", [&](const std::string& path, const FileInfo& fi) {
    if (fi.dir) return util::Status();
    files.push_back(path);
    // The bytes are the committed file's, so the generated source is current.
    std::string_view data;
    // A read error is returned to end the walk and surfaces in the assert below, while a
    // difference in bytes is only recorded and the walk goes on.
    if (util::Status e = starter.ReadFile(path, data); !e.ok()) return e;
    EXPECT_EQ(std::string(data), installtest::CarriedFile(path)) << path;
    return util::Status();
  });
  ASSERT_TRUE(err.ok()) << err.Text();
  // The comparison includes order, so the helpers' list must stand in walk order, not merely hold
  // the same names.
  EXPECT_EQ(files, std::vector<std::string>(std::begin(installtest::kStarterFiles), std::end(installtest::kStarterFiles)));
}
