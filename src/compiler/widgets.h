#pragma once
// The widget cache: the parsed markup of every widget rendered so far, keyed
// by the calling shortcode's name as written. Widget expansion itself is a set
// of Page operations (pages.h).

namespace compiler {

// Empties the widget cache; markup already handed out stays valid.
void FlushWidgetCache();

}  // namespace compiler
