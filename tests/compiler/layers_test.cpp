// The folders of src/ stand on each other in one order, and so do the rooms
// of the compiler: markup (the source files' names, their tokens, tags and
// diagnostics), check (the link check), page (one page and what it reads),
// site (the index, lists, taxonomies, feeds and dates) and driver (the runs
// that drive them). A unit includes the headers of its own folder or room
// and of those below it, never of one above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The rooms whose units still include each other round a loop; every other
// room's units stand on each other in some order.
const std::set<std::string> kLooped = {"compiler/page", "compiler/driver", "server"};

// Bottom first. Folders of one rank may not include each other either.
const std::map<std::string, int> kRank = {
    {"util", 0},           {"constants", 1},     {"logger", 2},          {"configLoader", 3},
    {"images", 3},         {"compiler/markup", 4}, {"compiler/check", 5}, {"compiler/page", 6},
    {"compiler/site", 7},  {"compiler/driver", 8}, {"server", 9},        {"install", 9},
    {"watcher", 10},       {"main.cpp", 11},
};

// The folder or room a path below src/ belongs to: a room of the compiler,
// else its top-level folder, else the file itself.
std::string roomOf(const fs::path& rel) {
  auto it = rel.begin();
  std::string top = it->string();
  if (++it == rel.end()) return top;
  if (top == "compiler" && std::next(it) != rel.end()) return top + "/" + it->string();
  return top;
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CompilerRooms, IncludesRunOnlyDown) {
  fs::path src = fs::path(TAMBLO_SOURCE_DIR) / "src";
  const std::regex include(R"re(#include "([^"]+)")re");
  int units = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".def") continue;
    fs::path rel = fs::relative(entry.path(), src);
    std::string room = roomOf(rel);
    ASSERT_TRUE(kRank.count(room)) << rel << ": unknown folder " << room;
    if (rel.begin()->string() == "compiler") {
      ASSERT_EQ(std::distance(rel.begin(), rel.end()), 3) << rel << " is not in a room";
    }
    std::string s = read(entry.path());
    for (std::sregex_iterator m(s.begin(), s.end(), include), end; m != end; ++m) {
      fs::path to = (*m)[1].str();
      std::string target = roomOf(to);
      ASSERT_TRUE(kRank.count(target)) << rel << " includes " << m->str();
      if (target == room) continue;
      EXPECT_LT(kRank.at(target), kRank.at(room)) << rel << " (" << room << ") includes " << m->str();
    }
    ++units;
  }
  EXPECT_GT(units, 0);
}

// A unit is a header and its source file (name without extension). Within a
// room no unit includes one that includes it back, directly or through
// others of the room.
TEST(CompilerRooms, NoIncludeLoopWithinARoom) {
  fs::path src = fs::path(TAMBLO_SOURCE_DIR) / "src";
  const std::regex include(R"re(#include "([^"]+)\.[a-z]+")re");
  std::map<std::string, std::set<std::string>> uses;  // unit -> units of its room it includes
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    fs::path rel = fs::relative(entry.path(), src);
    std::string unit = (rel.parent_path() / rel.stem()).string(), room = roomOf(rel);
    std::set<std::string>& to = uses[unit];
    std::string s = read(entry.path());
    for (std::sregex_iterator m(s.begin(), s.end(), include), end; m != end; ++m) {
      std::string target = (*m)[1];
      if (target != unit && roomOf(fs::path(target + ext)) == room) to.insert(target);
    }
  }
  for (const auto& [unit, direct] : uses) {
    if (kLooped.count(roomOf(fs::path(unit + ".h")))) continue;
    // Every unit reached from unit; unit itself among them is a loop.
    std::set<std::string> seen;
    std::vector<std::string> todo(direct.begin(), direct.end());
    while (!todo.empty()) {
      std::string u = todo.back();
      todo.pop_back();
      if (!seen.insert(u).second || !uses.count(u)) continue;
      todo.insert(todo.end(), uses.at(u).begin(), uses.at(u).end());
    }
    EXPECT_FALSE(seen.count(unit)) << unit << " includes, through units of its room, a unit that includes it";
  }
  EXPECT_FALSE(uses.empty());
}

}  // namespace
