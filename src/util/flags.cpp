/*
 * Keeps a table of on/off switches sorted by name and turns an argument list into writes through
 * the registered bool pointers. Bool has to register a switch before Parse can look it up, and
 * Parse puts the listing built by Usage from the same table into its help and error results.
 */
#include "util/flags.h"

#include <optional>

#include "util/quote.h"

namespace util {
namespace {

std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

}  // namespace

void FlagSet::Bool(bool* target, const std::string& name, const std::string& usage) {
  *target = false;
  // Registering a name again replaces its entry. The pointer is kept, so the target must outlive
  // each Parse call.
  flags_[name] = Flag{target, usage};
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string entry = "  -" + name;
    // A one-letter name makes a 4-character entry such as "  -v", and its usage follows on the
    // same line; longer names push it to the next.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag.usage) entry += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    out += entry + "\n";
  }
  return out;
}

// Targets are written as the loop goes: switches ahead of a bad one keep their new values, and the
// last of a repeated switch counts.
FlagSet::Result FlagSet::Parse(const std::vector<std::string>& args) const {
  Result r;
  size_t i = 0;
  auto fail = [&](const std::string& msg) {
    r.outcome = Outcome::Error;
    r.errText = msg + "\n" + Usage();
    return r;
  };
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the switches and is dropped
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    std::optional<std::string> value;
    // Only "=" attaches a value: in "-v false" the word false ends the switches and stays in args.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        r.outcome = Outcome::Help;
        r.errText = Usage();
        return r;
      }
      if (name == "version") {
        r.outcome = Outcome::Version;
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (value) {
      auto b = parseBool(*value);
      if (!b) return fail("invalid boolean value " + Quote(*value) + " for -" + name + ": parse error");
      *it->second.target = *b;
    } else {
      *it->second.target = true;
    }
  }
  r.args.assign(args.begin() + static_cast<long>(i), args.end());
  return r;
}

}  // namespace util
