#pragma once
// Previews that link to themselves: in the text a watch server sends, the
// site's public address (the global url) is replaced by the server's own, so
// that following a link, the feed or the sitemap stays in the preview while
// the output folder keeps the public address, ready to be published.

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

struct Site;

// The most bytes of one file read to be rewritten; a larger one is sent as it
// is on the disk.
inline constexpr uint64_t kMaxRewrittenBytes = 16u << 20;

// Whether answers of this content type are text that may hold links: HTML,
// XML of any kind, CSS, scripts, JSON and other text.
bool RewritableType(std::string_view type);

// Replaces in body every occurrence of the address site.publicBase holds, or of
// it without its "/" where no longer name follows, with site.previewBase;
// true when anything was replaced. Nothing happens when either is empty.
bool RewriteLinks(const Site& site, std::string& body);

// The entity tag of a rewritten body: a strong one made of its bytes.
std::string BodyTag(std::string_view body);

// Whether an If-None-Match or If-Range value names tag ("*" names any).
bool TagMatches(std::string_view header, std::string_view tag, bool anyStar);

}  // namespace server
