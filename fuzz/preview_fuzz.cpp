// A served text rewritten for a preview, and the entity-tag headers a client
// sends back: the rewrite leaves no public address followed by "/" behind,
// leaves a text without it as it was, and the tag of a body is
// matched by an If-None-Match naming it among others.
//
// Input: the first line is an If-None-Match header, the rest the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "server/preview.h"
#include "server/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view header = in.substr(0, nl);
  std::string body(nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1));

  server::Site site;
  site.publicBase = std::make_shared<server::PublicBase>("https://example.org/");
  site.previewBase = "http://localhost:8080/";
  const std::string before = body;
  bool changed = server::RewriteLinks(site, body);
  if (changed == (body == before)) std::abort();
  if (body.find("https://example.org/") != std::string::npos) std::abort();

  (void)server::TagMatches(header, "\"x\"", true);
  std::string tag = server::BodyTag(body);
  if (!server::TagMatches(std::string(header) + ", " + tag, tag, false)) std::abort();
  return 0;
}
