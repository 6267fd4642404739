#pragma once
// Highlighted code: with "highlight" on in the "site" section, a page whose
// Markdown holds a fenced code block naming its language loads the
// highlighter that `install` writes into includes/ (its stylesheet and
// script, addressed from the page's own folder), which colours every
// <code class="language-..."> it knows in the browser. Other pages are left
// as they are.

#include <string>
#include <string_view>

namespace compiler {

// The highlighter's files below the output folder.
inline constexpr std::string_view kHighlightStylesheet = "css/highlight.css";
inline constexpr std::string_view kHighlightScript = "js/highlight.js";

// The <link> and <script defer> elements that load the highlighter into the
// page written at outputName (its path below the output folder).
std::string HighlighterTags(std::string_view outputName);

// Puts HighlighterTags into page before its first </head> (any case), or,
// without one, before its last </body>, or else at its end.
void AddHighlighter(std::string& page, std::string_view outputName);

}  // namespace compiler
