/*
 * Renders log arguments as text and expands printf-style formats with them. Format scans its input
 * once and hands each verb the next Arg in order; the verb decides which kinds fit, and the Arg
 * renders itself by its kind. Mismatches don't fail but are spelled out in the output.
 */
#include "logger/format.h"

#include <cstdio>
#include <vector>

#include "util/quote.h"

namespace logger {

// Format calls this only after IsInteger, which turns durations away.
void Arg::AppendInteger(std::string& out) const {
  if (kind_ == Kind::Uint)
    out += std::to_string(u_);
  else
    out += std::to_string(i_);
}

void Arg::AppendText(std::string& out) const {
  switch (kind_) {
    case Kind::Str: out.append(str_); break;
    // Durations share this kind, with their nanoseconds in i_; only the flag tells them apart.
    case Kind::Int:
      if (isDuration_)
        out += util::DurationText(util::Duration(i_));
      else
        out += std::to_string(i_);
      break;
    case Kind::Uint: out += std::to_string(u_); break;
    case Kind::Bool: out += i_ ? "true" : "false"; break;
    case Kind::Float: {
      // %g keeps six significant digits, so 1234567.0 prints as 1.23457e+06.
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", f_);
      out += buf;
      break;
    }
    case Kind::Text: out += text_(obj_); break;
  }
}

void Arg::AppendLogged(std::string& out) const {
  if (kind_ == Kind::Str) {
    if (util::HasControl(str_)) out += util::Quote(str_);
    else out.append(str_);
    return;
  }
  // Only a util::Status sets names_; other kinds go out unquoted.
  if (!names_) return AppendText(out);
  out += util::QuoteControl(Text());
}

std::string Arg::Text() const {
  std::string s;
  AppendText(s);
  return s;
}

std::string_view Arg::TypeName() const {
  switch (kind_) {
    case Kind::Str: return "string";
    case Kind::Int: return isDuration_ ? "duration" : "int";
    case Kind::Uint: return "uint";
    case Kind::Bool: return "bool";
    case Kind::Float: return "float64";
    case Kind::Text: return "record";
  }
  return "?";
}

std::string Quote(std::string_view s) { return util::Quote(s); }

std::string Format(std::string_view format, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(format.size() + 32 * args.size());
  const Arg* next = args.begin();
  const Arg* end = args.end();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == end) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when the verb doesn't fit it, so later verbs still meet their
    // own arguments.
    const Arg& a = *next++;
    auto bad = [&] {
      out += "%!";
      out += verb;
      out += '(';
      out += a.TypeName();
      out += '=';
      a.AppendText(out);
      out += ')';
    };
    switch (verb) {
      case 'v': a.AppendLogged(out); break;
      case 's':
        if (a.IsString()) a.AppendLogged(out); else bad();
        break;
      case 'd':
        if (a.IsInteger()) a.AppendInteger(out); else bad();
        break;
      case 'q':
        // Starts from the plain text, since AppendLogged may have quoted it already and the quotes
        // would double.
        if (a.IsString()) out += Quote(a.Text()); else bad();
        break;
      default: bad(); break;
    }
  }
  // Leftover arguments are listed at the end: "%d" with 1 and "x" gives "1%!(EXTRA string=x)".
  if (next != end) {
    out += "%!(EXTRA ";
    for (const Arg* a = next; a != end; ++a) {
      if (a != next) out += ", ";
      out += a->TypeName();
      out += '=';
      a->AppendText(out);
    }
    out += ')';
  }
  return out;
}

}  // namespace logger
