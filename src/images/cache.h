#pragma once
// The copies of pictures kept between builds, in a folder outside dist/: one
// folder per source content and options, so that a build whose pictures did
// not change decodes none. Safe for many page workers at once: a picture
// asked for by two of them is made once, and a folder appears whole or not
// at all (it is written beside its place and renamed in).

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "images/images.h"

namespace images {

class Cache {
 public:
  explicit Cache(std::filesystem::path folder);

  // The copies of the picture, named after name, from the cache or made and
  // stored there first. Each copy's file is set and its data left empty.
  Result<Set> Get(std::string_view bytes, std::string_view name, const Options& options);

 private:
  Result<Set> make(std::string_view bytes, const Options& options, const std::string& key);

  std::filesystem::path folder_;
  std::mutex mu_;
  // The pictures being made now, so that a second asker waits for the first.
  std::map<std::string, std::shared_future<Result<Set>>> making_;
};

// The folder of one picture's copies under the cache: the hash of its bytes
// (XXH3, 128 bits) and of the options that shape them.
std::string CacheKey(std::string_view bytes, const Options& options);

}  // namespace images
