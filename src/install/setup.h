#pragma once
// The install command: creates the workspace folders and writes the starter site.

namespace install {

void CreateWorkspace();

}  // namespace install
