#include "compiler/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "compiler/diagnostics.h"
#include "compiler/lexer.h"
#include "compiler/page_list.h"
#include "compiler/parse_shortcodes.h"
#include "compiler/sources.h"
#include "compiler/templates.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/unicode.h"
#include "util/url.h"

namespace compiler {

namespace {

// Characters that the shortcode lexer acts on, and how they are written when
// they must stay literal.
const char* literalRef(char c) {
  switch (c) {
    case '[': return "&#91;";
    case ']': return "&#93;";
    case '\\': return "&#92;";
    default: return nullptr;
  }
}

// A renderer driven by the parser's callbacks.
// A call's place in the text handed to the parser: the byte kMark, the
// call's number in decimal, kMark again.
constexpr char kMark = '\x1A';

// The block a Markdown page's text fills.
const std::string kContent = "CONTENT";

// What stands for one call in the rendered text.
struct Replacement {
  std::string before, after;  // markup written around the tag
  size_t src = 0, len = 0;    // the tag in the Markdown
  bool block = false;         // alone on its lines
  bool lineEnd = false;       // only blanks after it on its last line
  bool startsLine = false;    // only blanks before it on its first line
  size_t partner = SIZE_MAX;  // an opening tag's closing tag, once paired
  size_t partnerSrc = SIZE_MAX;  // where that closing tag starts
  int seen = 0;               // times found in the output
};

class Renderer {
 public:
  // src: the text md4c reads; calls: the replacements when the calls are
  // known (the second reading), null on the first, which collects where the
  // brackets of the text are.
  Renderer(std::string_view src, std::vector<Replacement>* calls) : src_(src), calls_(calls) {}

  // Offsets of the "[" that md4c left as text, unescaped, in source order.
  std::vector<size_t> brackets;

  // Moves the result out, so it is for one call, after md_parse has returned.
  std::string Take() { return std::move(out_); }
  void Reserve(size_t n) { out_.reserve(n); }

  static int enterBlock(MD_BLOCKTYPE t, void* d, void* self) { return static_cast<Renderer*>(self)->enter(t, d); }
  static int leaveBlock(MD_BLOCKTYPE t, void* d, void* self) { return static_cast<Renderer*>(self)->leave(t, d); }
  static int enterSpan(MD_SPANTYPE t, void* d, void* self) { return static_cast<Renderer*>(self)->enterS(t, d); }
  static int leaveSpan(MD_SPANTYPE t, void* d, void* self) { return static_cast<Renderer*>(self)->leaveS(t, d); }
  static int text(MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* self) {
    auto* r = static_cast<Renderer*>(self);
    r->onText(t, s, r->clip(s, n));
    return 0;
  }

  // The length of the n bytes at s that lie inside the text, when s does.
  MD_SIZE clip(const MD_CHAR* s, MD_SIZE n) const {
    const MD_CHAR* end = src_.data() + src_.size();
    if (s >= src_.data() && s <= end && n > static_cast<MD_SIZE>(end - s)) return static_cast<MD_SIZE>(end - s);
    return n;
  }

 private:
  std::string& out() { return into_ ? *into_ : inHeading_ ? heading_ : out_; }
  void put(std::string_view s) { out() += s; }

  // Text of the document: markup characters escaped; brackets and
  // backslashes too when code is true.
  void escaped(std::string_view s, bool code, bool quotes) {
    std::string& o = out();
    // Runs of characters that stay as they are go in whole.
    const char* special = code ? "&<>\"\\[]" : "&<>\"\\[";
    for (size_t start = 0; start < s.size();) {
      size_t end = s.find_first_of(special, start);
      if (end == std::string_view::npos) end = s.size();
      o.append(s.data() + start, end - start);
      if (end == s.size()) break;
      char c = s[end];
      start = end + 1;
      switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += quotes ? "&quot;" : "\""; break;
        case '\\': o += "&#92;"; break;
        case '[':
        case ']': o += literalRef(c); break;
        default: o += c;
      }
    }
  }

  // A URL: characters outside the safe set percent-encoded, "&" as a reference.
  void url(std::string_view s) {
    std::string& o = out();
    for (size_t from = 0;;) {
      size_t amp = s.find('&', from);
      util::AppendPercentEncoded(o, s.substr(from, amp == std::string_view::npos ? amp : amp - from),
                                 "-_.+!*(),%#@?=;:/$~'");
      if (amp == std::string_view::npos) break;
      o += "&amp;";
      from = amp + 1;
    }
  }

  void attribute(const MD_ATTRIBUTE& a, bool isUrl) {
    for (int i = 0; a.substr_offsets[i] < a.size; ++i) {
      const MD_CHAR* at = a.text + a.substr_offsets[i];
      std::string_view part(at, clip(at, a.substr_offsets[i + 1] - a.substr_offsets[i]));
      switch (a.substr_types[i]) {
        case MD_TEXT_ENTITY: put(part); break;
        case MD_TEXT_NULLCHAR: put("\xEF\xBF\xBD"); break;
        default:
          if (isUrl) url(part);
          else escaped(part, true, true);
      }
    }
  }

  // True when the byte at s, inside the source, follows an odd run of
  // backslashes: the Markdown escape of that character.
  bool escapedInSource(const MD_CHAR* s) const {
    // The parser may pass text that lies outside the source, such as a constant of its own, and
    // looking back from there would read unrelated memory. At the very first byte nothing comes
    // before.
    if (s <= src_.data() || s > src_.data() + src_.size()) return false;
    size_t n = 0;
    // In "\[" one backslash precedes the bracket, so it is escaped; in "\\[" the two form an
    // escaped backslash and the bracket is plain prose.
    for (const MD_CHAR* p = s - 1; p >= src_.data() && *p == '\\'; --p) ++n;
    return n % 2 == 1;
  }

  // Notes the unescaped "[" of text that md4c hands over from the source.
  void note(const MD_CHAR* s, MD_SIZE n) {
    if (calls_ || s < src_.data() || s + n > src_.data() + src_.size()) return;
    for (const MD_CHAR* p = s; (p = static_cast<const MD_CHAR*>(std::memchr(p, '[', s + n - p))); ++p)
      if (!escapedInSource(p)) brackets.push_back(static_cast<size_t>(p - src_.data()));
  }

  // Raw HTML: as written, but a "[" escaped for the markup reader, which
  // drops the backslash.
  void raw(std::string_view v) {
    std::string& o = out();
    for (size_t start = 0; start < v.size();) {
      size_t end = v.find('[', start);
      if (end == std::string_view::npos) end = v.size();
      o.append(v.data() + start, end - start);
      if (end == v.size()) break;
      o += "\\[";
      start = end + 1;
    }
  }

  void onText(MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n) {
    std::string_view v(s, n);
    if (t == MD_TEXT_NORMAL || t == MD_TEXT_HTML) note(s, n);
    if (inHeading_ && (t == MD_TEXT_NORMAL || t == MD_TEXT_CODE)) slugText_ += v;
    if (image_ > 0) {
      // Inside an image only the alternative text is written.
      if (t == MD_TEXT_NORMAL || t == MD_TEXT_CODE) escaped(v, true, true);
      else if (t == MD_TEXT_ENTITY) put(v);
      return;
    }
    switch (t) {
      case MD_TEXT_NULLCHAR: put("\xEF\xBF\xBD"); break;
      case MD_TEXT_BR: put("<br>\n"); break;
      case MD_TEXT_SOFTBR: put("\n"); break;
      case MD_TEXT_ENTITY: put(v); break;
      case MD_TEXT_HTML: raw(v); break;  // raw HTML passes through
      case MD_TEXT_CODE: escaped(v, true, false); break;
      default: escaped(v, false, false);
    }
  }

  int enter(MD_BLOCKTYPE t, void* d) {
    switch (t) {
      case MD_BLOCK_DOC: break;
      case MD_BLOCK_QUOTE: put("<blockquote>\n"); break;
      case MD_BLOCK_UL: put("<ul>\n"); break;
      case MD_BLOCK_OL: {
        auto* o = static_cast<MD_BLOCK_OL_DETAIL*>(d);
        if (o->start == 1) put("<ol>\n");
        else put("<ol start=\"" + std::to_string(o->start) + "\">\n");
        break;
      }
      case MD_BLOCK_LI: {
        auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(d);
        if (!li->is_task) {
          put("<li>");
        } else {
          put("<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled");
          if (li->task_mark == 'x' || li->task_mark == 'X') put(" checked");
          put(">");
        }
        break;
      }
      case MD_BLOCK_HR: put("<hr>\n"); break;
      case MD_BLOCK_H:
        inHeading_ = true;
        heading_.clear();
        slugText_.clear();
        break;
      case MD_BLOCK_CODE: {
        auto* c = static_cast<MD_BLOCK_CODE_DETAIL*>(d);
        put("<pre><code");
        if (c->lang.text && c->lang.size) {
          put(" class=\"language-");
          attribute(c->lang, false);
          put("\"");
        }
        put(">");
        break;
      }
      case MD_BLOCK_HTML: break;
      case MD_BLOCK_P:
        paragraph_ = out_.size();
        put("<p>");
        break;
      case MD_BLOCK_TABLE: put("<table>\n"); break;
      case MD_BLOCK_THEAD: put("<thead>\n"); break;
      case MD_BLOCK_TBODY: put("<tbody>\n"); break;
      case MD_BLOCK_TR: put("<tr>\n"); break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        put(t == MD_BLOCK_TH ? "<th" : "<td");
        switch (static_cast<MD_BLOCK_TD_DETAIL*>(d)->align) {
          case MD_ALIGN_LEFT: put(" align=\"left\""); break;
          case MD_ALIGN_CENTER: put(" align=\"center\""); break;
          case MD_ALIGN_RIGHT: put(" align=\"right\""); break;
          default: break;
        }
        put(">");
        break;
      }
    }
    return 0;
  }

  int leave(MD_BLOCKTYPE t, void* d) {
    switch (t) {
      case MD_BLOCK_DOC: break;
      case MD_BLOCK_QUOTE: put("</blockquote>\n"); break;
      case MD_BLOCK_UL: put("</ul>\n"); break;
      case MD_BLOCK_OL: put("</ol>\n"); break;
      case MD_BLOCK_LI: put("</li>\n"); break;
      case MD_BLOCK_HR: break;
      case MD_BLOCK_H: {
        inHeading_ = false;
        std::string level = std::to_string(static_cast<MD_BLOCK_H_DETAIL*>(d)->level);
        out_ += "<h" + level + " id=\"" + uniqueSlug() + "\">";
        out_ += heading_;
        out_ += "</h" + level + ">\n";
        break;
      }
      case MD_BLOCK_CODE: put("</code></pre>\n"); break;
      case MD_BLOCK_HTML: break;
      case MD_BLOCK_P:
        put("</p>\n");
        if (calls_) blockCalls();
        break;
      case MD_BLOCK_TABLE: put("</table>\n"); break;
      case MD_BLOCK_THEAD: put("</thead>\n"); break;
      case MD_BLOCK_TBODY: put("</tbody>\n"); break;
      case MD_BLOCK_TR: put("</tr>\n"); break;
      case MD_BLOCK_TH: put("</th>\n"); break;
      case MD_BLOCK_TD: put("</td>\n"); break;
    }
    return 0;
  }

  int enterS(MD_SPANTYPE t, void* d) {
    if (image_ > 0) {
      if (t == MD_SPAN_IMG) ++image_;
      return 0;
    }
    switch (t) {
      case MD_SPAN_EM: put("<em>"); break;
      case MD_SPAN_STRONG: put("<strong>"); break;
      case MD_SPAN_CODE: put("<code>"); break;
      case MD_SPAN_DEL: put("<del>"); break;
      case MD_SPAN_U: put("<u>"); break;
      case MD_SPAN_A: {
        auto* a = static_cast<MD_SPAN_A_DETAIL*>(d);
        put("<a href=\"");
        attribute(a->href, true);
        put("\"");
        if (a->title.text && a->title.size) {
          put(" title=\"");
          attribute(a->title, false);
          put("\"");
        }
        put(">");
        break;
      }
      case MD_SPAN_IMG: {
        auto* img = static_cast<MD_SPAN_IMG_DETAIL*>(d);
        put("<img src=\"");
        attribute(img->src, true);
        put("\" alt=\"");
        // The title's text lives in md4c's buffers only while the image is
        // entered: it is written out now and placed when the image ends.
        imageTitle_.clear();
        if (img->title.text && img->title.size) {
          into_ = &imageTitle_;
          attribute(img->title, false);
          into_ = nullptr;
        }
        ++image_;
        break;
      }
      default: break;
    }
    return 0;
  }

  int leaveS(MD_SPANTYPE t, void*) {
    if (image_ > 0) {
      if (t == MD_SPAN_IMG && --image_ == 0) {
        put("\"");
        if (!imageTitle_.empty()) {
          put(" title=\"");
          put(imageTitle_);
          put("\"");
        }
        put(">");
      }
      return 0;
    }
    switch (t) {
      case MD_SPAN_EM: put("</em>"); break;
      case MD_SPAN_STRONG: put("</strong>"); break;
      case MD_SPAN_CODE: put("</code>"); break;
      case MD_SPAN_DEL: put("</del>"); break;
      case MD_SPAN_U: put("</u>"); break;
      case MD_SPAN_A: put("</a>"); break;
      default: break;
    }
    return 0;
  }

  // The heading's id: its text lower-cased, letters, digits, "-" and "_"
  // kept (bytes of other scripts too), spaces as "-"; "section" when nothing
  // is left; a number added when the page has the id already.
  std::string uniqueSlug() {
    std::string slug;
    bool inMark = false;
    for (unsigned char c : slugText_) {
      if (c == kMark) inMark = !inMark;
      if (inMark || c == kMark) continue;
      if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80) slug += c;
      else if (c == ' ' || c == '\t') slug += '-';
    }
    if (slug.empty()) slug = "section";
    int& seen = slugs_[slug];
    std::string id = seen == 0 ? slug : slug + "-" + std::to_string(seen);
    ++seen;
    return id;
  }

  // A call alone on its lines stands between paragraphs, not in one: the
  // paragraph just written is cut around the lines that hold only such a
  // call.
  void blockCalls() {
    std::string_view para(out_.data() + paragraph_ + 3, out_.size() - paragraph_ - 3 - 5);
    if (para.find(kMark) == std::string_view::npos) return;
    std::string inner(para), text;
    out_.resize(paragraph_);
    auto flush = [&] {
      if (text.empty()) return;
      text.pop_back();
      out_ += "<p>" + text + "</p>\n";
      text.clear();
    };
    for (size_t at = 0; at <= inner.size();) {
      size_t end = inner.find('\n', at);
      if (end == std::string::npos) end = inner.size();
      std::string_view line(inner.data() + at, end - at);
      if (isBlockCall(line)) {
        flush();
        out_.append(line);
        out_ += '\n';
      } else {
        text.append(line);
        text += '\n';
      }
      at = end + 1;
    }
    flush();
  }

  // The number of the mark at the start of s, or SIZE_MAX.
  size_t markAt(std::string_view s) const {
    if (s.size() < 3 || s[0] != kMark) return SIZE_MAX;
    size_t i = 0, k = 1;
    for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k) i = i * 10 + static_cast<size_t>(s[k] - '0');
    if (k == 1 || k >= s.size() || s[k] != kMark || i >= calls_->size()) return SIZE_MAX;
    return i;
  }

  // A line that holds one call alone: a tag alone on its lines, or an
  // opening tag at its start and the closing one at its end.
  bool isBlockCall(std::string_view line) const {
    size_t i = markAt(line);
    if (i == SIZE_MAX) return false;
    const Replacement& r = (*calls_)[i];
    if (line.size() == std::to_string(i).size() + 2) return r.block;
    if (r.partner == SIZE_MAX || !r.startsLine) return false;
    std::string last = kMark + std::to_string(r.partner) + kMark;
    return line.size() > last.size() && line.substr(line.size() - last.size()) == last &&
           (*calls_)[r.partner].lineEnd;
  }

  std::string_view src_;
  std::vector<Replacement>* calls_;
  size_t paragraph_ = 0;  // where the paragraph being written starts in out_
  std::string out_;
  bool inHeading_ = false;
  std::string heading_;   // the heading's markup, written once its id is known
  std::string slugText_;  // the heading's text
  std::map<std::string, int> slugs_;
  int image_ = 0;  // images entered and not left: their text is the alt text
  std::string imageTitle_;  // the title of the image being written, as markup
  std::string* into_ = nullptr;  // where output goes instead, while set
};

// The length of the header tag at the start of source ("[HEAD .../]" or
// "[HEAD ...]...[/HEAD]"); 0 when the source does not start with one.
size_t headerLength(std::string_view source) {
  const std::string& tag = constants::TagHeader;
  // The 2 stands for the opening bracket and one character behind the name, which makes the read
  // of after valid.
  if (source.size() < tag.size() + 2 || source[0] != '[' || source.compare(1, tag.size(), tag) != 0) return 0;
  char after = source[1 + tag.size()];
  // The name must end here, or a longer one would match: with HEAD as the tag, "[HEADER]" is no
  // header.
  if (after != ']' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') return 0;
  // The end of the opening tag: the first "]" outside a quoted value.
  bool quoted = false;
  size_t i = 1 + tag.size();
  for (; i < source.size(); ++i) {
    char c = source[i];
    // The character after a backslash is skipped, so an escaped quote does not open or close a
    // value and an escaped bracket does not end the tag.
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ']' && !quoted) {
      break;
    }
  }
  // The tag is never closed, so the source counts as having no header. A backslash as the last
  // byte takes i one past the size, hence the >=.
  if (i >= source.size()) return 0;
  if (source[i - 1] == '/') return i + 1;
  std::string close = "[/" + tag + "]";
  // Without a closing tag the header is the opening tag alone, and what follows it is Markdown.
  size_t end = source.find(close, i + 1);
  return end == std::string_view::npos ? i + 1 : end + close.size();
}

// One tag written in the Markdown, as the markup reader would read it.
struct Tag {
  size_t begin = 0, end = 0;  // from its "[" to past its "]"
  std::string name;           // as written
  bool closing = false;       // "[/NAME]"
  bool selfClosing = false;   // "[NAME .../]"
  bool attrs = false;         // it has an attribute value
  size_t quote = 0;           // an opening quote never closed, when unended is set
  bool unended = false;       // a name, then no "]" that ends the tag
  bool unclosedQuote = false;
};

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
      it->second = !near.empty() && EditDistance(it->first, util::ToLower(near)) * 3 <= it->first.size();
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

// Renders text (a first reading when calls is null, which gives the brackets
// found). md4c reads a byte or so past a multi-byte character cut off by the
// end of its input: it reads a copy with room after it, and what it hands over
// of that room is cut off.
std::string renderWith(std::string_view input, std::vector<Replacement>* calls, std::vector<size_t>* brackets) {
  std::string copy;
  copy.reserve(input.size() + 8);
  copy.append(input);
  copy.append(8, '\0');
  std::string_view text(copy.data(), input.size());
  Renderer r(text, calls);
  r.Reserve(text.size() + text.size() / 4);
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;
  parser.enter_block = &Renderer::enterBlock;
  parser.leave_block = &Renderer::leaveBlock;
  parser.enter_span = &Renderer::enterSpan;
  parser.leave_span = &Renderer::leaveSpan;
  parser.text = &Renderer::text;
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &r);
  if (brackets) *brackets = std::move(r.brackets);
  return r.Take();
}

// The calls put back in place of their marks; false when a mark was lost or
// doubled on the way (a call in a link's address), and the output is not to
// be used.
bool putBack(const std::string& marked, std::string_view md, std::vector<Replacement>& calls, std::string& out,
             std::vector<CopiedSpan>* spans) {
  out.clear();
  out.reserve(marked.size() + marked.size() / 8);
  for (size_t at = 0; at < marked.size();) {
    size_t m = marked.find(kMark, at);
    if (m == std::string::npos) m = marked.size();
    out.append(marked, at, m - at);
    if (m == marked.size()) break;
    size_t e = marked.find(kMark, m + 1);
    if (e == std::string::npos) return false;
    size_t i = 0;
    for (size_t k = m + 1; k < e; ++k) i = i * 10 + static_cast<size_t>(marked[k] - '0');
    if (e == m + 1 || i >= calls.size()) return false;
    Replacement& r = calls[i];
    if (++r.seen > 1) return false;
    out += r.before;
    if (spans) spans->push_back({out.size(), r.src, r.len});
    out.append(md.substr(r.src, r.len));
    out += r.after;
    at = e + 1;
  }
  for (const Replacement& r : calls)
    if (r.seen != 1) return false;
  return true;
}

}  // namespace

std::string RenderMarkdown(std::string_view markdown, const MarkdownCalls* calls, std::vector<CopiedSpan>* spans) {
  std::vector<size_t> brackets;
  std::string html = renderWith(markdown, nullptr, &brackets);
  if (!calls || brackets.empty()) return html;
  std::vector<Replacement> found = CallFinder(markdown, *calls).Find(brackets);
  if (found.empty()) return html;
  // The text again, each call replaced by its mark; a call alone on its lines
  // loses the blanks after it, so that its line holds the mark alone.
  std::string marked;
  marked.reserve(markdown.size());
  size_t at = 0;
  auto copy = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      if (markdown[k] == kMark) marked += "\xEF\xBF\xBD";
      else marked += markdown[k];
    }
  };
  for (size_t i = 0; i < found.size(); ++i) {
    const Replacement& r = found[i];
    copy(at, r.src);
    marked += kMark;
    marked += std::to_string(i);
    marked += kMark;
    at = r.src + r.len;
    if (r.lineEnd)
      while (at < markdown.size() && (markdown[at] == ' ' || markdown[at] == '\t' || markdown[at] == '\r')) ++at;
  }
  copy(at, markdown.size());
  std::string withMarks = renderWith(marked, &found, nullptr);
  std::string out;
  std::vector<CopiedSpan> placed;
  if (!putBack(withMarks, markdown, found, out, spans ? &placed : nullptr)) return html;
  if (spans) spans->insert(spans->end(), placed.begin(), placed.end());
  return out;
}

namespace {

// Lexer positions of the bytes of one text: a line, and a column counted as
// the lexer counts it (a line feed is column 1 of the line it begins).
class LexerPlaces {
 public:
  explicit LexerPlaces(std::string_view text) : size_(text.size()) {
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
      feeds_.push_back(at);
  }
  void At(size_t offset, int& line, int& linePos) const {
    offset = std::min(offset, size_);
    // The feeds at or before offset: the line is one more than their number.
    auto it = std::upper_bound(feeds_.begin(), feeds_.end(), offset);
    line = 1 + static_cast<int>(it - feeds_.begin());
    linePos = static_cast<int>(it == feeds_.begin() ? offset + 1 : offset - *(it - 1) + 1);
  }

 private:
  size_t size_;
  std::vector<size_t> feeds_;
};

// The offset in the source of the byte at offset in the markup.
size_t sourceOffset(const std::vector<CopiedSpan>& spans, size_t offset) {
  auto it = std::upper_bound(spans.begin(), spans.end(), offset,
                             [](size_t o, const CopiedSpan& s) { return o < s.out; });
  if (it == spans.begin()) return 0;
  --it;
  return it->src + std::min(offset - it->out, it->len == 0 ? 0 : it->len - 1);
}

std::vector<std::string> widgetNames() {
  std::vector<std::string> names = MarkupNamesIn(constants::DirWidgets, true);
  if (constants::SiteLists) names.push_back(kListCall);
  return names;
}

}  // namespace

std::map<std::string, Shortcode> ParseMarkdownPage(std::string_view source, const std::string& path,
                                                   ParseReport* report, std::vector<std::string>* names) {
  size_t header = headerLength(source);
  // The header as the markup reader gets it: its opening tag as written, and
  // its content with every "[" escaped; an opening tag never closed reads as
  // self-closing. A header that is no tag is text of the page.
  std::string head;
  size_t headTag = 0;  // the length of its opening tag in both
  if (header > 0) {
    Tag t;
    if (!scanTag(source, 0, t) || t.closing || t.name != constants::TagHeader || t.end > header) {
      if (report) report->Error(0, "the header tag here cannot be read: expected [" + constants::TagHeader + " .../]");
      header = 0;
    } else if (t.selfClosing) {
      head.assign(source.substr(0, t.end));
      headTag = t.end;
      header = t.end;
    } else if (t.end == header) {
      if (report) report->Error(0, "[" + constants::TagHeader + "] is opened here and never closed");
      head.assign(source.substr(0, t.end - 1));
      head += "/]";
      headTag = t.end - 1;
    } else {
      head.assign(source.substr(0, t.end));
      headTag = t.end;
      size_t closeAt = header - (constants::TagHeader.size() + 3);
      for (char c : source.substr(t.end, closeAt - t.end)) {
        if (c == '[') head += '\\';
        head += c;
      }
      head.append(source.substr(closeAt, header - closeAt));
    }
  }
  std::string_view body = source.substr(header);

  // The blocks of the page's template, read when a bracket asks.
  std::shared_ptr<const Markup> tmpl;
  bool tmplRead = false;
  auto block = [&](const std::string& name) {
    if (!tmplRead) {
      tmplRead = true;
      std::string tname = constants::DefaultTemplate;
      if (header > 0) {
        auto h = ParsePage(std::string_view(head), path);
        const Shortcode* hs = FindHeaderTag(h);
        if (hs && hs->attributes.count("template")) tname = hs->attributes.at("template");
      }
      Template t;
      if (!GetTemplate(tname, t)) tmpl = t.content;
    }
    if (!tmpl) return false;
    std::string lower = util::ToLower(name);
    if (lower == util::ToLower(constants::TagHeader)) return false;
    return std::find(tmpl->keys.begin(), tmpl->keys.end(), lower) != tmpl->keys.end();
  };
  MarkdownCalls calls;
  calls.widget = [](const std::string& name) {
    return WidgetFileExists(name) || (constants::SiteLists && util::ToLower(name) == kListCall);
  };
  calls.block = block;
  calls.names = widgetNames;
  calls.report = report;
  calls.base = header;
  calls.looked = names;

  const std::string open = "[" + kContent + "]";
  const std::string close = "[/" + kContent + "]";
  std::vector<CopiedSpan> spans{{0, 0, headTag}};
  std::string markup(head);
  markup += open;
  size_t bodyAt = markup.size();
  std::vector<CopiedSpan> inBody;
  markup += RenderMarkdown(body, &calls, &inBody);
  for (CopiedSpan s : inBody) spans.push_back({s.out + bodyAt, s.src + header, s.len});
  markup += close;

  // The markup is read with its own places, which are then moved to the
  // places of the source.
  SourceText marked(path, markup);
  std::vector<Diagnostic> found;
  ParseReport inMarkup{&marked, &found};
  ParserShortcode builder;
  builder.ParseSource(markup, path, report ? &inMarkup : nullptr);
  builder.finish();
  if (report) {
    for (const Diagnostic& d : found) {
      size_t at = marked.Offset(d.line, d.line > 1 ? d.col + 1 : d.col);
      report->Error(sourceOffset(spans, at), d.message);
    }
  }
  LexerPlaces places(source);
  std::vector<Shortcode*> todo;
  for (Shortcode& s : builder.output) todo.push_back(&s);
  while (!todo.empty()) {
    Shortcode* s = todo.back();
    todo.pop_back();
    size_t at = marked.Offset(s->line, s->char_);
    places.At(sourceOffset(spans, at), s->line, s->char_);
    for (ContentNode& n : s->content)
      if (n.IsShortcode()) todo.push_back(&n.Shortcode());
  }

  // The pieces of CONTENT around blocks of the template make one block.
  std::map<std::string, Shortcode> out;
  for (Shortcode& s : builder.output) {
    auto it = out.find(s.name);
    if (s.name == kContent && it != out.end()) {
      for (ContentNode& n : s.content) it->second.content.push_back(std::move(n));
      continue;
    }
    out.insert_or_assign(s.name, std::move(s));
  }
  if (!out.count(kContent)) {
    // Never reached by markup the renderer made; should it be, the page keeps
    // its text, every bracket as typed.
    if (report) report->Error(header, "the widget calls of this page cannot be read");
    std::string plain = open + RenderMarkdown(source) + close;
    out = ParsePage(plain, path);
  }
  return out;
}

}  // namespace compiler
