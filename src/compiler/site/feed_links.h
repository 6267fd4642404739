#pragma once
// What a page says of the feeds (feeds.h): XML text as the feeds write it,
// and whether a term has a feed and at which address, for the link in its
// term page's head (taxonomy.cpp). Written in feeds.cpp, beside the feeds.

#include <string>
#include <string_view>

#include "constants/features.h"

namespace compiler {

// s with &, <, >, " and ' written as entities, the control characters that
// XML does not allow left out, and bytes that are not UTF-8 and the
// characters U+FFFE and U+FFFF written as U+FFFD.
std::string XmlEscape(std::string_view s);
// Markup (a header attribute's text, HTML) as XML text, as XmlEscape writes
// text: its character references stand for their characters ("&amp;" stays
// one "&amp;", "&eacute;" becomes "é"), and an "&" that begins none is a "&".
std::string XmlText(std::string_view markup);

// A feed per term: with taxonomies on, "term_feeds" on (its default) and the
// global url an absolute address, each term page has an Atom feed of the
// term's pages beside it (TermFeedOutput), listed nowhere else.
bool TermFeedsOn(const constants::Features& f);
// The address of a term's feed, the global url followed by its path; empty
// when term feeds are off.
std::string TermFeedUrl(const constants::Features& f, const std::string& taxonomy, const std::string& slug);

}  // namespace compiler
