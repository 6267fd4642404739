// The request handler, the file responder, the not-found answer and the
// placing of the live-reload script.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/logger.h"
#include "server/mime.h"
#include "server/server.h"
#include "server/urlpath.h"
#include "util/random.h"
#include "util/fs.h"
#include "util/strings.h"

namespace server {

namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";
// Above this many ranges a request gets the whole file instead.
constexpr size_t kMaxRanges = 64;


void answerText(Reply& w, int status, std::string_view text) {
  w.status = status;
  w.Set("Content-Type", std::string(kPlain));
  w.pieces.assign(1, Reply::Piece{std::string(text)});
}

// A redirect relative to the request's own path, keeping its query.
void localRedirect(Reply& w, const Target& t, std::string location) {
  if (!t.query.empty()) {
    location.push_back('?');
    location.append(t.query);
  }
  w.status = 301;
  w.Set("Location", std::move(location));
}

// One range of a Range header; first < 0 asks for the last `last` bytes,
// last < 0 for everything from first on.
struct AskedRange {
  int64_t first = 0, last = -1;
};

// Reads "bytes=0-1, 5-, -3"; false when the header is not a byte-range set.
bool parseRanges(std::string_view h, std::vector<AskedRange>& out) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  auto number = [](std::string_view s, int64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  h = trim(h);
  if (h.size() < 6 || !util::EqualFoldASCII(h.substr(0, 6), "bytes=")) return false;
  h.remove_prefix(6);
  while (!h.empty()) {
    size_t comma = h.find(',');
    std::string_view spec = trim(h.substr(0, comma));
    h = comma == std::string_view::npos ? std::string_view() : h.substr(comma + 1);
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return false;
    std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    AskedRange r;
    if (a.empty()) {
      if (!number(b, r.last)) return false;
      r.first = -1;
    } else {
      if (!number(a, r.first)) return false;
      if (!b.empty() && (!number(b, r.last) || r.last < r.first)) return false;
    }
    out.push_back(r);
  }
  return !out.empty();
}

struct ByteRange {
  off_t first = 0, last = 0;
};

// The ranges of the request that fall inside a file of the given size.
// Sets satisfiable when at least one does; an empty result with satisfiable
// set means the whole file is sent.
std::vector<ByteRange> fitRanges(const std::vector<AskedRange>& asked, off_t size, bool& satisfiable) {
  std::vector<ByteRange> out;
  satisfiable = true;
  if (asked.empty() || asked.size() > kMaxRanges) return out;
  uint64_t total = 0;
  for (auto [first, last] : asked) {
    ByteRange br;
    if (first < 0) {
      // "-N": the last N bytes.
      if (last <= 0 || size == 0) continue;
      br.first = std::max<off_t>(0, size - static_cast<off_t>(last));
      br.last = size - 1;
    } else {
      if (static_cast<off_t>(first) >= size) continue;
      br.first = static_cast<off_t>(first);
      br.last = (last < 0 || static_cast<off_t>(last) >= size) ? size - 1 : static_cast<off_t>(last);
    }
    out.push_back(br);
    total += static_cast<uint64_t>(br.last - br.first + 1);
  }
  if (out.empty()) {
    satisfiable = false;
  } else if (total > static_cast<uint64_t>(size)) {
    // Overlapping ranges that add up to more than the file: send it whole.
    out.clear();
  }
  return out;
}

std::string contentRange(const ByteRange& br, off_t size) {
  return "bytes " + std::to_string(br.first) + "-" + std::to_string(br.last) + "/" + std::to_string(size);
}

std::string newBoundary() {
  thread_local std::mt19937_64 rng{util::RandomBits()};
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

void notSatisfiable(Reply& w, off_t size) {
  w.Set("Content-Range", "bytes */" + std::to_string(size));
  answerText(w, 416, "416 Requested Range Not Satisfiable");
}

// Answers with the file at path: its type, Last-Modified, a 304 for a fresh
// If-Modified-Since, byte ranges (one, or several as multipart/byteranges),
// and the bytes as a span of the open file.
void serveFile(const Site& site, const Request& r, Reply& w, const std::string& path) {
  auto file = std::make_shared<OpenFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (file->fd < 0 || ::fstat(file->fd, &st) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      serve404(w, r, site);
    } else if (err == EACCES || err == EPERM) {
      answerText(w, 403, "403 Forbidden");
    } else {
      answerText(w, 500, "500 Internal Server Error");
    }
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    // Devices, pipes and sockets are not pages; opening them was harmless with
    // O_NONBLOCK, reading them is not.
    serve404(w, r, site);
    return;
  }

  std::string type(TypeByExtension(PathExt(path)));
  if (type.empty()) {
    char head[512];
    ssize_t n = ::pread(file->fd, head, sizeof head, 0);
    type = DetectContentType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
  }

  // A page that carries the live-reload script changes with every rebuild
  // even when its file does not, and a file rewritten within the second has
  // the same date: such pages get no date to revalidate against.
  bool live = site.liveReload && type.starts_with("text/html");
  std::time_t mtime = live ? 0 : st.st_mtim.tv_sec;
  if (mtime > 0) w.Set("Last-Modified", FormatHTTPDate(mtime));
  w.Set("Accept-Ranges", "bytes");

  // A validator the client already holds makes the body unnecessary.
  if ((r.method == "GET" || r.method == "HEAD") && !r.ifNoneMatch && mtime > 0 && !r.ifModifiedSince.empty()) {
    std::time_t since = 0;
    if (ParseHTTPDate(r.ifModifiedSince, since) && mtime <= since) {
      w.status = 304;
      return;
    }
  }

  std::vector<AskedRange> asked;
  if (!r.range.empty()) {
    if (!parseRanges(r.range, asked)) {
      notSatisfiable(w, st.st_size);
      return;
    }
    if (!r.ifRange.empty()) {
      // Ranges of an older copy would mix two versions: send the whole file
      // unless the client's copy is this one.
      std::time_t when = 0;
      if (!ParseHTTPDate(r.ifRange, when) || when != mtime) asked.clear();
    }
  }
  bool satisfiable = true;
  std::vector<ByteRange> ranges = fitRanges(asked, st.st_size, satisfiable);
  if (!satisfiable) {
    notSatisfiable(w, st.st_size);
    return;
  }

  w.file = file;
  if (ranges.empty()) {
    w.status = 200;
    w.Set("Content-Type", type);
    if (st.st_size > 0) w.pieces.push_back({{}, 0, static_cast<uint64_t>(st.st_size)});
  } else if (ranges.size() == 1) {
    const ByteRange& br = ranges.front();
    w.status = 206;
    w.Set("Content-Type", type);
    w.Set("Content-Range", contentRange(br, st.st_size));
    w.pieces.push_back({{}, br.first, static_cast<uint64_t>(br.last - br.first + 1)});
  } else {
    std::string boundary = newBoundary();
    for (size_t i = 0; i < ranges.size(); ++i) {
      const ByteRange& br = ranges[i];
      std::string head = i == 0 ? "" : "\r\n";
      head += "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: " + contentRange(br, st.st_size) +
              "\r\n\r\n";
      w.pieces.push_back({std::move(head), 0, 0});
      w.pieces.push_back({{}, br.first, static_cast<uint64_t>(br.last - br.first + 1)});
    }
    w.pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
    w.status = 206;
    w.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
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

// The same in a span of an open file, read backwards in blocks that overlap
// by the tag's length, so that memory stays bounded whatever the file's size.
uint64_t findBodyEnd(int fd, off_t from, uint64_t span) {
  constexpr size_t kBlock = 64 * 1024, kOverlap = 6;
  std::string buf;
  uint64_t end = span;
  while (end > 0) {
    uint64_t start = end > kBlock ? end - kBlock : 0;
    buf.resize(end - start);
    ssize_t n = ::pread(fd, buf.data(), buf.size(), from + static_cast<off_t>(start));
    if (n != static_cast<ssize_t>(buf.size())) return span;
    if (size_t at = findBodyEnd(buf); at != std::string::npos) return start + at;
    if (start == 0) break;
    end = start + kOverlap;
  }
  return span;
}

}  // namespace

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

bool Reply::Has(std::string_view name) const {
  for (const auto& h : headers) {
    if (util::EqualFoldASCII(h.first, name)) return true;
  }
  return false;
}

uint64_t Reply::Size() const {
  uint64_t n = 0;
  for (const Piece& p : pieces) n += p.size();
  return n;
}

void handle(const Site& site, const Request& r, Reply& w) {
  Target t;
  if (util::Error why = ParseTarget(r.target, t)) {
    answerText(w, 400, "400 Bad Request: " + why.Text());
    return;
  }
  std::string clean = CleanPath(t.path);
  std::string target = site.root + clean.substr(1);
  // Symbolic links in the output folder are followed like any file: the
  // folder is the author's own, and a URL can only name paths inside it.

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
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
  std::string urlPath = ParseTarget(r.target, t) ? r.target.substr(0, r.target.find('?')) : t.path;
  std::string_view ext = PathExt(urlPath);

  std::string_view type = TypeByExtension(ext);
  w = Reply{};
  w.status = 404;
  logger::Warningf("Page not Found: %v", urlPath);

  // Scripts, stylesheets and images that are missing get no page: a browser
  // could not show it anyway.
  static constexpr std::string_view kBare[] = {".js", ".css", ".jpg", ".png", ".gif", ".svg", ".ico", ".jpeg", ".webp"};
  if (std::find(std::begin(kBare), std::end(kBare), ext) != std::end(kBare)) {
    if (!type.empty()) w.Set("Content-Type", std::string(type));
    return;
  }

  std::string body;
  if (util::ReadFile(site.root + site.notFound, body)) body = kNotFoundBody;
  if (type.empty()) type = DetectContentType(body);
  w.Set("Content-Type", std::string(type));
  w.pieces.push_back({std::move(body)});
}

void InjectScript(Reply& w, std::string_view script) {
  if (w.status != 200 && w.status != 404) return;
  if (!w.Get("Content-Type").starts_with("text/html")) return;
  if (w.pieces.size() > 1) return;
  w.Set("Cache-Control", "no-store");
  if (w.pieces.empty()) {
    w.pieces.push_back({std::string(script)});
    return;
  }
  Reply::Piece& p = w.pieces.front();
  if (!p.span) {
    size_t at = findBodyEnd(p.text);
    p.text.insert(at == std::string::npos ? p.text.size() : at, script);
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
