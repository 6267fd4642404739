#pragma once
// The widget cache: the parsed markup of every widget rendered so far, keyed
// by the calling shortcode's name as written. Widget expansion itself is a set
// of Page operations (pages.h).

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/shortcodes.h"

namespace compiler {

struct WidgetCache {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<const std::vector<ContentNode>>> store;
};

// Parses widget markup (known by the calling page's file) and caches the node
// list under s's name as written. No lock is held while parsing.
std::shared_ptr<const std::vector<ContentNode>> parseWidget(std::string_view data, const Shortcode& s);

// Empties the widget cache.
void FlushWidgetCache();

// Looks an environment variable up by its name exactly as written; false when
// it is absent (an empty variable is present).
bool lookupEnv(const std::string& name, std::string_view& value);

}  // namespace compiler
