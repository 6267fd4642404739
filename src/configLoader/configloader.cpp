#include "configLoader/configloader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "configLoader/json_reader.h"
#include "constants/constants.h"
#include "constants/features.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/unicode.h"
#include "util/url.h"

namespace configLoader {
namespace {

// What the file gives: a value for each row of constants::Settings() (none:
// not given, or null) and, for each of constants::Sections(), whether it is
// given; the globals in file order.
struct Overrides {
  using Given = std::optional<std::variant<std::string, int32_t, bool, constants::StringMap>>;
  std::vector<Given> values;
  std::vector<bool> sections;
  bool hasGlobals = false;
  std::vector<std::pair<std::string, std::string>> Globals;
  // The section of each row, as an index into sections.
  std::vector<size_t> sectionOf;

  Overrides() {
    const auto& rows = constants::Settings();
    const auto& secs = constants::Sections();
    values.resize(rows.size());
    sections.assign(secs.size(), false);
    for (const constants::Setting& r : rows) {
      size_t i = 0;
      while (i < secs.size() && std::strcmp(secs[i].name, r.section) != 0) ++i;
      sectionOf.push_back(i);  // settings_table_test holds every row to a section
    }
  }
  // The value given for row r within a section that is given, or null.
  template <class T>
  const T* given(size_t r) const {
    if (sectionOf[r] >= sections.size() || !sections[sectionOf[r]] || !values[r]) return nullptr;
    return std::get_if<T>(&*values[r]);
  }
};

std::string typeName(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "true or false";
    case Value::Type::Int: return "a number";
    case Value::Type::Float: return "a number with a fraction or an exponent";
    case Value::Type::String: return "a string";
    case Value::Type::Array: return "an array";
    case Value::Type::Object: return "an object";
  }
  return "a value";
}

// One decoding: the text the places refer to, and the member names that
// match no key.
struct Decoding {
  std::string_view text;
  struct Unknown {
    size_t pos;
    std::string name, section;
    std::vector<std::string> keys;  // the keys the section knows
    bool own;                       // a section beyond the base file format ("site", "watch")
  };
  std::vector<Unknown> unknown;

  // where is "config" or "config.section[.key]"; the author reads "section.key".
  util::Status typeError(const Value& v, const std::string& where, const std::string& want) const {
    // Appended, not prepended: a quote put before the key makes the string
    // insert at its front, which GCC takes for a copy of unbounded size.
    std::string what = "the file";
    if (where != "config") what.assign(1, '"').append(where, std::min<size_t>(7, where.size())).push_back('"');
    return util::Status(PlaceOf(text, v.pos) + ": " + what + " must be " + want + ", not " + typeName(v));
  }
};

// A record's fields by key; a member matches a key exactly or, failing that,
// ignoring letter case.
using Setter = std::function<util::Status(const Value&, const std::string& where)>;
struct Field {
  const char* key;
  Setter set;
};

// Two passes, so that an exact match anywhere in the list beats one that differs in case. The
// result points into fields and is null for an unknown name.
const Field* findField(const std::vector<Field>& fields, const std::string& name) {
  for (const Field& f : fields)
    if (name == f.key) return &f;
  for (const Field& f : fields)
    if (util::EqualFold(name, f.key)) return &f;
  return nullptr;
}

util::Status decodeRecord(Decoding& d, const Value& v, const std::string& where, const std::vector<Field>& fields,
                         bool own) {
  if (v.type != Value::Type::Object) return d.typeError(v, where, "an object");
  for (size_t i = 0; i < v.members.size(); ++i) {
    const auto& [name, member] = v.members[i];
    const Field* f = findField(fields, name);
    if (!f) {
      // Not applied; said as a warning when the decoding succeeds.
      std::vector<std::string> keys;
      for (const Field& k : fields) keys.emplace_back(k.key);
      d.unknown.push_back({v.keyPos[i], name, where == "config" ? "" : where.substr(7), std::move(keys), own});
      continue;
    }
    if (util::Status err = f->set(member, where + "." + f->key); !err.ok()) return err;
  }
  return {};
}

// The setter of one key, by its type; null makes it not given.
Setter keyField(Decoding& d, constants::Type type, Overrides::Given& target) {
  return [&d, type, &target](const Value& v, const std::string& where) -> util::Status {
    if (v.type == Value::Type::Null) {
      target.reset();
      return {};
    }
    switch (type) {
      case constants::Type::String:
      case constants::Type::Folder:
        if (v.type != Value::Type::String) return d.typeError(v, where, "a string");
        target = v.str;
        return {};
      case constants::Type::Bool:
        if (v.type != Value::Type::Bool) return d.typeError(v, where, "true or false");
        target = v.b;
        return {};
      case constants::Type::Int:
      case constants::Type::Positive:
        if (v.type != Value::Type::Int) return d.typeError(v, where, "a whole number");
        if (!v.isInt32)
          return util::Status(PlaceOf(d.text, v.pos) + ": \"" + where.substr(7) +
                             "\" must be a whole number from -2147483648 to 2147483647");
        if (type == constants::Type::Positive && v.i <= 0)
          return util::Status(PlaceOf(d.text, v.pos) + ": \"" + where.substr(7) + "\" must be a positive whole number, not " +
                             std::to_string(v.i));
        target = static_cast<int32_t>(v.i);
        return {};
      case constants::Type::Map: {
        if (v.type != Value::Type::Object) return d.typeError(v, where, "an object of strings");
        // A name given twice takes the later value; a null value leaves the
        // name out.
        constants::StringMap m;
        for (const auto& [k, member] : v.members) {
          if (member.type == Value::Type::Null) {
            m.erase(k);
            continue;
          }
          if (member.type != Value::Type::String) return d.typeError(member, where + "." + k, "a string");
          m[k] = member.str;
        }
        target = std::move(m);
        return {};
      }
    }
    return {};
  };
}

util::Status decode(Decoding& d, const Value& root, Overrides& o) {
  if (root.type == Value::Type::Null) return {};
  const auto& rows = constants::Settings();
  const auto& secs = constants::Sections();
  std::vector<std::vector<Field>> fields(secs.size());
  for (size_t r = 0; r < rows.size(); ++r)
    if (o.sectionOf[r] < secs.size())
      fields[o.sectionOf[r]].push_back({rows[r].key, keyField(d, rows[r].type, o.values[r])});
  // A section given twice is decoded into the same record again, so each of
  // its fields takes the later member; null makes the section not given.
  auto section = [&d, &o, &fields, &secs](size_t i) -> Setter {
    return [&d, &o, &fields, &secs, i](const Value& v, const std::string& where) -> util::Status {
      if (v.type == Value::Type::Null) {
        o.sections[i] = false;
        return {};
      }
      o.sections[i] = true;
      return decodeRecord(d, v, where, fields[i], secs[i].presence != nullptr);
    };
  };
  std::vector<Field> top;
  for (size_t i = 0; i < secs.size(); ++i) top.push_back({secs[i].name, section(i)});
  top.push_back({"globals", [&d, &o](const Value& v, const std::string& where) -> util::Status {
                   if (v.type == Value::Type::Null) {
                     o.hasGlobals = false;
                     o.Globals.clear();
                     return {};
                   }
                   if (v.type != Value::Type::Object) return d.typeError(v, where, "an object of strings");
                   o.hasGlobals = true;
                   for (const auto& [k, m] : v.members) {
                     if (m.type == Value::Type::Null) continue;
                     if (m.type != Value::Type::String) return d.typeError(m, where + "." + k, "a string");
                     o.Globals.emplace_back(k, m.str);
                   }
                   return {};
                 }});
  if (util::Status e = decodeRecord(d, root, "config", top, false); !e.ok()) return e;
  return {};
}

// The warning for a member name no key matches, with the nearest key within
// two edits.
std::string unknownText(std::string_view text, const Decoding::Unknown& u) {
  auto [line, col] = LineColumn(text, u.pos);
  std::string msg = "config.json:" + std::to_string(line) + ":" + std::to_string(col) + ": warning: unknown key " +
                    util::Quote(u.name);
  msg += u.section.empty() ? " at the top level" : " in " + util::Quote(u.section);
  msg += ", ignored";
  std::string best;
  size_t bestD = 3;
  for (const std::string& k : u.keys) {
    size_t dist = util::EditDistance(u.name, k, true);
    if (dist < bestD) best = k, bestD = dist;
  }
  if (!best.empty()) msg += "; did you mean \"" + best + "\"?";
  return msg;
}

void apply(const Overrides& o) {
  const auto& secs = constants::Sections();
  for (size_t i = 0; i < secs.size(); ++i)
    if (o.sections[i] && secs[i].presence) *secs[i].presence = true;
  const auto& rows = constants::Settings();
  for (size_t r = 0; r < rows.size(); ++r) {
    const constants::Setting& row = rows[r];
    if (const std::string* v = o.given<std::string>(r)) {
      // A folder setting is a folder: paths below it are its value joined
      // with a name, so the separator is added once here ("public" ->
      // "public/").
      std::string text = row.type == constants::Type::Folder ? util::AsFolder(*v) : *v;
      if (const auto* e = std::get_if<constants::MapEntry>(&row.store)) (*e->map)[e->name] = std::move(text);
      else *std::get<std::string*>(row.store) = std::move(text);
    } else if (const int32_t* n = o.given<int32_t>(r)) {
      *std::get<int32_t*>(row.store) = *n;
    } else if (const bool* b = o.given<bool>(r)) {
      *std::get<bool*>(row.store) = *b;
    } else if (const constants::StringMap* m = o.given<constants::StringMap>(r)) {
      *std::get<constants::StringMap*>(row.store) = *m;
    }
  }
  if (o.hasGlobals)
    for (const auto& [k, v] : o.Globals) constants::Globals[util::ToLower(k)] = v;
  // A sitemap needs the site's address: left unsaid in a site section, it
  // is on only where globals.url is absolute.
  for (size_t r = 0; r < rows.size(); ++r)
    if (const auto* p = std::get_if<bool*>(&rows[r].store); p && *p == &constants::SiteSitemap && !o.given<bool>(r)) {
      auto url = constants::Globals.find("url");
      constants::SiteSitemap = url != constants::Globals.end() && !util::AbsoluteBase(url->second).empty();
    }
}

// Whether the file itself sets the switch at variable on.
bool givenOn(const Overrides& o, const bool* variable) {
  const auto& rows = constants::Settings();
  for (size_t r = 0; r < rows.size(); ++r)
    if (const auto* p = std::get_if<bool*>(&rows[r].store); p && *p == variable)
      if (const bool* on = o.given<bool>(r)) return *on;
  return false;
}

// The "watch" and "site" settings as the file leaves them, before the rules
// on which switch needs which; without a "site" section, none of its
// switches is on.
constants::Features givenFeatures() {
  constants::Features f;
#define TAMBLO_OWN_SECTIONS_ONLY
#define TAMBLO_SECTION(name, presence, effect) f.presence = constants::presence;
#define TAMBLO_SETTING(section, key, type, def, variable, effect) \
  if (constants::SiteSection || std::strcmp(section, "site") != 0) f.variable = constants::variable;
#include "constants/settings.def"
#undef TAMBLO_OWN_SECTIONS_ONLY
  return f;
}

// A switch that acts only through another one. Taxonomies need lists too.
struct Need {
  bool constants::Features::*on;
  const bool* setting;  // the same switch in the settings
  const char* key;
  bool constants::Features::*needs;
  const char* needsKey;
};
constexpr Need kNeeds[] = {
    {&constants::Features::SiteFrontMatter, &constants::SiteFrontMatter, "front_matter",
     &constants::Features::SiteMarkdown, "markdown"},
    {&constants::Features::SiteHighlight, &constants::SiteHighlight, "highlight", &constants::Features::SiteMarkdown,
     "markdown"},
    {&constants::Features::SitePagination, &constants::SitePagination, "pagination", &constants::Features::SiteLists,
     "lists"},
};

}  // namespace

constants::Features ResolveFeatures() {
  constants::Features f = givenFeatures();
  for (const Need& n : kNeeds)
    if (!(f.*n.needs)) f.*n.on = false;
  if (!f.SiteLists) f.SiteTaxonomies.clear();
  return f;
}

util::Status LoadBytes(const std::string& data, std::vector<std::string>* warnings) {
  Value root;
  if (util::Status err = ReadJson(data, root); !err.ok()) return err;
  Overrides o;
  Decoding d{data, {}};
  if (util::Status err = decode(d, root, o); !err.ok()) return err;
  apply(o);
  if (warnings) {
    // A switch that acts only through another one is said when the other is
    // off, so that an author who asked for it is not left wondering.
    // Only a switch the file turns on itself is said: one left on by the
    // section's defaults is not asked for.
    constants::Features given = givenFeatures();
    for (const Need& n : kNeeds)
      if (givenOn(o, n.setting) && !(given.*n.needs))
        warnings->push_back(std::string("config.json: warning: \"site\": \"") + n.key + "\" has no effect without \"" +
                            n.needsKey + "\": true");
    if (given.Taxonomies() && !given.SiteLists)
      warnings->push_back("config.json: warning: \"site\": \"taxonomies\" has no effect without \"lists\": true");
    // Keys of the base sections (and the top level) are only said in a
    // strict build; the file format ignores them.
    bool strict = ResolveFeatures().SiteStrict;
    for (const Decoding::Unknown& u : d.unknown)
      if (u.own || strict) warnings->push_back(unknownText(data, u));
  }
  return {};
}

util::Status Load(const std::string& path, std::vector<std::string>* warnings) {
  std::string data;
  // A source as the others: a link swapped in for it is not followed.
  util::Status err = util::StaysBelow(path) ? util::ReadFileBelow("", path, data) : util::ReadFile(path, data);
  if (!err.ok()) return err;
  return LoadBytes(data, warnings);
}

}  // namespace configLoader
