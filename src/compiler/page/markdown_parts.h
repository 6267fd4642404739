#pragma once
// The parts of the Markdown reader, private to markdown.cpp and its two
// helpers: markdown_html.cpp renders Markdown to HTML with md4c, and
// markdown_calls.cpp finds the brackets of a text that are calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/page/headings.h"

namespace compiler {
struct MarkdownCalls;
}  // namespace compiler

namespace compiler::md {

// A call's place in the text handed to the parser: the byte kMark, the
// call's number in decimal, kMark again.
constexpr char kMark = '\x1A';

// The block a Markdown page's text fills.
const std::string kContent = "CONTENT";

// What stands for one call in the rendered text.
struct Replacement {
  std::string before, after;  // markup written around the tag
  size_t src = 0, len = 0;    // the tag in the Markdown
  bool block = false;         // alone on its lines
  bool lineEnd = false;       // only blanks after it on its last line
  bool startsLine = false;    // only blanks before it on its first line
  size_t partner = SIZE_MAX;  // an opening tag's closing tag, once paired
  size_t partnerSrc = SIZE_MAX;  // where that closing tag starts
  int seen = 0;               // times found in the output
};

// One tag written in the Markdown, as the markup reader would read it.
struct Tag {
  size_t begin = 0, end = 0;  // from its "[" to past its "]"
  std::string name;           // as written
  bool closing = false;       // "[/NAME]"
  bool selfClosing = false;   // "[NAME .../]"
  bool attrs = false;         // it has an attribute value
  size_t quote = 0;           // an opening quote never closed, when unended is set
  bool unended = false;       // a name, then no "]" that ends the tag
  bool unclosedQuote = false;
};

// Reads the tag whose "[" is at at in text into t; false when no whole tag
// stands there (see Tag for what an unended one leaves in t).
bool scanTag(std::string_view text, size_t at, Tag& t);

// The calls among the brackets of md (the offsets a first reading found), in
// source order, each as one replacement (a pair as two).
std::vector<Replacement> FindCalls(std::string_view md, const MarkdownCalls& calls,
                                   const std::vector<size_t>& brackets);

// Renders text (a first reading when calls is null, which gives the brackets
// found). md4c reads a byte or so past a multi-byte character cut off by the
// end of its input: it reads a copy with room after it, and what it hands over
// of that room is cut off. namedCode, when given, tells whether a fenced code
// block named its language; headings, when given, gets the headings; with
// anchors each heading of level 2 or more ends in a link to itself.
// With pictures, each Markdown image of a local JPEG, PNG or WebP picture is
// written as an [IMAGE] call (pictures.h), whose place in the output and the
// input is added to pictures.
std::string renderWith(std::string_view input, std::vector<Replacement>* calls, std::vector<size_t>* brackets,
                       bool* namedCode = nullptr, std::vector<Heading>* headings = nullptr, bool anchors = false,
                       std::vector<CopiedSpan>* pictures = nullptr);

}  // namespace compiler::md
