/*
 * Cuts a leading "---" block off a source text and turns its YAML mapping into lower-case keys
 * with text values. The lines that bound the block are found first; then libyaml's events are
 * walked once, without building a tree, while depth, wantKey and skipFrom carry the place from one
 * event to the next. Plain values go to vars, lists of text to both vars and lists. Offsets in the
 * result count bytes from the start of source, not of the block. An error empties what was
 * gathered but keeps the end of the block.
 */
#include "compiler/render/front_matter.h"

#include <yaml.h>

#include "util/unicode.h"

namespace compiler {

namespace {

constexpr int kMaxNesting = 64;

// The length of the line at pos when it is exactly text (a "\r" before its
// line feed allowed), or 0.
size_t lineIs(std::string_view s, size_t pos, std::string_view text) {
  // compare cuts the count at the end of s but throws for a pos past it, so callers keep pos
  // within s. "----" passes this test and is turned down below by its fourth character.
  if (s.compare(pos, text.size(), text) != 0) return 0;
  size_t i = pos + text.size();
  if (i < s.size() && s[i] == '\r') ++i;
  if (i == s.size()) return i - pos;
  if (s[i] != '\n') return 0;
  return i + 1 - pos;
}

// The offset in block of a libyaml mark (line from 0, column in characters).
size_t markOffset(std::string_view block, const yaml_mark_t& m) {
  size_t at = 0;
  for (size_t line = 0; line < m.line && at < block.size(); ++line) {
    size_t nl = block.find('\n', at);
    if (nl == std::string_view::npos) return block.size();
    at = nl + 1;
  }
  // Columns count characters, so the continuation bytes of a UTF-8 character are stepped over with
  // it: in "é: x" the x is at column 3 but byte 4.
  for (size_t col = 0; col < m.column && at < block.size() && block[at] != '\n'; ++col) {
    ++at;
    while (at < block.size() && (static_cast<unsigned char>(block[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

FrontMatter ReadFrontMatter(std::string_view source) {
  FrontMatter fm;
  size_t first = lineIs(source, 0, "---");
  if (first == 0 || first == source.size()) return fm;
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
  if (blockEnd == std::string_view::npos) return fm;
  // Set before the YAML is read, so a block that fails to parse still has a known end. For
  // "---\ntitle: Hi\n---\n" first is 4, blockEnd 14 and end 18.
  fm.end = after;
  std::string_view block = source.substr(first, blockEnd - first);

  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    fm.failed = true;
    fm.error = "the front matter cannot be read: out of memory";
    return fm;
  }
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(block.data()), block.size());
  auto fail = [&](size_t at, std::string msg) {
    fm.failed = true;
    fm.errorAt = first + at;
    fm.error = std::move(msg);
    fm.vars.clear();
    fm.lists.clear();
    fm.notes.clear();
    fm.places.clear();
  };

  // depth counts the collections open; the top mapping is depth 1.
  int depth = 0;
  bool topSeen = false;
  bool wantKey = true;           // at depth 1: the next scalar is a key
  std::string key;               // the key whose value is being read
  bool inList = false;           // the value is a list at depth 2
  std::vector<std::string> items;
  int skipFrom = 0;              // > 0: a key or value left out, open since this depth
  bool skipKey = false;          // what is left out is a key
  bool done = false;
  // A failed check sets done instead of returning, so that the event and the parser are still
  // freed. When yaml_parser_parse itself fails there is no event to free, and the loop is left
  // directly.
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
      fail(markOffset(block, parser.problem_mark), msg);
      break;
    }
    size_t at = markOffset(block, ev.start_mark);
    switch (ev.type) {
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      case YAML_DOCUMENT_START_EVENT:
        // A line such as "--- b: 1" is not exactly "---", so it does not end the block and reaches
        // libyaml as the start of a second document.
        if (topSeen) {
          fail(at, "the front matter holds more than one YAML document");
          done = true;
        }
        break;
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT: {
        bool mapping = ev.type == YAML_MAPPING_START_EVENT;
        if (++depth > kMaxNesting) {
          fail(at, "the front matter nests deeper than " + std::to_string(kMaxNesting) + " levels");
          done = true;
          break;
        }
        if (depth == 1) {
          topSeen = true;
          if (!mapping) {
            fail(at, "the front matter is not a mapping of keys to values");
            done = true;
          }
        } else if (skipFrom == 0) {
          if (depth == 2 && !wantKey && !mapping) {
            if (!key.empty()) fm.places[key] = first + at;
            inList = true;
            items.clear();
          } else {
            skipKey = depth == 2 && wantKey;
            if (skipKey) fm.notes.push_back("a key that is not text is left out, with its value");
            else fm.notes.push_back("the value of \"" + key + "\" is left out: only text and lists of text are kept");
            inList = false;
            skipFrom = depth;
          }
        }
        break;
      }
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        if (skipFrom == depth) {
          skipFrom = 0;
          if (depth == 2) {
            // After the key in "[a, b]: x" a value is due, and x is read but dropped because key
            // is empty. After the value in "a: {b: 1}" the next scalar is a key again.
            if (skipKey) key.clear();
            wantKey = !skipKey;
          }
        } else if (depth == 2 && inList) {
          std::string text;
          for (const std::string& i : items) {
            if (!text.empty()) text += ", ";
            text += i;
          }
          if (!key.empty()) {
            // The list [red, blue] is kept twice: as the text "red, blue" here and item by item in
            // lists.
            fm.vars[key] = std::move(text);
            fm.lists[key] = std::move(items);
          }
          items.clear();
          inList = false;
          wantKey = true;
        }
        --depth;
        break;
      case YAML_SCALAR_EVENT: {
        std::string text(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        if (depth == 0) {
          topSeen = true;
          // An empty block reads as one empty plain scalar.
          if (!text.empty() || ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) {
            fail(at, "the front matter is not a mapping of keys to values");
            done = true;
          }
        } else if (skipFrom > 0) {
        } else if (depth == 1) {
          if (wantKey) {
            // Title and TITLE are one key, and the later value wins.
            key = util::ToLower(text);
          } else if (!key.empty()) {
            fm.places[key] = first + at;
            fm.vars[key] = std::move(text);
            // A key given earlier as a list is plain text now, so its old items must go.
            fm.lists.erase(key);
          }
          wantKey = !wantKey;
        } else if (inList && depth == 2) {
          items.push_back(std::move(text));
        }
        break;
      }
      case YAML_ALIAS_EVENT:
        if (skipFrom == 0 && depth == 1) {
          // libyaml hands out aliases without resolving them. One stands for a whole key or value,
          // so the turn changes as after a scalar; without that, keys and values would swap from
          // here on.
          if (wantKey) {
            fm.notes.push_back("a key that is an alias is left out, with its value");
            key.clear();
          } else {
            fm.notes.push_back("the value of \"" + key + "\" is left out: an alias");
          }
          wantKey = !wantKey;
        } else if (inList && depth == 2) {
          fm.notes.push_back("an alias in the list \"" + key + "\" is left out");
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
