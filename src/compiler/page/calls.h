#pragma once
// The built-in calls: one row each, naming the call, the switch that makes it
// built in, where it may stand and the function that expands it for the page
// being rendered. Page text, templates, layouts and widget files all ask here,
// so a call written anywhere renders the same; a new built-in call is one row
// and one function.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "constants/features.h"

namespace compiler {

struct Page;
struct Shortcode;

// Where a call is written.
enum class CallPlace : unsigned { Page = 1, Template = 2, Layout = 4, Widget = 8 };
inline constexpr unsigned kEveryPlace = 15;

// The attributes of the widget call that the markup being rendered belongs
// to (a listed page's card), or null at the top of a page or template.
using CallAttributes = std::map<std::string, std::string>;

struct BuiltinCall {
  std::string_view name;  // lower-case
  bool (*on)(const constants::Features&);  // built in for this build
  // True when the call is a widget file of its own name (the pager): it is
  // built in only when that file exists. Else a widget file of the name
  // takes the place of the call.
  bool isWidgetFile;
  // True when the call stands for itself only without content ([DATE/]);
  // with content it is a placeholder like any other.
  bool emptyOnly;
  unsigned places;  // CallPlace bits
  // The call s rendered for page p; a problem is told by the function.
  std::string (*expand)(const Page& p, const Shortcode& s, const CallAttributes* from);
};

// What a placeholder is filled from, in the one order the layers are looked
// in; a template and a widget file each skip the layers they do not have.
enum class FillFrom {
  None,
  CallContent,     // a widget's [CONTENT]: what its call holds
  CallAttribute,   // a widget's call's attribute
  PartVariable,    // a split page's part variable, in a widget
  Env,             // the environment, by the name as written
  LayoutContent,   // a parent layout's [CONTENT]: the template built on it
  PageBlock,       // the page's block of that name
  LayoutBlock,     // a block a template built on this one defines
  PageVariable,    // the page's variable (a template's only)
  Default,         // Defaults
  Global,          // Globals
};

struct Filled {
  FillFrom from = FillFrom::None;
  std::string_view text;            // the value, for the layers of text
  const Shortcode* block = nullptr;  // PageBlock
  const std::string* own = nullptr;  // LayoutContent, LayoutBlock: the page's own text, placed once
  bool dated = false;                // a [DATE/] filled so is written by RenderDate
};

// Where a placeholder stands and the layers it has there.
struct FillScope {
  const CallAttributes* call = nullptr;  // in a widget file: its call's attributes
  bool callContent = false;               // ...and that call holds content
  bool template_ = false;                 // in a template: the page's blocks and variables
  const std::string* layoutContent = nullptr;
  const std::map<std::string, std::string>* layoutBlocks = nullptr;
};

// The one chain that fills placeholder ph (key: its name lower-cased) for
// page p wherever it stands: its call's content and attributes, a split
// page's part variables, the environment, the layout's content, the page's
// blocks, the layout's blocks, the page's variables, Defaults, Globals; the
// first layer that has the name wins. None when no layer has it: then a
// built-in call (FindBuiltin), then a widget file, may stand for it.
Filled Resolve(const Page& p, const Shortcode& ph, const std::string& key, const FillScope& scope);

// Every built-in call, whatever the build's switches.
const std::vector<BuiltinCall>& BuiltinCalls();
// The built-in call that s stands for in this build, or null.
const BuiltinCall* FindBuiltin(const constants::Features& f, const Shortcode& s);
// The names of the calls built in for this build that a widget file does not
// stand for (to tell calls from text in Markdown), lower-case.
std::vector<std::string> BuiltinNames(const constants::Features& f);
// True when name (any case) is the name of a call built in for this build.
bool IsBuiltinName(const constants::Features& f, std::string_view name);

// Call s, written at place, expanded for page p. A call that cannot stand
// there, or one nested in its own expansion past the depth widget files may
// reach, is an error (strict) or a warning on standard error, and renders
// empty.
std::string ExpandBuiltin(const BuiltinCall& call, const Page& p, const Shortcode& s, CallPlace at,
                          const CallAttributes* from = nullptr);

// A built-in call that cannot be expanded for the page it is rendered for:
// with the page's strict check an error at s (from: where the template or
// widget was used), else a warning in the log and on standard error.
// How deep built-in calls are being expanded within each other on this
// thread: 1 inside the outermost one.
size_t BuiltinDepth();

void CallProblem(const Page& p, const Shortcode& s, const std::string& problem);
// Writes problem as a warning at call s, with its source line, to standard
// error.
void WarnOnStderr(const Shortcode& s, const std::string& problem);

}  // namespace compiler
