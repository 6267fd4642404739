// The rewriting of a public address into the preview's: which occurrences are
// the site's own, with and without a path in the address, and the entity
// tags a client sends back.

#include "server/preview.h"
#include "util/url.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/server.h"

namespace {

TEST(Preview, OnlyTheSitesOwnAddressesAreRewritten) {
  struct Case {
    std::string base, in, out;
  } cases[] = {
      {"https://example.org/", "<a href=\"https://example.org/a.html\">", "<a href=\"http://localhost:8080/a.html\">"},
      {"https://example.org/", "https://example.org", "http://localhost:8080"},
      {"https://example.org/", "<loc>https://example.org</loc>", "<loc>http://localhost:8080</loc>"},
      {"https://example.org/", "https://example.org?q#f", "http://localhost:8080?q#f"},
      {"https://example.org/", "https://example.org.evil/ https://example.organ https://example.org:8443/",
       "https://example.org.evil/ https://example.organ https://example.org:8443/"},
      {"https://example.org/", "https://example.orghttps://example.org/", "https://example.orghttp://localhost:8080/"},
      {"https://example.org/", "http://example.org/ //example.org/", "http://example.org/ //example.org/"},
      // A site published under a path is served at the preview's root.
      {"https://example.org/blog/", "https://example.org/blog/p.html https://example.org/blog",
       "http://localhost:8080/p.html http://localhost:8080"},
      {"https://example.org/blog/", "https://example.org/blogger/ https://example.org/", "https://example.org/blogger/ https://example.org/"},
      // Matches that overlap one that continues into another name.
      {"https://a.a/", "https://a.a.a/ https://a.a/", "https://a.a.a/ http://localhost:8080/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    server::Site site;
    site.publicBase = std::make_shared<server::PublicBase>(c.base);
    site.previewBase = "http://localhost:8080/";
    std::string body = c.in;
    // The result tells whether the body was changed, so rows whose input equals their output must
    // give false.
    EXPECT_EQ(server::RewriteLinks(site, body), c.in != c.out);
    EXPECT_EQ(body, c.out);
  }
  // A site without a public and a preview address turns rewriting off, even for text that would
  // otherwise match.
  server::Site plain;  // no preview: nothing changes
  std::string body = "https://example.org/";
  EXPECT_FALSE(server::RewriteLinks(plain, body));
}

TEST(Preview, AbsoluteBasesAndTextTypes) {
  EXPECT_EQ(util::AbsoluteBase("https://example.org"), "https://example.org/");
  EXPECT_EQ(util::AbsoluteBase("https://example.org/blog/"), "https://example.org/blog/");
  // Each is refused with an empty result for lacking some part: a scheme, a host after the
  // slashes, a scheme that starts with a letter, or a host free of spaces.
  for (const char* no : {"", "/", "example.org", "//example.org/", "https:///x", "1http://a/", "http://a b/"})
    EXPECT_EQ(util::AbsoluteBase(no), "") << no;
  // Text formats can hold links, and a charset after the type makes no difference. In the binary
  // types below, replacing bytes would damage the file.
  for (const char* yes : {"text/html; charset=utf-8", "text/xml; charset=utf-8", "application/atom+xml",
                          "application/json", "application/manifest+json", "text/css", "image/svg+xml"})
    EXPECT_TRUE(server::RewritableType(yes)) << yes;
  for (const char* no : {"image/png", "application/octet-stream", "font/woff2", "application/pdf"})
    EXPECT_FALSE(server::RewritableType(no)) << no;
}

TEST(Preview, EntityTagsAreMatchedInLists) {
  // The tag is derived from the body, so a different body gets a different tag.
  std::string tag = server::BodyTag("body");
  EXPECT_NE(tag, server::BodyTag("body2"));
  EXPECT_TRUE(server::TagMatches(tag, tag, true));
  // Spaces on either side of a comma are not part of a tag, and a match anywhere in the list is
  // enough.
  EXPECT_TRUE(server::TagMatches("\"a\", " + tag + " ,\"b\"", tag, true));
  EXPECT_TRUE(server::TagMatches("W/" + tag, tag, true));
  EXPECT_TRUE(server::TagMatches("*", tag, true));
  // The last argument decides whether "*" matches: the same header and tag give true above and
  // false here.
  EXPECT_FALSE(server::TagMatches("*", tag, false));
  // An empty header names no tag, so it matches nothing even where "*" would be accepted.
  EXPECT_FALSE(server::TagMatches("", tag, true));
  EXPECT_FALSE(server::TagMatches("\"a\", \"b\"", tag, true));
}

}  // namespace
