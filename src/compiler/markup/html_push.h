#pragma once
// Pages read back as HTML with libxml2's event parser: the link check's
// targets and the search index's text. No document tree is made.

#include <libxml/HTMLparser.h>

#include <string_view>

namespace compiler {

// Starts libxml2 once for the process; every reader calls it first.
void StartHtmlParser();

// Pushes html through a parser made for it with sax's events (data given to
// each) and options (HTML_PARSE_*), in pieces of at most 1 GiB, as the
// parser takes an int length, then frees the parser. False when no parser
// could be made.
bool PushHtml(htmlSAXHandler& sax, void* data, std::string_view html, int options);

}  // namespace compiler
