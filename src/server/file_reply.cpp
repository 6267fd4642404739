// Answers with a file: its type, validators, the ranges asked for, and a body
// of spans of the open file, opened anew or held by the cache.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "server/file_reply.h"
#include "server/mime.h"
#include "server/preview.h"
#include "server/ranges.h"
#include "server/urlpath.h"
#include "util/random.h"

namespace server {

namespace {

std::string newBoundary() {
  thread_local std::mt19937_64 rng{util::RandomBits()};
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

// Fills w with the chosen parts of a body of size bytes of the given type:
// spans of file, or pieces of text when text is given; the whole body, one
// range, or several as multipart/byteranges.
void buildBody(Reply& w, const std::shared_ptr<OpenFile>& file, const RangeChoice& c, off_t size,
               const std::string& type, const std::string* text = nullptr) {
  auto part = [&](off_t from, uint64_t n) {
    if (text) return Reply::Piece{text->substr(static_cast<size_t>(from), n)};
    return Reply::Piece{{}, from, n};
  };
  if (!text) w.file = file;
  if (c.kind == RangeChoice::Whole) {
    w.status = 200;
    w.Set("Content-Type", type);
    if (size > 0) w.pieces.push_back(part(0, static_cast<uint64_t>(size)));
    return;
  }
  w.status = 206;
  if (c.parts.size() == 1) {
    const ByteRange& br = c.parts.front();
    w.Set("Content-Type", type);
    w.Set("Content-Range", ContentRange(br, size));
    w.pieces.push_back(part(br.first, static_cast<uint64_t>(br.last - br.first + 1)));
    return;
  }
  std::string boundary = newBoundary();
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const ByteRange& br = c.parts[i];
    std::string head = i == 0 ? "" : "\r\n";
    head += "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: " + ContentRange(br, size) +
            "\r\n\r\n";
    w.pieces.push_back({std::move(head), 0, 0});
    w.pieces.push_back(part(br.first, static_cast<uint64_t>(br.last - br.first + 1)));
  }
  w.pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
  w.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
}

// The file's bytes with the public address replaced by the preview's, when
// the site is a preview, the type is text and the file held the address;
// false otherwise (the file is sent as it is).
bool rewritten(const Site& site, int fd, off_t size, const std::string& type, std::string& body) {
  if (!site.publicBase || site.previewBase.empty() || !RewritableType(type) || size <= 0 ||
      static_cast<uint64_t>(size) > kMaxRewrittenBytes)
    return false;
  body.resize(static_cast<size_t>(size));
  size_t got = 0;
  while (got < body.size()) {
    ssize_t n = ::pread(fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return RewriteLinks(site, body);
}

// Answers r with a rewritten body: its own length, and a tag of its own
// bytes as its validator, since the file's date says nothing of the address
// written into it (another port, the same file).
void answerRewritten(const Site& site, const Request& r, Reply& w, const std::string& body, const std::string& type) {
  bool live = site.liveReload && type.starts_with("text/html");
  off_t size = static_cast<off_t>(body.size());
  RangeChoice c;
  if (!live) {
    std::string tag = BodyTag(body);
    w.Set("ETag", tag);
    w.Set("Accept-Ranges", "bytes");
    if ((r.method == "GET" || r.method == "HEAD") && TagMatches(r.ifNoneMatch, tag, true)) {
      w.status = 304;
      return;
    }
    // An If-Range holding this tag lets the range through; a date or
    // another tag asks for the whole body.
    bool sameBody = r.ifRange.empty() || r.ifRange == tag;
    if (sameBody) c = ChooseRanges(r.range, {}, size, 0);
  }
  if (c.kind == RangeChoice::Unsatisfiable) {
    w.Set("Content-Range", "bytes */" + std::to_string(size));
    answerText(w, 416, "416 Requested Range Not Satisfiable");
    return;
  }
  buildBody(w, nullptr, c, size, type, &body);
}

// The offer open on this thread, if any.
thread_local FileCache::Offer* tOffer = nullptr;

// Answers r with file, of size bytes last modified at mtime, of the given type.
void answerWith(const Site& site, const Request& r, Reply& w, const std::shared_ptr<OpenFile>& file, off_t size,
                std::time_t fileTime, const std::string& type) {
  if (std::string body; rewritten(site, file->fd, size, type, body)) {
    answerRewritten(site, r, w, body, type);
    return;
  }
  // A page that carries the live-reload script changes with every rebuild
  // even when its file does not, and a file rewritten within the second has
  // the same date: such pages get no date to revalidate against. Their bytes
  // are not the file's either, so ranges of them are not offered: a Range
  // request gets the whole page.
  bool live = site.liveReload && type.starts_with("text/html");
  std::time_t mtime = live ? 0 : fileTime;
  if (mtime > 0) w.Set("Last-Modified", FormatHTTPDate(mtime));
  if (!live) w.Set("Accept-Ranges", "bytes");

  // A validator the client already holds makes the body unnecessary.
  if ((r.method == "GET" || r.method == "HEAD") && r.ifNoneMatch.empty() && mtime > 0 && !r.ifModifiedSince.empty()) {
    std::time_t since = 0;
    if (ParseHTTPDate(r.ifModifiedSince, since) && mtime <= since) {
      w.status = 304;
      return;
    }
  }

  RangeChoice c = live ? RangeChoice{} : ChooseRanges(r.range, r.ifRange, size, mtime);
  if (c.kind == RangeChoice::Unsatisfiable) {
    w.Set("Content-Range", "bytes */" + std::to_string(size));
    answerText(w, 416, "416 Requested Range Not Satisfiable");
    return;
  }
  buildBody(w, file, c, size, type);
}

}  // namespace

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
  if (tOffer) tOffer->cache_.keep(*tOffer, {file, st.st_size, st.st_mtim.tv_sec, st.st_ctim, type});
  answerWith(site, r, w, file, st.st_size, st.st_mtim.tv_sec, type);
}

bool FileCache::Serve(const Site& site, const Request& r, Reply& w) {
  Entry e;
  {
    std::shared_lock lock(mu_);
    if (generation_ % 2) return false;
    auto it = files_.find(r.target);
    if (it == files_.end()) return false;
    e = it->second;
  }
  struct stat st {};
  if (::fstat(e.file->fd, &st) != 0 || st.st_size != e.size || st.st_ctim.tv_sec != e.ctime.tv_sec ||
      st.st_ctim.tv_nsec != e.ctime.tv_nsec) {
    std::lock_guard lock(mu_);
    auto it = files_.find(r.target);
    if (it != files_.end() && it->second.file == e.file) files_.erase(it);
    return false;
  }
  answerWith(site, r, w, e.file, e.size, e.mtime, e.type);
  return true;
}

void FileCache::Changing() {
  std::lock_guard lock(mu_);
  if (generation_ % 2 == 0) ++generation_;
  files_.clear();
}

void FileCache::Changed() {
  std::lock_guard lock(mu_);
  // Also after a change that was not announced: what was looked up before
  // this point is not kept.
  generation_ += generation_ % 2 ? 1 : 2;
  files_.clear();
}

size_t FileCache::Size() const {
  std::shared_lock lock(mu_);
  return files_.size();
}

void FileCache::keep(const Offer& offer, Entry entry) {
  std::lock_guard lock(mu_);
  if (generation_ != offer.generation_ || generation_ % 2) return;
  // Bounded: a full cache starts again rather than tracking what is used.
  if (files_.size() >= capacity_) files_.clear();
  files_.insert_or_assign(offer.target_, std::move(entry));
}

FileCache::Offer::Offer(FileCache& cache, const std::string& target) : cache_(cache), target_(target) {
  {
    std::shared_lock lock(cache.mu_);
    generation_ = cache.generation_;
  }
  tOffer = this;
}

FileCache::Offer::~Offer() { tOffer = nullptr; }

}  // namespace server
