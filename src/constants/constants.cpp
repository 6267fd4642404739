/*
 * Defines the settings variables and the tables of rows that point at them, both expanded from
 * settings.def, so each table walk reaches the live variables. Save copies what is stored into a
 * list without names, and Restore and KeepForRestart match it up by position alone. All three
 * therefore go through eachStored, whose order must be the same on every walk.
 */
#include "constants/constants.h"

#include <type_traits>

namespace constants {

#define TAMBLO_SECTION(name, presence, effect) bool presence = false;
#define TAMBLO_SETTING(section, key, type, def, variable, effect) Stored<Type::type> variable = def;
#include "constants/settings.def"

std::map<std::string, std::string> Globals;
std::map<std::string, std::string> Defaults;

const std::vector<Setting>& Settings() {
  // The cast to Stored fixes which variant alternative holds the default, the same type
  // ResetToDefaults later asks std::get for.
  static const std::vector<Setting> rows = {
#define TAMBLO_SETTING(section, key, type, def, variable, effect) \
  {section, key, Type::type, &variable, Stored<Type::type>(def), Effect::effect},
#define TAMBLO_ENTRY(section, key, map, name) {section, key, Type::String, MapEntry{&map, name}, {}, Effect::Live},
#include "constants/settings.def"
  };
  return rows;
}

const std::vector<Section>& Sections() {
  static const std::vector<Section> rows = {
#define TAMBLO_BASE_SECTION(name) {name, nullptr, Effect::Live},
#define TAMBLO_SECTION(name, presence, effect) {name, &presence, Effect::effect},
#include "constants/settings.def"
  };
  return rows;
}

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// Calls f(value, restart) with everything stored, in one order: the keys'
// variables, the two maps, the sections' flags; restart is the name said
// when a running watch keeps the value, or null.
template <class F>
void eachStored(F&& f) {
  for (const Setting& s : Settings()) {
    const char* restart = s.effect == Effect::Restart ? s.key : nullptr;
    // An entry row has no variable of its own; its value travels with the whole map, passed below.
    std::visit(overloaded{[](MapEntry) {}, [&](auto* p) { f(*p, restart); }}, s.store);
  }
  f(Globals, nullptr);
  f(Defaults, nullptr);
  for (const Section& s : Sections())
    if (s.presence) f(*s.presence, s.effect == Effect::Restart ? s.name : nullptr);
}

}  // namespace

Saved Save() {
  Saved s;
  eachStored([&](const auto& v, const char*) { s.values.emplace_back(v); });
  return s;
}

void Restore(const Saved& saved) {
  size_t i = 0;
  eachStored([&](auto& v, const char*) {
    using T = std::decay_t<decltype(v)>;
    // Values beyond the end of saved are left as they are, so an empty Saved changes nothing.
    if (i < saved.values.size()) v = std::get<T>(saved.values[i++]);
  });
}

std::vector<std::string> KeepForRestart(const Saved& saved) {
  std::vector<std::string> kept;
  size_t i = 0;
  eachStored([&](auto& v, const char* restart) {
    using T = std::decay_t<decltype(v)>;
    if (i >= saved.values.size()) return;
    // The index advances for live values too, or later ones would be compared with the wrong slot.
    // A Restart value saved as 8080 and now 9090 returns to 8080, and its key is reported.
    const T& old = std::get<T>(saved.values[i++]);
    if (restart && v != old) {
      v = old;
      kept.emplace_back(restart);
    }
  });
  return kept;
}

void ResetToDefaults() {
  for (const Setting& s : Settings())
    std::visit(overloaded{[](MapEntry) {}, [&](auto* p) { *p = std::get<std::decay_t<decltype(*p)>>(s.def); }},
               s.store);
  Globals.clear();
  Defaults.clear();
  for (const Section& s : Sections())
    if (s.presence) *s.presence = false;
}

}  // namespace constants
