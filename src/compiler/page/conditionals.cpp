/*
 * Picks the part of a conditional call to render, as a half-open range over the call's content
 * nodes. ChooseBranch finds the tested value through lookUp, applies the comparison or negation,
 * then splits the content at its divider; ExpandIf flattens the chosen range to text. No state is
 * kept between calls.
 */
#include "compiler/page/conditionals.h"

#include "compiler/markup/shortcodes.h"
#include "compiler/page/pages.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace compiler {

namespace {

const std::string* attribute(const Shortcode& s, const char* key) {
  auto a = s.attributes.find(key);
  return a == s.attributes.end() ? nullptr : &a->second;
}

// The value of name at the place scope describes; false when nothing has it.
bool lookUp(const Page& p, const std::string& name, const FillScope& scope, CallPlace at, std::string& value) {
  Shortcode ph;
  ph.name = name;
  // Header attributes and page variables are searched by this lower-cased key.
  std::string key = util::ToLower(name);
  Filled f = Resolve(p, ph, key, scope);
  // Page text is expanded before the header's attributes become the page
  // variables: they come after the environment, before Defaults and Globals.
  if (at == CallPlace::Page && !scope.call &&
      (f.from == FillFrom::None || f.from == FillFrom::Default || f.from == FillFrom::Global)) {
    // A header attribute replaces a value from Defaults or Globals even when it is empty, and the
    // condition then counts the name as unset.
    if (const Shortcode* head = FindHeaderTag(p.shortcodes)) {
      if (auto v = head->attributes.find(key); v != head->attributes.end()) {
        value = v->second;
        return true;
      }
    }
    std::string_view v;
    if (p.lookupValue(name, key, Page::FromVariables, v)) {
      value = v;
      return true;
    }
  }
  switch (f.from) {
    case FillFrom::None: return false;
    case FillFrom::CallContent: value = "content"; return true;  // only set when the call holds content
    case FillFrom::PageBlock: value = f.block->flattenText(); return true;
    default: value = f.text; return true;
  }
}

}  // namespace

bool IsIfCall(const constants::Features& f, const Shortcode& s) {
  if (s.name.size() != 2 || !util::EqualFoldASCII(s.name, "if")) return false;
  const BuiltinCall* call = FindBuiltin(f, s);
  return call && call->expand == ExpandIf;
}

Branch ChooseBranch(const Page& p, const Shortcode& s, const FillScope& scope, CallPlace at) {
  const std::string* name = attribute(s, "name");
  const std::string* negated = attribute(s, "not");
  if (!name && !negated) {
    CallProblem(p, s, "[" + s.name + "] needs name=\"...\" or not=\"...\": the value it tests");
    // The empty range {0, 0} renders neither part.
    return {};
  }
  std::string value;
  // When both attributes are given, name is the one looked up and not is ignored.
  bool set = lookUp(p, name ? *name : *negated, scope, at, value) && !value.empty();
  bool holds = set;
  if (const std::string* is = attribute(s, "is")) holds = set && value == *is;
  // The flip comes after the comparison: not="lang" is="en" with lang "de" compares false, so it
  // holds.
  if (negated && !name) holds = !holds;
  // The first [ELSE/] among the call's own nodes divides the two parts.
  size_t split = s.content.size();
  // Nested calls are not searched, so an inner [IF] keeps its own [ELSE/].
  for (size_t i = 0; i < s.content.size(); ++i) {
    const ContentNode& n = s.content[i];
    if (n.IsShortcode() && n.Shortcode().content.empty() && util::EqualFoldASCII(n.Shortcode().name, "else") &&
        n.Shortcode().name.size() == 4) {
      split = i;
      break;
    }
  }
  if (holds) return {0, split};
  // With five nodes and the divider at 2, the parts are [0, 2) and [3, 5); without a divider, the
  // second is the empty [5, 5).
  return {split < s.content.size() ? split + 1 : split, s.content.size()};
}

std::string ExpandIf(const Page& p, const Shortcode& s, const CallAttributes* from) {
  FillScope scope;
  scope.call = from;
  // Null attributes mean the call stands in page text, which lets lookUp consult the header.
  Branch b = ChooseBranch(p, s, scope, from ? CallPlace::Widget : CallPlace::Page);
  std::string out;
  for (size_t i = b.begin; i < b.end; ++i) {
    const ContentNode& n = s.content[i];
    if (n.IsText()) out += n.Token().Value;
    else if (n.IsShortcode()) out += n.Shortcode().flattenText();
  }
  return out;
}

std::string ExpandElse(const Page& p, const Shortcode& s, const CallAttributes*) {
  CallProblem(p, s, "[" + s.name + "/] stands outside every [IF]");
  return {};
}

}  // namespace compiler
