// The dispatch of several workers over stretches of the walk: every page of a
// site of many folders (more than a worker keeps open at once) comes out as
// one worker writes it, and the walk's lines keep their order.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "constants/constants.h"
#include "support/support.h"
#include "support/workspace.h"

using testsupport::ReadFile;
using Files = std::map<std::string, std::string>;

namespace {

class Stretches : public testsupport::Workspace {
 protected:
  static constexpr int kFolders = 90;
  static constexpr int kPages = 5;

  Stretches() {
    Files files = {{"templates/base.tmpl", "<[TITLE]|[CONTENT]>"}, {"pages/index.html", "[CONTENT]top[/CONTENT]"}};
    for (int f = 0; f < kFolders; ++f)
      for (int p = 0; p < kPages; ++p) {
        char path[64];
        // Every tenth folder holds a folder of its own.
        std::snprintf(path, sizeof path, f % 10 ? "pages/f%02d/p%d.html" : "pages/f%02d/sub/p%d.html", f, p);
        files[path] = "[HEAD title=\"" + std::string(path) + "\"/][CONTENT]" + std::to_string(f * 10 + p) + "[/CONTENT]";
      }
    testsupport::WriteTree(dir_.path(), files);
  }

  // The built site, by path below dist/, and the walk's lines of the log.
  std::pair<Files, std::vector<std::string>> build(int workers) {
    constants::NumPageWorkers = workers;
    std::vector<std::string> lines = Build(), walk;
    for (const std::string& l : lines)
      if (l.find("Scanning Dir: ") != std::string::npos) walk.push_back(l);
    Files out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "dist"))
      if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir_ / "dist").string()] = ReadFile(e.path());
    return {out, walk};
  }
};

TEST_F(Stretches, SeveralWorkersWriteTheSiteOneWorkerWrites) {
  auto [want, wantWalk] = build(1);
  ASSERT_EQ(want.size(), static_cast<size_t>(kFolders * kPages + 1));
  EXPECT_EQ(want["f00/sub/p4.html"], "<pages/f00/sub/p4.html|4>");
  EXPECT_EQ(want["f89/p0.html"], "<pages/f89/p0.html|890>");
  for (int workers : {2, 3, 6, 16}) {
    SCOPED_TRACE(workers);
    auto [got, walk] = build(workers);
    EXPECT_EQ(got, want);
    EXPECT_EQ(walk, wantWalk);
  }
}

}  // namespace
