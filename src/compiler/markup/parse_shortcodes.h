#pragma once
// The page builder: makes the tree of shortcodes of a page. Its result is the
// list of finished top-level shortcodes, and a map of them by name.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/markup/parser.h"
#include "compiler/markup/shortcodes.h"

namespace compiler {

struct ParseReport;
class Problems;

class ParserShortcode : public TagBuilder {
 public:
  ParseStateMachine start() override;

  ParseStateMachine reading(Parser& p);
  ParseStateMachine assignAttr(Parser& p);
  ParseStateMachine closeTag(Parser& p);

  void push();
  std::shared_ptr<Shortcode> pop();
  bool match(const LexToken& tok) const;
  void save(Shortcode& s);
  void appendContent(ContentNode node);

  // The finished shortcodes by name, moved out of the builder; of two with
  // one name, the later wins.
  std::map<std::string, Shortcode> TakeMap();

  // "ParserShortcode[\n  output[\n    [NAME]\n  ],\n  openTags[\n ...  ],\n"
  std::string String() const;

  std::vector<Shortcode> output;                     // finished top-level shortcodes
  std::vector<std::shared_ptr<Shortcode>> openTags;  // innermost on top
  // After the run: in a strict build, every tag still open is an error.
  void finish();

 private:
  void unclosed(const Shortcode& s);
  size_t closeAt_ = 0;      // where the "[/" being read starts
  bool skipClose_ = false;  // the "]" of a reported closing tag is not reported again
};

// Parses a page source known as name and returns its top-level shortcodes by name.
// With report, problems are reported there (a strict build), else added to
// problems as warnings, when given.
std::map<std::string, Shortcode> ParsePage(std::string_view input, const std::string& name,
                                           ParseReport* report = nullptr, Problems* problems = nullptr);

}  // namespace compiler
