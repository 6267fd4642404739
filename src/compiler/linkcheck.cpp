/*
 * Finds links in written pages whose target is not in the output folder and reports them as
 * warnings, in two passes. Worker threads hand pages to Check, where LocalLinks parses the HTML,
 * ResolveLink turns each href or src into a path below the output folder, and Exists probes the
 * disk. Targets missing at that moment are parked in waiting_, since another worker may still
 * write them, and Finish probes them again. waiting_ holds indexes into pages_, so both are filled
 * and cleared together under mu_. Finish must run after the last Check.
 */
#include "compiler/linkcheck.h"

#include <libxml/HTMLparser.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "compiler/diagnostics.h"
#include "constants/constants.h"

namespace compiler {

namespace {

std::once_flag xmlReady;

struct Found {
  const std::string* rel;
  std::vector<std::string> targets;
};

// attrs is a flat list of name, value, name, value, ended by a null name, hence the step of two;
// an attribute written without a value has a null one.
void onStartElement(void* ctx, const xmlChar*, const xmlChar** attrs) {
  if (!attrs) return;
  auto* f = static_cast<Found*>(ctx);
  for (int i = 0; attrs[i]; i += 2) {
    const char* key = reinterpret_cast<const char*>(attrs[i]);
    const char* value = reinterpret_cast<const char*>(attrs[i + 1]);
    if (!value || (strcasecmp(key, "href") != 0 && strcasecmp(key, "src") != 0)) continue;
    std::string target;
    if (ResolveLink(value, *f->rel, target)) f->targets.push_back(std::move(target));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isRegular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool ResolveLink(std::string_view link, const std::string& rel, std::string& target) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!link.empty() && space(link.front())) link.remove_prefix(1);
  while (!link.empty() && space(link.back())) link.remove_suffix(1);
  if (link.empty() || link.front() == '#' || link.front() == '?' || link.starts_with("//")) return false;
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t colon = link.find_first_of(":/?#");
  // Only a colon ahead of any slash, query or fragment marks a scheme: "mailto:x" is refused,
  // while "a/b:c" stays local because the search stops at the slash.
  if (colon != std::string_view::npos && link[colon] == ':' && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(link[0])))
    return false;
  // Cut before decoding, so that an escaped "%3F" stays part of the file name. The rest is never
  // empty, as a leading "#" or "?" was refused above; front() and back() below rely on that.
  link = link.substr(0, link.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < link.size(); ++i) {
    int hi, lo;
    if (link[i] == '%' && i + 2 < link.size() && (hi = hexValue(link[i + 1])) >= 0 &&
        (lo = hexValue(link[i + 2])) >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += link[i];
    }
  }
  // The segments of the page's folder, then of the link; ".." stops at the
  // root, as in a browser.
  std::vector<std::string_view> segs;
  std::string_view base = path.front() == '/' ? std::string_view() : std::string_view(rel);
  auto add = [&](std::string_view s, bool last) {
    if (s == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (s != "." && (!s.empty() || last)) {
      segs.push_back(s);
    }
  };
  if (!base.empty()) {
    size_t slash = base.rfind('/');
    base = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash);
    for (size_t from = 0; !base.empty() && from <= base.size();) {
      size_t to = std::min(base.find('/', from), base.size());
      add(base.substr(from, to - from), false);
      from = to + 1;
    }
  }
  std::string_view p = path;
  // Splitting loses a trailing separator, so whether the link names a folder is noted from the
  // text first.
  bool folder = p.back() == '/' || p.ends_with("/.") || p.ends_with("/..") || p == "." || p == "..";
  for (size_t from = 0; from <= p.size();) {
    size_t to = std::min(p.find('/', from), p.size());
    add(p.substr(from, to - from), false);
    from = to + 1;
  }
  target.clear();
  for (std::string_view s : segs) {
    target.append(s);
    target += '/';
  }
  // From "blog/post.html", the link "../img/a%20b.png?v=1" ends as "img/a b.png", while "./" keeps
  // its slash as "blog/".
  if (!folder && !target.empty()) target.pop_back();
  return true;
}

std::vector<std::string> LocalLinks(std::string_view html, const std::string& rel) {
  std::call_once(xmlReady, [] { xmlInitParser(); });
  Found found{&rel, {}};
  htmlSAXHandler sax{};
  sax.startElement = onStartElement;
  htmlParserCtxtPtr ctx = htmlCreatePushParserCtxt(&sax, &found, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (!ctx) return {};
  htmlCtxtUseOptions(ctx, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  // The parser takes an int length: a page past 2 GiB is read in pieces.
  constexpr size_t kPiece = 1u << 30;
  // The body runs at least once, so an empty page still gets the closing call; the last piece is
  // the one that equals all that is left.
  do {
    size_t n = std::min(html.size(), kPiece);
    htmlParseChunk(ctx, html.data(), static_cast<int>(n), n == html.size());
    html.remove_prefix(n);
  } while (!html.empty());
  // htmlFreeParserCtxt does not free a document, so one has to be released separately.
  if (ctx->myDoc) xmlFreeDoc(ctx->myDoc);
  htmlFreeParserCtxt(ctx);
  std::sort(found.targets.begin(), found.targets.end());
  found.targets.erase(std::unique(found.targets.begin(), found.targets.end()), found.targets.end());
  return std::move(found.targets);
}

// The root target "" probes the output folder itself. "blog" and "blog/" both pass when that
// folder holds the index file.
bool LinkCheck::Exists(const std::string& target) const {
  std::string path = outDir_ + target;
  if (isRegular(path)) return true;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!path.empty() && path.back() != '/') path += '/';
  return isRegular(path + constants::FileIndex);
}

void LinkCheck::Check(const std::string& rel, std::string_view html) {
  std::vector<std::string> missing;
  // Parsing and disk probes run before the lock is taken, so workers hold each other up only to
  // record misses.
  for (std::string& t : LocalLinks(html, rel))
    if (!Exists(t)) missing.push_back(std::move(t));
  if (missing.empty()) return;
  std::lock_guard lock(mu_);
  uint32_t page = static_cast<uint32_t>(pages_.size());
  pages_.push_back(rel);
  for (std::string& t : missing) waiting_[std::move(t)].push_back(page);
}

void LinkCheck::Finish() {
  std::lock_guard lock(mu_);
  // By page, then by target, so that the warnings come out in a fixed order.
  std::map<std::string, std::vector<std::string>> broken;
  for (auto& [target, pages] : waiting_) {
    if (Exists(target)) continue;
    for (uint32_t p : pages) broken[pages_[p]].push_back(target);
  }
  for (auto& [rel, targets] : broken) {
    // waiting_ is unordered, so targets arrive in no fixed order; the map already sorts the pages.
    std::sort(targets.begin(), targets.end());
    for (const std::string& t : targets) {
      Diagnostic d;
      d.severity = Severity::Warning;
      d.file = constants::DirPages + rel;
      d.message = "link to " + (t.empty() ? std::string("/") : t) + ": no such page";
      Report(d, tally_);
    }
  }
  waiting_.clear();
  pages_.clear();
}

}  // namespace compiler
