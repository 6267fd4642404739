#pragma once
// The template builder: makes the flat list of text nodes and placeholders of
// a template or widget file. Placeholders never hold content, and closing tags
// have no meaning here.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/markup/parser.h"
#include "compiler/markup/shortcodes.h"

namespace compiler {

struct ParseReport;
class Problems;

class ParserTemplate : public TagBuilder {
 public:
  ParseStateMachine start() override;

  ParseStateMachine reading(Parser& p);
  ParseStateMachine assignAttr(Parser& p);
  ParseStateMachine closingTag(Parser& p);

  // The text and placeholder nodes in source order.
  std::vector<ContentNode> Results() const { return output; }
  // As Results, moving the list out of the builder.
  std::vector<ContentNode> TakeResults() { return std::move(output); }

  // "ParserTemplate[\n  ],\n"
  std::string String() const;

  std::vector<ContentNode> output;
  // Closing tags are kept as LEX_OPEN_TAG_CLOSE tokens holding the name, for
  // calls with content (CallsWithContent).
  bool keepClosings = false;
  // With keepClosings: the places in output of the tags that close
  // themselves ("[NAME/]"), in ascending order.
  std::vector<size_t> selfClosed;

 private:
  int skipClosing_ = 0;  // tokens of a reported closing tag still to pass over
};

// Parses a template or widget source known as name and returns its nodes.
// With report, problems are reported there (a strict build), else added to
// problems as warnings, when given.
std::vector<ContentNode> ParseTemplate(std::string_view input, const std::string& name,
                                       ParseReport* report = nullptr, Problems* problems = nullptr);

// Parses a widget source as ParseTemplate does, except that a placeholder
// followed by a closing tag of its name (properly nested) is a call that holds
// the nodes between the two as its content, as in a page. A placeholder
// without a closing tag stays a placeholder, so "[CONTENT]" alone still is.
// With mustClose, an opening tag of that name (any letter case) that no
// closing tag closes is a problem at its place.
std::vector<ContentNode> ParseWidgetCalls(std::string_view input, const std::string& name,
                                          ParseReport* report = nullptr, std::string_view mustClose = {},
                                          Problems* problems = nullptr);

// Parses a template or widget source as ParseTemplate does, except that a
// placeholder named only (any letter case) followed by its closing tag holds
// the nodes between, as ParseWidgetCalls pairs every call; an opening tag of
// that name that no closing tag closes is a problem at its place.
std::vector<ContentNode> ParseTemplatePairing(std::string_view input, const std::string& name, ParseReport* report,
                                              std::string_view only, Problems* problems = nullptr);

}  // namespace compiler
