// Markdown to HTML, with md4c: the renderer its callbacks drive, which keeps
// every bracket and backslash of the text from the markup reader and, on the
// second reading, puts the marks of the calls found.

#include <md4c.h>

#include <cstring>
#include <map>

#include "compiler/page/markdown.h"
#include "compiler/page/page_facts.h"
#include "compiler/page/markdown_parts.h"
#include "compiler/page/pictures.h"
#include "util/url.h"

namespace compiler::md {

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
class Renderer {
 public:
  // src: the text md4c reads; calls: the replacements when the calls are
  // known (the second reading), null on the first, which collects where the
  // brackets of the text are.
  Renderer(std::string_view src, std::vector<Replacement>* calls) : src_(src), calls_(calls) {}

  // Offsets of the "[" that md4c left as text, unescaped, in source order.
  std::vector<size_t> brackets;
  // A fenced code block named its language.
  bool namedCode = false;
  // The headings, in order; with anchors each of level 2 or more links itself.
  std::vector<Heading> headings;
  bool anchors = false;
  std::vector<CopiedSpan>* pictures = nullptr;  // set: local pictures become [IMAGE] calls, placed here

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

  void url(std::string_view s) { util::AppendAttributeUrl(out(), s); }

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

  // A picture of the site, its address plain text of the source: with
  // pictures, an [IMAGE] call, its place noted.
  bool isPicture(const MD_ATTRIBUTE& a) {
    if (!pictures || !a.size || a.substr_offsets[1] != a.size || a.substr_types[0] != MD_TEXT_NORMAL ||
        a.text < src_.data() || a.text + a.size > src_.data() + src_.size() || !IsLocalPicture({a.text, a.size}))
      return false;
    pictures->push_back({out().size(), static_cast<size_t>(a.text - src_.data()), 1});
    return true;
  }

  // True when the byte at s, inside the source, follows an odd run of
  // backslashes: the Markdown escape of that character.
  bool escapedInSource(const MD_CHAR* s) const {
    if (s <= src_.data() || s > src_.data() + src_.size()) return false;
    size_t n = 0;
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
          namedCode = true;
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
        int n = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(d)->level);
        std::string level = std::to_string(n);
        // The marks of calls are no text of the heading.
        std::string text;
        bool inMark = false;
        for (char c : slugText_) {
          if (c == kMark) inMark = !inMark;
          else if (!inMark) text += c;
        }
        std::string id = ids_.Next(text);
        out_ += "<h" + level + " id=\"" + id + "\">";
        out_ += heading_;
        if (anchors && n >= 2) out_ += " <a class=\"anchor\" href=\"#" + id + "\" aria-label=\"Link to this heading\">#</a>";
        out_ += "</h" + level + ">\n";
        headings.push_back({n, std::move(text), std::move(id)});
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
        picture_ = isPicture(img->src);
        put(picture_ ? "[IMAGE src=\"" : "<img src=\"");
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
        if (!imageTitle_.empty() && !picture_) {
          put(" title=\"");
          put(imageTitle_);
          put("\"");
        }
        put(picture_ ? "/]" : ">");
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
  HeadingIds ids_;
  int image_ = 0;  // images entered and not left: their text is the alt text
  bool picture_ = false;  // the image being written is an [IMAGE] call
  std::string imageTitle_;  // the title of the image being written, as markup
  std::string* into_ = nullptr;  // where output goes instead, while set
};

}  // namespace

std::string renderWith(std::string_view input, std::vector<Replacement>* calls, std::vector<size_t>* brackets,
                       bool* namedCode, std::vector<Heading>* headings, bool anchors,
                       std::vector<CopiedSpan>* pictures) {
  std::string copy;
  copy.reserve(input.size() + 8);
  copy.append(input);
  copy.append(8, '\0');
  std::string_view text(copy.data(), input.size());
  Renderer r(text, calls);
  r.anchors = anchors;
  r.pictures = pictures;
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
  if (namedCode) *namedCode = r.namedCode;
  if (headings) *headings = std::move(r.headings);
  return r.Take();
}

}  // namespace compiler::md
