#include "constants/constants.h"

#include <type_traits>

namespace constants {

std::string DirDist = "dist/";
std::string DirInclude = "includes/";
std::string DirNavigation = "navigation/";
std::string DirPages = "pages/";
std::string DirTemplates = "templates/";
std::string DirWidgets = "widgets/";
std::string DirLogs = "logs/";
std::map<std::string, std::string> Globals;
std::map<std::string, std::string> Defaults;
std::string TagHeader = "HEAD";
std::string DefaultTemplate = "base";
int32_t NumPageWorkers = 1;
std::string LogFile = "error_logs.log";
int32_t LogLvl = 3;
std::string Port = "8080";
std::string FileIndex = "index.html";
std::string File404 = "404.html";
bool WatchLiveReload = false;
bool WatchIncremental = false;
std::string WatchHost;
bool WatchSection = false;
int32_t WatchQuietMs = 500;
bool WatchDrafts = false;
bool SiteMarkdown = false;
bool SiteNestedWidgets = false;
bool SiteLists = false;
bool SiteSitemap = false;
std::string SiteFeedFolder;
std::string SiteFeedTitle;
bool SiteStrict = false;
bool SiteSection = false;
int32_t SiteMaxPageBytes = 64 << 20;

namespace {

// Calls f with every setting, in one order.
template <class F>
void eachSetting(F&& f) {
  f(DirDist), f(DirInclude), f(DirNavigation), f(DirPages), f(DirTemplates), f(DirWidgets), f(DirLogs);
  f(Globals), f(Defaults), f(TagHeader), f(DefaultTemplate), f(NumPageWorkers), f(LogFile), f(LogLvl);
  f(Port), f(FileIndex), f(File404);
  f(WatchLiveReload), f(WatchIncremental), f(WatchHost), f(WatchSection), f(WatchQuietMs), f(WatchDrafts);
  f(SiteMarkdown), f(SiteNestedWidgets), f(SiteLists), f(SiteSitemap), f(SiteFeedFolder), f(SiteFeedTitle);
  f(SiteStrict), f(SiteSection), f(SiteMaxPageBytes);
}

}  // namespace

Saved Save() {
  Saved s;
  eachSetting([&](const auto& v) { s.values.emplace_back(v); });
  return s;
}

void Restore(const Saved& saved) {
  size_t i = 0;
  eachSetting([&](auto& v) {
    using T = std::decay_t<decltype(v)>;
    if (i < saved.values.size()) v = std::get<T>(saved.values[i++]);
  });
}

void ResetToDefaults() {
  DirDist = "dist/";
  DirInclude = "includes/";
  DirNavigation = "navigation/";
  DirPages = "pages/";
  DirTemplates = "templates/";
  DirWidgets = "widgets/";
  DirLogs = "logs/";
  Globals.clear();
  Defaults.clear();
  TagHeader = "HEAD";
  DefaultTemplate = "base";
  NumPageWorkers = 1;
  LogFile = "error_logs.log";
  LogLvl = 3;
  Port = "8080";
  FileIndex = "index.html";
  File404 = "404.html";
  WatchLiveReload = false;
  WatchIncremental = false;
  WatchHost.clear();
  WatchSection = false;
  WatchQuietMs = 500;
  WatchDrafts = false;
  SiteMarkdown = false;
  SiteNestedWidgets = false;
  SiteLists = false;
  SiteSitemap = false;
  SiteFeedFolder.clear();
  SiteFeedTitle.clear();
  SiteStrict = false;
  SiteSection = false;
  SiteMaxPageBytes = 64 << 20;
}

}  // namespace constants
