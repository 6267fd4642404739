#pragma once
// Headless Chromium driven over its DevTools protocol: one browser with a
// fresh profile, one page, commands sent over the page's WebSocket. Chromium
// is Debian's /usr/bin/chromium.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"
#include "support/support.h"
#include "util/result.h"

namespace devtools {

// The Chromium binary, or "" when none is installed.
std::string Binary();

class Browser {
 public:
  Browser();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts the browser and attaches to its page; the error says why not.
  util::Status Start();
  // Sends one command and gives its result, or an error. Events that come
  // meanwhile are dropped.
  util::Status Call(const std::string& method, const nlohmann::json& params, nlohmann::json& result);
  // Evaluates a JavaScript expression in the page and gives its value.
  util::Status Eval(const std::string& expression, nlohmann::json& value);
  // Evaluates expression every 20 ms until it is true; false at the timeout.
  bool WaitTrue(const std::string& expression, std::chrono::milliseconds timeout);
  // What the browser printed on standard error.
  std::string Log() const;

 private:
  struct Conn;
  testsupport::TempDir profile_;
  testsupport::Process proc_;
  std::unique_ptr<Conn> conn_;
  int nextId_ = 1;
};

// The config.json of a starter site in ws, served on a free port of
// 127.0.0.1: the port is set and the file written back; the object is given
// for the test's own checks (a null when the file is not an object).
nlohmann::json ServeOnFreePort(const std::string& ws, int& port);

}  // namespace devtools
