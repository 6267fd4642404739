// tamblo: parses the switches and the command word, loads config.json, opens
// the log, runs one command and, on request, reports memory use.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "compiler/driver/compiler.h"
#include "compiler/markup/diagnostics.h"
#include "constants/constants.h"
#include "configLoader/configloader.h"
#include "install/newpage.h"
#include "install/setup.h"
#include "logger/logger.h"
#include "util/flags.h"
#include "util/fs.h"
#include "util/memstats.h"
#include "util/quote.h"
#include "util/strings.h"
#include "watcher/command.h"

namespace {

const char* kVersion = "1.1.0";

bool flagVerbose = false;
bool flagDebug = false;
bool flagMemory = false;
std::vector<std::string> flagCommands;

// Standard output or error: a failed write has nowhere to be reported.
void writeOut(int fd, const std::string& s) { (void)util::WriteAll(fd, s, fd == 1 ? "stdout" : "stderr"); }

// The command words, each with its line of the help listing.
struct Command {
  const char* word;
  const char* help;
};
const Command kCommands[] = {
    {"compile", "build pages/ with templates/ and widgets/ into dist/ (what tamblo alone does)"},
    {"watch", "serve dist/ on the port of config.json and rebuild on every save"},
    {"install", "write a starter site into this folder; a file already here is never replaced"},
    {"new", "new PAGE: write a new page, as in tamblo new blog/my-post.md, from archetypes/blog.md"},
    {"version", "print the version"},
};

std::string commandList() {
  std::string out = "Commands:\n";
  for (const Command& c : kCommands) {
    std::string word = c.word;
    out += "  " + word + std::string(10 - word.size(), ' ') + c.help + "\n";
  }
  return out;
}

// The help listing: the switches as the switch set lists them, the command
// words and where the manual is.
std::string helpText(const util::FlagSet& flags) {
  return flags.Usage() + "\nUsage: tamblo [switches] [command]\n" + commandList() +
         "Switches go before the command word. The manual: man tamblo (docs/tamblo.1.md in the sources).\n";
}

// Registers the three switches and parses the arguments; a switch error, a
// help or version request ends the process here.
void parseFlags(const char* program, const std::vector<std::string>& args) {
  util::FlagSet flags(program);
  flags.Bool(&flagVerbose, "v", "Enable verbose mode");
  flags.Bool(&flagDebug, "d", "Enable debug mode");
  flags.Bool(&flagMemory, "memory", "Display memory usage");
  util::FlagSet::Result r = flags.Parse(args);
  switch (r.outcome) {
    case util::FlagSet::Outcome::Ok:
      break;
    case util::FlagSet::Outcome::Help:
      writeOut(2, helpText(flags));
      _exit(0);
    case util::FlagSet::Outcome::Version:
      writeOut(1, std::string("Current Tamblo Version: ") + kVersion + "\n");
      _exit(0);
    case util::FlagSet::Outcome::Error:
      writeOut(2, r.errText);
      _exit(2);
  }
  flagCommands = std::move(r.args);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The command a mistyped word most likely meant: the same word in other
// letter case, one a typing slip away, or the word other tools use for it.
std::string suggestion(const std::string& word) {
  static const std::pair<const char*, const char*> kOtherNames[] = {
      {"build", "compile"}, {"make", "compile"}, {"serve", "watch"}, {"server", "watch"}, {"dev", "watch"},
      {"init", "install"},  {"create", "new"},   {"ver", "version"}, {"help", "--help"},
  };
  const std::string w = lower(word);
  for (const auto& [other, command] : kOtherNames)
    if (w == other) return command;
  std::string best;
  size_t bestDistance = 3;
  for (const Command& c : kCommands) {
    size_t d = util::EditDistance(w, c.word);
    if (d < bestDistance) {
      best = c.word;
      bestDistance = d;
    }
  }
  return bestDistance <= (w.size() <= 4 ? 1u : 2u) ? best : std::string();
}

// Checks the words before any file is touched: an unknown command word ends
// the process with status 2, as a bad switch does; a switch written after the
// command word is left out, with a warning that says where it goes.
void checkWords() {
  if (flagCommands.empty()) return;
  const std::string& word = flagCommands[0];
  bool known =
      std::any_of(std::begin(kCommands), std::end(kCommands), [&](const Command& c) { return word == c.word; });
  if (!known) {
    std::string msg = "unknown command " + util::Quote(word);
    if (std::string s = suggestion(word); !s.empty()) msg += ": did you mean " + util::Quote(s) + "?";
    writeOut(2, msg + "\n" + commandList());
    _exit(2);
  }
  for (size_t i = 1; i < flagCommands.size(); ++i) {
    const std::string& arg = flagCommands[i];
    if (arg == "--") break;
    if (arg.size() > 1 && arg[0] == '-')
      writeOut(2, util::QuoteControl(arg) + " after the command word is ignored: write tamblo " + util::QuoteControl(arg) +
                      " " + word + "\n");
  }
}

// The local date as "YYYY-MM-DD".
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// install's own lines: what it wrote and what to run next, or that a
// workspace is here and was left alone.
int reportInstall(const install::Report& r) {
  if (r.err.ok()) {
    std::string out = "Wrote the starter site: " + std::to_string(r.written.size()) + " files\n";
    for (const std::string& f : r.written) out += "  " + f + "\n";
    writeOut(
        1, out + "Next: run \"tamblo watch\" and open http://localhost:8080/ (or \"tamblo compile\" to build dist/)\n");
    return 0;
  }
  if (!r.present.empty() && r.written.empty()) {
    writeOut(1, "A workspace is here already: install wrote nothing and left alone the " +
                    std::to_string(r.present.size()) + " starter files that are here, " + r.present.front() +
                    " first\n");
    return 0;
  }
  std::string msg = "Unable to install the starter site: " + r.err.Text() + "\n";
  if (!r.written.empty()) msg += "Written before it stopped: " + std::to_string(r.written.size()) + " files\n";
  writeOut(2, msg);
  return 1;
}

// The new command: the page named by the word after it.
int newPage() {
  std::vector<std::string> names;
  for (size_t i = 1; i < flagCommands.size(); ++i)
    if (flagCommands[i].empty() || flagCommands[i][0] != '-') names.push_back(flagCommands[i]);
  if (names.size() != 1) {
    writeOut(2, "new needs one page name, as in: tamblo new blog/my-post.md\n");
    return 2;
  }
  install::NewPageResult r = install::NewPage(names[0], today());
  if (!r.err.ok()) {
    writeOut(2, "Unable to write a new page: " + util::QuoteControl(r.err.Text()) + "\n");
    return 1;
  }
  writeOut(1, "Wrote " + util::QuoteControl(r.path) + "\n");
  return 0;
}

void memoryReport() {
  util::MemStats m = util::ReadMemStats();
  logger::Infof("Alloc = %v MiB", m.Alloc >> 20);
  logger::Infof("TotalAlloc = %v MiB", m.TotalAlloc >> 20);
  logger::Infof("Sys = %v MiB", m.Sys >> 20);
  // Nothing here collects garbage: the count of collections is always 0.
  logger::Infof("NumGC = %v\n", 0);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit fails with EFBIG, reported like a full
  // disk, instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  parseFlags(argc > 0 ? argv[0] : "tamblo", std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (flagMemory) util::CountAllocations();
  checkWords();
  const std::string word = flagCommands.empty() ? "compile" : flagCommands[0];
  // A build, or a new page, where there is no site at all: said at once, with
  // no log folder left behind.
  if ((word == "compile" || word == "new") && !exists("config.json") && !exists(constants::DirPages)) {
    writeOut(2, "no pages folder here: run \"tamblo install\" to start a site\n");
    return 1;
  }

  std::vector<std::string> configWarnings;
  util::Status configErr = configLoader::Load("config.json", &configWarnings);
  logger::Init();
  logger::SetVerbose(flagVerbose);
  logger::SetDebugMode(flagDebug);
  if (!configErr.ok()) {
    logger::ErrorErr("Unable to load config.json: ", configErr);
    // A file that is there but cannot be used stops a build, watch and new:
    // on the defaults, the site would replace the one its author meant, and a
    // new page could land in another pages folder.
    if (::access("config.json", F_OK) == 0) {
      if (word == "compile" || word == "watch" || word == "new") {
        writeOut(2, "Unable to load config.json: " + configErr.Text() + "\n");
        return 1;
      }
      writeOut(2, "Unable to load config.json: " + configErr.Text() + "; using the default settings\n");
    }
  }
  for (const std::string& w : configWarnings) {
    logger::Warning(w);
    writeOut(2, w + "\n");
  }

  // A build. It fails when the output folder is refused or output could not
  // be written; a strict one fails when it found an error. With a "site"
  // section every warning and error it logs reaches standard error, and it
  // ends with its summary, which counts those failures among its errors and
  // the warnings about config.json among its warnings.
  const constants::Features features = configLoader::ResolveFeatures();
  auto build = [&configWarnings, &features] {
    logger::BuildScope problems(features.SiteSection);
    compiler::BuildResult r = compiler::Run(features);
    if (!r.unreadableSource.empty()) {
      writeOut(2, r.unreadableSource + "\n");
      return 1;
    }
    if (!r.refused.empty()) {
      writeOut(2, compiler::RefusedDistMessage(r.refused) + "\n");
      return 1;
    }
    if (r.failedOutputs > 0)
      writeOut(2, "Unable to write the site: " + std::to_string(r.failedOutputs) + " output " +
                      (r.failedOutputs == 1 ? "file or folder" : "files or folders") + " could not be written (see " +
                      constants::DirLogs + constants::LogFile + ")\n");
    int errors = r.errors + static_cast<int>(r.failedOutputs);
    // Without strict, a page's error leaves the rest of the site written, and
    // the build succeeds: only output lost fails it.
    const bool lost = errors > 0;
    if (features.SiteStrict || features.SiteSection) {
      errors = std::max(errors, problems.Errors());
      r.warnings = std::max(r.warnings, problems.Warnings());
      r.warnings += static_cast<int>(configWarnings.size());
      writeOut(2, compiler::Summary(r.pages, r.seconds, errors, r.warnings) + "\n");
    }
    return lost || (features.SiteStrict && errors > 0) ? 1 : 0;
  };
  if (flagCommands.empty()) return build();
  int status = 0;
  if (word == "compile") {
    status = build();
  } else if (word == "install") {
    status = reportInstall(install::CreateWorkspace());
  } else if (word == "new") {
    status = newPage();
  } else if (word == "watch") {
    // Returns only when watching cannot start.
    if (int status = watcher::Command()) return status;
  } else if (word == "version") {
    writeOut(1, std::string("Current Tamblo Version: ") + kVersion + "\n");
  }

  if (flagMemory) memoryReport();
  return status;
}
