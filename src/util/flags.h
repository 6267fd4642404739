#pragma once
// The command-line switch set: on/off switches written with one or two dashes
// before the first positional word, with the usage listing users know.

#include <map>
#include <string>
#include <vector>

namespace util {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Registers an on/off switch, off by default, stored in *target.
  void Bool(bool* target, const std::string& name, const std::string& usage);

  enum class Outcome { Ok, Help, Version, Error };
  struct Result {
    Outcome outcome = Outcome::Ok;
    std::string errText;  // what goes to standard error: message and usage listing
    std::vector<std::string> args;  // the words left after the switches
  };
  // Parses the arguments after the program name. -h, -help and -version
  // (with one dash or two), not being defined switches, are Help and Version;
  // Error carries the text for standard error, and the caller exits with
  // status 2.
  Result Parse(const std::vector<std::string>& args) const;

  // "Usage of <program>:" and one entry per switch in name order.
  std::string Usage() const;

 private:
  struct Flag {
    bool* target;
    std::string usage;
  };
  std::string program_;
  std::map<std::string, Flag> flags_;
};

}  // namespace util
