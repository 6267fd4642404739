// Text of the sitemap and the feed: whatever bytes a header attribute holds,
// written as XML text (read as markup or as plain text) it is well-formed,
// both as an element's content and as an attribute's value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <libxml/parser.h>

#include "compiler/site/feeds.h"

namespace {

bool wellFormed(const std::string& doc) {
  xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "x.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d) return false;
  xmlFreeDoc(d);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  for (const std::string& out : {compiler::XmlText(in), compiler::XmlEscape(in)}) {
    if (!wellFormed("<a>" + out + "</a>")) std::abort();
    if (!wellFormed("<a b=\"" + out + "\"/>")) std::abort();
  }
  return 0;
}
