#include "configLoader/configloader.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "constants/constants.h"
#include "util/unicode.h"
#include "util/fs.h"
#include "util/path.h"

namespace configLoader {
namespace {

// A decoded JSON value that keeps every member of an object in file order,
// duplicates included, so that "the later member counts" can be applied.
struct Value {
  enum class Type { Null, Bool, Int, Float, String, Array, Object };
  Value() = default;
  explicit Value(Type t) : type(t) {}
  Type type = Type::Null;
  size_t pos = 0;  // byte offset of the value's first character in the text
  bool isInt32 = false;
  bool b = false;
  int64_t i = 0;
  std::string str;
  std::vector<std::pair<std::string, Value>> members;
  std::vector<size_t> keyPos;  // where each member's name starts, beside members
};

// The deepest nesting of objects and arrays accepted: a value deeper than
// this is never built, so nothing that walks or frees one runs deep.
constexpr size_t kMaxDepth = 512;

// The line and column of the byte at offset in text; columns count characters.
std::pair<size_t, size_t> lineColumn(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, col = 1;
  for (size_t i = 0; i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      col = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++col;
    }
  }
  return {line, col};
}

// "line L, column C" of the byte at offset.
std::string placeOf(std::string_view text, size_t offset) {
  auto [line, col] = lineColumn(text, offset);
  return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

// Finds where the tokens the parser reports start, in order: a string
// (member name or value), a number, a literal, "{" or "[". It reads text the
// parser has accepted up to the current event, so the n-th call answers for
// the n-th event.
class TokenCursor {
 public:
  explicit TokenCursor(std::string_view text) : text_(text) {}
  size_t next() {
    size_t n = text_.size();
    while (i_ < n) {
      char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '}' || c == ']') {
        ++i_;
        continue;
      }
      size_t start = i_++;
      if (c == '"') {
        while (i_ < n && text_[i_] != '"') i_ += text_[i_] == '\\' ? 2 : 1;
        ++i_;
      } else if (c != '{' && c != '[') {
        constexpr std::string_view ends(" \t\n\r,:}]{[\"");
        while (i_ < n && ends.find(text_[i_]) == std::string_view::npos) ++i_;
      }
      return start;
    }
    return n;
  }

 private:
  std::string_view text_;
  size_t i_ = 0;
};

// The parser's complaint in plain words; its own text names the fault it
// met ("... - invalid literal; ...", "... - unexpected '}'; expected ':'"),
// which is turned into what the author can act on.
std::string syntaxProblem(const std::string& libraryText, std::string_view text) {
  auto has = [&](const char* s) { return libraryText.find(s) != std::string::npos; };
  if (text.find_first_not_of(" \t\n\r") == std::string_view::npos) return "the file is empty: it must hold one JSON object";
  if (has("missing closing quote")) return "a string is not closed with \"";
  if (has("control character")) return "a control character in a string must be written as an escape such as \\n";
  if (has("UTF-8")) return "the text is not valid UTF-8";
  if (has("invalid string")) return "a string holds an escape that is not valid";
  if (has("invalid number")) return "a number is not written as JSON writes numbers";
  if (has("invalid literal"))
    return "this is not a JSON value (a string in double quotes, a number, true, false, null, an object or an array)";
  if (has("unexpected end of input")) return "the file ends before the JSON value is complete";
  if (has("; expected end of input")) return "there is more text after the end of the JSON value";
  if (has("; expected string literal")) return "a member name in double quotes was expected";
  if (has("; expected ':'")) return "a \":\" was expected after the member name";
  if (has("; expected '}'")) return "a \",\" or \"}\" was expected after the member";
  if (has("; expected ']'")) return "a \",\" or \"]\" was expected after the element";
  if (has("or a literal")) return "a value was expected";
  return "this is not valid JSON";
}

// Where the fault the parser met at offset end (the byte after the last it
// read) starts: the token it could not use, the string that is not closed,
// the number or word that is not valid, or the byte within a string.
size_t faultStart(const std::string& libraryText, std::string_view text, size_t end) {
  end = std::min(end, text.size());
  if (libraryText.find("unexpected end of input") != std::string::npos) return text.size();
  size_t at = end > 0 ? end - 1 : 0;
  bool lexical = libraryText.find(" - invalid ") != std::string::npos;
  if (lexical && libraryText.find("missing closing quote") == std::string::npos &&
      libraryText.find("invalid string") != std::string::npos)
    return at;  // the byte that cannot be in a string
  if (lexical && libraryText.find("invalid string") == std::string::npos) {
    while (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-' ||
                      text[at - 1] == '+' || text[at - 1] == '.'))
      --at;
    return at;
  }
  // A whole token: find the start of the one that holds the last byte read.
  size_t start = 0, i = 0;
  while (i < end) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    start = i++;
    if (c == '"') {
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (!std::strchr("{}[],:", c)) {
      constexpr std::string_view ends(" \t\n\r,:}]{[\"");
      while (i < text.size() && ends.find(text[i]) == std::string_view::npos) ++i;
    }
  }
  return start;
}

// Builds Values from the parser's events, each with its place, and stops
// the parse past kMaxDepth.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(std::string_view text) : text_(text), tokens_(text) {}
  Value root;
  util::Error error;

  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value x(Value::Type::Bool);
    x.b = v;
    return put(std::move(x));
  }
  bool number_integer(number_integer_t v) override {
    Value x(Value::Type::Int);
    x.i = v;
    x.isInt32 = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    return put(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x(Value::Type::Int);
    x.isInt32 = v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    x.i = x.isInt32 ? static_cast<int64_t>(v) : 0;
    return put(std::move(x));
  }
  bool number_float(number_float_t, const string_t&) override { return put(Value(Value::Type::Float)); }
  bool string(string_t& s) override {
    Value x(Value::Type::String);
    x.str = std::move(s);
    return put(std::move(x));
  }
  bool binary(binary_t&) override { return put(Value{}); }
  bool start_object(std::size_t) override { return open(Value::Type::Object); }
  bool key(string_t& k) override {
    pendingKey_ = std::move(k);
    pendingKeyPos_ = next();
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override { return open(Value::Type::Array); }
  bool end_array() override { return finish(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // position counts the bytes read, the one that failed included.
    size_t at = faultStart(ex.what(), text_, position);
    error = util::Error(placeOf(text_, at) + ": " + syntaxProblem(ex.what(), text_));
    return false;
  }

 private:
  struct Open {
    Value v;
    std::string key;  // the member name under which v goes into its parent
    size_t keyPos = 0;
  };
  // The offset of the token the current event reports.
  size_t next() { return tokens_.next(); }
  bool open(Value::Type t) {
    Value v(t);
    v.pos = next();
    if (stack_.size() >= kMaxDepth) {
      error = util::Error(placeOf(text_, v.pos) + ": objects and arrays are nested deeper than " +
                          std::to_string(kMaxDepth) + " levels");
      return false;
    }
    stack_.push_back(Open{std::move(v), pendingKey_, pendingKeyPos_});
    return true;
  }
  bool put(Value v) {
    if (v.type != Value::Type::Object && v.type != Value::Type::Array) v.pos = next();
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back().v.type == Value::Type::Object) {
      stack_.back().v.members.emplace_back(std::move(pendingKey_), std::move(v));
      stack_.back().v.keyPos.push_back(pendingKeyPos_);
    }  // array elements are never looked at
    return true;
  }
  bool finish() {
    Open o = std::move(stack_.back());
    stack_.pop_back();
    pendingKey_ = std::move(o.key);
    pendingKeyPos_ = o.keyPos;
    return put(std::move(o.v));
  }
  std::string_view text_;
  TokenCursor tokens_;
  std::vector<Open> stack_;
  std::string pendingKey_;
  size_t pendingKeyPos_ = 0;
};

// What the file gives: a value for each row of constants::Settings() (none:
// not given, or null) and, for each of constants::Sections(), whether it is
// given; the globals in file order.
struct Overrides {
  using Given = std::optional<std::variant<std::string, int32_t, bool>>;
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
  util::Error typeError(const Value& v, const std::string& where, const std::string& want) const {
    std::string what = where == "config" ? "the file" : "\"" + where.substr(7) + "\"";
    return util::Error(placeOf(text, v.pos) + ": " + what + " must be " + want + ", not " + typeName(v));
  }
};

// A record's fields by key; a member matches a key exactly or, failing that,
// ignoring letter case.
using Setter = std::function<util::Error(const Value&, const std::string& where)>;
struct Field {
  const char* key;
  Setter set;
};

const Field* findField(const std::vector<Field>& fields, const std::string& name) {
  for (const Field& f : fields)
    if (name == f.key) return &f;
  for (const Field& f : fields)
    if (util::EqualFold(name, f.key)) return &f;
  return nullptr;
}

util::Error decodeRecord(Decoding& d, const Value& v, const std::string& where, const std::vector<Field>& fields,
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
    if (util::Error err = f->set(member, where + "." + f->key)) return err;
  }
  return {};
}

// The setter of one key, by its type; null makes it not given.
Setter keyField(Decoding& d, constants::Type type, Overrides::Given& target) {
  return [&d, type, &target](const Value& v, const std::string& where) -> util::Error {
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
          return util::Error(placeOf(d.text, v.pos) + ": \"" + where.substr(7) +
                             "\" must be a whole number from -2147483648 to 2147483647");
        target = static_cast<int32_t>(v.i);
        return {};
    }
    return {};
  };
}

util::Error decode(Decoding& d, const Value& root, Overrides& o) {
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
    return [&d, &o, &fields, &secs, i](const Value& v, const std::string& where) -> util::Error {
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
  top.push_back({"globals", [&d, &o](const Value& v, const std::string& where) -> util::Error {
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
  if (util::Error e = decodeRecord(d, root, "config", top, false)) return e;
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].type == constants::Type::Positive && o.values[r] && std::get<int32_t>(*o.values[r]) <= 0)
      return util::Error(std::string("config.") + rows[r].section + "." + rows[r].key + ": " +
                         std::to_string(std::get<int32_t>(*o.values[r])) + " is not a positive number");
  return {};
}

// Edits (insert, delete, replace) that turn a into b, letter case ignored.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      bool same = util::EqualFold(a.substr(i - 1, 1), b.substr(j - 1, 1));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The warning for a member name no key matches, with the nearest key within
// two edits.
std::string unknownText(std::string_view text, const Decoding::Unknown& u) {
  auto [line, col] = lineColumn(text, u.pos);
  std::string msg = "config.json:" + std::to_string(line) + ":" + std::to_string(col) + ": warning: unknown key \"" +
                    u.name + "\"";
  msg += u.section.empty() ? " at the top level" : " in \"" + u.section + "\"";
  msg += ", ignored";
  std::string best;
  size_t bestD = 3;
  for (const std::string& k : u.keys) {
    size_t dist = editDistance(u.name, k);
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
    }
  }
  if (o.hasGlobals)
    for (const auto& [k, v] : o.Globals) constants::Globals[util::ToLower(k)] = v;
}

// Whether the file turns strict on: only then are the unknown keys of the
// base sections said.
bool fileIsStrict(const Overrides& o) {
  const auto& rows = constants::Settings();
  for (size_t r = 0; r < rows.size(); ++r)
    if (const auto* p = std::get_if<bool*>(&rows[r].store); p && *p == &constants::SiteStrict)
      if (const bool* on = o.given<bool>(r)) return *on;
  return false;
}

}  // namespace

util::Error LoadBytes(const std::string& data, std::vector<std::string>* warnings) {
  // The parser takes a NUL byte for the end of the text and would ignore the
  // rest of the file.
  if (size_t nul = data.find('\0'); nul != std::string::npos)
    return util::Error(placeOf(data, nul) + ": a NUL byte has no place in the file");
  Builder b(data);
  bool ok = nlohmann::json::sax_parse(data, &b, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return b.error ? b.error : util::Error(placeOf(data, data.size()) + ": this is not valid JSON");
  Overrides o;
  Decoding d{data, {}};
  if (util::Error err = decode(d, b.root, o)) return err;
  apply(o);
  if (warnings) {
    // Keys of the base sections (and the top level) are only said in a
    // strict build; the file format ignores them.
    bool strict = fileIsStrict(o);
    for (const Decoding::Unknown& u : d.unknown)
      if (u.own || strict) warnings->push_back(unknownText(data, u));
  }
  return {};
}

util::Error Load(const std::string& path, std::vector<std::string>* warnings) {
  std::string data;
  if (util::Error err = util::ReadFile(path, data)) return err;
  return LoadBytes(data, warnings);
}

}  // namespace configLoader
