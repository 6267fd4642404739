#include "compiler/page/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "compiler/page/pages.h"
#include "constants/constants.h"

extern char** environ;

namespace compiler {

Environment Environment::Capture() {
  Environment e;
  for (char** p = environ; p && *p; ++p) {
    const std::string& entry = e.entries_.emplace_back(*p);
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;  // getenv finds neither
    e.vars_.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return e;
}

bool Environment::Lookup(const std::string& name, std::string_view& value) const {
  // No variable's name is empty or holds a NUL byte.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (name.find('=') == std::string::npos) {
    auto it = vars_.find(name);
    if (it == vars_.end()) return false;
    value = it->second;
    return true;
  }
  // A name holding "=" matches an entry the way getenv matches it: the entry
  // starts with the name and an "=" follows.
  for (const std::string& entry : entries_) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      value = std::string_view(entry).substr(name.size() + 1);
      return true;
    }
  }
  return false;
}

bool Page::lookupEnv(const std::string& name, std::string_view& value) const {
  if (env) return env->Lookup(name, value);
  // Outside a build the process's own environment. No variable's name holds a
  // NUL byte; getenv would see only the part before it.
  if (name.find('\0') != std::string::npos) return false;
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  value = v;
  return true;
}

bool Page::lookupValue(const std::string& name, const std::string& key, unsigned layers,
                       std::string_view& value) const {
  if ((layers & FromEnv) && lookupEnv(name, value)) return true;
  const std::map<std::string, std::string>* maps[] = {
      layers & FromVariables ? &variables : nullptr,
      layers & FromDefaults ? &constants::Defaults : nullptr,
      layers & FromGlobals ? &constants::Globals : nullptr,
  };
  for (const auto* m : maps) {
    if (!m) continue;
    if (auto it = m->find(key); it != m->end()) {
      value = it->second;
      return true;
    }
  }
  return false;
}

}  // namespace compiler
