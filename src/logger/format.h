#pragma once
// printf-style formatting with the verbs the log uses: %s a string, %d an
// integer, %v any value in its plain text form, %q a quoted string, %% a percent
// sign. Records print through their String() operation, errors as their text,
// durations as duration text.

#include <chrono>
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "util/duration.h"
#include "util/result.h"

namespace logger {

template <class T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

// One argument of a formatted message. It refers to the caller's value, which
// must outlive the call; records are turned into text only when a line is made.
class Arg {
 public:
  enum class Kind { Str, Int, Uint, Bool, Float, Text };

  Arg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  Arg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  Arg(const char* s) : kind_(Kind::Str), str_(s ? std::string_view(s) : std::string_view()) {}
  Arg(bool b) : kind_(Kind::Bool), i_(b) {}
  template <std::signed_integral T>
  Arg(T v) : kind_(Kind::Int), i_(v) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Arg(T v) : kind_(Kind::Uint), u_(v) {}
  Arg(double v) : kind_(Kind::Float), f_(v) {}
  template <class R, class P>
  Arg(std::chrono::duration<R, P> d)
      : kind_(Kind::Int), isDuration_(true),
        i_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  Arg(const std::error_code& ec) : kind_(Kind::Text), obj_(&ec), text_(&errorCodeText) {}
  // An error's text names files, like a text argument: both print quoted
  // when they hold a control byte.
  Arg(const util::Status& e) : kind_(Kind::Text), names_(true), obj_(&e), text_(&recordText<util::Status>) {}
  template <HasString T>
  Arg(const T& rec) : kind_(Kind::Text), obj_(&rec), text_(&recordText<T>) {}
  template <HasString T>
  Arg(const T* rec) : kind_(Kind::Text), obj_(rec), text_(&recordText<T>) {}
  template <HasString T>
  Arg(T* rec) : Arg(static_cast<const T*>(rec)) {}

  // The plain text form.
  std::string Text() const;
  void AppendText(std::string& out) const;
  // As %v and %s print it: the plain text form, but a text or an error
  // holding a control byte (a file name with a line feed) quoted, so that no
  // argument can break a log line or forge one. Records keep their forms.
  void AppendLogged(std::string& out) const;
  bool IsInteger() const { return (kind_ == Kind::Int || kind_ == Kind::Uint) && !isDuration_; }
  bool IsString() const { return kind_ == Kind::Str || kind_ == Kind::Text; }
  // Type name for the %!verb(type=value) forms of a bad verb or argument.
  std::string_view TypeName() const;
  void AppendInteger(std::string& out) const;

 private:
  template <class T>
  static std::string recordText(const void* p) {
    if (!p) return "<nil>";
    return static_cast<const T*>(p)->String();
  }
  static std::string errorCodeText(const void* p) {
    return static_cast<const std::error_code*>(p)->message();
  }

  Kind kind_;
  bool isDuration_ = false;
  bool names_ = false;  // a record whose text is quoted like a text
  std::string_view str_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  const void* obj_ = nullptr;
  std::string (*text_)(const void*) = nullptr;
};

// Formats format with args. Missing arguments show as %!v(MISSING), extra ones
// as %!(EXTRA type=value), a verb that does not fit its argument as %!d(string=x).
std::string Format(std::string_view format, std::initializer_list<Arg> args);

// The text in double quotes, with backslash escapes for quotes, backslashes,
// control bytes and stray non-UTF-8 bytes.
std::string Quote(std::string_view s);

}  // namespace logger
