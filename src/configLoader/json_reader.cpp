#include "configLoader/json_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace configLoader {

// The line and column of the byte at offset in text; columns count characters.
std::pair<size_t, size_t> LineColumn(std::string_view text, size_t offset) {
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
std::string PlaceOf(std::string_view text, size_t offset) {
  auto [line, col] = LineColumn(text, offset);
  return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

namespace {

// The deepest nesting of objects and arrays accepted: a value deeper than
// this is never built, so nothing that walks or frees one runs deep.
constexpr size_t kMaxDepth = 512;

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
  util::Status error;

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
    error = util::Status(PlaceOf(text_, at) + ": " + syntaxProblem(ex.what(), text_));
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
      error = util::Status(PlaceOf(text_, v.pos) + ": objects and arrays are nested deeper than " +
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

}  // namespace

util::Status ReadJson(const std::string& text, Value& root) {
  // The parser takes a NUL byte for the end of the text and would ignore the
  // rest of the file.
  if (size_t nul = text.find('\0'); nul != std::string::npos)
    return util::Status(PlaceOf(text, nul) + ": a NUL byte has no place in the file");
  Builder b(text);
  bool ok = nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return !b.error.ok() ? b.error : util::Status(PlaceOf(text, text.size()) + ": this is not valid JSON");
  root = std::move(b.root);
  return {};
}

}  // namespace configLoader
