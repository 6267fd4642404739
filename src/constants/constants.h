#pragma once
// The settings registry: folder names, file names, the header tag, the default
// template, worker count, log settings, the server port, the optional "watch"
// and "site" sections and the two value maps. Every key is one row of
// settings.def, which declares it here with its default.
// Folder values end with "/" and are joined to names by plain concatenation.
// The configuration loader writes them at start-up, before any other thread
// runs; under watch with its section, ReloadSettings writes them again on the
// debouncer's thread, between builds.

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace constants {

// How a key is written in config.json and kept: Folder is a string that ends
// with "/" once applied, Int a whole 32-bit number, Positive one above 0, Map
// an object of strings (its names as written, in name order).
enum class Type { String, Folder, Int, Positive, Bool, Map };
using StringMap = std::map<std::string, std::string>;
// Restart: a running watch keeps the value it started with (it has acted on
// it already) and says "restart to apply"; Live: a reload applies it.
enum class Effect { Live, Restart };

template <Type T>
using Stored = std::conditional_t<
    T == Type::Bool, bool,
    std::conditional_t<T == Type::Int || T == Type::Positive, int32_t,
                       std::conditional_t<T == Type::Map, StringMap, std::string>>>;

#define TAMBLO_SECTION(name, presence, effect) extern bool presence;
#define TAMBLO_SETTING(section, key, type, def, variable, effect) extern Stored<Type::type> variable;
#include "constants/settings.def"

// Site-wide placeholder values (the "globals" section, keys in lower case) and
// the fallback page variables (the "defaults" section's entries).
extern std::map<std::string, std::string> Globals;
extern std::map<std::string, std::string> Defaults;

// A section absent from config.json leaves tamblo exactly as it always was:
// each feature beyond the base file format asks for its section, or for a key
// in it, and WatchSection and SiteSection say whether the section is there at
// all. With "watch", watch builds at start, talks on the console, reloads
// config.json and answers clean URLs; with "site", every page knows its own
// output path as the page variable page_url. The build reads none of the two
// sections' variables: it is handed them resolved, as a Features value
// (features.h, configLoader::ResolveFeatures).

// One row of settings.def, for the code that walks every key.
struct MapEntry {
  std::map<std::string, std::string>* map;
  const char* name;
};
struct Setting {
  const char* section;
  const char* key;
  Type type;
  std::variant<std::string*, int32_t*, bool*, StringMap*, MapEntry> store;
  std::variant<std::monostate, std::string, int32_t, bool, StringMap> def;  // monostate: absent (a MapEntry)
  Effect effect;
};
struct Section {
  const char* name;
  bool* presence;  // null for a section of the base file format
  Effect effect;
};
// The rows, in the order of settings.def.
const std::vector<Setting>& Settings();
const std::vector<Section>& Sections();

// Puts every setting back to its built-in default and empties both maps.
void ResetToDefaults();

// A copy of every setting, to put back with Restore (a settings reload that
// fails keeps the settings in force).
struct Saved {
  std::vector<std::variant<std::string, int32_t, bool, StringMap>> values;
};
Saved Save();
void Restore(const Saved& saved);

// Puts back the value in saved of every key and section whose effect is
// Restart and that changed since; returns their names in table order.
std::vector<std::string> KeepForRestart(const Saved& saved);

}  // namespace constants
