// tamblo: parses the switches and the command word, loads config.json, opens
// the log, runs one command and, on request, reports memory use.

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/diagnostics.h"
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
  logger::Infof("NumGC = %v\n", m.NumGC);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit fails with EFBIG, reported like a full
  // disk, instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  parseFlags(argc > 0 ? argv[0] : "tamblo", std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));

  util::Error configErr = configLoader::Load("config.json");
  logger::Init();
  logger::SetVerbose(flagVerbose);
  logger::SetDebugMode(flagDebug);
  if (configErr) {
    logger::ErrorErr("Unable to load config.json: ", configErr);
    // A file that is there but cannot be used would otherwise go unnoticed
    // while everything is built on the defaults.
    if (::access("config.json", F_OK) == 0)
      writeOut(2, "Unable to load config.json: " + configErr.Text() + "; using the default settings\n");
  }

  // A build. A strict one ends with its summary and fails when it found an error.
  auto build = [] {
    compiler::BuildResult r = compiler::Run();
    if (!constants::SiteStrict) return 0;
    writeOut(2, compiler::Summary(r.pages, r.seconds, r.errors, r.warnings) + "\n");
    return r.errors > 0 ? 1 : 0;
  };
  if (flagCommands.empty()) return build();
  const std::string& word = flagCommands[0];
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
