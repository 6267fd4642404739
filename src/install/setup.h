#pragma once
// The install command: creates the workspace folders and writes the starter
// site carried inside the program into the current directory.

#include <string>
#include <vector>

#include "install/filetree.h"
#include "util/result.h"

namespace install {

// What an installation did, for the command's own lines on the terminal.
struct Report {
  std::vector<std::string> written;  // the starter files written, in tree order
  // The starter files that were there before and were left alone; filled
  // when the copy stopped at one of them.
  std::vector<std::string> present;
  util::Status err;  // the failure that stopped the copy, if any
};

// Runs the whole installation: the folders, then the starter files.
Report CreateWorkspace();

// The two steps of CreateWorkspace.
// Makes DirDist, DirInclude, DirPages, DirTemplates, DirWidgets and the
// includes' images, js and styles folders; a folder that cannot be made is
// not reported.
void createDirectories();
// Writes the carried starter site into the current directory. A file that
// already exists stops the copy with an error in the log; a carried tree
// without its embed folder is fatal.
Report copyEmbedFiles();
// The same with the files taken from the top folder "embed" of files.
Report copyEmbedFiles(const FileTree& files);

// Copies every entry of tree into the folder dir: folders with the bits 0777,
// files created exclusively with 0666 (both subject to the umask). Stops at
// the first failure, which names the target; what was written stays. The
// files written are added to *written when it is given.
util::Status CopyTree(const FileTree& tree, const std::string& dir, std::vector<std::string>* written = nullptr);

}  // namespace install
