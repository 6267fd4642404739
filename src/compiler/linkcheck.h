#pragma once
// The strict build's check of local links: every href and src of a written
// page that points inside the site (relative or root-relative) must name a
// file of the output folder, or a folder that holds the index file. The pages
// are read with libxml2's HTML parser in its event (SAX) mode: no tree is made.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace compiler {

struct BuildTally;

// The targets of the local links of html, a page written at rel below the
// output folder: resolved against the page as a browser does, without query
// or fragment, percent escapes decoded, as paths below the output folder ("blog/
// post.html"; a folder ends with "/", the root is ""), each once. Links with a
// scheme (http:, mailto:, data:, ...), network paths ("//host/") and pure
// fragments are not local.
std::vector<std::string> LocalLinks(std::string_view html, const std::string& rel);

// Resolves one href or src value against the page at rel; false when it does
// not point inside the site.
bool ResolveLink(std::string_view link, const std::string& rel, std::string& target);

class LinkCheck {
 public:
  // outDir: the folder written, ending as DirDist does. Warnings are counted
  // in tally.
  LinkCheck(std::string outDir, BuildTally* tally) : outDir_(std::move(outDir)), tally_(tally) {}
  // Checks the links of the page written at rel: those whose target exists
  // already pass at once, the others wait for Finish. Called by the page
  // workers, from several threads at once.
  void Check(const std::string& rel, std::string_view html);
  // After the last page is written: a warning for every waiting link whose
  // target is still missing, "pages/a.html: link to b.html: no such page".
  void Finish();
  // Whether target names a file of the output folder, or a folder with the
  // index file.
  bool Exists(const std::string& target) const;

 private:
  std::string outDir_;
  BuildTally* tally_;
  std::mutex mu_;
  std::vector<std::string> pages_;                                     // pages with waiting links
  std::unordered_map<std::string, std::vector<uint32_t>> waiting_;     // target -> pages_ indexes
};

}  // namespace compiler
