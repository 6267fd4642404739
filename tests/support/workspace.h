#pragma once
// A workspace for whole-site builds: a temporary folder that is the current
// directory while the fixture lives, with the settings at their defaults and
// both caches empty, and the "site" and "watch" switches its builds follow
// (features_, none on); and look-ups in the log lines a build leaves.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/driver/compiler.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "constants/features.h"
#include "support/support.h"

namespace testsupport {

using Files = std::map<std::string, std::string>;

class Workspace : public ::testing::Test {
 protected:
  Workspace() : cd_(dir_.path()) {
    constants::ResetToDefaults();
    compiler::FlushWidgetCache();
    compiler::FlushTemplateCache();
  }
  ~Workspace() override { constants::ResetToDefaults(); }

  // Builds the workspace made of files and returns the log lines.
  std::vector<std::string> Build(const Files& files) {
    WriteTree(dir_.path(), files);
    return Build();
  }
  std::vector<std::string> Build() {
    LogCapture log(5);
    compiler::Run(features_);
    return log.Lines();
  }
  std::string Out(const std::string& rel) { return ReadFile(dir_ / ("dist/" + rel)); }

  TempDir dir_;
  ChDir cd_;
  constants::Features features_;
};

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// The number of lines that start with prefix.
inline size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace testsupport
