#pragma once
// The answer with a file of the site: the chosen file opened once and sent as
// spans of the open file, whole or in the ranges asked for; and the cache of
// open files that lets a server whose site only changes by its own rebuilds
// answer again without opening, examining and closing the file each time.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "server/handler.h"

namespace server {

// Answers r with the file at path: its type, Last-Modified, a 304 for a fresh
// If-Modified-Since, the ranges asked for, and the bytes as spans of the open
// file. A missing file, or one that is no regular file, gets the not-found
// answer; one that cannot be opened otherwise 403 or 500. With a FileCache
// offer open on this thread, the file is offered to the cache.
void serveFile(const Site& site, const Request& r, Reply& w, const std::string& path);

// The files that answered GET and HEAD requests, by request target, held
// open: a file's bytes never change under an open descriptor, since the
// rebuild replaces files (and the whole folder) rather than rewriting them.
// The owner tells the cache when the site is about to change and when it is
// done; from Changing to Changed nothing is answered from the cache, and
// what was looked up before Changing is never kept. A held file is examined
// through its descriptor before it answers: one changed or unlinked since
// (its change time moved), by a hand or a program other than the rebuild, is
// let go and looked up afresh. It holds at most capacity files, and only
// descriptors and a few facts of each, never their bytes.
class FileCache {
 public:
  explicit FileCache(size_t capacity = 512) : capacity_(capacity) {}
  // Answers r from the cache as serveFile would; false when it holds nothing
  // for r (or the site is changing): the caller answers, within an Offer.
  bool Serve(const Site& site, const Request& r, Reply& w);
  void Changing();
  void Changed();
  size_t Size() const;

  // While one is open on a thread, the file that serveFile opens there for
  // the request target is offered to the cache; it is kept when the site
  // did not change since the offer was opened.
  class Offer {
   public:
    Offer(FileCache& cache, const std::string& target);
    ~Offer();
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;

   private:
    friend class FileCache;
    friend void serveFile(const Site&, const Request&, Reply&, const std::string&);
    FileCache& cache_;
    const std::string& target_;
    uint64_t generation_;
  };

 private:
  friend void serveFile(const Site&, const Request&, Reply&, const std::string&);
  struct Entry {
    std::shared_ptr<OpenFile> file;
    off_t size = 0;
    std::time_t mtime = 0;
    struct timespec ctime {};
    std::string type;
  };
  void keep(const Offer& offer, Entry entry);

  size_t capacity_;
  mutable std::shared_mutex mu_;
  // Even while the site stands, odd while it changes; under mu_.
  uint64_t generation_ = 0;
  std::unordered_map<std::string, Entry> files_;
};

}  // namespace server
