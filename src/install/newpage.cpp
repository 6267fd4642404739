/*
 * Turns a page name into a new file below the pages folder. NewPage checks the name first, then
 * prepares the built-in text, lets a readable archetype replace it, makes the folder and writes
 * the file last, so a refused name touches nothing on disk. The result carries the path even when
 * err is set.
 */
#include "install/newpage.h"

#include <sys/stat.h>

#include <cerrno>

#include "constants/constants.h"
#include "util/fs.h"
#include "util/quote.h"

namespace install {
namespace {

// The size check comes first because the subtraction would wrap around when s is shorter than
// tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A name below the pages folder: relative, with no "." or ".." element and
// no empty one.
bool staysBelow(const std::string& rel) {
  if (rel.empty() || rel[0] == '/') return false;
  size_t start = 0;
  // The bound includes rel.size() so that a trailing slash is caught: "blog/" leaves start at 5,
  // which yields an empty last part and a refusal.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The search resumes after the inserted text, so a replacement that contains from cannot loop
// forever; from must not be empty.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// A double-quoted YAML scalar.
std::string yamlQuoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// An attribute value of the header tag: a backslash escapes the double quote
// and the opening bracket.
std::string attrQuoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '[') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string builtIn(bool markdown, const std::string& title, const std::string& date) {
  if (markdown) return "---\ntitle: " + yamlQuoted(title) + "\ndate: " + date + "\ndraft: true\n---\n\n";
  return "[HEAD title=" + attrQuoted(title) + " date=\"" + date + "\" draft=\"true\"/]\n\n[CONTENT]\n[/CONTENT]\n";
}

}  // namespace

std::string TitleFromName(const std::string& fileName) {
  std::string base = fileName.substr(fileName.rfind('/') == std::string::npos ? 0 : fileName.rfind('/') + 1);
  // Only the last extension goes, so "a.b.md" gives "a.b"; a name whose only dot comes first, such
  // as ".md", is kept whole.
  if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  std::string title;
  for (char c : base) title += (c == '-' || c == '_') ? ' ' : c;
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

NewPageResult NewPage(const std::string& rel, const std::string& date) {
  NewPageResult r;
  r.path = util::JoinPath(constants::DirPages, rel);
  const bool markdown = endsWith(rel, ".md");
  if (!staysBelow(rel)) {
    r.err = util::Status("the page " + util::Quote(rel) + " must be a path inside " + constants::DirPages +
                        ", as in blog/my-post.md");
    return r;
  }
  if (!markdown && !endsWith(rel, ".html")) {
    r.err = util::Status("the page " + util::Quote(rel) + " must end with .md or .html");
    return r;
  }
  std::string text = builtIn(markdown, TitleFromName(rel), date);
  if (auto slash = rel.rfind('/'); slash != std::string::npos) {
    // The archetype is named after the whole folder path: "blog/news/post.md" looks for
    // "archetypes/blog/news.md". A page directly in the pages folder has no slash and keeps the
    // built-in text.
    std::string archetype = "archetypes/" + rel.substr(0, slash) + (markdown ? ".md" : ".html");
    std::string own;
    // Any failure to read the archetype, not just a missing one, falls back to the built-in text.
    if (util::ReadFile(archetype, own).ok()) {
      replaceAll(own, "[NEW_TITLE]", TitleFromName(rel));
      replaceAll(own, "[NEW_DATE]", date);
      text = std::move(own);
    }
    if (util::Status err = util::MakeDir(r.path.substr(0, r.path.rfind('/'))); !err.ok()) {
      r.err = err;
      return r;
    }
  }
  if (util::Status err = util::WriteFile(r.path, text, 0666, util::Existing::Fail); !err.ok()) {
    r.err = err.Code() == EEXIST ? util::Status(r.path + " exists: new never writes over a page") : err;
  }
  return r;
}

}  // namespace install
