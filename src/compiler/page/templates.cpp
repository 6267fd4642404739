#include "compiler/page/templates.h"

#include <algorithm>
#include <mutex>

#include "compiler/page/calls.h"
#include "compiler/page/checks.h"
#include "compiler/page/conditionals.h"
#include "compiler/page/pages.h"
#include "compiler/markup/parse_templates.h"
#include "compiler/page/widget_render.h"
#include "compiler/page/widgets.h"
#include "compiler/markup/sources.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "util/unicode.h"
#include "util/fs.h"

namespace compiler {

namespace {

MarkupCache templateCache;

void setKeys(Markup& m) {
  m.keys.resize(m.nodes.size());
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (m.nodes[i].IsShortcode()) m.keys[i] = util::ToLower(m.nodes[i].Shortcode().name);
}

// Parses markup with parse; a strict build (SiteStrict) collects the
// problems, located in the file, in place of the warnings added to problems.
template <class F>
std::shared_ptr<Markup> parseWith(const Features& f, std::string_view data, const std::string& name, F parse,
                                  Problems* problems) {
  auto m = std::make_shared<Markup>();
  if (f.SiteStrict) {
    SourceCheck check(name, data);
    CheckUTF8(check.report);
    m->nodes = parse(data, name, &check.report, problems);
    m->problems = std::move(check.list);
  } else {
    m->nodes = parse(data, name, nullptr, problems);
  }
  setKeys(*m);
  return m;
}

// Every call paired with its closing tag; an [IF] left open is a problem.
std::shared_ptr<Markup> parseAllPaired(const Features& f, std::string_view data, const std::string& name,
                                       Problems* problems) {
  return parseWith(
      f, data, name,
      [&f](std::string_view d, const std::string& n, ParseReport* r, Problems* w) {
        return ParseWidgetCalls(d, n, r, f.SiteSection ? "if" : "", w);
      },
      problems);
}

std::shared_ptr<Markup> parseMarkup(const Features& f, std::string_view data, const std::string& name,
                                    Problems* problems) {
  // With the "site" section, an [IF] holds what its [/IF] closes.
  if (f.SiteSection)
    return parseWith(
        f, data, name,
        [](std::string_view d, const std::string& n, ParseReport* r, Problems* w) {
          return ParseTemplatePairing(d, n, r, "if", w);
        },
        problems);
  return parseWith(
      f, data, name,
      [](std::string_view d, const std::string& n, ParseReport* r, Problems* w) { return ParseTemplate(d, n, r, w); },
      problems);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// With layouts, the template named by data's header line [LAYOUT name/] (its
// first tag, after whitespace only), as written; empty when there is none.
std::string layoutName(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && isSpace(data[i])) ++i;
  constexpr std::string_view tag = "[LAYOUT";
  if (data.size() - i <= tag.size() || util::ToLower(data.substr(i, tag.size())) != util::ToLower(tag)) return {};
  i += tag.size();
  if (!isSpace(data[i])) return {};
  while (i < data.size() && isSpace(data[i])) ++i;
  size_t start = i;
  while (i < data.size() && !isSpace(data[i]) && data[i] != ']') ++i;
  std::string_view n = data.substr(start, i - start);
  if (n.ends_with('/')) n.remove_suffix(1);
  return std::string(n);
}

// A template, and with layouts one built on another: parsed so that its
// top-level [NAME]...[/NAME] hold content (the blocks it defines), with the
// header tag and the whitespace around its line taken out.
std::shared_ptr<Markup> parseTemplateFile(const Features& f, std::string_view data, const std::string& name,
                                          Problems* problems) {
  std::string parent = f.SiteLayouts ? layoutName(data) : std::string();
  if (parent.empty()) return parseMarkup(f, data, name, problems);
  auto m = parseAllPaired(f, data, name, problems);
  std::vector<ContentNode>& nodes = m->nodes;
  size_t first = 0;
  while (first < nodes.size() && nodes[first].IsText() &&
         std::all_of(nodes[first].Token().Value.begin(), nodes[first].Token().Value.end(), isSpace))
    ++first;
  if (first == nodes.size() || !nodes[first].IsShortcode() ||
      util::ToLower(nodes[first].Shortcode().name) != "layout")
    return m;
  m->layout = std::move(parent);
  m->layoutTag = std::make_shared<const Shortcode>(nodes[first].Shortcode());
  nodes.erase(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(first) + 1);
  // The line end of the header line goes with it.
  if (!nodes.empty() && nodes.front().IsText()) {
    std::string& v = nodes.front().Token().Value;
    if (v.starts_with("\r\n")) v.erase(0, 2);
    else if (v.starts_with('\n')) v.erase(0, 1);
  }
  setKeys(*m);
  return m;
}

}  // namespace

std::shared_ptr<const Markup> Markup::Parse(const Features& f, std::string_view data, const std::string& name,
                                            Problems* problems) {
  return parseTemplateFile(f, data, name, problems);
}

std::shared_ptr<const Markup> Markup::ParseWidget(const Features& f, std::string_view data, const std::string& name,
                                                  const std::string& file, Problems* problems) {
  std::shared_ptr<Markup> m;
  if (f.SiteNestedWidgets) {
    // Widget calls written in a widget can hold content.
    m = parseAllPaired(f, data, name, problems);
  } else {
    m = parseMarkup(f, data, name, problems);
  }
  m->file = file;
  return m;
}

std::shared_ptr<const Markup> MarkupCache::Find(const std::string& key, uint64_t& gen) const {
  std::shared_lock lock(mu_);
  gen = gen_;
  auto it = store_.find(key);
  return it == store_.end() ? nullptr : it->second;
}

std::shared_ptr<const Markup> MarkupCache::Insert(const std::string& key, std::shared_ptr<const Markup> m,
                                                  uint64_t gen) {
  std::unique_lock lock(mu_);
  if (gen != gen_) return m;
  auto [it, added] = store_.try_emplace(key, std::move(m));
  return it->second;
}

void MarkupCache::Clear() {
  std::map<std::string, std::shared_ptr<const Markup>, std::less<>> old;
  {
    std::unique_lock lock(mu_);
    old.swap(store_);
    ++gen_;
  }
  // The old entries are freed here, outside the lock.
}

void appendFlat(std::string& out, const Shortcode& s) {
  for (const ContentNode& n : s.content) {
    if (n.IsText()) out += n.Token().Value;
    else if (n.IsShortcode()) out += n.Shortcode().flattenText();
  }
}

util::Status GetTemplate(const Features& f, const std::string& name, Template& out, Problems* problems) {
  std::string path = TemplateFile(name);
  if (!util::StaysBelow(TemplateFileName(name))) {
    out = Template();
    return util::Status::Op("open", path, "outside " + constants::DirTemplates);
  }
  uint64_t gen = 0;
  if (auto m = templateCache.Find(path, gen)) {
    out = Template();
    out.content = std::move(m);
    return {};
  }
  return createTemplate(f, path, out, problems);
}

util::Status createTemplate(const Features& f, const std::string& path, Template& out, Problems* problems) {
  uint64_t gen = 0;
  (void)templateCache.Find(path, gen);  // the generation the file is read in
  out = Template();
  std::string data;
  // Below the templates folder no link is followed: it could lead anywhere.
  util::Status e = path.starts_with(constants::DirTemplates)
                      ? util::ReadFileBelow(constants::DirTemplates, path.substr(constants::DirTemplates.size()), data)
                      : util::ReadFile(path, data);
  if (!e.ok()) {
    if (problems && util::IsLinkRefused(e)) problems->ErrorErr("Unable to Load Template: ", e);
    // A strict build tells it at the page that names the template.
    if (problems && !f.SiteStrict) problems->Warningf("Unable to Load Template: %v", path);
    return e;
  }
  out.content = templateCache.Insert(path, Markup::Parse(f, data, path, problems), gen);
  return {};
}

void FlushTemplateCache() {
  templateCache.Clear();
  logger::Infof("Template cache flushed");
}

std::string Template::Render(const Page& p, const LayoutFill* fill, std::map<std::string, std::string>* define) const {
  std::string out;
  if (!content) return out;
  const std::vector<ContentNode>& nodes = content->nodes;
  // The bytes of the blocks placed for the first time: the page's own text,
  // which the cap below leaves aside.
  size_t own = 0;
  std::vector<const void*> placed;
  auto placeOwn = [&](const void* block, size_t before) {
    if (std::find(placed.begin(), placed.end(), block) != placed.end()) return;
    placed.push_back(block);
    own += out.size() - before;
  };
  // Appends what node n, whose name lower-cased is key, renders to out.
  auto renderNode = [&](const ContentNode& n, const std::string& key, auto& self) -> void {
    if (n.IsText()) {
      out += n.Token().Value;
      return;
    }
    if (!n.IsShortcode()) return;
    const Shortcode& s = n.Shortcode();
    FillScope scope;
    scope.template_ = true;
    if (fill) scope.layoutContent = &fill->content, scope.layoutBlocks = &fill->blocks;
    CallPlace place = fill || !content->layout.empty() ? CallPlace::Layout : CallPlace::Template;
    if (IsIfCall(*p.features, s)) {
      Branch b = ChooseBranch(p, s, scope, place);
      for (size_t i = b.begin; i < b.end; ++i) {
        const ContentNode& c = s.content[i];
        self(c, c.IsShortcode() ? util::ToLower(c.Shortcode().name) : std::string(), self);
      }
      return;
    }
    if (const BuiltinCall* call = FindCallBeforeLayers(*p.features, s)) {
      out += ExpandBuiltin(*call, p, s, place);
      return;
    }
    Filled f = Resolve(p, s, key, scope);
    if (f.from == FillFrom::PageBlock) {
      size_t before = out.size();
      appendFlat(out, *f.block);
      placeOwn(f.block, before);
      return;
    }
    if (f.from != FillFrom::None) {
      size_t before = out.size();
      if (const BuiltinCall* w = f.dated ? FillWriter(*p.features, s, key) : nullptr)
        out += w->fill(*p.features, s, f.text, p.problems);
      else out += f.text;
      if (f.own) placeOwn(f.own, before);
      return;
    }
    // A built-in call renders for the page as it would in the page's text.
    if (const BuiltinCall* call = FindBuiltin(*p.features, s); call && !(call->isWidgetFile && p.features->SiteNestedWidgets)) {
      out += ExpandBuiltin(*call, p, s, place);
      return;
    }
    // With nested widgets, a placeholder nothing fills may name a widget file.
    if (p.features->SiteNestedWidgets && WidgetRenderer(p).RenderPlaceholder(s, out)) return;
    if (p.check && s.content.empty()) UnfilledPlaceholder(*p.features, *p.check, s, TemplateSite(*p.check, p));
    // A template built on another renders what a call holds, as it would
    // at the top.
    if (content->layout.empty()) {
      appendFlat(out, s);
      return;
    }
    for (const ContentNode& c : s.content)
      self(c, c.IsShortcode() ? util::ToLower(c.Shortcode().name) : std::string(), self);
  };
  auto render = [&](size_t i) {
    const ContentNode& n = nodes[i];
    if (define && n.IsShortcode() && !n.Shortcode().content.empty() && !IsIfCall(*p.features, n.Shortcode())) {
      // A block this template defines for its parent: rendered for the page
      // there, unless a template nearer the page defined it already.
      const std::string& key = content->keys[i];
      if (define->count(key)) return;
      std::string saved = std::move(out);
      out.clear();
      size_t ownBefore = own;
      for (const ContentNode& c : n.Shortcode().content)
        renderNode(c, c.IsShortcode() ? util::ToLower(c.Shortcode().name) : std::string(), renderNode);
      own = ownBefore;
      define->emplace(key, std::move(out));
      out = std::move(saved);
      return;
    }
    renderNode(n, content->keys[i], renderNode);
  };
  // Besides the page's blocks, placed once each, a page is at most
  // SiteMaxPageBytes long: a placeholder that would pass that (a block placed
  // many times over, say) renders empty.
  const size_t cap = static_cast<size_t>(p.features->SiteMaxPageBytes);
  bool told = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    size_t before = out.size(), ownBefore = own;
    render(i);
    if (out.size() - own <= cap) continue;
    out.resize(before);
    own = ownBefore;
    if (told || !nodes[i].IsShortcode()) continue;
    told = true;
    const Shortcode& s = nodes[i].Shortcode();
    std::string why = "more than " + std::to_string(cap) + " bytes in one page besides its blocks";
    if (p.check) CallError(*p.check, s, "[" + s.name + "] is not rendered: " + why, TemplateSite(*p.check, p));
    else if (p.problems)
      p.problems->Errorf("Unable to render page: %s: [%s] %s - line %d, char %d: %s", p.filepath, s.name,
                         s.file.str(), s.line, s.char_, why);
  }
  return out;
}

}  // namespace compiler
