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

  // The text and placeholder nodes in source order.
  std::vector<ContentNode> Results() const { return output; }
  // As Results, moving the list out of the builder.
  std::vector<ContentNode> TakeResults() { return std::move(output); }

  // "ParserTemplate[\n  ],\n"
  std::string String() const;

  std::vector<ContentNode> output;
  std::shared_ptr<Shortcode> current;  // the placeholder being read
  std::string lastAttr;                // last attribute name, as written
};

// Parses a template or widget source known as name and returns its nodes.
std::vector<ContentNode> ParseTemplate(std::string_view input, const std::string& name);

}  // namespace compiler
