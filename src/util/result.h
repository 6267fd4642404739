#pragma once
// Errors are values: a function that can fail returns a Status, which is ok()
// on success and carries the text that the log shows on failure, or a
// Result<T>, which holds either the value or the Status of the failure.

#include <cassert>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace util {

// The system's text for an errno value, as in "No such file or directory".
inline std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

class [[nodiscard]] Status {
 public:
  Status() = default;
  explicit Status(std::string text) : failed_(true), text_(std::move(text)) {}

  // "op path: cause", the shape of every file-system error the log shows,
  // as in "open pages/a.html: No such file or directory".
  static Status Op(std::string_view op, std::string_view path, std::string_view cause) {
    std::string t;
    t.reserve(op.size() + path.size() + cause.size() + 3);
    t.append(op).append(" ").append(path).append(": ").append(cause);
    return Status(std::move(t));
  }
  static Status Op(std::string_view op, std::string_view path, std::error_code ec) {
    return Op(op, path, ec.message());
  }
  // As Op with the errno value's text; Code() gives the value back.
  static Status Errno(std::string_view op, std::string_view path, int err) {
    Status e = Op(op, path, ErrnoText(err));
    e.code_ = err;
    return e;
  }

  bool ok() const { return !failed_; }
  const std::string& Text() const { return text_; }
  std::string String() const { return text_; }
  // The errno value of a status made by Errno; 0 for any other.
  int Code() const { return code_; }

 private:
  bool failed_ = false;
  int code_ = 0;
  std::string text_;
};

// A value, or the Status that says why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to its result
  Result(Status failure) : status_(std::move(failure)) { assert(!status_.ok()); }  // NOLINT

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  // The failure's text; empty when ok().
  const std::string& error() const { return status_.Text(); }

  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }

 private:
  T value_{};
  Status status_;
};

}  // namespace util
