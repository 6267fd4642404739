// The request handler: which file answers a request, the not-found answer,
// and the placing of the live-reload script in HTML answers.

#include "server/handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/logger.h"
#include "server/file_reply.h"
#include "server/mime.h"
#include "server/preview.h"
#include "server/urlpath.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/strings.h"

namespace server {

namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";
// "</body>" is looked for only in this many last bytes of a page: a page's
// closing tags sit at its end, and a huge file without them must not be read
// whole for every answer.
constexpr uint64_t kBodyEndTail = 64 * 1024;

// A redirect relative to the request's own path, keeping its query.
void localRedirect(Reply& w, const Target& t, std::string location) {
  if (!t.query.empty()) {
    location.push_back('?');
    location.append(t.query);
  }
  w.status = 301;
  w.Set("Location", std::move(location));
}

// Where "</body" starts in text, matched without regard to case, searching
// from the end; npos when absent.
size_t findBodyEnd(std::string_view text) {
  constexpr std::string_view kTag = "</body";
  for (size_t i = text.size(); i >= kTag.size(); --i) {
    if (util::EqualFoldASCII(text.substr(i - kTag.size(), kTag.size()), kTag)) return i - kTag.size();
  }
  return std::string_view::npos;
}

// The same in the tail of a span of an open file, counted from the span's
// start; span when absent or unreadable.
uint64_t findBodyEnd(int fd, off_t from, uint64_t span) {
  uint64_t start = span > kBodyEndTail ? span - kBodyEndTail : 0;
  std::string buf(span - start, '\0');
  ssize_t n = ::pread(fd, buf.data(), buf.size(), from + static_cast<off_t>(start));
  if (n != static_cast<ssize_t>(buf.size())) return span;
  size_t at = findBodyEnd(buf);
  return at == std::string::npos ? span : start + at;
}

// A URL path as the log shows it: as is, or quoted when it holds control
// bytes, so that a request cannot write a line of its own into the log.
std::string loggedPath(const std::string& p) {
  bool plain = std::none_of(p.begin(), p.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  return plain ? p : util::Quote(p);
}

}  // namespace

void answerText(Reply& w, int status, std::string_view text) {
  w.status = status;
  w.Set("Content-Type", std::string(kPlain));
  w.pieces.assign(1, Reply::Piece{std::string(text)});
}

OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

void Reply::Set(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (util::EqualFoldASCII(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string_view Reply::Get(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (util::EqualFoldASCII(n, name)) return v;
  }
  return {};
}

uint64_t Reply::Size() const {
  uint64_t n = 0;
  for (const Piece& p : pieces) n += p.size();
  return n;
}

void handle(const Site& site, const Request& r, Reply& w) {
  Target t;
  if (util::Status why = ParseTarget(r.target, t); !why.ok()) {
    answerText(w, 400, "400 Bad Request: " + why.Text());
    return;
  }
  std::string clean = CleanPath(t.path);
  std::string target = site.root + clean.substr(1);
  // Symbolic links in the output folder are followed like any file: the
  // folder is the author's own, and a URL can only name paths inside it.

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    // A clean URL: "/about" names about.html when nothing is called "about";
    // "/about/" still means a folder.
    if (site.cleanUrls && clean != "/" && t.path.back() != '/' && util::IsRegular(target + ".html")) {
      serveFile(site, r, w, target + ".html");
      return;
    }
    serve404(w, r, site);
    return;
  }

  if (S_ISDIR(st.st_mode)) {
    // A folder answers with its index file at its own address, with no
    // redirect to a trailing slash; it is never listed.
    std::string index = target;
    if (index.back() != '/') index.push_back('/');
    index += site.index;
    struct stat ist {};
    if (::stat(index.c_str(), &ist) == 0 && !S_ISDIR(ist.st_mode)) {
      serveFile(site, r, w, index);
    } else if (site.cleanUrls && clean != "/" && t.path.back() != '/' && util::IsRegular(target + ".html")) {
      // A folder with no index file beside a page of its name ("tags/go/"
      // holding the page's later parts, beside tags/go.html): the clean URL
      // names the page.
      serveFile(site, r, w, target + ".html");
    } else {
      serve404(w, r, site);
    }
    return;
  }

  // A file: "/index.html" is always asked for by its folder's address,
  // whatever the index file is called, and a file is never written with a
  // trailing slash.
  if (t.path.ends_with("/index.html")) {
    localRedirect(w, t, "./");
    return;
  }
  if (t.path.back() == '/') {
    std::string_view base = clean;
    base = base.substr(base.rfind('/') + 1);
    localRedirect(w, t, "../" + EscapePath(base));
    return;
  }
  serveFile(site, r, w, target);
}

void serve404(Reply& w, const Request& r, const Site& site) {
  Target t;
  std::string urlPath = !ParseTarget(r.target, t).ok() ? r.target.substr(0, r.target.find('?')) : t.path;
  std::string_view ext = PathExt(urlPath);

  w = Reply{};
  w.status = 404;
  logger::Warningf("Page not Found: %v", loggedPath(urlPath));

  // Scripts, stylesheets and images that are missing get no page: a browser
  // could not show it anyway.
  static constexpr std::string_view kBare[] = {".js", ".css", ".jpg", ".png", ".gif", ".svg", ".ico", ".jpeg", ".webp"};
  if (std::find(std::begin(kBare), std::end(kBare), ext) != std::end(kBare)) {
    std::string_view type = TypeByExtension(ext);
    if (!type.empty()) w.Set("Content-Type", std::string(type));
    return;
  }

  // The answer is labelled by what it carries, not by the extension of the
  // path asked for: the not-found page by its own file name, as the page
  // itself would be served (a 404.html that begins with <main> is still
  // HTML, and gets the live-reload script), or the short text.
  std::string body;
  std::string type;
  if (!util::ReadFile(site.root + site.notFound, body).ok()) {
    body = kNotFoundBody;
    type = kPlain;
  } else {
    type = TypeByExtension(PathExt(site.notFound));
    if (type.empty()) type = DetectContentType(body);
    if (RewritableType(type)) RewriteLinks(site, body);
  }
  w.Set("Content-Type", std::move(type));
  w.pieces.push_back({std::move(body)});
}

void InjectScript(Reply& w, std::string_view script, bool bodiless) {
  if (w.status != 200 && w.status != 404) return;
  if (!w.Get("Content-Type").starts_with("text/html")) return;
  if (w.pieces.size() > 1) return;
  w.Set("Cache-Control", "no-store");
  if (w.pieces.empty() || bodiless) {
    w.pieces.push_back({std::string(script)});
    return;
  }
  Reply::Piece& p = w.pieces.front();
  if (!p.span) {
    std::string_view text = p.text;
    size_t start = text.size() > kBodyEndTail ? text.size() - kBodyEndTail : 0;
    size_t at = findBodyEnd(text.substr(start));
    p.text.insert(at == std::string::npos ? p.text.size() : start + at, script);
    return;
  }
  uint64_t at = findBodyEnd(w.file->fd, p.from, p.span);
  Reply::Piece before{{}, p.from, at};
  Reply::Piece after{{}, p.from + static_cast<off_t>(at), p.span - at};
  std::vector<Reply::Piece> pieces;
  if (before.span) pieces.push_back(std::move(before));
  pieces.push_back({std::string(script)});
  if (after.span) pieces.push_back(std::move(after));
  w.pieces = std::move(pieces);
}

}  // namespace server
