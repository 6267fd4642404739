#include "configLoader/configloader.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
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
  bool isInt32 = false;
  bool b = false;
  int64_t i = 0;
  std::string str;
  std::vector<std::pair<std::string, Value>> members;
};

// Builds Values from the parser's events.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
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
  bool start_object(std::size_t) override {
    stack_.push_back(Open{Value(Value::Type::Object), pendingKey_});
    return true;
  }
  bool key(string_t& k) override {
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override {
    stack_.push_back(Open{Value(Value::Type::Array), pendingKey_});
    return true;
  }
  bool end_array() override { return finish(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = util::Error(ex.what());
    return false;
  }

 private:
  struct Open {
    Value v;
    std::string key;  // the member name under which v goes into its parent
  };
  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back().v.type == Value::Type::Object) {
      stack_.back().v.members.emplace_back(std::move(pendingKey_), std::move(v));
    }  // array elements are never looked at
    return true;
  }
  bool finish() {
    Open o = std::move(stack_.back());
    stack_.pop_back();
    pendingKey_ = std::move(o.key);
    return put(std::move(o.v));
  }
  std::vector<Open> stack_;
  std::string pendingKey_;
};

struct Overrides {
  // directories
  std::optional<std::string> Dist, Include, Navigation, Pages, Templates, Widgets, Logs;
  // defaults
  bool hasDefaults = false;
  std::optional<std::string> Title, MetaDesc, MetaKey, HeaderTag, DefaultTemplate;
  // parser
  bool hasParser = false;
  std::optional<int32_t> NumWorkers, LogLvl;
  std::optional<std::string> LogFile, Port, FileIndex, File404;
  // globals, in file order; a null member is not given
  bool hasGlobals = false;
  std::vector<std::pair<std::string, std::string>> Globals;
  bool hasDirs = false;
  // watch
  bool hasWatch = false;
  std::optional<bool> LiveReload, Incremental;
  std::optional<std::string> Host;
  std::optional<int32_t> QuietMs;
  // site
  bool hasSite = false;
  std::optional<bool> Markdown, NestedWidgets, Lists, Sitemap, Strict;
  std::optional<std::string> FeedFolder, FeedTitle;
  std::optional<int32_t> MaxPageBytes;
};

std::string typeName(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "bool";
    case Value::Type::Int:
    case Value::Type::Float: return "number";
    case Value::Type::String: return "string";
    case Value::Type::Array: return "array";
    case Value::Type::Object: return "object";
  }
  return "value";
}

util::Error typeError(const Value& v, const std::string& where, const std::string& want) {
  return util::Error("json: cannot unmarshal " + typeName(v) + " into field " + where + " of type " + want);
}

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

util::Error decodeRecord(const Value& v, const std::string& where, const std::vector<Field>& fields) {
  if (v.type != Value::Type::Object) return typeError(v, where, "object");
  for (const auto& [name, member] : v.members) {
    const Field* f = findField(fields, name);
    if (!f) continue;  // unknown members are ignored
    if (util::Error err = f->set(member, where + "." + f->key)) return err;
  }
  return {};
}

Setter stringField(std::optional<std::string>& target) {
  return [&target](const Value& v, const std::string& where) -> util::Error {
    if (v.type == Value::Type::Null) {
      target.reset();
      return {};
    }
    if (v.type != Value::Type::String) return typeError(v, where, "string");
    target = v.str;
    return {};
  };
}

Setter boolField(std::optional<bool>& target) {
  return [&target](const Value& v, const std::string& where) -> util::Error {
    if (v.type == Value::Type::Null) {
      target.reset();
      return {};
    }
    if (v.type != Value::Type::Bool) return typeError(v, where, "bool");
    target = v.b;
    return {};
  };
}

Setter intField(std::optional<int32_t>& target) {
  return [&target](const Value& v, const std::string& where) -> util::Error {
    if (v.type == Value::Type::Null) {
      target.reset();
      return {};
    }
    if (v.type != Value::Type::Int) return typeError(v, where, "int32");
    if (!v.isInt32) return util::Error("json: cannot unmarshal number into field " + where + " of type int32: out of range");
    target = static_cast<int32_t>(v.i);
    return {};
  };
}

util::Error decode(const Value& root, Overrides& o) {
  if (root.type == Value::Type::Null) return {};
  std::vector<Field> dirs = {
      {"dist", stringField(o.Dist)},           {"include", stringField(o.Include)},
      {"navigation", stringField(o.Navigation)}, {"pages", stringField(o.Pages)},
      {"templates", stringField(o.Templates)}, {"widgets", stringField(o.Widgets)},
      {"logs", stringField(o.Logs)},
  };
  std::vector<Field> defaults = {
      {"title", stringField(o.Title)},
      {"meta_description", stringField(o.MetaDesc)},
      {"meta_keywords", stringField(o.MetaKey)},
      {"header_tag", stringField(o.HeaderTag)},
      {"template", stringField(o.DefaultTemplate)},
  };
  std::vector<Field> parser = {
      {"num_workers", intField(o.NumWorkers)}, {"log_level", intField(o.LogLvl)},
      {"log_file", stringField(o.LogFile)},    {"port_number", stringField(o.Port)},
      {"file_index", stringField(o.FileIndex)}, {"file_404", stringField(o.File404)},
  };
  std::vector<Field> watch = {
      {"live_reload", boolField(o.LiveReload)},
      {"incremental", boolField(o.Incremental)},
      {"host", stringField(o.Host)},
      {"quiet_ms", intField(o.QuietMs)},
  };
  std::vector<Field> site = {
      {"markdown", boolField(o.Markdown)},
      {"nested_widgets", boolField(o.NestedWidgets)},
      {"lists", boolField(o.Lists)},
      {"sitemap", boolField(o.Sitemap)},
      {"feed_folder", stringField(o.FeedFolder)},
      {"feed_title", stringField(o.FeedTitle)},
      {"strict", boolField(o.Strict)},
      {"max_page_bytes", intField(o.MaxPageBytes)},
  };
  // A section given twice is decoded into the same record again, so each of
  // its fields takes the later member; null makes the section not given.
  auto section = [](bool& given, const std::vector<Field>& fields) -> Setter {
    return [&given, &fields](const Value& v, const std::string& where) -> util::Error {
      if (v.type == Value::Type::Null) {
        given = false;
        return {};
      }
      given = true;
      return decodeRecord(v, where, fields);
    };
  };
  std::vector<Field> top = {
      {"defaults", section(o.hasDefaults, defaults)},
      {"directories", section(o.hasDirs, dirs)},
      {"parser", section(o.hasParser, parser)},
      {"watch", section(o.hasWatch, watch)},
      {"site", section(o.hasSite, site)},
      {"globals",
       [&o](const Value& v, const std::string& where) -> util::Error {
         if (v.type == Value::Type::Null) {
           o.hasGlobals = false;
           o.Globals.clear();
           return {};
         }
         if (v.type != Value::Type::Object) return typeError(v, where, "map of strings");
         o.hasGlobals = true;
         for (const auto& [k, m] : v.members) {
           if (m.type == Value::Type::Null) continue;
           if (m.type != Value::Type::String) return typeError(m, where + "." + k, "string");
           o.Globals.emplace_back(k, m.str);
         }
         return {};
       }},
  };
  if (util::Error e = decodeRecord(root, "config", top)) return e;
  if (o.MaxPageBytes && *o.MaxPageBytes <= 0)
    return util::Error("config.site.max_page_bytes: " + std::to_string(*o.MaxPageBytes) + " is not a positive number");
  return {};
}

void apply(const Overrides& o) {
  using namespace constants;
  auto set = [](std::string& target, const std::optional<std::string>& v) {
    if (v) target = *v;
  };
  // A folder setting is a folder: paths below it are its value joined with a
  // name, so the separator is added once here ("public" -> "public/").
  auto folder = [](std::string& target, const std::optional<std::string>& v) {
    if (v) target = util::AsFolder(*v);
  };
  if (o.hasDirs) {
    folder(DirDist, o.Dist);
    folder(DirInclude, o.Include);
    folder(DirNavigation, o.Navigation);
    folder(DirPages, o.Pages);
    folder(DirTemplates, o.Templates);
    folder(DirWidgets, o.Widgets);
    folder(DirLogs, o.Logs);
  }
  if (o.hasDefaults) {
    if (o.Title) Defaults["title"] = *o.Title;
    if (o.MetaDesc) Defaults["description"] = *o.MetaDesc;
    if (o.MetaKey) Defaults["keywords"] = *o.MetaKey;
    set(TagHeader, o.HeaderTag);
    set(DefaultTemplate, o.DefaultTemplate);
  }
  if (o.hasGlobals)
    for (const auto& [k, v] : o.Globals) Globals[util::ToLower(k)] = v;
  if (o.hasParser) {
    if (o.NumWorkers) NumPageWorkers = *o.NumWorkers;
    if (o.LogLvl) constants::LogLvl = *o.LogLvl;
    set(constants::LogFile, o.LogFile);
    set(constants::Port, o.Port);
    set(constants::FileIndex, o.FileIndex);
    set(constants::File404, o.File404);
  }
  if (o.hasWatch) {
    if (o.LiveReload) WatchLiveReload = *o.LiveReload;
    if (o.Incremental) WatchIncremental = *o.Incremental;
    set(WatchHost, o.Host);
    WatchSection = true;
    if (o.QuietMs) WatchQuietMs = *o.QuietMs;
  }
  if (o.hasSite) {
    if (o.Markdown) SiteMarkdown = *o.Markdown;
    if (o.NestedWidgets) SiteNestedWidgets = *o.NestedWidgets;
    if (o.Lists) SiteLists = *o.Lists;
    if (o.Sitemap) SiteSitemap = *o.Sitemap;
    set(SiteFeedFolder, o.FeedFolder);
    set(SiteFeedTitle, o.FeedTitle);
    if (o.Strict) SiteStrict = *o.Strict;
    if (o.MaxPageBytes) SiteMaxPageBytes = *o.MaxPageBytes;
  }
}

}  // namespace

util::Error LoadBytes(const std::string& data) {
  Builder b;
  bool ok = nlohmann::json::sax_parse(data, &b, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return b.error ? b.error : util::Error("json: syntax error");
  Overrides o;
  if (util::Error err = decode(b.root, o)) return err;
  apply(o);
  return {};
}

util::Error Load(const std::string& path) {
  std::string data;
  if (util::Error err = util::ReadFile(path, data)) return err;
  return LoadBytes(data);
}

}  // namespace configLoader
