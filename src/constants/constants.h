#pragma once
// The settings registry: folder names, file names, the header tag, the default
// template, worker count, log settings, the server port and the two value maps.
// Folder values end with "/" and are joined to names by plain concatenation.
// Only the configuration loader writes them, once, at start-up.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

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
// The optional "watch" section: live reload in the browser, incremental
// rebuilds, and the address the development server listens on (empty: every
// interface).
extern bool WatchLiveReload;
extern bool WatchIncremental;
extern std::string WatchHost;
// Whether config.json has a "watch" section at all: its presence turns on the
// newcomer's development loop (build at start, messages on the console).
extern bool WatchSection;
// The quiet period after the last change before a rebuild, in milliseconds.
extern int32_t WatchQuietMs;
// Whether watch's builds write draft pages too (they are served, never
// listed); compile never writes them.
extern bool WatchDrafts;
// The optional "site" section: authoring features, each off unless asked for.
// Markdown pages, widgets inside templates and widgets, lists of pages with
// drafts, a sitemap, an Atom feed of one folder and its title, and strict
// diagnostics that fail the build.
extern bool SiteMarkdown;
extern bool SiteNestedWidgets;
extern bool SiteLists;
extern bool SiteSitemap;
extern std::string SiteFeedFolder;
extern std::string SiteFeedTitle;
extern bool SiteStrict;
// Whether config.json has a "site" section at all: every page then knows its
// own output path as the page variable page_url.
extern bool SiteSection;
// The most bytes widget expansion writes for one page (64 MiB unless set).
extern int32_t SiteMaxPageBytes;

// Puts every setting back to its built-in default and empties both maps.
void ResetToDefaults();

// A copy of every setting, to put back with Restore (a settings reload that
// fails keeps the settings in force). A new setting is added to both lists in
// constants.cpp.
struct Saved {
  std::vector<std::variant<std::string, int32_t, bool, std::map<std::string, std::string>>> values;
};
Saved Save();
void Restore(const Saved& saved);

}  // namespace constants
