#pragma once
// Pages written in Markdown. A Markdown page is an optional header tag at the
// very start, then Markdown that becomes the page's CONTENT block. It is
// turned into the markup an HTML page would hold and read like one from there
// on, so widget calls in the prose work as in HTML pages.
//
// In Markdown a bracket is everyday text (links, footnote marks, keys,
// ranges), so a bracket opens a call only when it is written as one
// ("[NAME .../]", or "[NAME ...]" ... "[/NAME]") and the name is one the page
// can build. Every other bracket reaches the reader as typed.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/markup/shortcodes.h"
#include "compiler/page/headings.h"

#include "constants/features.h"

namespace compiler {

class Problems;
struct ParseReport;

// What the brackets of one Markdown text may call.
struct MarkdownCalls {
  // True when name (as written) is a widget the page can call: a widget file,
  // or the list call with lists on.
  std::function<bool(const std::string& name)> widget;
  // True when name is a block of the page's template; such a call, written
  // outside every other call, fills that block instead of standing in CONTENT.
  std::function<bool(const std::string& name)> block;
  // The names did-you-mean offers, asked for once, when first needed.
  std::function<std::vector<std::string>()> names;
  // A strict build: a bracket that looks like a call and is none, or a call
  // left unclosed, is an error here, at its offset plus base.
  ParseReport* report = nullptr;
  size_t base = 0;
  // Every name looked up, as written, for the page's recorded dependencies:
  // a widget file made later turns such a bracket into a call.
  std::vector<std::string>* looked = nullptr;
  // Pictures are sized at build time (the "images" setting): a Markdown image
  // of a local picture is written as the [IMAGE] call.
  bool pictures = false;
};

// A piece of rendered output copied from the Markdown as it was written: the
// tag of a call.
struct CopiedSpan {
  size_t out = 0;  // where it starts in the output
  size_t src = 0;  // where it starts in the Markdown
  size_t len = 0;
};

// What a rendering gives beside the HTML, when asked.
struct MarkdownExtras {
  bool anchors = false;           // each heading of level 2 or more links itself
  std::vector<Heading> headings;  // the headings of the HTML given, in order
  std::string plain;              // the HTML of the text with every bracket as text,
  bool plainIsOutput = false;     // unless it is the HTML given, left empty then
};

// Renders Markdown (CommonMark with tables, strikethrough, task lists and
// autolinks; raw HTML passes through) to HTML. Headings get an id made from
// their text. Without calls every bracket is text; with them, the calls it
// allows are copied as written (each recorded in spans, when given), a call
// alone on its lines stands as a block, and every other bracket, like every
// backslash, comes out as a character reference so that the markup reader
// takes nothing written as a call or an escape. namedCode, when given, is set
// to whether a fenced code block names its language (class "language-...").
std::string RenderMarkdown(std::string_view markdown, const MarkdownCalls* calls = nullptr,
                           std::vector<CopiedSpan>* spans = nullptr, bool* namedCode = nullptr,
                           MarkdownExtras* extras = nullptr);

// The Markdown of a page's source after its header tag or front matter.
std::string_view MarkdownBody(const constants::Features& f, std::string_view source);

// Parses the Markdown page source known as path into its top-level shortcodes
// by name, as ParsePage does for an HTML page: its header tag as written, the
// rest rendered as the CONTENT block, blocks of the template called in it as
// blocks of their own. Every place (of shortcodes, and of the diagnostics in
// report, a strict build) is one in source. names, when given, receives the
// bracketed names looked up as widgets; namedCode whether a fenced code block
// names its language. headings, when given, receives the page's headings, and
// with a "site" section pageFacts, when given, the page's facts (page_facts.h).
// Outside a strict build, a problem of the front matter is a warning added to
// problems, when given.
std::map<std::string, Shortcode> ParseMarkdownPage(const constants::Features& f, std::string_view source, const std::string& path,
                                                   ParseReport* report = nullptr,
                                                   std::vector<std::string>* names = nullptr,
                                                   bool* namedCode = nullptr,
                                                   std::vector<Heading>* headings = nullptr,
                                                   std::map<std::string, std::string>* pageFacts = nullptr,
                                                   Problems* problems = nullptr);

}  // namespace compiler
