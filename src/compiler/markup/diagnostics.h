#pragma once
// Diagnostics of the strict build (the "site" section's "strict" key): each
// problem located at the line and column of its source where the faulty
// construct opens, printed as compilers print them, on standard error and in
// the log at its level; a page with an error is not published, and the build
// ends with a summary line and a failing status.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "logger/format.h"
#include "util/result.h"

namespace compiler {

enum class Severity { Warning, Error };

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string file;        // as the build names it: pages/about.html, widgets/site/footer.tmpl
  int line = 0;            // from 1; 0 when the problem has no place in the file
  int col = 0;             // from 1, in bytes from the start of the line
  std::string source;      // the text of that line, without its line break, or a window of it
  int sourceCol = 1;       // the column of source's first byte in its line
  bool sourceCut = false;  // the line goes on after source
  std::string message;
  std::string calledFrom;  // "pages/about.html:4:1" when the file was used from another

  // "file:line:col: error: message (called from ...)", then the source line
  // and a caret under the column; "..." marks where a long line was cut.
  std::string Text() const;
};

// The most bytes of a long line a diagnostic quotes, around its column.
inline constexpr size_t kQuotedColumns = 200;
// The most diagnostics told of one file; the rest are counted and summed up
// in one line.
inline constexpr size_t kMaxPerFile = 50;

// One source text, to turn positions into lines and columns.
class SourceText {
 public:
  SourceText(std::string file, std::string_view text) : file_(std::move(file)), text_(text) {}
  const std::string& File() const { return file_; }
  std::string_view Text() const { return text_; }
  // The byte offset of a lexer position: its line, and its column counted as
  // the lexer counts it (a line feed is column 1 of the line it begins).
  size_t Offset(int line, int linePos) const;
  // A diagnostic at the byte at offset.
  Diagnostic At(size_t offset, Severity sev, std::string message) const;

 private:
  void index() const;
  std::string file_;
  std::string_view text_;
  mutable std::vector<size_t> feeds_;  // offsets of the line feeds, found on first use
  mutable bool indexed_ = false;
};

// Where one parse of a source reports its problems.
struct ParseReport {
  const SourceText* src = nullptr;
  std::vector<Diagnostic>* out = nullptr;
  bool halted = false;  // a lexer error made the rest of the source unreadable

  void Error(size_t offset, std::string message);
  // The offset of the character before a lexer position (the "[" before a
  // tag's name, the "[" of "[/").
  size_t Before(int line, int linePos) const;
};

// One source of a strict build with its diagnostics: a page, or a template
// or widget file as it is parsed.
struct SourceCheck {
  SourceCheck(std::string file, std::string_view text) : src(std::move(file), text), report{&src, &list} {}
  SourceCheck(const SourceCheck&) = delete;
  SourceCheck& operator=(const SourceCheck&) = delete;
  bool HasErrors() const;

  SourceText src;
  std::vector<Diagnostic> list;
  ParseReport report;
};

// An error at the first byte of the source that is not valid UTF-8, if any.
void CheckUTF8(ParseReport& r);

// The counts of one build, kept by every page worker at once.
struct BuildTally {
  std::atomic<int> pages{0};
  std::atomic<int> errors{0};
  std::atomic<int> warnings{0};
};

// Writes d to standard error and to the log at its level, in one piece each,
// and counts it in tally when given.
void Report(const Diagnostic& d, BuildTally* tally);
// Reports the diagnostics of list in order, at most kMaxPerFile of each file,
// then for each file with more "pages/a.html: and 120 more diagnostics not
// shown (120 errors, 0 warnings)"; every one is counted in tally.
void ReportAll(const std::vector<Diagnostic>& list, BuildTally* tally);

// The problems a unit below the build stage finds, in the order found and in
// the words the log gives them: the unit appends them here and the build
// stage tells them (TellProblems, driver/problems.h), where the summary line
// counts them.
class Problems {
 public:
  enum class Kind {
    Logged,    // logged at its level; the log's own copy on standard error, when a build tees
    Shown,     // terminal written to standard error, text logged as shown there and counted as count
    Terminal,  // terminal written to standard error, nothing logged
  };
  struct Entry {
    Severity severity = Severity::Error;
    std::string text;
    Kind kind = Kind::Logged;
    std::string terminal;
    int count = 1;
  };
  template <class... A>
  void Errorf(std::string_view format, const A&... args) {
    add(Severity::Error, logger::Format(format, {logger::Arg(args)...}));
  }
  template <class... A>
  void Warningf(std::string_view format, const A&... args) {
    add(Severity::Warning, logger::Format(format, {logger::Arg(args)...}));
  }
  // msg and the error's text, one ": " between them (a message ending in ": "
  // gives its own).
  void ErrorErr(std::string_view msg, const util::Status& err) {
    add(Severity::Error, logger::Format(msg.ends_with(": ") ? "%s%v" : "%s: %v", {msg, err}));
  }
  void Shown(Severity s, std::string text, std::string terminal, int count = 1) {
    list_.push_back({s, std::move(text), Kind::Shown, std::move(terminal), count});
  }
  template <class... A>
  void Shownf(Severity s, std::string terminal, std::string_view format, const A&... args) {
    Shown(s, logger::Format(format, {logger::Arg(args)...}), std::move(terminal));
  }
  void Terminal(std::string terminal) { list_.push_back({Severity::Warning, {}, Kind::Terminal, std::move(terminal), 0}); }
  void Append(Problems&& more) {
    for (Entry& e : more.list_) list_.push_back(std::move(e));
    more.list_.clear();
  }
  const std::vector<Entry>& List() const { return list_; }
  bool Empty() const { return list_.empty(); }
  void Clear() { list_.clear(); }

 private:
  void add(Severity s, std::string text) { list_.push_back({s, std::move(text), Kind::Logged, {}, 1}); }
  std::vector<Entry> list_;
};

// "Built 120 pages in 0.21 s: 2 errors, 1 warning"
std::string Summary(int pages, double seconds, int errors, int warnings);

// The name of names nearest to name and at most two edits away from it (the
// first such in order on a tie); empty when there is none or name is one of them.
std::string NearName(std::string_view name, const std::vector<std::string>& names);
// `did you mean "x"?` with a leading "; ", or nothing.
std::string MeanHint(std::string_view name, const std::vector<std::string>& names);

// "file:line:col" of a shortcode written at a lexer position, for "called
// from": the column of its "[" when the source is at hand, else counted from
// the position alone.
std::string CallSite(const std::string& file, int line, int linePos, const SourceText* src);

}  // namespace compiler
