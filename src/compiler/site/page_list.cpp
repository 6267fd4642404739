#include "compiler/site/page_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/page/calls.h"
#include "compiler/page/checks.h"
#include "compiler/page/page_facts.h"
#include "compiler/page/pages.h"
#include "compiler/site/site_index.h"
#include "compiler/page/widget_render.h"
#include "compiler/page/widgets.h"
#include "compiler/markup/sources.h"
#include "compiler/site/site_model.h"
#include "constants/constants.h"
#include "util/fs.h"
#include "util/unicode.h"
#include "util/url.h"

namespace compiler {

namespace {

util::Status badValue(const std::string& key, const std::string& value, const char* want) {
  return util::Status("bad " + key + "=\"" + value + "\": " + want);
}

util::Status positive(const std::string& key, const std::string& v, size_t& out) {
  bool ok = !v.empty() && v.size() <= 9 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (ok) out = std::stoul(v);
  if (!ok || out == 0) return badValue(key, v, "a positive number");
  return {};
}

// The place of each page in a folder's list, made once per list (the index
// shares one list among all its callers until the pages change).
struct Places {
  std::weak_ptr<const SiteIndex::List> list;
  // The places in the list in the order of their pages' paths: four bytes a
  // page, searched by halves.
  std::vector<uint32_t> byPath;
};

// The place of path in list, SIZE_MAX when it is not there.
size_t placeIn(const std::shared_ptr<const SiteIndex::List>& list, const std::string& path) {
  static std::mutex mu;
  static std::unordered_map<const SiteIndex::List*, std::shared_ptr<const Places>> known;
  std::shared_ptr<const Places> places;
  {
    std::lock_guard lock(mu);
    auto it = known.find(list.get());
    // A list freed and another made at its address is told by the weak
    // pointer.
    if (it != known.end() && it->second->list.lock() == list) places = it->second;
  }
  if (!places) {
    auto made = std::make_shared<Places>();
    made->list = list;
    made->byPath.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i) made->byPath[i] = static_cast<uint32_t>(i);
    std::sort(made->byPath.begin(), made->byPath.end(),
              [&](uint32_t a, uint32_t b) { return (*list)[a]->path < (*list)[b]->path; });
    std::lock_guard lock(mu);
    // Lists gone are forgotten with them.
    std::erase_if(known, [](const auto& kv) { return kv.second->list.expired(); });
    known.insert_or_assign(list.get(), made);
    places = std::move(made);
  }
  const std::vector<uint32_t>& byPath = places->byPath;
  auto it = std::lower_bound(byPath.begin(), byPath.end(), path,
                             [&](uint32_t at, const std::string& p) { return (*list)[at]->path < p; });
  return it == byPath.end() || (*list)[*it]->path != path ? SIZE_MAX : *it;
}

}  // namespace

util::Status ListCall::Parse(const Features& f, const std::map<std::string, std::string>& attrs, ListCall& out,
                             bool needFolder) {
  out = ListCall();
  auto folder = attrs.find("folder");
  if (folder == attrs.end() && needFolder) return util::Status("the attribute folder is missing");
  if (folder != attrs.end())
    if (util::Status e = NormalFolder(folder->second, out.folder); !e.ok()) return e;
  auto widget = attrs.find("widget");
  if (widget == attrs.end() || widget->second.empty()) return util::Status("the attribute widget is missing");
  out.widget = widget->second;
  if (!util::StaysBelow(out.widget + std::string(kMarkupExt)))
    return util::Status("the widget name \"" + out.widget + "\" leaves the widgets folder " + constants::DirWidgets);
  if (auto it = attrs.find("sort"); it != attrs.end()) out.sort = util::ToLower(it->second);
  if (auto it = attrs.find("order"); it != attrs.end()) {
    std::string o = util::ToLower(it->second);
    if (o != "asc" && o != "desc") return badValue("order", it->second, "asc or desc");
    out.desc = o == "desc";
  }
  if (auto it = attrs.find("limit"); it != attrs.end())
    if (util::Status e = positive("limit", it->second, out.limit); !e.ok()) return e;
  // Without pagination, per_page is an attribute like any unknown one.
  if (auto it = attrs.find("per_page"); it != attrs.end() && f.SitePagination)
    if (util::Status e = positive("per_page", it->second, out.perPage); !e.ok()) return e;
  if (auto it = attrs.find("recursive"); it != attrs.end()) {
    std::string r = util::ToLower(it->second);
    if (r != "true" && r != "false") return badValue("recursive", it->second, "true or false");
    out.recursive = r == "true";
  }
  if (auto it = attrs.find("self"); it != attrs.end()) {
    std::string r = util::ToLower(it->second);
    if (r != "true" && r != "false") return badValue("self", it->second, "true or false");
    out.self = r == "true";
  }
  return {};
}

util::Status SelectPages(const SiteIndex& index, const ListCall& call, const std::string& self,
                        std::vector<const PageEntry*>& out) {
  out.clear();
  if (!index.HasFolder(call.folder))
    return util::Status("no folder \"" + call.folder + "\" in the pages folder");
  // The folder's list is sorted once per build; each call takes its share.
  std::shared_ptr<const SiteIndex::List> all = index.Listed(call.folder, call.recursive, call.sort, call.desc);
  for (const PageEntry* e : *all) {
    if (call.limit && out.size() == call.limit) break;
    if (call.self || e->path != self) out.push_back(e);
  }
  return {};
}


bool IsListCall(const Page& p, const Shortcode& s) {
  const BuiltinCall* call = SiteOf(p).index ? FindBuiltin(*p.features, s) : nullptr;
  return call && call->name == kListCall;
}

std::string RenderList(const Page& p, const Shortcode& s) {
  ListCall call;
  std::vector<const PageEntry*> pages;
  util::Status e = ListCall::Parse(*p.features, s.attributes, call);
  if (e.ok() && !HasWidgetFile(call.widget)) e = util::Status("no widget \"" + call.widget + "\"");
  // The call that splits the page selected its pages once for every part.
  std::shared_ptr<const std::vector<const PageEntry*>> kept;
  if (e.ok() && call.perPage && SiteOf(p).part.IsSplittingCall(s)) kept = SiteOf(p).part.listed;
  else if (e.ok()) e = SelectPages(*SiteOf(p).index, call, p.filepath, pages);
  const std::vector<const PageEntry*>& listedPages = kept ? *kept : pages;
  if (p.deps) {
    // Adding the folder or the widget later changes this page too.
    p.deps->lists.push_back(call.folder + (call.recursive ? "**" : ""));
    if (!call.widget.empty()) p.deps->widgets.push_back(call.widget);
  }
  if (!e.ok()) {
    if (p.check) {
      bool own = s.file.str() == p.check->src.File();
      ListError(*p.check, s, e.Text(), own ? std::string() : TemplateSite(*p.check, p));
      return {};
    }
    if (p.problems)
      p.problems->Errorf("Unable to list pages: %s - line %d, char %d: %v", s.file.str(), s.line, s.char_, e);
    return {};
  }
  // A split list shows the share of the part being rendered.
  size_t begin = 0, end = listedPages.size();
  if (call.perPage) PartShare(listedPages.size(), call.perPage, SiteOf(p).part.number, begin, end);
  // One call of the widget per listed page.
  std::vector<std::map<std::string, std::string>> calls;
  calls.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const PageEntry* listed = listedPages[i];
    calls.push_back(listed->Vars(*p.features));
    SetPageUrl(calls.back(), listed->OutputPath());
    // A menu marks the page it is rendered on.
    if (call.self && listed->path == p.filepath) calls.back().insert_or_assign("current", "true");
  }
  return RenderCalls(p, s, call.widget, std::move(calls));
}

std::string RenderNeighbour(const Page& p, const Shortcode& s, bool next) {
  ListCall call;
  util::Status e = ListCall::Parse(*p.features, s.attributes, call, false);
  if (e.ok() && s.attributes.count("folder"))
    e = util::Status("the attribute folder has no place here: the page's own folder is listed");
  if (e.ok() && !HasWidgetFile(call.widget)) e = util::Status("no widget \"" + call.widget + "\"");
  size_t slash = p.filepath.rfind('/');
  call.folder = slash == std::string::npos ? std::string() : p.filepath.substr(0, slash + 1);
  call.self = true;
  call.limit = 0;
  call.recursive = false;
  call.perPage = 0;
  // A page the build makes (a term page) lives in no folder of pages: it
  // has no neighbours.
  if (e.ok() && !SiteOf(p).index->HasFolder(call.folder)) return {};
  if (p.deps) {
    // A page of the folder that comes, goes or changes its header may be
    // this page's neighbour.
    p.deps->lists.push_back(call.folder);
    if (!call.widget.empty()) p.deps->widgets.push_back(call.widget);
  }
  if (!e.ok()) {
    CallProblem(p, s, "unable to link a neighbour: " + e.Text());
    return {};
  }
  std::shared_ptr<const SiteIndex::List> list = SiteOf(p).index->Listed(call.folder, false, call.sort, call.desc);
  size_t at = placeIn(list, p.filepath);
  // A draft, left out of the folder's list, has no neighbours.
  if (at == SIZE_MAX) return {};
  if (next ? at + 1 == list->size() : at == 0) return {};
  const PageEntry* n = (*list)[next ? at + 1 : at - 1];
  std::vector<std::map<std::string, std::string>> calls(1, n->Vars(*p.features));
  SetPageUrl(calls.back(), n->OutputPath());
  return RenderCalls(p, s, call.widget, std::move(calls));
}

std::string RenderCalls(const Page& p, const Shortcode& at, const std::string& widget,
                        std::vector<std::map<std::string, std::string>> calls) {
  // Lists within lists count their items against the page's widget calls.
  if (BuiltinDepth() > 1) {
    if (p.budget.exceeded || p.budget.calls + calls.size() > WidgetRenderer::kMaxCalls) {
      if (!p.budget.exceeded)
        CallProblem(p, at, "[" + at.name + "] is not rendered: more than " +
                               std::to_string(WidgetRenderer::kMaxCalls) + " widget calls in one page");
      p.budget.exceeded = true;
      return {};
    }
    p.budget.calls += calls.size();
  }
  // Expanded as calls in a block are.
  Shortcode block;
  for (auto& attrs : calls) {
    auto item = std::make_shared<Shortcode>();
    item->name = widget;
    item->attributes = std::move(attrs);
    item->file = at.file;
    item->line = at.line;
    item->char_ = at.char_;
    block.content.emplace_back(std::move(item));
  }
  WidgetRenderer(p, true).ExpandBlock(block);
  std::string out;
  for (const ContentNode& n : block.content)
    if (n.IsText()) out += n.Token().Value;
  return out;
}

}  // namespace compiler
