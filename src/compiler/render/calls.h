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
  bool (*on)();           // built in for this build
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

// Every built-in call, whatever the build's switches.
const std::vector<BuiltinCall>& BuiltinCalls();
// The built-in call that s stands for in this build, or null.
const BuiltinCall* FindBuiltin(const Shortcode& s);
// The names of the calls built in for this build that a widget file does not
// stand for (to tell calls from text in Markdown), lower-case.
std::vector<std::string> BuiltinNames();
// True when name (any case) is the name of a call built in for this build.
bool IsBuiltinName(std::string_view name);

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
