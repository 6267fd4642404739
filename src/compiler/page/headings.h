#pragma once
// A heading of a Markdown page, as its renderer finds it (markdown.h) and
// its facts show it (page_facts.h: the ids, the table of contents).

#include <string>

namespace compiler {

// A heading of a Markdown page: its level (1 to 6), its text without markup
// and the id its element gets.
struct Heading {
  int level = 0;
  std::string text;
  std::string id;
};

}  // namespace compiler
