#include "compiler/markup/lexer.h"

#include <algorithm>
#include <cstring>

#include "compiler/markup/diagnostics.h"
#include "logger/logger.h"

namespace compiler {

Lexer::Lexer(std::string_view in, std::string n) : name_(std::move(n)), file_(name_), input_(in) {}

Lexer NewLexer(std::string_view input, std::string name) { return Lexer(input, std::move(name)); }

void Lexer::toSide() {
  if (useSide_) return;
  side_.assign(input_.data() + bufStart_, bufEnd_ - bufStart_);
  useSide_ = true;
}

// Appends the current character (a 0 byte past the end) to the buffer.
void Lexer::output() {
  if (pos_ >= input_.size()) {
    toSide();
    side_.push_back('\0');
    return;
  }
  if (!useSide_) {
    if (bufStart_ == bufEnd_) {
      bufStart_ = pos_;
      bufEnd_ = pos_ + 1;
      return;
    }
    if (bufEnd_ == pos_) {
      ++bufEnd_;
      return;
    }
    toSide();
  }
  side_.push_back(input_[pos_]);
}

void Lexer::next() {
  ++pos_;
  ++linePos_;
  output();
  if (pos_ < input_.size() && input_[pos_] == '\n') {
    ++line_;
    linePos_ = 1;
  }
}

void Lexer::skip() {
  if (useSide_) {
    if (!side_.empty()) side_.pop_back();
  } else if (bufEnd_ > bufStart_) {
    --bufEnd_;
  }
}

void Lexer::queue(LexType typ, std::string_view value) {
  LexToken& t = ready_[(readyHead_ + readyCount_) % 4];
  t.Type = typ;
  t.Value.assign(value.data(), value.size());
  t.Line = line_;
  t.Char = linePos_;
  t.File = file_;
  ++readyCount_;
}

void Lexer::emit(LexType typ) {
  if (bufEmpty()) return;
  queue(typ, bufView());
  bufClear();
}

void Lexer::emitPrev(LexType typ) {
  if (pos_ == 0 || bufEmpty()) return;
  if (useSide_) {
    char c = side_.back();
    side_.pop_back();
    if (!side_.empty()) queue(typ, side_);
    if (pos_ < input_.size() && input_[pos_] == c) {
      useSide_ = false;
      side_.clear();
      bufStart_ = pos_;
      bufEnd_ = pos_ + 1;
    } else {
      side_.assign(1, c);
    }
    return;
  }
  size_t last = bufEnd_ - 1;
  if (last > bufStart_) queue(typ, input_.substr(bufStart_, last - bufStart_));
  bufStart_ = last;
  bufEnd_ = last + 1;
}

void Lexer::err(const std::string& msg) {
  if (report) {
    if (std::strcmp(state, "Value Assignment") == 0)
      report->Error(quoteStart_, "the quote opened here is never closed: expected \"");
    else
      report->Error(tagStart_, "the tag opened here never ends: expected ]");
    report->halted = true;  // what follows cannot be read as meant
    return;
  }
  LexToken t;
  t.Type = LEX_ERROR;
  t.Value = msg;
  logger::Infof("(%v) %v", *this, t);
}

void Lexer::checkValue() {
  if (!report || quoteStart_ >= pos_) return;
  std::string_view value = input_.substr(quoteStart_ + 1, pos_ - quoteStart_ - 1);
  // An empty value ("") is a value: the check is told so, as the tag's
  // attribute is empty either way.
  if (value.empty() && !useSide_) queue(LEX_VALUE, {});
  size_t close = value.find(TAG_CLOSE);
  if (close == std::string_view::npos || value.find('\n', close) == std::string_view::npos) return;
  report->Error(quoteStart_, "the quote opened here is never closed: expected \" before the ] that ends the tag");
  report->halted = true;
}

namespace {

// Bytes that end a run of plain bytes, for each kind of run.
struct StopTable {
  bool stop[256] = {};
  constexpr StopTable(std::string_view chars) {
    for (char c : chars) stop[static_cast<unsigned char>(c)] = true;
  }
};
constexpr StopTable kTextStops("[\\");
constexpr StopTable kWordStops("[]\\/=\" \t\n\r");
constexpr StopTable kValueStops("\"\\");

}  // namespace

// Takes the run of bytes after the current one up to the next stop byte (or
// the end of input): bytes on which the state would only keep the byte and
// return itself. Lines and columns are counted as the run loop would, and the
// last byte of the run becomes the current one.
void Lexer::takeRun(const bool* stop) {
  const char* data = input_.data();
  size_t n = input_.size();
  size_t j = pos_ + 1;
  while (j < n && !stop[static_cast<unsigned char>(data[j])]) ++j;
  size_t last = j - 1;
  if (last <= pos_) return;
  const char* from = data + pos_ + 1;
  size_t len = last - pos_;
  const void* nl = memrchr(from, '\n', len);
  if (nl) {
    line_ += static_cast<int>(std::count(from, from + len, '\n'));
    linePos_ = static_cast<int>(data + last - static_cast<const char*>(nl)) + 1;
  } else {
    linePos_ += static_cast<int>(len);
  }
  if (!useSide_ && bufEnd_ == pos_ + 1) {
    bufEnd_ = last + 1;
  } else {
    toSide();
    side_.append(from, len);
  }
  pos_ = last;
}

void Lexer::scanPlainText() { takeRun(kTextStops.stop); }
void Lexer::scanPlainWord() { takeRun(kWordStops.stop); }
void Lexer::scanPlainValue() { takeRun(kValueStops.stop); }

bool Lexer::Next(LexToken& out) {
  while (readyCount_ == 0) {
    if (done_) return false;
    if (!started_) {
      started_ = true;
      output();
      state_ = LexStateMachine{lexStateScanning};
    }
    state_ = state_(*this);
    next();
    if (!state_) done_ = true;
  }
  out = std::move(ready_[readyHead_]);
  readyHead_ = (readyHead_ + 1) % 4;
  --readyCount_;
  return true;
}

std::vector<LexToken> Lexer::Run() {
  std::vector<LexToken> out;
  LexToken t;
  while (Next(t)) out.push_back(std::move(t));
  return out;
}

std::string Lexer::String() const {
  std::string out = "\nLexer[\n  ";
  if (!name_.empty()) {
    out += "(";
    out += name_;
    out += ") ";
  }
  out += "\n  State: ";
  out += state;
  out += "\n  Pos: ";
  out += std::to_string(pos_);
  out += "\n  Line: ";
  out += std::to_string(line_);
  out += "\n  Char: ";
  out += std::to_string(linePos_);
  out += "\n]";
  return out;
}

}  // namespace compiler
