#pragma once
// The switches and values of the "watch" and "site" sections as one build
// uses them: one field per row of those sections in settings.def, named as
// the row's variable, plus whether each section is there at all. The
// configuration loader resolves it once (configLoader::ResolveFeatures),
// with the rules on which switch needs which applied, and the build reads
// it through its context; nothing below the loader reads the settings
// globals of these sections. A default-made Features is the build with both
// sections absent.

#include "constants/constants.h"

namespace constants {

// A row's value with its section absent: a switch is off, any other key has
// its default.
template <Type T, class D = Stored<T>>
constexpr Stored<T> WithoutSection(const D& def) {
  if constexpr (T == Type::Bool) return false;
  else return Stored<T>(def);
}

struct Features {
#define TAMBLO_OWN_SECTIONS_ONLY
#define TAMBLO_SECTION(name, presence, effect) bool presence = false;
#define TAMBLO_SETTING(section, key, type, def, variable, effect) \
  Stored<Type::type> variable = WithoutSection<Type::type>(def);
#include "constants/settings.def"
#undef TAMBLO_OWN_SECTIONS_ONLY

  // Taxonomies are on: named, and with lists (the resolved value is empty
  // without them).
  bool Taxonomies() const { return !SiteTaxonomies.empty(); }
};

// Both sections absent: the base file format as it always was.
inline const Features kNoSections{};

}  // namespace constants
