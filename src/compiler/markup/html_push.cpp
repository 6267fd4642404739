/*
 * Runs one HTML text through a fresh libxml2 push parser, with results reaching the caller through
 * the SAX callbacks.
 */
#include "compiler/markup/html_push.h"

#include <libxml/parser.h>

#include <algorithm>
#include <mutex>

namespace compiler {

void StartHtmlParser() {
  static std::once_flag ready;
  std::call_once(ready, [] { xmlInitParser(); });
}

bool PushHtml(htmlSAXHandler& sax, void* data, std::string_view html, int options) {
  StartHtmlParser();
  htmlParserCtxtPtr ctx = htmlCreatePushParserCtxt(&sax, data, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (!ctx) return false;
  htmlCtxtUseOptions(ctx, options);
  constexpr size_t kPiece = 1u << 30;
  // The body runs once even for empty html, so the parser still gets its terminating call.
  do {
    size_t n = std::min(html.size(), kPiece);
    htmlParseChunk(ctx, html.data(), static_cast<int>(n), n == html.size());
    html.remove_prefix(n);
  } while (!html.empty());
  // htmlFreeParserCtxt leaves myDoc allocated.
  if (ctx->myDoc) xmlFreeDoc(ctx->myDoc);
  htmlFreeParserCtxt(ctx);
  return true;
}

}  // namespace compiler
