#pragma once
// A snapshot of the process environment. A build takes one when it starts and
// its placeholder look-ups read it, instead of scanning the environment once
// for every placeholder of every page.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace compiler {

class Environment {
 public:
  // The variables of the process as they are now.
  static Environment Capture();

  // The value of the variable called name exactly as written; false when it
  // is absent (an empty variable is present). Finds what getenv would.
  bool Lookup(const std::string& name, std::string_view& value) const;

 private:
  std::vector<std::string> entries_;                     // "NAME=value", in environment order
  std::unordered_map<std::string, std::string> vars_;  // the first entry of a name wins
};

}  // namespace compiler
