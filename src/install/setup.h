#pragma once
// The install command: creates the workspace folders and writes the starter
// site carried inside the program into the current directory.

#include <string>

#include "install/filetree.h"
#include "util/error.h"

namespace install {

// Runs the whole installation: the folders, then the starter files.
void CreateWorkspace();

// The two steps of CreateWorkspace.
// Makes DirDist, DirInclude, DirPages, DirTemplates, DirWidgets and the
// includes' images, js and styles folders; a folder that cannot be made is
// not reported.
void createDirectories();
// Writes the carried starter site into the current directory. A file that
// already exists stops the copy with an error in the log; a carried tree
// without its embed folder is fatal.
void copyEmbedFiles();
// The same with the files taken from the top folder "embed" of files.
void copyEmbedFiles(const FileTree& files);

// Copies every entry of tree into the folder dir: folders with the bits 0777,
// files created exclusively with 0666 (both subject to the umask). Stops at
// the first failure, which names the target; what was written stays.
util::Error CopyTree(const FileTree& tree, const std::string& dir);

}  // namespace install
