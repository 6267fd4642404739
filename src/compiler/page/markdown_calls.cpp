// Which brackets of a Markdown text are calls: each tag is read as the markup
// reader would read it, and only a name the page can build is a call.

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/lexer.h"
#include "compiler/page/markdown.h"
#include "compiler/page/markdown_parts.h"
#include "compiler/markup/sources.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace compiler::md {

namespace {

bool nameByte(char c) { return !isWhitespace(c) && !std::strchr("[]\\/=\"", c) && c != '\0'; }

// True when the bytes of t read as one whole tag: its opening token, words,
// values and "=" only, then its end, with nothing else.
bool readsAsTag(std::string_view text, const Tag& t) {
  Lexer lex(text.substr(t.begin, t.end - t.begin), "");
  std::vector<LexToken> toks = lex.Run();
  if (t.closing) {
    return toks.size() == 3 && toks[0].Type == LEX_OPEN_TAG_CLOSE && toks[1].Type == LEX_ATTR &&
           toks[1].Value == t.name && toks[2].Type == LEX_CLOSE_TAG;
  }
  if (toks.size() < 2 || toks[0].Type != LEX_OPEN_TAG) return false;
  if (toks[1].Type != LEX_ATTR || toks[1].Value != t.name) return false;
  for (size_t i = 2; i + 1 < toks.size(); ++i)
    if (toks[i].Type != LEX_ATTR && toks[i].Type != LEX_VALUE && toks[i].Type != LEX_ASSIGN) return false;
  LexType last = toks.back().Type;
  return t.selfClosing ? last == LEX_CLOSE_TAG_CLOSE : last == LEX_CLOSE_TAG;
}

}  // namespace

// Reads the tag at text[at] == '['. False when the bytes there are no tag:
// no name, or no "]" ending it before a blank line (t.unended, with a name),
// or bytes the markup reader would not read as one tag.
bool scanTag(std::string_view text, size_t at, Tag& t) {
  t = Tag();
  t.begin = at;
  size_t n = text.size(), j = at + 1;
  if (j < n && text[j] == '/') {
    t.closing = true;
    ++j;
  }
  size_t nameAt = j;
  while (j < n && nameByte(text[j])) ++j;
  t.name.assign(text.substr(nameAt, j - nameAt));
  if (t.name.empty()) return false;
  if (t.closing) {
    if (j < n && text[j] == ']') {
      t.end = j + 1;
      return readsAsTag(text, t);
    }
    t.unended = true;
    return false;
  }
  if (j < n && !isWhitespace(text[j]) && text[j] != ']' && text[j] != '/') return false;
  for (; j < n; ++j) {
    char c = text[j];
    if (c == '\n') {
      // A blank line ends the paragraph and any tag in it.
      size_t k = text.find_first_not_of(" \t\r", j + 1);
      if (k == std::string_view::npos || text[k] == '\n') break;
    }
    if (c == ']') {
      t.end = j + 1;
      t.selfClosing = text[j - 1] == '/';
      return readsAsTag(text, t);
    }
    if (c == '[') break;
    if (c == '\\') {
      ++j;
    } else if (c == '"') {
      t.attrs = true;
      size_t q = j;
      // A value that runs past its line is taken as a quote never closed.
      for (++j; j < n && text[j] != '"' && text[j] != '\n'; ++j)
        if (text[j] == '\\') ++j;
      if (j >= n || text[j] != '"') {
        t.quote = q;
        t.unclosedQuote = true;
        break;
      }
    } else if (c == '=') {
      t.attrs = true;
    }
  }
  t.unended = true;
  return false;
}

namespace {

bool identifier(const std::string& name) {
  if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// Finds the calls of markdown among the brackets md4c left as text, pairs
// opening and closing tags, and in a strict build reports the brackets that
// look like calls and are none.
class CallFinder {
 public:
  CallFinder(std::string_view md, const MarkdownCalls& calls) : md_(md), c_(calls) {}

  // The calls found, in source order, each as one replacement (a pair as two).
  std::vector<Replacement> Find(const std::vector<size_t>& brackets) {
    size_t consumed = 0;
    Tag t;
    for (size_t at : brackets) {
      if (at < consumed) continue;
      if (!scanTag(md_, at, t)) {
        if (t.unended && !t.name.empty() && (t.closing ? openNamed(t.name) : callLike(t)))
          error(t.unclosedQuote ? t.quote : at,
                t.unclosedQuote ? "the quote opened here is never closed: expected \""
                                : "the tag opened here never ends: expected ]");
        continue;
      }
      if (t.closing) {
        if (closeTag(t)) consumed = t.end;
        continue;
      }
      bool widget = isWidget(t.name);
      if (t.selfClosing) {
        if (widget) {
          accept(t, "", "");
          consumed = t.end;
        } else {
          unknown(t);
        }
        continue;
      }
      bool block = open_.empty() && c_.block && c_.block(t.name);
      if (!widget && !block) {
        unknown(t);
        continue;
      }
      push(t, block);
      consumed = t.end;
    }
    for (const Open& o : open_) unclosed(o.tag);
    std::sort(found_.begin(), found_.end(), [](const Replacement& a, const Replacement& b) { return a.src < b.src; });
    for (Replacement& r : found_) {
      if (r.partnerSrc == SIZE_MAX) continue;
      auto it = std::lower_bound(found_.begin(), found_.end(), r.partnerSrc,
                                 [](const Replacement& x, size_t at) { return x.src < at; });
      r.partner = static_cast<size_t>(it - found_.begin());
    }
    return std::move(found_);
  }

 private:
  struct Open {
    Tag tag;
    bool block;
  };

  // Each name is looked up once per text.
  bool isWidget(const std::string& name) {
    auto [it, added] = widgets_.try_emplace(name, false);
    if (added) {
      if (c_.looked) c_.looked->push_back(name);
      it->second = c_.widget && c_.widget(name);
    }
    return it->second;
  }

  bool openNamed(const std::string& name) const {
    auto it = openCount_.find(name);
    return it != openCount_.end() && it->second > 0;
  }

  void push(const Tag& t, bool block) {
    open_.push_back({t, block});
    ++openCount_[t.name];
  }
  void popTo(size_t k) {
    while (open_.size() > k) {
      --openCount_[open_.back().tag.name];
      open_.pop_back();
    }
  }

  // A closing tag: pairs with the innermost open tag of its name; the tags
  // opened inside that one and never closed are text.
  bool closeTag(const Tag& t) {
    size_t k = 0;
    if (openNamed(t.name))
      for (k = open_.size(); k > 0 && open_[k - 1].tag.name != t.name;) --k;
    if (k == 0) {
      if (isWidget(t.name) || (c_.block && c_.block(t.name)))
        error(t.begin, "[/" + t.name + "] closes no open tag");
      return false;
    }
    for (size_t i = k; i < open_.size(); ++i) unclosed(open_[i].tag);
    Open o = open_[k - 1];
    popTo(k - 1);
    const std::string content = "[" + kContent + "]";
    const std::string contentEnd = "[/" + kContent + "]";
    // A block of the template closes the page's CONTENT around itself.
    accept(o.tag, o.block ? contentEnd : "", "");
    found_.back().partnerSrc = t.begin;
    accept(t, "", o.block ? content : "");
    return true;
  }

  void accept(const Tag& t, std::string before, std::string after) {
    Replacement r;
    r.before = std::move(before);
    r.after = std::move(after);
    r.src = t.begin;
    r.len = t.end - t.begin;
    // Alone on its lines: only blanks before it on its first line and after
    // it on its last.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t k = t.begin;
    while (k > 0 && blank(md_[k - 1])) --k;
    r.startsLine = k == 0 || md_[k - 1] == '\n';
    k = t.end;
    while (k < md_.size() && blank(md_[k])) ++k;
    r.lineEnd = k == md_.size() || md_[k] == '\n';
    r.block = r.startsLine && r.lineEnd;
    found_.push_back(std::move(r));
  }

  void unclosed(const Tag& t) { error(t.begin, "[" + t.name + "] is opened here and never closed"); }

  // A bracketed name that names nothing: an error when it looks like a call.
  void unknown(const Tag& t) {
    if (!c_.report || !callLike(t)) return;
    std::string lower = util::ToLower(t.name);
    error(t.begin, "unknown widget [" + t.name + "]: looked for " + WidgetFilesLookedFor(lower) +
                       MeanHint(lower, names()));
  }

  // Written as a call: a name of letters, digits, "_" and "-" that is
  // self-closing or has attributes, or that is a small slip of a name the
  // page can call.
  bool callLike(const Tag& t) {
    if (!c_.report || !identifier(t.name)) return false;
    if (t.unended && (isWidget(t.name) || (c_.block && c_.block(t.name)))) return true;
    if (t.selfClosing || t.attrs) return true;
    auto [it, added] = slips_.try_emplace(util::ToLower(t.name), false);
    if (added) {
      std::string near = NearName(it->first, names());
      it->second = !near.empty() && util::EditDistance(it->first, util::ToLower(near)) * 3 <= it->first.size();
    }
    return it->second;
  }

  const std::vector<std::string>& names() {
    if (!namesRead_ && c_.names) names_ = c_.names();
    namesRead_ = true;
    return names_;
  }

  void error(size_t at, std::string message) {
    if (c_.report) c_.report->Error(c_.base + at, std::move(message));
  }

  std::string_view md_;
  const MarkdownCalls& c_;
  std::vector<Open> open_;
  std::unordered_map<std::string, int> openCount_;  // open tags by name
  std::unordered_map<std::string, bool> widgets_;   // names looked up
  std::unordered_map<std::string, bool> slips_;     // names lower-cased: a slip of a name that can be called
  std::vector<Replacement> found_;
  std::vector<std::string> names_;
  bool namesRead_ = false;
};

}  // namespace

std::vector<Replacement> FindCalls(std::string_view md, const MarkdownCalls& calls,
                                   const std::vector<size_t>& brackets) {
  return CallFinder(md, calls).Find(brackets);
}

}  // namespace compiler::md
