// The rooms of the compiler stand on each other in one order: markup (the
// source files' names, their tokens, tags and diagnostics), check (the link
// check), page (one page and what it reads), site (the index, lists, taxonomies,
// feeds and dates) and driver (the runs that drive them). A unit includes the headers of its own room and of the
// rooms below it, never of one above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kRank = {{"markup", 0}, {"check", 1}, {"page", 2}, {"site", 2}, {"driver", 3}};

TEST(CompilerRooms, IncludesRunOnlyDown) {
  fs::path compiler = fs::path(TAMBLO_SOURCE_DIR) / "src" / "compiler";
  const std::regex include(R"re(#include "compiler/([a-z_]+)/[a-z_]+\.[a-z]+")re");
  int units = 0;
  for (const auto& entry : fs::recursive_directory_iterator(compiler)) {
    if (!entry.is_regular_file()) continue;
    fs::path rel = fs::relative(entry.path(), compiler);
    ASSERT_EQ(std::distance(rel.begin(), rel.end()), 2) << rel << " is not in a room";
    std::string room = rel.begin()->string();
    ASSERT_TRUE(kRank.count(room)) << "unknown room " << room;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (std::sregex_iterator m(s.begin(), s.end(), include), end; m != end; ++m) {
      std::string to = (*m)[1];
      ASSERT_TRUE(kRank.count(to)) << rel << " includes " << m->str();
      EXPECT_LE(kRank.at(to), kRank.at(room)) << rel << " (" << room << ") includes " << m->str();
    }
    ++units;
  }
  EXPECT_GT(units, 0);
}

}  // namespace
