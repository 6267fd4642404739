/*
 * Pins down how request targets, paths, HTTP dates and MIME types are parsed and written, by
 * comparing results with literal expectations. Most tests walk a local table of cases and attach
 * the input to a failure, so one bad row is named and the rest still run. The tests share no state
 * and can run in any order.
 */
#include "server/urlpath.h"

#include <gtest/gtest.h>

#include "server/mime.h"

namespace server {
namespace {

// The rows show that the dot-dot check must see the decoded path: "/%2E%2E%2Fx" is refused just
// like "/..". The query stays encoded, so "y=%20" comes back unchanged.
TEST(ServerURL, ParseTarget) {
  struct Case {
    const char* target;
    const char* wantPath;  // nullptr: refused
    const char* wantQuery;
  } cases[] = {
      {"/", "/", ""},
      {"/a/b.html?x=1&y=%20", "/a/b.html", "x=1&y=%20"},
      {"/a%20b/%C3%A9.html", "/a b/\xC3\xA9.html", ""},
      {"/a%2Fb", "/a/b", ""},          // an encoded slash is a slash, and stays inside
      {"/a+b", "/a+b", ""},            // "+" is not a space in a path
      {"/a/./b//c/", "/a/./b//c/", ""},  // cleaned later, not refused
      {"/...", "/...", ""},
      {"/..\\x", "/..\\x", ""},        // a backslash is a plain character here
      {"http://example.com/a.css?v", "/a.css", "v"},
      {"HTTP://example.com", "/", ""},
      {"/..", nullptr, nullptr},
      {"/a/../b", nullptr, nullptr},
      {"/%2e%2e/x", nullptr, nullptr},
      {"/%2E%2E%2Fx", nullptr, nullptr},
      {"/..%2fx", nullptr, nullptr},
      {"/a%00b", nullptr, nullptr},
      {"/a%zz", nullptr, nullptr},
      {"/a%4", nullptr, nullptr},
      {"/a%", nullptr, nullptr},
      {"*", nullptr, nullptr},
      {"a.html", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Target t;
    util::Status why = ParseTarget(c.target, t);
    // A refused row has no strings to compare, so it must skip the checks below: comparing a
    // std::string with a null pointer is undefined. A refusal must also carry a non-empty message.
    if (!c.wantPath) {
      EXPECT_FALSE(why.ok());
      EXPECT_NE(why.Text(), "");
      continue;
    }
    EXPECT_TRUE(why.ok()) << why.Text();
    EXPECT_EQ(t.path, c.wantPath);
    EXPECT_EQ(t.query, c.wantQuery);
  }
}

TEST(ServerURL, CleanPathAndExt) {
  EXPECT_EQ(CleanPath("/"), "/");
  EXPECT_EQ(CleanPath(""), "/");
  EXPECT_EQ(CleanPath("/a/./b//c/"), "/a/b/c");
  // A ".." at the root is dropped: the first two vanish, "a" is added and removed, the next ".."
  // vanishes, and "b" remains.
  EXPECT_EQ(CleanPath("/../../a/../../b"), "/b");
  EXPECT_EQ(CleanPath("//x/.."), "/");

  // Only a dot in the last segment counts, and the last such dot wins. A backslash ends a segment
  // here, although ParseTarget accepts it as a plain character.
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/a.css", ".css"},     {"/a.b/c", ""},         {"/a.b\\c", ""},      {"/x/.hidden", ".hidden"},
      {"/a.tar.gz", ".gz"},   {"/a.", "."},           {"/missing", ""},     {"/a.JS", ".JS"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathExt(c.path), c.ext) << c.path;
}

TEST(ServerURL, HTTPDates) {
  EXPECT_EQ(FormatHTTPDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // All three date forms HTTP allows must give the same second. The two-digit year 94 means 1994,
  // and the form without a zone is read as GMT.
  for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    std::time_t t = 0;
    EXPECT_TRUE(ParseHTTPDate(form, t)) << form;
    EXPECT_EQ(t, 784111777) << form;
  }
  // The whole string must match, so a missing zone or trailing text fails, as do an unknown month
  // and hour 25.
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT trailing"}) {
    std::time_t t = 0;
    EXPECT_FALSE(ParseHTTPDate(bad, t)) << bad;
  }
}

TEST(ServerURL, EscapePathForLocation) {
  // CR and LF must be escaped, or a path could end the Location header line early.
  EXPECT_EQ(EscapePath("a b\r\n\"<x>.css"), "a%20b%0D%0A%22%3Cx%3E.css");
  EXPECT_EQ(EscapePath("caf\xC3\xA9-1_2~(3).html"), "caf%C3%A9-1_2~(3).html");
}

TEST(ServerMIME, TypeByExtension) {
  // Case is ignored because PathExt keeps it, as in ".JS". An unknown extension gives an empty
  // string.
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {
      {".html", "text/html; charset=utf-8"}, {".HTML", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".woff2", "font/woff2"},
      {".mp4", "video/mp4"},                 {".wasm", "application/wasm"},
      {".avif", "image/avif"},               {".php", ""},
      {"", ""},                              {".", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeByExtension(c.ext), c.type) << c.ext;
}

TEST(ServerMIME, DetectContentType) {
  // Leading whitespace and tag case don't matter, but the tag name must match whole: "<P>" marks
  // HTML, "<pre>" doesn't. Empty data counts as text, control bytes as binary.
  struct Case {
    std::string data;
    const char* type;
  } cases[] = {
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"\n  <html lang=en>", "text/html; charset=utf-8"},
      {"<P>hi", "text/html; charset=utf-8"},
      {"<pre>x", "text/plain; charset=utf-8"},  // not a tag that marks HTML
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\x89PNG\r\n\x1A\n\0\0", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a..", "image/gif"},
      {"hello, world\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {std::string("\x01\x02\x03", 3), "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.type) << c.data;
}

}  // namespace
}  // namespace server
