#include "compiler/page/front_matter.h"

#include <yaml.h>

#include "util/unicode.h"

namespace compiler {

namespace {

constexpr int kMaxNesting = 64;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The length of the line at pos when it is exactly text, blanks and a "\r"
// before its line feed allowed, or 0.
size_t lineIs(std::string_view s, size_t pos, std::string_view text) {
  if (s.compare(pos, text.size(), text) != 0) return 0;
  size_t i = pos + text.size();
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && s[i] == '\r') ++i;
  if (i == s.size()) return i - pos;
  if (s[i] != '\n') return 0;
  return i + 1 - pos;
}

// The offsets in block of libyaml marks (line from 0, column in characters).
// Marks come in order, so each is found from the one before: reading the
// whole block costs one pass, however many events it holds.
class Marks {
 public:
  explicit Marks(std::string_view block) : block_(block) {}

  size_t Offset(const yaml_mark_t& m) {
    if (m.line < line_ || (m.line == line_ && m.column < col_)) line_ = col_ = at_ = 0;
    while (line_ < m.line) {
      size_t nl = block_.find('\n', at_);
      if (nl == std::string_view::npos) return block_.size();
      at_ = nl + 1;
      ++line_;
      col_ = 0;
    }
    while (col_ < m.column && at_ < block_.size() && block_[at_] != '\n') {
      ++at_;
      while (at_ < block_.size() && (static_cast<unsigned char>(block_[at_]) & 0xC0) == 0x80) ++at_;
      ++col_;
    }
    return at_;
  }

 private:
  std::string_view block_;
  size_t line_ = 0, col_ = 0, at_ = 0;
};

// What an open collection of the block stands for.
enum class Open {
  Top,    // the mapping of keys to values
  List,   // the value of a key, a list of text so far
  Key,    // a key that is a collection: left out with its value
  Value,  // the value of a key, left out
  Inner,  // inside a value or key left out
};

}  // namespace

size_t ByteOrderMark(std::string_view text) { return text.starts_with(kBom) ? kBom.size() : 0; }

bool MayHoldFrontMatter(std::string_view text) { return text.substr(ByteOrderMark(text)).starts_with("---"); }

FrontMatter ReadFrontMatter(std::string_view source) {
  FrontMatter fm;
  size_t bom = ByteOrderMark(source);
  size_t opener = lineIs(source, bom, "---");
  if (opener == 0) return fm;
  size_t first = bom + opener;
  size_t blockEnd = std::string_view::npos, after = 0;
  for (size_t pos = first; pos < source.size();) {
    size_t n = lineIs(source, pos, "---");
    if (n == 0) n = lineIs(source, pos, "...");
    if (n > 0) {
      blockEnd = pos;
      after = pos + n;
      break;
    }
    size_t nl = source.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (blockEnd == std::string_view::npos) {
    fm.unclosed = true;
    return fm;
  }
  fm.end = after;
  std::string_view block = source.substr(first, blockEnd - first);

  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    fm.failed = true;
    fm.error = "the front matter cannot be read: out of memory";
    return fm;
  }
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(block.data()), block.size());
  Marks marks(block);
  auto fail = [&](size_t at, std::string msg) {
    fm.failed = true;
    fm.errorAt = first + at;
    fm.error = std::move(msg);
    fm.vars.clear();
    fm.lists.clear();
    fm.notes.clear();
    fm.places.clear();
  };
  auto note = [&](size_t at, std::string text) { fm.notes.push_back({first + at, std::move(text)}); };

  // The collections open, the top mapping first; the state of the top
  // mapping: whether the next node is a key, and the key being read.
  std::vector<Open> open;
  bool topSeen = false;
  bool wantKey = true;
  std::string key;
  std::vector<std::string> items;  // of the list open
  bool done = false;
  while (!done) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      std::string msg = "the front matter is not valid YAML: ";
      msg += parser.problem ? parser.problem : "unreadable";
      if (parser.context) {
        msg += " ";
        msg += parser.context;
        // An unclosed bracket or quote is found lines below where it opened:
        // say where (the block starts on the file's second line).
        if (parser.context_mark.line < parser.problem_mark.line)
          msg += " opened at line " + std::to_string(parser.context_mark.line + 2);
      }
      fail(marks.Offset(parser.problem_mark), msg);
      break;
    }
    size_t at = marks.Offset(ev.start_mark);
    switch (ev.type) {
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      case YAML_DOCUMENT_START_EVENT:
        if (topSeen) {
          fail(at, "the front matter holds more than one YAML document");
          done = true;
        }
        break;
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT: {
        bool mapping = ev.type == YAML_MAPPING_START_EVENT;
        if (open.size() >= static_cast<size_t>(kMaxNesting)) {
          fail(at, "the front matter nests deeper than " + std::to_string(kMaxNesting) + " levels");
          done = true;
          break;
        }
        if (open.empty()) {
          topSeen = true;
          if (!mapping) {
            fail(at, "the front matter is not a mapping of keys to values");
            done = true;
            break;
          }
          open.push_back(Open::Top);
        } else if (open.back() == Open::Top) {
          if (wantKey) {
            note(at, "a key that is not text is left out, with its value");
            open.push_back(Open::Key);
          } else if (!mapping) {
            if (!key.empty()) fm.places[key] = first + at;
            items.clear();
            open.push_back(Open::List);
          } else {
            if (!key.empty())
              note(at, "the value of \"" + key + "\" is left out: only text and lists of text are kept");
            open.push_back(Open::Value);
          }
        } else {
          if (open.back() == Open::List) {
            // A list holding a collection is no list of text: all of it is
            // left out.
            if (!key.empty())
              note(at, "the value of \"" + key + "\" is left out: only text and lists of text are kept");
            open.back() = Open::Value;
            items.clear();
          }
          open.push_back(Open::Inner);
        }
        break;
      }
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT: {
        if (open.empty()) break;
        Open closed = open.back();
        open.pop_back();
        if (closed == Open::List) {
          std::string text;
          for (const std::string& i : items) {
            if (!text.empty()) text += ", ";
            text += i;
          }
          if (!key.empty()) {
            fm.vars[key] = std::move(text);
            fm.lists[key] = std::move(items);
          }
          items.clear();
          wantKey = true;
        } else if (closed == Open::Value) {
          wantKey = true;
        } else if (closed == Open::Key) {
          key.clear();
          wantKey = false;
        }
        break;
      }
      case YAML_SCALAR_EVENT: {
        if (open.empty()) {
          topSeen = true;
          // An empty block reads as one empty plain scalar.
          if (ev.data.scalar.length > 0 || ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) {
            fail(at, "the front matter is not a mapping of keys to values");
            done = true;
          }
          break;
        }
        std::string text(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        if (open.back() == Open::Top) {
          if (wantKey) {
            key = util::ToLower(text);
          } else if (!key.empty()) {
            fm.places[key] = first + at;
            fm.vars[key] = std::move(text);
            fm.lists.erase(key);
          }
          wantKey = !wantKey;
        } else if (open.back() == Open::List) {
          items.push_back(std::move(text));
        }
        break;
      }
      case YAML_ALIAS_EVENT:
        if (open.empty()) break;
        if (open.back() == Open::Top) {
          if (wantKey) {
            note(at, "a key that is an alias is left out, with its value");
            key.clear();
          } else if (!key.empty()) {
            note(at, "the value of \"" + key + "\" is left out: an alias");
          }
          wantKey = !wantKey;
        } else if (open.back() == Open::List && !key.empty()) {
          note(at, "an alias in the list \"" + key + "\" is left out");
        }
        break;
      default:
        break;
    }
    yaml_event_delete(&ev);
  }
  yaml_parser_delete(&parser);
  return fm;
}

}  // namespace compiler
