#pragma once
// Errors are values: a function that can fail returns an Error, which is empty
// (false) on success and carries the text that the log shows on failure.

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace util {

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
  static Error Errno(std::string_view op, std::string_view path, int err) {
    return Op(op, path, std::error_code(err, std::generic_category()));
  }

  explicit operator bool() const { return failed_; }
  const std::string& Text() const { return text_; }
  std::string String() const { return text_; }

 private:
  bool failed_ = false;
  std::string text_;
};

}  // namespace util
