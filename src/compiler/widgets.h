#pragma once
// The widget cache: the parsed markup of every widget rendered so far, keyed
// by the calling shortcode's name as written. Widget expansion itself is a set
// of Page operations (pages.h).

#include <string>
#include <string_view>

namespace compiler {

// Empties the widget cache; markup already handed out stays valid.
void FlushWidgetCache();

// Looks an environment variable up by its name exactly as written; false when
// it is absent (an empty variable is present).
bool lookupEnv(const std::string& name, std::string_view& value);

}  // namespace compiler
