#include "compiler/markup/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "logger/logger.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace compiler {

std::string Diagnostic::Text() const {
  // Names from the file system are quoted when they hold control bytes.
  std::string out = util::QuoteControl(file);
  if (line > 0) out += ":" + std::to_string(line) + ":" + std::to_string(col);
  out += severity == Severity::Error ? ": error: " : ": warning: ";
  // A message holds names of files and of what pages call: a control byte
  // in one is escaped, so that the message keeps to its line.
  if (util::HasControl(message)) {
    for (char c : message) {
      auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u != 0x7f) {
        out += c;
        continue;
      }
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      out += u == '\n' ? "\\n" : u == '\t' ? "\\t" : u == '\r' ? "\\r" : esc;
    }
  } else {
    out += message;
  }
  if (!calledFrom.empty()) out += " (called from " + util::QuoteControl(calledFrom) + ")";
  if (line > 0) {
    out += '\n';
    const char* cut = "...";
    if (sourceCol > 1) out += cut;
    out += source;
    if (sourceCut) out += cut;
    out += '\n';
    // The caret sits under the column: tabs stay tabs, a character of several
    // bytes takes one place.
    if (sourceCol > 1) out += "   ";
    size_t upto = std::min(source.size(), static_cast<size_t>(std::max(col - sourceCol, 0)));
    for (size_t i = 0; i < upto; ++i) {
      unsigned char c = static_cast<unsigned char>(source[i]);
      if (c == '\t') out += '\t';
      else if ((c & 0xC0) != 0x80) out += ' ';
    }
    out += '^';
  }
  return out;
}

void SourceText::index() const {
  if (indexed_) return;
  indexed_ = true;
  for (size_t at = text_.find('\n'); at != std::string_view::npos; at = text_.find('\n', at + 1))
    feeds_.push_back(at);
}

size_t SourceText::Offset(int line, int linePos) const {
  index();
  // Line 1 starts at offset 0, column 1; every later line at its line feed.
  // The lexer starts on the text's first byte without counting it: a line
  // feed there stays on line 1, and each later line begins one feed further.
  size_t start = 0;
  if (line > 1) {
    size_t k = static_cast<size_t>(line - 2) + (!feeds_.empty() && feeds_[0] == 0 ? 1 : 0);
    start = k < feeds_.size() ? feeds_[k] : text_.size();
  }
  size_t off = start + static_cast<size_t>(linePos > 0 ? linePos - 1 : 0);
  return std::min(off, text_.size());
}

Diagnostic SourceText::At(size_t offset, Severity sev, std::string message) const {
  index();
  offset = std::min(offset, text_.size());
  Diagnostic d;
  d.severity = sev;
  d.file = file_;
  d.message = std::move(message);
  // The lines are numbered by the line feeds before offset.
  auto it = std::lower_bound(feeds_.begin(), feeds_.end(), offset);
  d.line = static_cast<int>(it - feeds_.begin()) + 1;
  size_t begin = it == feeds_.begin() ? 0 : *(it - 1) + 1;
  size_t end = it == feeds_.end() ? text_.size() : *it;
  d.col = static_cast<int>(offset - begin) + 1;
  if (end > begin && text_[end - 1] == '\r') --end;
  // A long line is quoted around the column only, cut between characters.
  if (end - begin > kQuotedColumns) {
    auto inChar = [&](size_t at) { return at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80; };
    size_t from = offset - begin > kQuotedColumns / 2 ? offset - kQuotedColumns / 2 : begin;
    from = std::min(from, end - kQuotedColumns);
    size_t to = from + kQuotedColumns;
    while (from > begin && inChar(from)) --from;
    while (to < end && inChar(to)) --to;
    d.sourceCol = static_cast<int>(from - begin) + 1;
    d.sourceCut = to < end;
    begin = from;
    end = to;
  }
  d.source = std::string(text_.substr(begin, end - begin));
  return d;
}

void ParseReport::Error(size_t offset, std::string message) {
  if (halted || !src || !out) return;
  out->push_back(src->At(offset, Severity::Error, std::move(message)));
}

size_t ParseReport::Before(int line, int linePos) const {
  size_t off = src ? src->Offset(line, linePos) : 0;
  return off > 0 ? off - 1 : 0;
}

bool SourceCheck::HasErrors() const {
  for (const Diagnostic& d : list)
    if (d.severity == Severity::Error) return true;
  return false;
}

void CheckUTF8(ParseReport& r) {
  std::string_view text = r.src->Text();
  size_t at = util::FirstInvalidUTF8(text);
  if (at == std::string_view::npos) return;
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(text[at]));
  r.Error(at, std::string("byte ") + hex + " here is not valid UTF-8");
}

namespace {

// Diagnostics of several workers reach standard error one whole at a time.
std::mutex stderrMu;

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void Report(const Diagnostic& d, BuildTally* tally) {
  std::string text = d.Text();
  if (tally) (d.severity == Severity::Error ? tally->errors : tally->warnings).fetch_add(1);
  {
    std::lock_guard lock(stderrMu);
    (void)util::WriteAll(2, text + "\n", "stderr");
  }
  logger::LogShown(d.severity == Severity::Error ? logger::LevelError : logger::LevelWarning, text);
}

void ReportAll(const std::vector<Diagnostic>& list, BuildTally* tally) {
  struct Left {
    size_t told = 0;
    int errors = 0;
    int warnings = 0;
  };
  // In the order the files first come.
  std::vector<std::pair<std::string_view, Left>> files;
  std::unordered_map<std::string_view, size_t> at;
  for (const Diagnostic& d : list) {
    auto [it, fresh] = at.try_emplace(d.file, files.size());
    if (fresh) files.emplace_back(d.file, Left{});
    Left& left = files[it->second].second;
    if (left.told < kMaxPerFile) {
      ++left.told;
      Report(d, tally);
      continue;
    }
    if (tally) (d.severity == Severity::Error ? tally->errors : tally->warnings).fetch_add(1);
    logger::CountUnshown(d.severity == Severity::Error, d.severity != Severity::Error);
    ++(d.severity == Severity::Error ? left.errors : left.warnings);
  }
  for (const auto& [file, left] : files) {
    int more = left.errors + left.warnings;
    if (more == 0) continue;
    std::string text = util::QuoteControl(file) + ": and " + plural(more, "more diagnostic", "more diagnostics") + " not shown (" +
                       plural(left.errors, "error", "errors") + ", " + plural(left.warnings, "warning", "warnings") + ")";
    {
      std::lock_guard lock(stderrMu);
      (void)util::WriteAll(2, text + "\n", "stderr");
    }
    logger::LogShown(left.errors ? logger::LevelError : logger::LevelWarning, text, 0);
  }
}

std::string Summary(int pages, double seconds, int errors, int warnings) {
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f", seconds);
  return "Built " + plural(pages, "page", "pages") + " in " + secs + " s: " + plural(errors, "error", "errors") +
         ", " + plural(warnings, "warning", "warnings");
}

std::string NearName(std::string_view name, const std::vector<std::string>& names) {
  size_t best = 3;
  std::string found;
  for (const std::string& n : names) {
    size_t d = util::EditDistance(name, n);
    if (d == 0) return {};
    if (d < best) {
      best = d;
      found = n;
    }
  }
  return found;
}

std::string MeanHint(std::string_view name, const std::vector<std::string>& names) {
  std::string near = NearName(name, names);
  return near.empty() ? std::string() : "; did you mean \"" + near + "\"?";
}

std::string CallSite(const std::string& file, int line, int linePos, const SourceText* src) {
  if (src && src->File() == file) {
    ParseReport r{src, nullptr};
    Diagnostic d = src->At(r.Before(line, linePos), Severity::Error, {});
    return file + ":" + std::to_string(d.line) + ":" + std::to_string(d.col);
  }
  // Counted from the position alone: after line 1 the lexer's columns run one
  // ahead, the line feed being column 1; the "[" is one more before.
  int col = (line > 1 ? linePos - 1 : linePos) - 1;
  return file + ":" + std::to_string(line) + ":" + std::to_string(std::max(col, 1));
}

}  // namespace compiler
