#pragma once
// The build: empties the output folder, copies the includes and compiles every
// page of the pages folder with the page worker pool.

namespace compiler {

// One full build; every failure is logged.
void Run();

}  // namespace compiler
