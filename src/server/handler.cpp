// The request handler, the file responder and the not-found answer.

#include <fcntl.h>
#include <httplib.h>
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
#include "util/util.h"

namespace server {

namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";
// Above this many ranges a request gets the whole file instead.
constexpr size_t kMaxRanges = 64;

// The library reads the Range header before any handler runs and would cut
// whatever body the response has to those ranges, error pages included, and
// gets multipart framing wrong. The handler answers ranges itself, so the
// library's copy is emptied first. The request object is the library's own
// mutable one, handed to handlers as const.
void dropLibraryRanges(const httplib::Request& r) { const_cast<httplib::Request&>(r).ranges.clear(); }

void answerText(httplib::Response& w, int status, std::string_view text) {
  w.status = status;
  w.set_content(std::string(text), std::string(kPlain));
}

// A redirect relative to the request's own path, keeping its query.
void localRedirect(httplib::Response& w, const Target& t, std::string location) {
  if (!t.query.empty()) {
    location.push_back('?');
    location.append(t.query);
  }
  w.status = 301;
  w.set_header("Location", location);
}

// One open file, closed when the response that sends it is gone.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// A response body made of pieces of text and spans of one file, sent in
// order without holding the file in memory.
struct Body {
  struct Piece {
    std::string text;   // sent as is when span is 0
    off_t from = 0;     // else span bytes of the file from here
    size_t span = 0;
    size_t size() const { return span ? span : text.size(); }
  };
  std::shared_ptr<OpenFile> file;
  std::vector<Piece> pieces;

  size_t Size() const {
    size_t n = 0;
    for (const Piece& p : pieces) n += p.size();
    return n;
  }
  // Writes some bytes from offset on; false when the file came up short (it
  // was cut while being sent, by a rebuild) or the client went away.
  bool Write(size_t offset, httplib::DataSink& sink) const {
    for (const Piece& p : pieces) {
      if (offset >= p.size()) {
        offset -= p.size();
        continue;
      }
      if (!p.span) return sink.write(p.text.data() + offset, p.text.size() - offset);
      char buf[64 * 1024];
      size_t want = std::min(p.span - offset, sizeof buf);
      ssize_t n = ::pread(file->fd, buf, want, p.from + static_cast<off_t>(offset));
      if (n <= 0) return false;
      return sink.write(buf, static_cast<size_t>(n));
    }
    return false;
  }
};

void sendBody(httplib::Response& w, const std::string& type, std::shared_ptr<const Body> body) {
  size_t size = body->Size();
  if (size == 0) {
    w.set_header("Content-Type", type);
    return;
  }
  w.set_content_provider(size, type, [body](size_t offset, size_t, httplib::DataSink& sink) {
    return body->Write(offset, sink);
  });
}

struct ByteRange {
  off_t first = 0, last = 0;
};

// The ranges of the request that fall inside a file of the given size.
// Sets satisfiable when at least one does; an empty result with satisfiable
// set means the whole file is sent.
std::vector<ByteRange> fitRanges(const httplib::Ranges& asked, off_t size, bool& satisfiable) {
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
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

// Answers with the file at path: its type, Last-Modified, a 304 for a fresh
// If-Modified-Since, byte ranges (one, or several as multipart/byteranges),
// and the bytes streamed from the disk. asked holds the ranges of the
// request's Range header.
void serveFile(const Site& site, const httplib::Request& r, httplib::Response& w, const std::string& path,
               const httplib::Ranges& asked) {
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

  std::time_t mtime = st.st_mtim.tv_sec;
  if (mtime > 0) w.set_header("Last-Modified", FormatHTTPDate(mtime));
  w.set_header("Accept-Ranges", "bytes");

  // A validator the client already holds makes the body unnecessary.
  if ((r.method == "GET" || r.method == "HEAD") && !r.has_header("If-None-Match") && mtime > 0) {
    std::time_t since = 0;
    if (r.has_header("If-Modified-Since") && ParseHTTPDate(r.get_header_value("If-Modified-Since"), since) &&
        mtime <= since) {
      w.status = 304;
      return;
    }
  }

  bool useRanges = !asked.empty();
  if (useRanges && r.has_header("If-Range")) {
    // Ranges of an older copy would mix two versions: send the whole file
    // unless the client's copy is this one.
    std::time_t when = 0;
    useRanges = ParseHTTPDate(r.get_header_value("If-Range"), when) && when == mtime;
  }
  bool satisfiable = true;
  std::vector<ByteRange> ranges = fitRanges(useRanges ? asked : httplib::Ranges{}, st.st_size, satisfiable);
  if (!satisfiable) {
    w.set_header("Content-Range", "bytes */" + std::to_string(st.st_size));
    answerText(w, 416, "416 Requested Range Not Satisfiable");
    return;
  }

  auto body = std::make_shared<Body>();
  body->file = file;
  if (ranges.empty()) {
    w.status = 200;
    if (st.st_size > 0) body->pieces.push_back({{}, 0, static_cast<size_t>(st.st_size)});
    sendBody(w, type, body);
  } else if (ranges.size() == 1) {
    const ByteRange& br = ranges.front();
    w.status = 206;
    w.set_header("Content-Range", contentRange(br, st.st_size));
    body->pieces.push_back({{}, br.first, static_cast<size_t>(br.last - br.first + 1)});
    sendBody(w, type, body);
  } else {
    std::string boundary = newBoundary();
    for (size_t i = 0; i < ranges.size(); ++i) {
      const ByteRange& br = ranges[i];
      std::string head = i == 0 ? "" : "\r\n";
      head += "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: " + contentRange(br, st.st_size) +
              "\r\n\r\n";
      body->pieces.push_back({std::move(head), 0, 0});
      body->pieces.push_back({{}, br.first, static_cast<size_t>(br.last - br.first + 1)});
    }
    body->pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
    w.status = 206;
    sendBody(w, "multipart/byteranges; boundary=" + boundary, body);
  }
}

}  // namespace

void handle(const Site& site, const httplib::Request& r, httplib::Response& w) {
  httplib::Ranges asked = r.ranges;
  dropLibraryRanges(r);

  Target t;
  if (std::string why = ParseTarget(r.target, t); !why.empty()) {
    answerText(w, 400, "400 Bad Request: " + why);
    return;
  }
  std::string clean = CleanPath(t.path);
  std::string target = site.root + clean.substr(1);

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
      serveFile(site, r, w, index, asked);
    } else {
      serve404(w, r, site);
    }
    return;
  }

  // A file: its canonical address is neither a folder's index file nor
  // written with a trailing slash.
  if (!site.index.empty() && t.path.size() > site.index.size() && t.path.ends_with(site.index) &&
      t.path[t.path.size() - site.index.size() - 1] == '/') {
    localRedirect(w, t, "./");
    return;
  }
  if (t.path.back() == '/') {
    std::string_view base = clean;
    base = base.substr(base.rfind('/') + 1);
    localRedirect(w, t, "../" + EscapePath(base));
    return;
  }
  serveFile(site, r, w, target, asked);
}

void serve404(httplib::Response& w, const httplib::Request& r, const Site& site) {
  dropLibraryRanges(r);
  Target t;
  std::string urlPath = ParseTarget(r.target, t).empty() ? t.path : r.path;
  std::string_view ext = PathExt(urlPath);

  std::string_view type = TypeByExtension(ext);
  w.status = 404;
  logger::Warningf("Page not Found: %v", urlPath);

  // Scripts, stylesheets and images that are missing get no page: a browser
  // could not show it anyway.
  static constexpr std::string_view kBare[] = {".js", ".css", ".jpg", ".png", ".gif", ".svg", ".ico", ".jpeg", ".webp"};
  if (std::find(std::begin(kBare), std::end(kBare), ext) != std::end(kBare)) {
    if (!type.empty()) w.set_header("Content-Type", std::string(type));
    return;
  }

  std::string body;
  if (util::ReadFile(site.root + site.notFound, body)) body = kNotFoundBody;
  if (type.empty()) type = DetectContentType(body);
  w.set_content(std::move(body), std::string(type));
}

}  // namespace server
