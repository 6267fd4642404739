#include "compiler/page/markdown.h"
#include "compiler/page/page_facts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/lexer.h"
#include "compiler/page/calls.h"
#include "compiler/page/front_matter.h"
#include "compiler/page/markdown_parts.h"
#include "compiler/page/pictures.h"
#include "compiler/markup/parse_shortcodes.h"
#include "compiler/markup/sources.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/unicode.h"

namespace compiler {

using md::kContent;
using md::kMark;
using md::Replacement;
using md::Tag;
using md::renderWith;
using md::scanTag;

namespace {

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

std::string RenderMarkdown(std::string_view markdown, const MarkdownCalls* calls, std::vector<CopiedSpan>* spans,
                           bool* namedCode, MarkdownExtras* extras) {
  std::vector<size_t> brackets;
  // The marks of a second reading stand for calls, never for fences: the
  // first reading sees every code block there is.
  std::vector<Heading>* heads = extras ? &extras->headings : nullptr;
  bool anchors = extras && extras->anchors;
  // A page's pictures become calls; where each stands is known in the text
  // of this reading only.
  std::vector<CopiedSpan> pictures;
  std::vector<CopiedSpan>* pics = calls && calls->pictures ? &pictures : nullptr;
  std::string html = renderWith(markdown, nullptr, &brackets, namedCode, heads, anchors, pics);
  // The HTML given is the plain one unless calls are put back in it.
  if (extras) extras->plainIsOutput = true;
  auto plainOut = [&] {
    if (spans) spans->insert(spans->end(), pictures.begin(), pictures.end());
    return html;
  };
  if (!calls || brackets.empty()) return plainOut();
  std::vector<Replacement> found = md::FindCalls(markdown, *calls, brackets);
  if (found.empty()) return plainOut();
  if (extras) extras->plain = html, extras->plainIsOutput = false;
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
  std::vector<Heading> marks;
  std::vector<CopiedSpan> marksPictures;
  std::string withMarks =
      renderWith(marked, &found, nullptr, nullptr, heads ? &marks : nullptr, anchors, pics ? &marksPictures : nullptr);
  std::string out;
  std::vector<CopiedSpan> placed;
  if (!putBack(withMarks, markdown, found, out, spans ? &placed : nullptr)) {
    if (extras) extras->plain.clear(), extras->plainIsOutput = true;
    return plainOut();
  }
  if (heads) *heads = std::move(marks);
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

std::vector<std::string> widgetNames(const Features& f) {
  std::vector<std::string> names = MarkupNamesIn(constants::DirWidgets, true);
  for (std::string& n : BuiltinNames(f)) names.push_back(std::move(n));
  return names;
}

// A problem of a page's front matter outside a strict build: a warning at
// its line, in the log and on stderr.
void warnAt(std::string_view source, const std::string& path, size_t offset, const std::string& msg,
            Problems* problems) {
  if (!problems) return;
  SourceText text(path, source);
  Diagnostic d = text.At(std::min(offset, source.size()), Severity::Warning, msg);
  problems->Shownf(Severity::Warning, d.Text(), "%s:%d:%d: %s", path, d.line, d.col, msg);
}

}  // namespace

std::string_view MarkdownBody(const Features& f, std::string_view source) {
  if (f.SiteFrontMatter) {
    FrontMatter fm = ReadFrontMatter(source);
    if (fm.end > 0) return source.substr(fm.end);
  }
  size_t header = HeaderTagLength(source);
  return source.substr(header > 0 ? header : ByteOrderMark(source));
}

std::map<std::string, Shortcode> ParseMarkdownPage(const Features& f, std::string_view source, const std::string& path,
                                                   ParseReport* report, std::vector<std::string>* names,
                                                   bool* namedCode, std::vector<Heading>* headings,
                                                   std::map<std::string, std::string>* pageFacts,
                                                   Problems* problems) {
  // A front-matter block is never text of the page; its variables stand for
  // the header tag's attributes.
  FrontMatter fm;
  if (f.SiteFrontMatter) fm = ReadFrontMatter(source);
  // A problem of the block: an error of a strict build, else a warning. A
  // value left out is a warning in both.
  auto problem = [&](size_t at, const std::string& msg) {
    if (report) report->Error(at, msg);
    else if (!f.SiteStrict) warnAt(source, path, at, msg, problems);
  };
  auto leftOut = [&](size_t at, const std::string& msg) {
    if (report && report->src && report->out) report->out->push_back(report->src->At(at, Severity::Warning, msg));
    else if (!f.SiteStrict) warnAt(source, path, at, msg, problems);
  };
  if (fm.unclosed)
    problem(0, "this page starts with \"---\" but no line \"---\" or \"...\" closes its front "
               "matter: the whole page is read as text");
  size_t tagBeside = std::string_view::npos;  // a header tag after the block, told once
  if (fm.end > 0) {
    if (fm.failed) problem(fm.errorAt, fm.error);
    size_t next = fm.end;
    while (next < source.size() && (source[next] == ' ' || source[next] == '\t' || source[next] == '\r' ||
                                    source[next] == '\n'))
      ++next;
    if (HeaderTagLength(source.substr(next)) > 0) {
      tagBeside = next;
      problem(next, "this page has both front matter and a [" + constants::TagHeader +
                        "] tag: keep one (the front matter is used, the tag is text)");
    }
    for (const FrontMatter::Note& note : fm.notes) leftOut(note.at, "front matter: " + note.text);
  }
  size_t header = fm.end > 0 ? 0 : HeaderTagLength(source);
  // The header as the markup reader gets it: its opening tag as written, and
  // its content with every "[" escaped; an opening tag never closed reads as
  // self-closing. A header that is no tag is text of the page.
  std::string head;
  size_t headTag = 0;  // the length of its opening tag in both
  if (header > 0) {
    Tag t;
    if (!scanTag(source, 0, t) || t.closing || !IsHeaderTagName(t.name) || t.end > header) {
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
  if (fm.end > 0) header = fm.end;
  else if (header == 0) header = ByteOrderMark(source);  // a byte-order mark is no text of the page
  std::string_view body = source.substr(header);

  // The blocks of the page's template, read when a bracket asks.
  std::shared_ptr<const Markup> tmpl;
  bool tmplRead = false;
  auto block = [&](const std::string& name) {
    if (!tmplRead) {
      tmplRead = true;
      std::string own;
      bool hasOwn = false;
      if (fm.end > 0) {
        auto t = fm.vars.find("template");
        if (t != fm.vars.end()) own = t->second, hasOwn = true;
      } else if (header > 0) {
        auto h = ParsePage(std::string_view(head), path, nullptr, problems);
        const Shortcode* hs = FindHeaderTag(h);
        if (hs && hs->attributes.count("template")) own = hs->attributes.at("template"), hasOwn = true;
      }
      std::string_view rel = path;
      if (rel.starts_with(constants::DirPages)) rel.remove_prefix(constants::DirPages.size());
      std::string tname = ChooseTemplate(f, rel, hasOwn ? &own : nullptr).name;
      Template t;
      if (GetTemplate(f, tname, t, problems).ok()) tmpl = t.content;
    }
    if (!tmpl) return false;
    std::string lower = util::ToLower(name);
    if (lower == util::ToLower(constants::TagHeader)) return false;
    return std::find(tmpl->keys.begin(), tmpl->keys.end(), lower) != tmpl->keys.end();
  };
  MarkdownCalls calls;
  calls.widget = [&f](const std::string& name) {
    return HasWidgetFile(name) || IsBuiltinName(f, name);
  };
  calls.block = block;
  calls.names = [&f] { return widgetNames(f); };
  calls.report = report;
  calls.base = header;
  calls.looked = names;
  calls.pictures = PicturesOn(f);

  const std::string open = "[" + kContent + "]";
  const std::string close = "[/" + kContent + "]";
  std::vector<CopiedSpan> spans{{0, 0, headTag}};
  std::string markup(head);
  markup += open;
  size_t bodyAt = markup.size();
  std::vector<CopiedSpan> inBody;
  size_t toldBefore = report && report->out ? report->out->size() : 0;
  // A page of a site knows its headings, summary and length.
  bool facts = PageFactsWanted(f);
  MarkdownExtras extras;
  extras.anchors = f.SiteHeadingAnchors;
  markup += RenderMarkdown(body, &calls, &inBody, namedCode,
                           (facts && pageFacts) || (headings && f.SiteSection) ? &extras : nullptr);
  if (headings) *headings = extras.headings;
  if (facts && pageFacts) {
    std::string_view plain = extras.plainIsOutput ? std::string_view(markup).substr(bodyAt) : extras.plain;
    MarkdownFacts(f, body, &plain, extras.headings, *pageFacts);
  }
  if (tagBeside != std::string_view::npos && report && report->out && report->src) {
    // The header tag beside the block is told above; it is not told again as
    // a bracket that is no call.
    Diagnostic tag = report->src->At(tagBeside, Severity::Error, "");
    auto& out = *report->out;
    out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(toldBefore), out.end(),
                             [&](const Diagnostic& d) { return d.line == tag.line && d.col == tag.col; }),
              out.end());
  }
  for (CopiedSpan s : inBody) spans.push_back({s.out + bodyAt, s.src + header, s.len});
  markup += close;

  // The markup is read with its own places, which are then moved to the
  // places of the source.
  SourceText marked(path, markup);
  std::vector<Diagnostic> found;
  ParseReport inMarkup{&marked, &found};
  ParserShortcode builder;
  builder.problems = problems;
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
    std::string plain = open + RenderMarkdown(body) + close;
    out = ParsePage(plain, path, nullptr, problems);
  }
  if (fm.end > 0 && !fm.failed) {
    Shortcode h;
    h.name = constants::TagHeader;
    h.attributes = std::move(fm.vars);
    h.file = FileName(path);
    h.line = 1;
    h.char_ = 1;
    out.insert_or_assign(h.name, std::move(h));
  }
  return out;
}

}  // namespace compiler
