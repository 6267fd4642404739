/*
 * Empties the output folder and copies the include tree into it; clearing has to come first, since
 * it would delete the copies too.
 */
#include "compiler/output.h"

#include <filesystem>

#include "constants/constants.h"
#include "util/fs.h"

namespace compiler {

util::Error ClearDistDir() { return ClearDistDir(constants::DirDist); }

util::Error ClearDistDir(const std::string& dist) {
  if (util::Error e = util::MakeDir(dist)) return e;
  std::error_code ec;
  // A path ending in "/" is resolved through the link, so "out//" is tested as "out"; the size
  // check keeps a lone "/".
  std::string link = dist;
  while (link.size() > 1 && link.back() == '/') link.pop_back();
  if (std::filesystem::is_symlink(link, ec)) {
    // The link stays, and the folder it points to is emptied.
    for (auto it = std::filesystem::directory_iterator(dist, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      // Kept apart from ec, which the loop and the check after it read to tell a failed listing
      // from the end.
      std::error_code rec;
      std::filesystem::remove_all(it->path(), rec);
      if (rec) return util::Error::Op("remove", it->path().string(), rec);
    }
    if (ec) return util::Error::Op("remove", dist, ec);
    return {};
  }
  std::filesystem::remove_all(dist, ec);
  if (ec) return util::Error::Op("remove", dist, ec);
  return {};
}

util::Error CopyIncludes() { return CopyIncludes(constants::DirDist); }

util::Error CopyIncludes(const std::string& dist) {
  return util::Walk(constants::DirInclude, [&](const std::string& path, const std::string& rel,
                                               util::EntryKind kind, const util::Error& err) -> util::Error {
    if (err) return err;
    // An empty rel is the include folder itself: "." makes the target dist, the folder that
    // clearing may have removed.
    std::string name = rel.empty() ? "." : rel;
    std::string target = util::JoinPath(dist, name);
    if (kind == util::EntryKind::Dir) return util::MakeDirMode(target, 0777);
    if (kind != util::EntryKind::Regular) return util::Error::Op("CopyFS", name, "invalid argument");
    return util::CopyFile(path, target);
  });
}

}  // namespace compiler
