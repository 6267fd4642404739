#pragma once
// The settings registry: folder names, file names, the header tag, the default
// template, worker count, log settings, the server port and the two value maps.
// Folder values end with "/" and are joined to names by plain concatenation.
// Only the configuration loader writes them, once, at start-up.

#include <cstdint>
#include <map>
#include <string>

namespace constants {

extern std::string DirDist;
extern std::string DirInclude;
extern std::string DirNavigation;
extern std::string DirPages;
extern std::string DirTemplates;
extern std::string DirWidgets;
extern std::string DirLogs;
extern std::map<std::string, std::string> Globals;
extern std::map<std::string, std::string> Defaults;
extern std::string TagHeader;
extern std::string DefaultTemplate;
extern int32_t NumPageWorkers;
extern std::string LogFile;
extern int32_t LogLvl;
extern std::string Port;
extern std::string FileIndex;
extern std::string File404;
// "watch": {"incremental"}: rebuild only what a change reaches.
extern bool WatchIncremental;

// Puts every setting back to its built-in default and empties both maps.
void ResetToDefaults();

}  // namespace constants
