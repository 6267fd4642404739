// Cache: <folder>/<key>/ holds one file per copy, <width>.<format>, and a
// manifest written last; a folder is made under a temporary name and renamed
// into place, so a reader finds it whole or not at all.

#include "images/cache.h"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "util/fs.h"

namespace images {
namespace fs = std::filesystem;
namespace {

// Bumped whenever the copies made from the same source and options change
// (another encoder setting, another resampler), so that older ones are not used.
constexpr std::string_view kVersion = "tamblo-images 1";

std::string_view FormatWord(Format f) {
  switch (f) {
    case Format::jpeg: return "jpeg";
    case Format::png: return "png";
    case Format::webp: return "webp";
  }
  return "";
}

bool ParseFormat(const std::string& w, Format& f) {
  for (Format g : {Format::jpeg, Format::png, Format::webp}) {
    if (w == FormatWord(g)) {
      f = g;
      return true;
    }
  }
  return false;
}

std::string FileOf(const Copy& c) { return std::to_string(c.width) + "." + std::string(FormatWord(c.format)); }

// "tamblo-images 1", then "source <format> <width> <height>", then one
// "copy <format> <width> <height>" a copy.
std::string Manifest(const Set& s) {
  std::ostringstream out;
  out << kVersion << "\nsource " << FormatWord(s.source) << ' ' << s.width << ' ' << s.height << '\n';
  for (const Copy& c : s.copies) out << "copy " << FormatWord(c.format) << ' ' << c.width << ' ' << c.height << '\n';
  return out.str();
}

// The set a manifest describes, its files below dir; false for a manifest
// that is not one, or whose files are not all there.
bool ReadManifest(const std::string& text, const fs::path& dir, Set& s) {
  std::istringstream in(text);
  std::string line, word, format;
  if (!std::getline(in, line) || line != kVersion) return false;
  if (!(in >> word >> format >> s.width >> s.height) || word != "source" || !ParseFormat(format, s.source)) {
    return false;
  }
  while (in >> word) {
    Copy c;
    if (word != "copy" || !(in >> format >> c.width >> c.height) || !ParseFormat(format, c.format)) return false;
    c.file = dir / FileOf(c);
    std::error_code ec;
    if (!fs::is_regular_file(c.file, ec)) return false;
    s.copies.push_back(std::move(c));
  }
  return !s.copies.empty();
}

// The copies' names after the name a page gives the source.
Set Named(Set s, std::string_view name) {
  for (Copy& c : s.copies) c.name = CopyName(name, c.width, c.format, c.format == s.source);
  return s;
}

// A name for a folder being written, unique in this process and among processes.
std::string TempName(const std::string& key) {
  static std::atomic<unsigned> n{0};
  return key + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(n.fetch_add(1));
}

}  // namespace

std::string CacheKey(std::string_view bytes, const Options& options) {
  std::vector<int> widths = options.widths;
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  std::string shape(kVersion);
  shape += " q" + std::to_string(options.quality) + (options.webp ? " webp" : "") + " w";
  for (int w : widths) shape += " " + std::to_string(w);
  // XXH3's 128 bits of the content: read at memory speed, so that a build of
  // cached pictures costs little more than reading them.
  XXH128_canonical_t content;
  XXH128_canonicalFromHash(&content, XXH3_128bits(bytes.data(), bytes.size()));
  XXH64_hash_t opts = XXH3_64bits(shape.data(), shape.size());
  std::string key;
  char hex[3];
  for (unsigned char b : content.digest) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    key += hex;
  }
  for (int i = 0; i < 4; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", unsigned(opts >> (56 - 8 * i)) & 0xFF);
    key += hex;
  }
  return key;
}

Cache::Cache(fs::path folder) : folder_(std::move(folder)) {}

Result<Set> Cache::Get(std::string_view bytes, std::string_view name, const Options& options) {
  std::string key = CacheKey(bytes, options);
  std::shared_future<Result<Set>> pending;
  std::promise<Result<Set>> mine;
  bool maker = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = making_.find(key);
    if (it != making_.end()) {
      pending = it->second;
    } else {
      pending = mine.get_future().share();
      making_.emplace(key, pending);
      maker = true;
    }
  }
  if (maker) {
    try {
      mine.set_value(make(bytes, options, key));
    } catch (const std::exception& e) {  // out of memory, mostly: a value like any failure
      mine.set_value(util::Status(std::string(": ") + e.what()));
    }
    std::lock_guard<std::mutex> lock(mu_);
    making_.erase(key);
  }
  Result<Set> r = pending.get();
  // The set is made without a name: the error's cause and the copies' names
  // are each asker's own.
  if (!r.ok()) return util::Status(std::string(name) + r.error());
  return Named(std::move(r).value(), name);
}

Result<Set> Cache::make(std::string_view bytes, const Options& options, const std::string& key) {
  fs::path dir = folder_ / key;
  std::string manifest;
  Set kept;
  // A kept picture past the size allowed now is refused as Resize would refuse it.
  if (util::ReadFile((dir / "manifest").string(), manifest).ok() && ReadManifest(manifest, dir, kept) &&
      std::int64_t(kept.width) * kept.height <= options.maxPixels) {
    return kept;
  }

  Result<Set> made = Resize(bytes, "", options);
  if (!made.ok()) return made;
  auto fail = [&](const std::string& why) { return Result<Set>(util::Status(": cannot keep its copies in the cache: " + why)); };

  fs::path temp = folder_ / TempName(key);
  if (util::Status e = util::MakeDir(temp.string()); !e.ok()) return fail(e.Text());
  for (Copy& c : made.value().copies) {
    c.file = dir / FileOf(c);
    if (util::Status e = util::WriteFile((temp / FileOf(c)).string(), c.data, 0644); !e.ok()) {
      (void)util::RemoveTree(temp.string());
      return fail(e.Text());
    }
    c.data.clear();
    c.data.shrink_to_fit();
  }
  if (util::Status e = util::WriteFile((temp / "manifest").string(), Manifest(made.value()), 0644); !e.ok()) {
    (void)util::RemoveTree(temp.string());
    return fail(e.Text());
  }
  // One that another process renamed in meanwhile is as good as this one; a
  // folder of an older version, or damaged, is replaced.
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    kept = {};
    manifest.clear();
    if (util::ReadFile((dir / "manifest").string(), manifest).ok() && ReadManifest(manifest, dir, kept)) {
      (void)util::RemoveTree(temp.string());
      return kept;
    }
    (void)util::RemoveTree(dir.string());
  }
  if (std::rename(temp.c_str(), dir.c_str()) != 0) {
    int err = errno;
    (void)util::RemoveTree(temp.string());
    if (err != EEXIST && err != ENOTEMPTY) return fail("rename " + dir.string() + ": " + util::ErrnoText(err));
  }
  return made;
}

}  // namespace images
