#include "compiler/page/widget_render.h"

#include "compiler/page/calls.h"
#include "compiler/page/checks.h"
#include "compiler/page/conditionals.h"

#include "compiler/page/pages.h"
#include "compiler/page/templates.h"
#include "constants/constants.h"
#include "util/unicode.h"

namespace compiler {

bool WidgetChain::Contains(const std::string& file) const {
  for (const std::string& f : files_)
    if (f == file) return true;
  return false;
}

std::string WidgetChain::String(const std::string& extra) const {
  std::string out;
  for (const std::string& f : files_) {
    if (!out.empty()) out += " \xE2\x86\x92 ";
    out += f;
  }
  if (!extra.empty()) {
    if (!out.empty()) out += " \xE2\x86\x92 ";
    out += extra;
  }
  return out;
}

uint32_t WidgetRenderer::newPart() {
  parts_.emplace_back();
  return static_cast<uint32_t>(parts_.size() - 1);
}

size_t WidgetRenderer::room() const {
  size_t cap = static_cast<size_t>(page_.features->SiteMaxPageBytes) + page_.budget.source;
  size_t spent = page_.budget.bytes + innerBytes_;
  return spent < cap ? cap - spent : 0;
}

void WidgetRenderer::add(uint32_t part, std::string_view text) {
  if (text.empty() || overflow_) return;
  if (text.size() > room() - std::min(room(), parts_[part].length)) {
    overflow_ = true;
    return;
  }
  parts_[part].pieces.push_back(Piece{text, kNone});
  parts_[part].length += text.size();
}

void WidgetRenderer::addPart(uint32_t part, uint32_t child) {
  if (parts_[child].length == 0 || overflow_) return;
  size_t length = parts_[child].length;
  if (length > room() - std::min(room(), parts_[part].length)) {
    overflow_ = true;
    return;
  }
  parts_[part].pieces.push_back(Piece{{}, child});
  parts_[part].length += length;
}

void WidgetRenderer::reset() {
  parts_.clear();
  held_.clear();
  texts_.clear();
}

void WidgetRenderer::flatten(uint32_t part, std::string& out) const {
  out.reserve(out.size() + parts_[part].length);
  std::vector<std::pair<uint32_t, size_t>> stack{{part, 0}};
  while (!stack.empty()) {
    auto& [p, i] = stack.back();
    if (i >= parts_[p].pieces.size()) {
      stack.pop_back();
      continue;
    }
    const Piece& pc = parts_[p].pieces[i++];
    if (pc.part != kNone)
      stack.emplace_back(pc.part, 0);
    else
      out += pc.text;
  }
}

void WidgetRenderer::ExpandBlock(Shortcode& s) {
  // An explicit stack in place of recursion: each frame is a call whose
  // content is being rendered, with the index of the next node to look at.
  // The bottom frame is the block itself, whose text nodes are kept whole.
  // An [IF] frame renders only the part of its content it chose, as the
  // content of no call.
  struct Frame {
    Shortcode* s;
    size_t next;
    std::vector<Piece> pieces;
    size_t end = SIZE_MAX;
    bool branch = false;
  };
  std::vector<ContentNode> top;
  std::vector<Frame> stack;
  stack.push_back(Frame{&s, 0, {}});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < std::min(f.end, f.s->content.size())) {
      ContentNode& n = f.s->content[f.next++];
      if (n.IsText()) {
        if (stack.size() == 1)
          top.push_back(std::move(n));  // the content is replaced below
        else if (!n.Token().Value.empty())
          f.pieces.push_back(Piece{n.Token().Value, kNone});
      } else if (n.IsShortcode() && IsIfCall(*page_.features, n.Shortcode())) {
        // A widget file of the name made later would take its place.
        if (page_.deps) page_.deps->widgets.push_back(n.Shortcode().name);
        Branch b = ChooseBranch(page_, n.Shortcode(), {}, inner_ ? CallPlace::Widget : CallPlace::Page);
        stack.push_back(Frame{&n.Shortcode(), b.begin, {}, b.end, true});
      } else if (n.IsShortcode()) {
        // Depth first: the nested call's own content is rendered before the call.
        stack.push_back(Frame{&n.Shortcode(), 0, {}});
      }
      continue;
    }
    if (stack.size() == 1) break;
    Shortcode* done = f.s;
    bool branch = f.branch;
    std::vector<Piece> content = std::move(f.pieces);
    stack.pop_back();
    uint32_t part = branch ? newPart() : renderCall(*done, std::move(content));
    if (branch)
      for (const Piece& pc : content) pc.part != kNone ? addPart(part, pc.part) : add(part, pc.text);
    if (stack.size() > 1) {
      stack.back().pieces.push_back(Piece{{}, part});
      continue;
    }
    // A call of the block itself is written out once, whole.
    std::string text;
    flatten(part, text);
    (inner_ ? innerBytes_ : page_.budget.bytes) += text.size();
    top.emplace_back(LexToken{parts_[part].error ? LEX_ERROR : LEX_TEXT, std::move(text), done->line, done->char_,
                              done->file});
    reset();
  }
  s.content = std::move(top);
}

uint32_t WidgetRenderer::renderCall(const Shortcode& s, std::vector<Piece> content) {
  if (page_.deps) page_.deps->widgets.push_back(s.name);
  // A built-in call (but the pager, a widget file rendered as any other),
  // rendered apart (calls.cpp).
  if (const BuiltinCall* call = FindBuiltin(*page_.features, s); call && !call->isWidgetFile) {
    uint32_t out = newPart();
    add(out, hold(ExpandBuiltin(*call, page_, s, inner_ ? CallPlace::Widget : CallPlace::Page), s));
    return out;
  }
  WidgetSource src;
  FindWidget(page_, s.name, s.file.str(), src);
  uint32_t out = newPart();
  if (!src.markup) {
    if (page_.check) WidgetMissing(*page_.check, s, src.file);
    else if (page_.problems)
      page_.problems->Errorf("Unable to render widget: [%s] %s - line %d, char %d", s.name, s.file.str(), s.line,
                             s.char_);
    parts_[out].error = true;
    return out;
  }
  held_.push_back(src.markup);
  if (page_.check) {
    sites_.push_back(CallSite(s.file.str(), s.line, s.char_, &page_.check->src));
    if (!src.markup->problems.empty()) UsedMarkup(*page_.check, *src.markup, from());
  }
  Call c{&s, kNone};
  if (content.size() == 1 && content[0].part != kNone) {
    c.content = content[0].part;
  } else if (!content.empty()) {
    c.content = newPart();
    for (const Piece& p : content) parts_[c.content].length += p.part != kNone ? parts_[p.part].length : p.text.size();
    parts_[c.content].pieces = std::move(content);
  }
  if (!src.file.empty()) chain_.Push(src.file);
  renderNodes(src.markup->nodes, &src.markup->keys, c, out);
  if (!src.file.empty()) chain_.Pop();
  overflowed(s, src.file, out);
  if (page_.check) sites_.pop_back();
  return out;
}

std::string_view WidgetRenderer::hold(std::string text, const Shortcode& at) {
  // Held as markup of one text node, since parts point into it.
  auto m = std::make_shared<Markup>();
  m->nodes.emplace_back(LexToken{LEX_TEXT, std::move(text), at.line, at.char_, at.file});
  m->keys.emplace_back();
  held_.push_back(m);
  return m->nodes[0].Token().Value;
}

bool WidgetRenderer::fill(const Shortcode& ph, const std::string& key, const Call& c, uint32_t part) {
  FillScope scope;
  scope.call = &c.s->attributes;
  scope.callContent = c.content != kNone && parts_[c.content].length != 0;
  Filled f = Resolve(page_, ph, key, scope);
  if (f.from == FillFrom::None) return false;
  if (f.from == FillFrom::CallContent) {
    addPart(part, c.content);
  } else if (const BuiltinCall* w = f.dated ? FillWriter(*page_.features, ph, key) : nullptr) {
    // The date of the call (a listed page's), written as asked; the text is
    // kept until the part is written out.
    add(part, texts_.emplace_back(w->fill(*page_.features, ph, f.text, page_.problems)));
  } else {
    add(part, f.text);
  }
  return true;
}

void WidgetRenderer::renderNodes(const std::vector<ContentNode>& nodes, const std::vector<std::string>* keys,
                                 const Call& c, uint32_t part) {
  // The content of a placeholder that nothing fills stands in its place; it
  // is rendered level by level without recursion.
  struct Level {
    const std::vector<ContentNode>* nodes;
    const std::vector<std::string>* keys;
    size_t i;
    size_t end = SIZE_MAX;  // an [IF]'s chosen part ends here
  };
  std::vector<Level> levels{{&nodes, keys, 0}};
  while (!levels.empty()) {
    Level& l = levels.back();
    if (l.i >= std::min(l.end, l.nodes->size())) {
      levels.pop_back();
      continue;
    }
    size_t i = l.i++;
    const ContentNode& n = (*l.nodes)[i];
    if (n.IsText()) {
      add(part, n.Token().Value);
      continue;
    }
    if (!n.IsShortcode()) continue;
    const Shortcode& ph = n.Shortcode();
    std::string lowered;
    if (!l.keys) lowered = util::ToLower(ph.name);
    const std::string& key = l.keys ? (*l.keys)[i] : lowered;
    if (IsIfCall(*page_.features, ph)) {
      FillScope scope;
      scope.call = &c.s->attributes;
      scope.callContent = c.content != kNone && parts_[c.content].length != 0;
      Branch b = ChooseBranch(page_, ph, scope, CallPlace::Widget);
      levels.push_back(Level{&ph.content, nullptr, b.begin, b.end});
      continue;
    }
    if (const BuiltinCall* call = FindCallBeforeLayers(*page_.features, ph)) {
      add(part, hold(ExpandBuiltin(*call, page_, ph, CallPlace::Widget, &c.s->attributes), ph));
      continue;
    }
    if (fill(ph, key, c, part)) continue;
    // A built-in call in a widget file, whatever nested_widgets says: the
    // terms of its call (a listed page's card), else the page's. With nested
    // widgets the pager is a nested call like any other.
    if (const BuiltinCall* call = FindBuiltin(*page_.features, ph);
        call && !(call->isWidgetFile && page_.features->SiteNestedWidgets)) {
      add(part, hold(ExpandBuiltin(*call, page_, ph, CallPlace::Widget, &c.s->attributes), ph));
      continue;
    }
    if (page_.features->SiteNestedWidgets && renderNested(ph, &c, part)) continue;
    if (page_.check && ph.content.empty()) UnfilledPlaceholder(*page_.features, *page_.check, ph, from());
    if (!ph.content.empty()) levels.push_back(Level{&ph.content, nullptr, 0});
  }
}

bool WidgetRenderer::renderNested(const Shortcode& ph, const Call* c, uint32_t part) {
  if (page_.deps) page_.deps->widgets.push_back(ph.name);
  WidgetSource src;
  if (!FindWidgetFile(*page_.features, ph.name, ph.file.str(), src, page_.problems)) return false;
  if (overflow_ || outOfCalls(ph, src.file)) return true;  // renders empty
  if (chain_.Contains(src.file) || chain_.Depth() >= WidgetChain::kMaxDepth) {
    const char* why = chain_.Contains(src.file) ? "a widget that is already being rendered" : "too deep a chain";
    if (page_.check) {
      CallError(*page_.check, ph, "widget [" + ph.name + "] is " + why + ": " + chain_.String(src.file), from());
      return true;
    }
    if (page_.problems)
      page_.problems->Errorf("Unable to render widget: [%s] %s - line %d, char %d: %s: %s", ph.name, ph.file.str(),
                             ph.line, ph.char_, why, chain_.String(src.file));
    return true;  // renders empty
  }
  if (!src.markup) return true;  // an empty widget file
  held_.push_back(src.markup);
  if (page_.check) {
    sites_.push_back(CallSite(ph.file.str(), ph.line, ph.char_, &page_.check->src));
    if (!src.markup->problems.empty()) UsedMarkup(*page_.check, *src.markup, from());
  }
  // The call's content is rendered where the call is written.
  Call inner{&ph, kNone};
  if (!ph.content.empty() && c) {
    inner.content = newPart();
    renderNodes(ph.content, nullptr, *c, inner.content);
  }
  // The call writes into part after what part already holds; only its own
  // share is emptied when it passes the cap.
  uint32_t own = newPart();
  chain_.Push(src.file);
  renderNodes(src.markup->nodes, &src.markup->keys, inner, own);
  chain_.Pop();
  if (!overflowed(ph, src.file, own)) addPart(part, own);
  if (page_.check) sites_.pop_back();
  return true;
}

bool WidgetRenderer::outOfCalls(const Shortcode& s, const std::string& file) {
  if (page_.budget.calls < kMaxCalls) {
    ++page_.budget.calls;
    return false;
  }
  if (!page_.budget.exceeded) capError(s, file, "more than " + std::to_string(kMaxCalls) + " widget calls in one page");
  page_.budget.exceeded = true;
  return true;
}

bool WidgetRenderer::overflowed(const Shortcode& s, const std::string& file, uint32_t part) {
  if (!overflow_) return false;
  overflow_ = false;
  parts_[part].pieces.clear();
  parts_[part].length = 0;
  if (!page_.budget.exceeded)
    capError(s, file,
             "more than " + std::to_string(page_.features->SiteMaxPageBytes) + " bytes of widget output in one page");
  page_.budget.exceeded = true;
  return true;
}

void WidgetRenderer::capError(const Shortcode& s, const std::string& file, const std::string& why) {
  std::string chain = chain_.String(file);
  if (page_.check) {
    CallError(*page_.check, s, "widget [" + s.name + "] is not rendered: " + why + (chain.empty() ? "" : ": " + chain),
              from());
    return;
  }
  if (page_.problems)
    page_.problems->Errorf("Unable to render widget: [%s] %s - line %d, char %d: %s%s", s.name, s.file.str(), s.line,
                           s.char_, why, chain.empty() ? "" : ": " + chain);
}

std::string WidgetRenderer::from() const {
  // Innermost first; a template's placeholder is used from the page's template.
  std::string out;
  for (size_t i = sites_.size(); i-- > 0;) out += (out.empty() ? "" : ", ") + sites_[i];
  if (sites_.empty() || sites_.front().rfind(page_.check->src.File() + ":", 0) != 0) {
    std::string page = TemplateSite(*page_.check, page_);
    out += (out.empty() ? "" : ", ") + page;
  }
  return out;
}

bool WidgetRenderer::RenderPlaceholder(const Shortcode& ph, std::string& out) {
  uint32_t part = newPart();
  bool found = renderNested(ph, nullptr, part);
  if (found) {
    flatten(part, out);
    page_.budget.bytes += parts_[part].length;
  }
  reset();
  return found;
}

}  // namespace compiler
