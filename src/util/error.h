#pragma once
// Errors are values: a function that can fail returns an Error, which is empty
// (false) on success and carries the text that the log shows on failure.

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace util {

// The system's text for an errno value, as in "No such file or directory".
inline std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  // "op path: cause", the shape of every file-system error the log shows,
  // as in "open pages/a.html: No such file or directory".
  static Error Op(std::string_view op, std::string_view path, std::string_view cause) {
    std::string t;
    t.reserve(op.size() + path.size() + cause.size() + 3);
    t.append(op).append(" ").append(path).append(": ").append(cause);
    return Error(std::move(t));
  }
  static Error Op(std::string_view op, std::string_view path, std::error_code ec) {
    return Op(op, path, ec.message());
  }
  // As Op with the errno value's text; Code() gives the value back.
  static Error Errno(std::string_view op, std::string_view path, int err) {
    Error e = Op(op, path, ErrnoText(err));
    e.code_ = err;
    return e;
  }

  explicit operator bool() const { return failed_; }
  const std::string& Text() const { return text_; }
  std::string String() const { return text_; }
  // The errno value of an error made by Errno; 0 for any other.
  int Code() const { return code_; }

 private:
  bool failed_ = false;
  int code_ = 0;
  std::string text_;
};

}  // namespace util
