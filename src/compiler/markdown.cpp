/*
 * Renders Markdown by letting md4c parse it and call back into a Renderer, which appends HTML to a
 * string as blocks, spans and text arrive. A heading is collected in a buffer of its own, because
 * the id in its opening tag depends on text that comes later. Literal brackets and backslashes
 * leave as character references, so the shortcode lexer does not act on them. MarkdownPageSource
 * keeps a leading header tag as it is and wraps the rendered rest in a CONTENT block. A Renderer
 * serves one parse, since its buffers, slug counts and image depth carry over from one callback to
 * the next.
 */
#include "compiler/markdown.h"

#include <md4c.h>

#include <cstring>
#include <map>
#include <vector>

#include "constants/constants.h"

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
class Renderer {
 public:
  // src must stay valid during the parse: escapedInSource compares the parser's text pointers with
  // it and reads bytes before them.
  explicit Renderer(std::string_view src) : src_(src) {}

  // Moves the result out, so it is for one call, after md_parse has returned.
  std::string Take() { return std::move(out_); }
  void Reserve(size_t n) { out_.reserve(n); }

  // md4c calls plain C functions, so these static ones get the Renderer back from the user pointer
  // given to md_parse. A return of 0 lets the parse go on; any other value would stop it.
  static int enterBlock(MD_BLOCKTYPE t, void* d, void* self) { return static_cast<Renderer*>(self)->enter(t, d); }
  static int leaveBlock(MD_BLOCKTYPE t, void* d, void* self) { return static_cast<Renderer*>(self)->leave(t, d); }
  static int enterSpan(MD_SPANTYPE t, void* d, void* self) { return static_cast<Renderer*>(self)->enterS(t, d); }
  static int leaveSpan(MD_SPANTYPE t, void* d, void* self) { return static_cast<Renderer*>(self)->leaveS(t, d); }
  static int text(MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* self) {
    static_cast<Renderer*>(self)->onText(t, s, n);
    return 0;
  }

 private:
  // Between entering and leaving a heading all markup goes to heading_, so the writers below need
  // not know where they are.
  std::string& out() { return inHeading_ ? heading_ : out_; }
  void put(std::string_view s) { out() += s; }

  // Text of the document: markup characters escaped; brackets and
  // backslashes too when code is true.
  void escaped(std::string_view s, bool code, bool quotes) {
    // quotes is for text inside an attribute value, where a bare quote would end the value early.
    std::string& o = out();
    // Runs of characters that stay as they are go in whole.
    const char* special = code ? "&<>\"\\[]" : "&<>\"\\";
    // For "a<b" the first round appends "a" and then "&lt;", with start at 2; the second finds
    // nothing special, appends "b" and stops.
    for (size_t start = 0; start < s.size();) {
      size_t end = s.find_first_of(special, start);
      if (end == std::string_view::npos) end = s.size();
      o.append(s.data() + start, end - start);
      // The rest held nothing special; going on would read s[end] behind the end.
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
        case ']':
          if (code) o += literalRef(c);
          else o += c;
          break;
        default: o += c;
      }
    }
  }

  // A URL: characters outside the safe set percent-encoded, "&" as a reference.
  void url(std::string_view s) {
    // "%" counts as safe, so a URL that is percent-encoded already is not encoded twice. Brackets,
    // backslashes and double quotes are not in the set: "[" leaves as %5B, which the shortcode
    // lexer does not see as a bracket.
    static const char* safe = "-_.+!*(),%#@?=;:/,$~'";
    std::string& o = out();
    // The bytes are taken as unsigned, so one from 0x80 up cannot give a negative index into hex:
    // 0xE9 becomes "%E9".
    for (unsigned char c : s) {
      if (c == '&') {
        o += "&amp;";
      } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || std::strchr(safe, c)) {
        o += static_cast<char>(c);
      } else {
        static const char* hex = "0123456789ABCDEF";
        o += '%';
        o += hex[c >> 4];
        o += hex[c & 15];
      }
    }
  }

  void attribute(const MD_ATTRIBUTE& a, bool isUrl) {
    // An attribute comes as parts of one type each. The offsets hold one entry more than there are
    // parts, equal to size, which ends the loop and makes the read at i + 1 valid for the last
    // part.
    for (int i = 0; a.substr_offsets[i] < a.size; ++i) {
      std::string_view part(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
      switch (a.substr_types[i]) {
        // An entity such as "&copy;" is kept for the browser to decode; escaping its "&" would
        // show the name instead of the sign.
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

  void onText(MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n) {
    std::string_view v(s, n);
    // Collected before the image test, so the alternative text of an image in a heading counts for
    // the id. Entities and raw HTML do not.
    if (inHeading_ && (t == MD_TEXT_NORMAL || t == MD_TEXT_CODE)) slugText_ += v;
    // This text lands inside alt="...", hence the escaping of quotes and brackets and the lack of
    // any tags.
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
      case MD_TEXT_HTML: put(v); break;  // raw HTML passes through
      case MD_TEXT_CODE: escaped(v, true, false); break;
      default:
        // The parser drops the backslash of an escape and passes the escaped character at the
        // start of a run, so the first byte is the only one to test. From "\[x]" the bracket
        // leaves as a reference, where a bare one could start a widget call.
        if (!v.empty() && v[0] == '[' && escapedInSource(s)) {
          put("&#91;");
          v.remove_prefix(1);
        }
        escaped(v, false, false);
    }
  }

  int enter(MD_BLOCKTYPE t, void* d) {
    switch (t) {
      case MD_BLOCK_DOC: break;
      case MD_BLOCK_QUOTE: put("<blockquote>\n"); break;
      case MD_BLOCK_UL: put("<ul>\n"); break;
      case MD_BLOCK_OL: {
        auto* o = static_cast<MD_BLOCK_OL_DETAIL*>(d);
        // 1 is HTML's default; a list that begins with "3." gets start="3".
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
        // From here out() gives heading_, until leave resets the flag. Both buffers still hold the
        // heading before, if there was one.
        inHeading_ = true;
        heading_.clear();
        slugText_.clear();
        break;
      case MD_BLOCK_CODE: {
        auto* c = static_cast<MD_BLOCK_CODE_DETAIL*>(d);
        put("<pre><code");
        // Indented code and fences without an info string have no language and get a bare code
        // tag.
        if (c->lang.text && c->lang.size) {
          put(" class=\"language-");
          attribute(c->lang, false);
          put("\"");
        }
        put(">");
        break;
      }
      case MD_BLOCK_HTML: break;
      case MD_BLOCK_P: put("<p>"); break;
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
        // The heading's text is complete now, so its id can be made and the opening tag written to
        // out_ ahead of the buffered markup. "## Get Started" becomes an h2 with the id
        // "get-started".
        inHeading_ = false;
        std::string level = std::to_string(static_cast<MD_BLOCK_H_DETAIL*>(d)->level);
        out_ += "<h" + level + " id=\"" + uniqueSlug() + "\">";
        out_ += heading_;
        out_ += "</h" + level + ">\n";
        break;
      }
      case MD_BLOCK_CODE: put("</code></pre>\n"); break;
      case MD_BLOCK_HTML: break;
      case MD_BLOCK_P: put("</p>\n"); break;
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
    // Tags would break the alt attribute being written, so spans inside an image write nothing.
    // Nested images are still counted, for leaveS to know which end closes the outer one.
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
        imageTitle_ = img->title;
        ++image_;
        break;
      }
      default: break;
    }
    return 0;
  }

  int leaveS(MD_SPANTYPE t, void*) {
    if (image_ > 0) {
      // The tag is closed by the end of the outermost image. In "![a ![b](x) c](y)" the depth goes
      // 1, 2, 1, 0 and the alternative text is "a b c".
      if (t == MD_SPAN_IMG && --image_ == 0) {
        put("\"");
        if (imageTitle_.text && imageTitle_.size) {
          put(" title=\"");
          attribute(imageTitle_, false);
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
    // Other ASCII characters are dropped: "What's New?" gives "whats-new". Bytes from 0x80 up keep
    // their case, as the lower-casing covers A to Z.
    for (unsigned char c : slugText_) {
      if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80) slug += c;
      else if (c == ' ' || c == '\t') slug += '-';
    }
    if (slug.empty()) slug = "section";
    // A new slug starts at 0 in the map, so three headings "Notes" get "notes", "notes-1" and
    // "notes-2".
    int& seen = slugs_[slug];
    std::string id = seen == 0 ? slug : slug + "-" + std::to_string(seen);
    ++seen;
    return id;
  }

  std::string_view src_;
  std::string out_;
  bool inHeading_ = false;
  std::string heading_;   // the heading's markup, written once its id is known
  std::string slugText_;  // the heading's text
  // How often each slug came up so far; kept for the whole page, unlike the heading buffers.
  std::map<std::string, int> slugs_;
  int image_ = 0;  // images entered and not left: their text is the alt text
  MD_ATTRIBUTE imageTitle_{};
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

}  // namespace

std::string RenderMarkdown(std::string_view markdown) {
  Renderer r(markdown);
  // A quarter is added for the tags, so 4000 bytes of Markdown reserve 5000; longer output still
  // grows as needed.
  r.Reserve(markdown.size() + markdown.size() / 4);
  MD_PARSER parser{};
  // md4c expects 0 here. The braces above leave the callbacks that are not set null.
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;
  parser.enter_block = &Renderer::enterBlock;
  parser.leave_block = &Renderer::leaveBlock;
  parser.enter_span = &Renderer::enterSpan;
  parser.leave_span = &Renderer::leaveSpan;
  parser.text = &Renderer::text;
  md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &r);
  return r.Take();
}

std::string MarkdownPageSource(std::string_view source) {
  // Without a header this is 0: the copied part is empty and the whole source is rendered.
  size_t header = headerLength(source);
  std::string out(source.substr(0, header));
  out += "[CONTENT]";
  out += RenderMarkdown(source.substr(header));
  out += "[/CONTENT]";
  return out;
}

}  // namespace compiler
