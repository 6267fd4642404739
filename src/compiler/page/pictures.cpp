#include "compiler/page/pictures.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "compiler/markup/diagnostics.h"
#include "compiler/markup/shortcodes.h"
#include "compiler/markup/sources.h"
#include "compiler/page/checks.h"
#include "compiler/page/pages.h"
#include "constants/constants.h"
#include "images/cache.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/url.h"

namespace compiler {

namespace {

// One picture with one set of options, as made for this build: its copies
// with their names below the output folder, or why there are none.
struct Made {
  images::Set set;
  std::string error;
  std::vector<std::string> written;  // the copies' output paths it took
};

// The pictures of one build or update.
struct PictureRun {
  std::string outDir;
  std::uint64_t decodesAtStart = images::Decodes();
  std::mutex mu;
  std::map<std::string, std::shared_future<Made>> made;  // source file and options -> its copies
  std::map<std::string, std::string> claims;             // output path -> the source file whose copy it is
  std::atomic<unsigned> pictures{0}, written{0};
};

std::mutex runMu;
std::unique_ptr<PictureRun> current;

PictureRun& run() {
  std::lock_guard lock(runMu);
  if (!current) {
    current = std::make_unique<PictureRun>();
    current->outDir = constants::DirDist;
  }
  return *current;
}

images::Cache& cache() {
  static images::Cache c(kPictureCache);
  return c;
}

std::string_view attr(const Shortcode& s, const char* key, bool* present = nullptr) {
  auto it = s.attributes.find(key);
  if (present) *present = it != s.attributes.end();
  return it == s.attributes.end() ? std::string_view() : std::string_view(it->second);
}

// src as a path: its percent escapes (a Markdown image's address) decoded.
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && util::HexValue(s[i + 1]) >= 0 && util::HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(util::HexValue(s[i + 1]) * 16 + util::HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The character references of an attribute value taken back to the
// characters they stand for (the markup writer escapes the value again):
// "&amp;", "&lt;", "&gt;", "&quot;", "&#39;" and numeric ones of ASCII.
std::string unreferenced(std::string_view s) {
  static const std::pair<std::string_view, char> named[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    bool done = false;
    for (const auto& [ref, c] : named)
      if (s.substr(i, ref.size()) == ref) {
        out += c;
        i += ref.size() - 1;
        done = true;
        break;
      }
    if (done) continue;
    size_t semi = s.find(';', i);
    if (s.substr(i, 2) == "&#" && semi != std::string_view::npos && semi - i >= 3 && semi - i <= 5) {
      unsigned v = 0;
      bool digits = true;
      for (size_t k = i + 2; k < semi; ++k) {
        digits = digits && s[k] >= '0' && s[k] <= '9';
        v = v * 10 + static_cast<unsigned>(s[k] - '0');
      }
      if (digits && v > 0 && v < 128) {
        out += static_cast<char>(v);
        i = semi;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A problem of call s: an error is one whatever the build, at the call's
// place (with the page's strict check, it keeps the page from being written);
// a warning is an error only in a strict build.
void problem(const Page& p, const Shortcode& s, const std::string& text, bool error) {
  if (p.check) {
    bool own = s.file.str() == p.check->src.File();
    CallError(*p.check, s, text, own ? std::string() : TemplateSite(*p.check, p));
    (void)error;  // a strict build's warning of a call is an error
    return;
  }
  std::string source;
  (void)util::ReadFile(s.file.str(), source);
  SourceText src(s.file.str(), source);
  ParseReport r{&src, nullptr};
  Diagnostic d = src.At(r.Before(s.line, s.char_), error ? Severity::Error : Severity::Warning, text);
  // Told by the build stage with the page's other problems.
  if (p.problems)
    p.problems->Shownf(error ? Severity::Error : Severity::Warning, d.Text(), "%s:%d:%d: %s", s.file.str(), s.line,
                       s.char_, text);
}

// The widths of a call: "480, 960,1600".
bool parseWidths(std::string_view text, std::vector<int>& out) {
  for (size_t at = 0; at <= text.size();) {
    size_t comma = std::min(text.find(',', at), text.size());
    std::string_view w = text.substr(at, comma - at);
    while (!w.empty() && w.front() == ' ') w.remove_prefix(1);
    while (!w.empty() && w.back() == ' ') w.remove_suffix(1);
    if (w.empty() || w.size() > 5 || w.find_first_not_of("0123456789") != std::string_view::npos) return false;
    int v = std::stoi(std::string(w));
    if (v <= 0) return false;
    out.push_back(v);
    at = comma + 1;
  }
  return !out.empty();
}

// What a copy is called in a clash: "the 480-pixel WebP copy of pages/cat.jpg".
std::string copyProducer(const images::Copy& c, const std::string& file) {
  static const char* names[] = {"JPEG", "PNG", "WebP"};
  return "the " + std::to_string(c.width) + "-pixel " + names[static_cast<int>(c.format)] + " copy of " + file;
}

// Makes the picture at rel (below the site's root), found as file, with
// options: its copies from the cache, written below the output folder.
Made make(PictureRun& r, const std::string& rel, const std::string& file, const std::string& root,
          const images::Options& options, std::vector<std::string>& clashes) {
  Made m;
  std::string bytes;
  if (util::Status e = util::ReadFileBelow(root, rel, bytes); !e.ok()) {
    m.error = "cannot read the picture " + file + ": " + e.Text();
    return m;
  }
  images::Result<images::Set> got = cache().Get(bytes, file, options);
  if (!got.ok()) {
    m.error = "cannot size the picture " + got.error();
    return m;
  }
  r.pictures.fetch_add(1);
  m.set = std::move(got).value();
  for (images::Copy& c : m.set.copies) {
    c.name = images::CopyName(rel, c.width, c.format, c.format == m.set.source);
    std::string producer = copyProducer(c, file);
    std::string owner;
    for (const std::string& source : {IncludeFile(c.name), PageFile(c.name)})
      if (owner.empty() && util::KindAt(source) == util::EntryKind::Regular && source != file) owner = source;
    {
      std::lock_guard lock(r.mu);
      auto [it, mine] = r.claims.emplace(c.name, file);
      if (!mine && it->second != file) owner = "the copies of " + it->second;
    }
    if (!owner.empty()) {
      clashes.push_back(owner + " and " + producer + " make the same output file " + constants::DirDist + c.name +
                        ": " + producer + " is not written");
      continue;
    }
    std::string data;
    util::Status e = util::ReadFile(c.file.string(), data);
    std::string out = r.outDir + c.name;
    if (e.ok()) e = util::MakeDirMode(util::ParentOf(out), 0777);
    if (e.ok()) e = util::ReplaceFile(out, data, 0666);
    if (!e.ok()) {
      m.error = "cannot write " + producer + ": " + e.Text();
      return m;
    }
    r.written.fetch_add(1);
    m.written.push_back(c.name);
  }
  return m;
}

}  // namespace

bool PicturesOn(const constants::Features& f) { return f.SiteImages; }

bool IsLocalPicture(std::string_view s) {
  if (s.empty() || s.starts_with("//") || s.find_first_of("?#\"[]") != std::string_view::npos) return false;
  if (size_t colon = s.find(':'); colon != std::string_view::npos && colon < s.find('/')) return false;
  std::string ext(s.substr(std::min(s.rfind('.'), s.size())));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp";
}

void StartPictures(const std::string& outDir) {
  std::lock_guard lock(runMu);
  current = std::make_unique<PictureRun>();
  current->outDir = outDir;
}

void EndPictures() {
  std::lock_guard lock(runMu);
  if (!current) return;
  if (current->pictures > 0)
    logger::Infof("Pictures: %d made, %d copies written, %d decoded", current->pictures.load(),
                  current->written.load(), static_cast<unsigned>(images::Decodes() - current->decodesAtStart));
  current.reset();
}

std::string ExpandImage(const Page& p, const Shortcode& s, const CallAttributes*) {
  std::string src = percentDecoded(attr(s, "src"));
  if (src.empty()) {
    problem(p, s, "[" + s.name + "] names no picture: give it src=\"...\"", true);
    return {};
  }
  // The site path of the picture: from the root, or beside the page.
  std::string rel = src.front() == '/' ? src.substr(1) : util::JoinRel(util::FolderOf(p.filepath), src);
  rel = util::NormalPath(rel);
  if (!util::StaysBelow(rel)) {
    problem(p, s, "the picture \"" + src + "\" is outside the site", true);
    return {};
  }
  std::string file = PageFile(rel), root = constants::DirPages;
  if (util::KindAt(file) == util::EntryKind::None && util::KindAt(IncludeFile(rel)) != util::EntryKind::None)
    file = IncludeFile(rel), root = constants::DirInclude;
  // The page is made again when the picture changes, comes or goes.
  if (p.deps) p.deps->pictures.push_back(file);
  if (util::KindAt(file) == util::EntryKind::None) {
    problem(p, s, "the picture \"" + src + "\" is not there: no " + file + " nor " + IncludeFile(rel), true);
    return {};
  }

  images::Options options;
  std::string_view widths = attr(s, "widths");
  if (!parseWidths(widths.empty() ? kDefaultPictureWidths : widths, options.widths)) {
    problem(p, s, "widths=\"" + std::string(widths) + "\" is not a list of widths in pixels (\"480,960\")", true);
    return {};
  }
  bool hasAlt = false;
  std::string alt = unreferenced(attr(s, "alt", &hasAlt));
  bool decorative = attr(s, "decorative") == "true";
  if (alt.empty() && !(decorative && hasAlt))
    problem(p, s,
            "the picture \"" + src + "\" has no alt text: say what it shows, or write alt=\"\" decorative=\"true\" "
            "for a picture that only decorates",
            false);

  std::string key = images::CacheKey(file, options);
  PictureRun& r = run();
  std::shared_future<Made> pending;
  std::promise<Made> mine;
  bool maker = false;
  {
    std::lock_guard lock(r.mu);
    auto it = r.made.find(key);
    if (it == r.made.end()) {
      pending = mine.get_future().share();
      r.made.emplace(key, pending);
      maker = true;
    } else {
      pending = it->second;
    }
  }
  if (maker) {
    std::vector<std::string> clashes;
    mine.set_value(make(r, rel, file, root, options, clashes));
    // Told once, by the page that made the copies.
    for (const std::string& c : clashes) problem(p, s, c, true);
  }
  const Made& m = pending.get();
  if (p.deps) p.deps->pictureCopies.insert(p.deps->pictureCopies.end(), m.written.begin(), m.written.end());
  if (!m.error.empty()) {
    problem(p, s, m.error, true);
    return {};
  }
  // The copies as the page refers to them: named after src as written.
  images::Set named = m.set;
  for (images::Copy& c : named.copies)
    c.name = util::PercentEncoded(images::CopyName(src, c.width, c.format, c.format == named.source),
                                  "-_.+!*(),#@?=;:/$~'&");
  images::MarkupOptions mo;
  mo.alt = alt;
  if (std::string_view sizes = attr(s, "sizes"); !sizes.empty()) mo.sizes = std::string(sizes);
  mo.className = std::string(attr(s, "class"));
  return images::Markup(named, mo);
}

}  // namespace compiler
