// The table of keys (src/constants/settings.def) against what walks it: every
// row decodes, applies, resets, saves and is kept for a restart as its columns
// say, and the key tables of README.md and docs/tamblo.1.md are its rows.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "configLoader/configloader.h"
#include "constants/constants.h"

namespace {

using constants::Setting;
using constants::Type;

const constants::Section* sectionOf(const Setting& s) {
  for (const constants::Section& sec : constants::Sections())
    if (std::strcmp(sec.name, s.section) == 0) return &sec;
  return nullptr;
}

// What the row's store holds now, as text: a string as is, a number in
// decimal, a flag as 0 or 1, a map entry as its value or "<absent>".
std::string stored(const Setting& s) {
  struct {
    std::string operator()(std::string* p) const { return *p; }
    std::string operator()(int32_t* p) const { return std::to_string(*p); }
    std::string operator()(bool* p) const { return *p ? "1" : "0"; }
    std::string operator()(constants::StringMap* p) const {
      std::string text;
      for (const auto& [k, v] : *p) text += k + "=" + v + ";";
      return text;
    }
    std::string operator()(const constants::MapEntry& e) const {
      auto it = e.map->find(e.name);
      return it == e.map->end() ? "<absent>" : it->second;
    }
  } show;
  return std::visit(show, s.store);
}

class SettingsTable : public ::testing::Test {
 protected:
  void SetUp() override { constants::ResetToDefaults(); }
  void TearDown() override { constants::ResetToDefaults(); }
};

TEST_F(SettingsTable, EveryRowNamesASectionAndOneKey) {
  std::set<std::string> sections;
  for (const constants::Section& sec : constants::Sections()) EXPECT_TRUE(sections.insert(sec.name).second) << sec.name;
  std::set<std::pair<std::string, std::string>> keys;
  for (const Setting& s : constants::Settings()) {
    EXPECT_NE(sectionOf(s), nullptr) << s.section << "." << s.key;
    EXPECT_TRUE(keys.insert({s.section, s.key}).second) << s.section << "." << s.key << " is written twice";
  }
}

// Each key set in a file of its own: a value of its type is applied (a folder
// gains its "/"), the section's flag is set, KeepForRestart puts back exactly
// the keys of effect Restart, Restore and ResetToDefaults undo it, and a value
// of another JSON type, or a Positive one that is not, rejects the file.
TEST_F(SettingsTable, EveryKeyDecodesAppliesAndResets) {
  for (const Setting& s : constants::Settings()) {
    SCOPED_TRACE(std::string(s.section) + "." + s.key);
    const constants::Section* sec = sectionOf(s);
    ASSERT_NE(sec, nullptr);
    constants::ResetToDefaults();
    const std::string before = stored(s);
    const constants::Saved defaults = constants::Save();

    std::string json, want, wantType;
    switch (s.type) {
      case Type::String: json = "\"v\"", want = "v", wantType = "a string"; break;
      case Type::Folder: json = "\"f\"", want = "f/", wantType = "a string"; break;
      case Type::Int:
      case Type::Positive: json = "7", want = "7", wantType = "a whole number"; break;
      case Type::Bool: json = "true", want = "1", wantType = "true or false"; break;
      case Type::Map: json = "{\"b/\": \"x\", \"a\": \"y\", \"c\": null}", want = "a=y;b/=x;", wantType = "an object of strings"; break;
    }
    auto file = [&](const std::string& value) {
      return "{\"" + std::string(s.section) + "\": {\"" + s.key + "\": " + value + "}}";
    };
    ASSERT_TRUE(configLoader::LoadBytes(file(json)).ok());
    EXPECT_EQ(stored(s), want);
    if (sec->presence) {
      EXPECT_TRUE(*sec->presence);
    }

    const constants::Saved loaded = constants::Save();
    std::vector<std::string> wantKept;
    if (s.effect == constants::Effect::Restart) wantKept.push_back(s.key);
    if (sec->presence && sec->effect == constants::Effect::Restart) wantKept.push_back(sec->name);
    EXPECT_EQ(constants::KeepForRestart(defaults), wantKept);
    EXPECT_EQ(stored(s), s.effect == constants::Effect::Restart ? before : want);
    constants::Restore(loaded);
    EXPECT_EQ(stored(s), want);
    constants::ResetToDefaults();
    EXPECT_EQ(stored(s), before);

    util::Status err = configLoader::LoadBytes(file("[]"));
    const std::string where = std::string(s.section) + "." + s.key;
    EXPECT_NE(err.Text().find("\"" + where + "\" must be " + wantType + ", not an array"), std::string::npos)
        << err.Text();
    if (s.type == Type::Map) {
      EXPECT_NE(configLoader::LoadBytes(file("{\"a\": 1}")).Text().find("\"" + where + ".a\" must be a string, not a number"),
                std::string::npos);
    }
    if (s.type == Type::Positive) {
      EXPECT_NE(configLoader::LoadBytes(file("0")).Text().find("\"" + where + "\" must be a positive whole number, not 0"),
                std::string::npos);
    }
    EXPECT_EQ(stored(s), before);
  }
}

// The documented form of a row: section, key, type, default, restart.
using DocRow = std::tuple<std::string, std::string, std::string>;  // type, default, restart

std::string typeText(Type t) {
  switch (t) {
    case Type::String: return "string";
    case Type::Folder: return "folder";
    case Type::Int: return "int";
    case Type::Positive: return "int > 0";
    case Type::Bool: return "boolean";
    case Type::Map: return "map";
  }
  return "?";
}

std::string defaultText(const Setting& s) {
  struct {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(const std::string& v) const { return "\"" + v + "\""; }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const constants::StringMap& v) const { return v.empty() ? "{}" : "?"; }
  } show;
  return std::visit(show, s.def);
}

std::map<std::pair<std::string, std::string>, DocRow> tableRows() {
  std::map<std::pair<std::string, std::string>, DocRow> rows;
  for (const Setting& s : constants::Settings())
    rows[{s.section, s.key}] = {typeText(s.type), defaultText(s),
                                s.effect == constants::Effect::Restart ? "yes" : "no"};
  return rows;
}

// The cells of a Markdown table row, trimmed, with the marks of code and
// emphasis taken out.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] != '|') {
      if (line[i] != '`' && line[i] != '*') cell += line[i];
      continue;
    }
    size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
    out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    cell.clear();
  }
  return out;
}

// The rows of the file's table of keys: the one whose header starts
// "| Section | Key |".
std::map<std::pair<std::string, std::string>, DocRow> documentedRows(const std::string& path, bool& found) {
  std::ifstream in(path);
  std::map<std::pair<std::string, std::string>, DocRow> rows;
  std::string line;
  found = false;
  bool inTable = false;
  while (std::getline(in, line)) {
    bool row = !line.empty() && line[0] == '|';
    if (!row) {
      inTable = false;
      continue;
    }
    std::vector<std::string> c = cells(line);
    if (!inTable) {
      inTable = found = c.size() >= 2 && c[0] == "Section" && c[1] == "Key";
      continue;
    }
    if (c.size() != 5 || c[0].find_first_not_of("-:") == std::string::npos) continue;  // the rule under the header
    rows[{c[0], c[1]}] = {c[2], c[3], c[4]};
  }
  return rows;
}

TEST_F(SettingsTable, TheManualsListEveryKeyWithItsDefault) {
  const auto want = tableRows();
  std::string expected = "| Section | Key | Type | Default | Restart |\n|---|---|---|---|---|\n";
  for (const Setting& s : constants::Settings()) {
    const auto& [type, def, restart] = want.at({s.section, s.key});
    std::string shown = def == "none" ? def : "`" + def + "`";
    expected += "| " + std::string(s.section) + " | `" + s.key + "` | " + type + " | " + shown + " | " + restart +
                " |\n";
  }
  for (const char* doc : {"README.md", "docs/tamblo.1.md"}) {
    SCOPED_TRACE(doc);
    bool found = false;
    auto got = documentedRows(std::string(TAMBLO_SOURCE_DIR) + "/" + doc, found);
    ASSERT_TRUE(found) << "no table of keys (a header \"| Section | Key | Type | Default | Restart |\"); the table's "
                          "rows are:\n"
                       << expected;
    for (const auto& [key, row] : want) {
      auto it = got.find(key);
      if (it == got.end()) {
        ADD_FAILURE() << key.first << "." << key.second << " is not documented";
        continue;
      }
      EXPECT_EQ(it->second, row) << key.first << "." << key.second << " is documented as "
                                 << std::get<0>(it->second) << ", " << std::get<1>(it->second) << ", "
                                 << std::get<2>(it->second);
    }
    for (const auto& [key, row] : got)
      EXPECT_TRUE(want.count(key)) << key.first << "." << key.second << " is documented and no key of the table";
    if (HasFailure()) std::cout << "The table's rows:\n" << expected;
  }
}

}  // namespace
