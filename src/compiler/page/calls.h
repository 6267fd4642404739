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

class Problems;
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
  // When set, false when the call cannot be expanded for p: the site's calls
  // need the site's index, which a page rendered on its own has not. The
  // call then renders empty.
  bool (*ready)(const Page& p) = nullptr;
  // When set, how a placeholder of the call's name is written when a layer
  // of values fills it (Filled::dated): [DATE/] writes the value as a date.
  std::string (*fill)(const constants::Features& f, const Shortcode& ph, std::string_view value,
                      Problems* problems) = nullptr;
  // True when the call, written with attributes, is expanded before any
  // layer fills a placeholder of its name: [TOC from="1"/] is the call, while
  // [TOC/] in a template may be the page's variable toc (the same text).
  bool attributesFirst = false;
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
  bool dated = false;                // a [DATE/] filled so is written by its row's fill (FillWriter)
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

// Every built-in call, whatever the build's switches: the page's own ([IF],
// [ELSE]) and those the rooms above add (AddBuiltinCalls).
const std::vector<BuiltinCall>& BuiltinCalls();
// Adds rows to the table, before the page's own: the site's calls (lists,
// terms, dates, the pager, neighbours; site/site_calls.cpp AddSiteCalls).
// Called once, before any page is rendered; a page rendered without them
// has only the page's own.
void AddBuiltinCalls(const std::vector<BuiltinCall>& rows);
// The built-in call whose row writes what a layer of values fills
// placeholder ph (key: its name lower-cased) with (Filled::dated), for this
// build; null when there is none.
const BuiltinCall* FillWriter(const constants::Features& f, const Shortcode& ph, const std::string& key);
// The built-in call that s stands for in this build, or null.
const BuiltinCall* FindBuiltin(const constants::Features& f, const Shortcode& s);
// The built-in call that s stands for before the layers fill it (one with
// attributesFirst, written with attributes), or null.
const BuiltinCall* FindCallBeforeLayers(const constants::Features& f, const Shortcode& s);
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
// problem as a warning at call s with its source line, as standard error
// shows it.
std::string WarningAt(const Shortcode& s, const std::string& problem);

}  // namespace compiler
