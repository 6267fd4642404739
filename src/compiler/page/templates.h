#pragma once
// Templates: layout files of the templates folder, parsed once per cache
// generation into a flat list of text nodes and placeholders, and rendered
// against a page. The cache of parsed markup here serves widgets too.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/shortcodes.h"
#include "util/result.h"

#include "constants/features.h"

namespace compiler {

struct Page;
class Problems;

// Parsed template or widget markup: the nodes in file order and, beside each
// placeholder, its name lower-cased once at parse time for the look-ups in
// page data (the name as written stays in the node for the environment).
// Once cached it is shared by every worker and never changed.
struct Markup {
  std::vector<ContentNode> nodes;
  std::vector<std::string> keys;  // keys[i]: nodes[i]'s name lower-cased; empty for text
  std::string file;               // the widget file it was read from; empty for other sources
  // A strict build's problems of the file, located in it; every page that
  // uses the markup reports them.
  std::vector<Diagnostic> problems;
  // With layouts (SiteLayouts), a template whose first tag is [LAYOUT name/]
  // builds on the template name: the tag is taken out of nodes and kept here
  // for the messages about the chain. Empty when the template stands alone.
  std::string layout;
  std::shared_ptr<const Shortcode> layoutTag;

  // Parses template data, known as name in the parser's messages; a strict
  // build (SiteStrict) collects the problems in place of the warnings added
  // to problems. With layouts, a [LAYOUT name/] header sets layout (see there).
  static std::shared_ptr<const Markup> Parse(const constants::Features& f, std::string_view data,
                                             const std::string& name, Problems* problems = nullptr);
  // Parses widget markup known as name, read from file (empty when it came
  // from elsewhere).
  static std::shared_ptr<const Markup> ParseWidget(const constants::Features& f, std::string_view data,
                                                   const std::string& name, const std::string& file,
                                                   Problems* problems = nullptr);
};

// Parsed markup by key, for all page workers at once. A look-up takes the
// shared lock only; loading and parsing happen outside any lock, and the first
// markup inserted under a key is the one every caller gets.
class MarkupCache {
 public:
  // The markup under key, or null; gen receives the cache's generation, which
  // a later Insert of a markup loaded after this look-up passes back.
  std::shared_ptr<const Markup> Find(const std::string& key, uint64_t& gen) const;
  // Stores m under key unless an entry is there already, and returns the
  // entry that is in the cache. When the cache was emptied since the look-up
  // that gave gen, m may be stale for the new generation: it is returned but
  // not stored.
  std::shared_ptr<const Markup> Insert(const std::string& key, std::shared_ptr<const Markup> m, uint64_t gen);
  // Empties the cache; markup already handed out stays valid.
  void Clear();

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const Markup>, std::less<>> store_;
  uint64_t gen_ = 0;
};

// What a template built on another hands its parent: its rendered text as
// the parent's [CONTENT], and the blocks its own [NAME]...[/NAME] define,
// by lower-cased name, nearest template first. A page's own block wins over
// a defined one.
struct LayoutFill {
  std::string content;
  std::map<std::string, std::string> blocks;
};

struct Template {
  std::string filepath;  // left empty by the loader
  // The parsed file, shared by every copy and never changed.
  std::shared_ptr<const Markup> content;

  // The finished text of page p: text as it is, each placeholder filled from
  // the environment (name as written), then p's block, p's variable, Defaults,
  // Globals (lower-cased name); the first source that has the name wins.
  // With fill, the template is a parent layout: [CONTENT] is fill's content,
  // and fill's blocks stand after the page's. With define, a top-level
  // placeholder holding content is a block definition: it renders nothing
  // and its rendered content goes to define unless a nearer one is there.
  std::string Render(const Page& p, const LayoutFill* fill = nullptr,
                     std::map<std::string, std::string>* define = nullptr) const;
};

// The template DirTemplates + name + ".tmpl", from the cache or loaded. A
// template that cannot be read gives an empty template and the read error,
// and its warning in problems, when given.
util::Status GetTemplate(const constants::Features& f, const std::string& name, Template& out,
                         Problems* problems = nullptr);
// Reads and parses the template file at path, outside any lock, and caches it
// unless another worker cached it first; out is what the cache holds.
util::Status createTemplate(const constants::Features& f, const std::string& path, Template& out,
                            Problems* problems = nullptr);
// Empties the template cache; templates already handed out stay valid.
void FlushTemplateCache();

// Appends the value of key in m to out when m has the key, even an empty
// value; false when it has not. The placeholder look-ups stop at the first
// source that has the name.
bool appendFrom(std::string& out, const std::map<std::string, std::string>& m, const std::string& key);

// Appends the flattened text of s to out (as s.flattenText()).
void appendFlat(std::string& out, const Shortcode& s);

}  // namespace compiler
