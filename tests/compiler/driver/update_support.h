#pragma once
// What the tests of incremental updates share: the full build that records
// the site graph, and the fresh full build every update is held to.

#include <filesystem>
#include <map>
#include <string>

#include "compiler/driver/compiler.h"
#include "compiler/driver/incremental.h"
#include "support/support.h"

namespace updatetest {

// A full build into dist/ recording into graph; drafts written as the
// watcher's builds write them.
inline compiler::BuildResult RecordedFullBuild(compiler::SiteGraph& graph, bool drafts,
                                               const constants::Features& features) {
  compiler::BuildOptions opts;
  opts.features = features;
  graph.features = features;
  opts.flushCaches = true;
  opts.deps = &graph;
  opts.index = &graph.Index();
  opts.drafts = drafts;
  graph.Clear();
  return compiler::Run(opts);
}

// What a full build of the sources gives now: built aside in fresh/, read and
// removed.
inline std::map<std::string, std::string> FreshBuild(bool drafts, const constants::Features& features) {
  compiler::BuildOptions opts;
  opts.features = features;
  opts.outDir = "fresh/";
  opts.flushCaches = true;
  opts.drafts = drafts;
  compiler::Run(opts);
  auto snap = testsupport::Snapshot("fresh");
  std::filesystem::remove_all("fresh");
  return snap;
}

}  // namespace updatetest
