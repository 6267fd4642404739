// tamblo: parses the switches and the command word, loads config.json, opens
// the log, runs one command and, on request, reports memory use.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "compiler/build/compiler.h"
#include "compiler/markup/diagnostics.h"
#include "constants/constants.h"
#include "configLoader/configloader.h"
#include "install/setup.h"
#include "logger/logger.h"
#include "util/flags.h"
#include "util/fs.h"
#include "util/memstats.h"
#include "watcher/command.h"

namespace {

const char* kVersion = "1.1.0";

bool flagVerbose = false;
bool flagDebug = false;
bool flagMemory = false;
std::vector<std::string> flagCommands;

// Standard output or error: a failed write has nowhere to be reported.
void writeOut(int fd, const std::string& s) { (void)util::WriteAll(fd, s, fd == 1 ? "stdout" : "stderr"); }

// Registers the three switches and parses the arguments; a switch error or a
// help request ends the process here.
void parseFlags(const char* program, const std::vector<std::string>& args) {
  util::FlagSet flags(program);
  flags.Bool(&flagVerbose, "v", "Enable verbose mode");
  flags.Bool(&flagDebug, "d", "Enable debug mode");
  flags.Bool(&flagMemory, "memory", "Display memory usage");
  util::FlagSet::Result r = flags.Parse(args);
  if (r.outcome != util::FlagSet::Outcome::Ok) {
    writeOut(2, r.errText);
    _exit(r.outcome == util::FlagSet::Outcome::Help ? 0 : 2);
  }
  flagCommands = std::move(r.args);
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

  std::vector<std::string> configWarnings;
  util::Error configErr = configLoader::Load("config.json", &configWarnings);
  logger::Init();
  logger::SetVerbose(flagVerbose);
  logger::SetDebugMode(flagDebug);
  const std::string word = flagCommands.empty() ? "compile" : flagCommands[0];
  if (configErr) {
    logger::ErrorErr("Unable to load config.json: ", configErr);
    // A file that is there but cannot be used stops a build and watch: built
    // on the defaults, the site would replace the one its author meant.
    if (::access("config.json", F_OK) == 0) {
      if (word == "compile" || word == "watch") {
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
  // be written; a strict one ends with its summary, which counts those
  // failures among its errors and the warnings about config.json among its
  // warnings, and fails when it found an error. With a "site" section every
  // warning and error it logs reaches standard error and is counted.
  auto build = [&configWarnings] {
    logger::BuildScope problems(constants::SiteSectionPresent());
    compiler::BuildResult r = compiler::Run();
    if (!r.refused.empty()) {
      writeOut(2, compiler::RefusedDistMessage(r.refused) + "\n");
      return 1;
    }
    if (r.failedOutputs > 0)
      writeOut(2, "Unable to write the site: " + std::to_string(r.failedOutputs) + " output " +
                      (r.failedOutputs == 1 ? "file or folder" : "files or folders") + " could not be written (see " +
                      constants::DirLogs + constants::LogFile + ")\n");
    int errors = r.errors + static_cast<int>(r.failedOutputs);
    if (constants::SiteStrict) {
      errors = std::max(errors, problems.Errors());
      r.warnings = std::max(r.warnings, problems.Warnings());
      r.warnings += static_cast<int>(configWarnings.size());
      writeOut(2, compiler::Summary(r.pages, r.seconds, errors, r.warnings) + "\n");
    }
    return errors > 0 ? 1 : 0;
  };
  if (flagCommands.empty()) return build();
  int status = 0;
  if (word == "compile") {
    status = build();
  } else if (word == "install") {
    install::CreateWorkspace();
  } else if (word == "watch") {
    // Returns only when watching cannot start.
    if (int status = watcher::Command()) return status;
  } else if (word == "version") {
    writeOut(1, std::string("Current Tamblo Version: ") + kVersion + "\n");
  }

  if (flagMemory) memoryReport();
  return status;
}
