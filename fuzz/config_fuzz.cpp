// config.json decoding: any text either applies cleanly or leaves every
// setting at its default, with an error that gives its line and column in
// the decoder's own words; nesting past 512 levels is always refused, at any
// depth, without running deep.
//
// The input is read two ways: as the file's bytes themselves or, when its
// first byte is 0x01, as a program that writes a config.json from the sections
// and keys the decoder knows, so that most inputs reach the decoding of
// values and the unknown-key warnings, and some nest far deeper than the
// limit.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "configLoader/configloader.h"
#include "constants/constants.h"

namespace {

const char* const kNames[] = {
    "defaults", "directories", "parser",   "globals",     "watch",          "site",      "title",
    "dist",     "num_workers", "log_level", "port_number", "live_reload",   "drafts",    "quiet_ms",
    "strict",   "stict",       "markdown", "feed_folder", "nested_widgets", "Strict",    "x",
    "",         "\xC3\xA9",    "a\\\"b",   "lists",       "sitemap",        "incremental"};
const char* const kValues[] = {"true",  "false", "null",       "0",           "-1",    "2147483648", "4.0",
                               "1e2",   "\"\"",  "\"blog/\"",  "\"8080\"",    "\"\\u00e9\"", "\"\\ud800\"",
                               "\"x",   "tru",   "\"\xFF\"",   "-",           "01",    "\"\\n\""};

// Writes JSON-like text from ops: each byte chooses an op, the next bytes its
// arguments. Closers follow what is open, so most texts are well formed.
std::string program(const uint8_t* data, size_t size) {
  std::string out;
  std::vector<char> open;  // '}' or ']' for each open container
  bool first = true;       // no element yet in the innermost container
  auto sep = [&] {
    if (!first) out += ',';
    first = false;
  };
  auto member = [&](size_t& i) {
    if (!open.empty() && open.back() == '}') {
      sep();
      out += '"';
      out += kNames[(i < size ? data[i++] : 0) % std::size(kNames)];
      out += "\":";
    } else if (!open.empty()) {
      sep();
    }
  };
  for (size_t i = 0; i < size;) {
    uint8_t op = data[i++];
    switch (op % 8) {
      case 0:
      case 1:
        member(i);
        out += op % 2 ? '[' : '{';
        open.push_back(op % 2 ? ']' : '}');
        first = true;
        break;
      case 2:
        member(i);
        out += kValues[(i < size ? data[i++] : 0) % std::size(kValues)];
        break;
      case 3:
        if (!open.empty()) {
          out += open.back();
          open.pop_back();
          first = false;
        }
        break;
      case 4: {
        // Deep: opens n levels at once, n up to about 4,000.
        size_t n = (i < size ? data[i++] : 0) * 16u + 1;
        member(i);
        for (size_t k = 0; k < n; ++k) {
          out += (op & 8) ? '[' : '{';
          if (!(op & 8) && k + 1 < n) out += "\"a\":";
        }
        for (size_t k = 0; k < n; ++k) open.push_back((op & 8) ? ']' : '}');
        if (!(op & 8)) {
          out += "\"a\":1";
          first = false;
        } else {
          first = true;
        }
        break;
      }
      case 5:
        out += static_cast<char>(i < size ? data[i++] : ' ');  // a stray byte
        break;
      case 6:
        out += (op & 8) ? "\n" : " ";
        break;
      default:
        if (op & 16) open.clear();  // the file ends here, as a half-saved one does
        else while (!open.empty()) out += open.back(), open.pop_back();
        break;
    }
  }
  while (!open.empty()) out += open.back(), open.pop_back();
  return out;
}

// The deepest nesting of the text outside strings.
size_t depthOf(const std::string& s) {
  size_t depth = 0, most = 0;
  bool str = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (str) {
      if (c == '\\') ++i;
      else if (c == '"') str = false;
    } else if (c == '"') {
      str = true;
    } else if (c == '{' || c == '[') {
      most = std::max(most, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constants::ResetToDefaults();
  std::string text = data[0] == 1 ? program(data + 1, size - 1)
                                  : std::string(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> warnings;
  util::Status err = configLoader::LoadBytes(text, &warnings);
  if (!err.ok()) {
    // A failed load changes nothing, and says where and what in its own words.
    if (constants::DirDist != "dist/" || constants::LogLvl != 3 || constants::NumPageWorkers != 1 ||
        !constants::Globals.empty() || !constants::Defaults.empty() || constants::Port != "8080" ||
        configLoader::ResolveFeatures().SiteStrict || configLoader::ResolveFeatures().WatchSection ||
        configLoader::ResolveFeatures().WatchDrafts)
      std::abort();
    const std::string& t = err.Text();
    if (t.rfind("line ", 0) != 0 || t.find(", column ") == std::string::npos || t.find("json.exception") != std::string::npos)
      std::abort();
    if (!warnings.empty()) std::abort();
  } else {
    // Anything that decodes is nested within the limit.
    if (depthOf(text) > 512) std::abort();
    for (const std::string& w : warnings)
      if (w.rfind("config.json:", 0) != 0 || w.find(": warning: unknown key \"") == std::string::npos) std::abort();
  }
  return 0;
}
