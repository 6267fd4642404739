#pragma once
// Templates: layout files of the templates folder, parsed once per cache
// generation into a flat list of text nodes and placeholders, and rendered
// against a page.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "compiler/shortcodes.h"
#include "util/error.h"

namespace compiler {

struct Page;

struct Template {
  std::string filepath;  // left empty by the loader
  // The nodes in file order, shared by every copy and never changed.
  std::shared_ptr<const std::vector<ContentNode>> content;

  // The finished text of page p: text as it is, each placeholder filled from
  // the environment (name as written), then p's block, p's variable, Defaults,
  // Globals (lower-cased name); the first source that has the name wins.
  std::string Render(const Page& p) const;
};

struct TemplateCache {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<const Template>> store;  // full path -> template
};

// The template DirTemplates + name + ".tmpl", from the cache or loaded. A
// template that cannot be read gives an empty template and the read error.
util::Error GetTemplate(const std::string& name, Template& out);
// Reads, parses and caches the template file at path, holding the cache's
// write lock throughout.
util::Error createTemplate(const std::string& path, Template& out);
// Empties the template cache; templates already handed out stay valid.
void FlushTemplateCache();

// Appends the value of key in m to out when m has the key, even an empty
// value; false when it has not. The placeholder look-ups stop at the first
// source that has the name.
bool appendFrom(std::string& out, const std::map<std::string, std::string>& m, const std::string& key);

// Appends the flattened text of s to out (as s.flattenText()).
void appendFlat(std::string& out, const Shortcode& s);

}  // namespace compiler
