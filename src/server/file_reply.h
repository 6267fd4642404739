#pragma once
// The answer with a file of the site: the chosen file opened once and sent as
// spans of the open file, whole or in the ranges asked for.

#include <string>

#include "server/handler.h"

namespace server {

// Answers r with the file at path: its type, Last-Modified, a 304 for a fresh
// If-Modified-Since, the ranges asked for, and the bytes as spans of the open
// file. A missing file, or one that is no regular file, gets the not-found
// answer; one that cannot be opened otherwise 403 or 500.
void serveFile(const Site& site, const Request& r, Reply& w, const std::string& path);

}  // namespace server
