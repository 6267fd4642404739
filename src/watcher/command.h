#pragma once
// `tamblo watch`: the development server and the change watcher together.
// The server binds its address first, the watcher arms its folders next, and
// only then is the first request taken, so that no change saved after the
// first answer goes unseen. With the "watch" section of config.json the site
// is built at start, the address and every rebuild are said on the console,
// and config.json itself is watched.

#include <string>
#include <vector>

#include "util/result.h"

namespace watcher {

// Runs the watch command; returns only when it cannot start, with the exit
// status.
int Command();

// Reads config.json again into the settings, between builds. A file that does
// not decode keeps every setting in force (the error is returned); settings a
// running process cannot change keep their values too, and their keys are
// added to restart.
util::Status ReloadSettings(const std::string& path, std::vector<std::string>& restart);

}  // namespace watcher
