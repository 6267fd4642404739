#pragma once
// The template builder: makes the flat list of text nodes and placeholders of
// a template or widget file. Placeholders never hold content, and closing tags
// have no meaning here.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/parser.h"
#include "compiler/shortcodes.h"

namespace compiler {

class ParserTemplate : public Builder {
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
  std::shared_ptr<Shortcode> current;  // the placeholder being read
  std::string lastAttr;                // last attribute name, as written
  // Closing tags are kept as LEX_OPEN_TAG_CLOSE tokens holding the name, for
  // calls with content (CallsWithContent).
  bool keepClosings = false;
};

// Parses a template or widget source known as name and returns its nodes.
std::vector<ContentNode> ParseTemplate(std::string_view input, const std::string& name);

// Parses a widget source as ParseTemplate does, except that a placeholder
// followed by a closing tag of its name (properly nested) is a call that holds
// the nodes between the two as its content, as in a page. A placeholder
// without a closing tag stays a placeholder, so "[CONTENT]" alone still is.
std::vector<ContentNode> ParseWidgetCalls(std::string_view input, const std::string& name);

}  // namespace compiler
