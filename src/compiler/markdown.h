#pragma once
// Pages written in Markdown. A Markdown page is an optional header tag at the
// very start, then Markdown that becomes the page's CONTENT block. It is
// turned into the markup an HTML page would hold and read like one from there
// on, so widget calls in the prose work as in HTML pages.

#include <string>
#include <string_view>

namespace compiler {

// Renders Markdown (CommonMark with tables, strikethrough, task lists and
// autolinks; raw HTML passes through) to HTML. Headings get an id made from
// their text. A bracket or backslash in code, an escaped bracket and any
// backslash in the text come out as character references, so that only the
// brackets written as prose can start a widget call and nothing written is
// taken as a shortcode escape.
std::string RenderMarkdown(std::string_view markdown);

// The page markup of a Markdown page source: its header tag as written, when
// the source starts with one, then the rest rendered as the CONTENT block.
std::string MarkdownPageSource(std::string_view source);

}  // namespace compiler
