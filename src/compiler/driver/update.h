#pragma once
// The incremental update of the output folder under watch: carries out the
// plan a SiteGraph makes of changed paths, under the build's lock.

#include <cstddef>
#include <string>
#include <vector>

namespace compiler {

class SiteGraph;

// An incremental rebuild after changes to the paths given (as the watcher
// names them: a source folder joined with the entry's name): graph, which a
// full build recorded, says which pages to redo and which outputs go; the
// output folder outDir (empty: DirDist) is brought up to date and the pages
// are compiled again on the worker pool. Runs under the same lock as Run.
// False when the changes cannot be accounted for and a full build is needed.
// redone, when given, is set to the number of pages compiled again.
// failedOutputs, when given, is set to the number of page or site files that
// could not be written.
bool Update(SiteGraph& graph, const std::vector<std::string>& changed, const std::string& outDir = {},
            size_t* redone = nullptr, unsigned* failedOutputs = nullptr);

}  // namespace compiler
