/*
 * Builds the tree of shortcodes of a page from its tokens. The reading state picks the next one by
 * token type: an opening token leads to assignAttr, a closing one to closeTag, and both come back
 * to reading until the end of input gives the empty state. A tag waiting for its closing tag sits
 * on the openTags stack; once closed it moves into the content of the tag below it, or into output
 * when the stack is empty. With a report, problems become errors with a position, otherwise log
 * lines or warnings.
 */
#include "compiler/markup/parse_shortcodes.h"

#include <algorithm>

#include "compiler/markup/diagnostics.h"
#include "logger/logger.h"
#include "util/unicode.h"

namespace compiler {

ParseStateMachine ParserShortcode::start() {
  current.reset();
  return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
}

void ParserShortcode::push() { openTags.push_back(current); }

// The stack must not be empty: closeTag calls this once a match, or its search for an outer tag,
// has shown that it isn't.
std::shared_ptr<Shortcode> ParserShortcode::pop() {
  std::shared_ptr<Shortcode> top = std::move(openTags.back());
  openTags.pop_back();
  return top;
}

bool ParserShortcode::match(const LexToken& tok) const {
  return !openTags.empty() && openTags.back()->name == tok.Value;
}

void ParserShortcode::save(Shortcode& s) {
  // The builder never touches a finished shortcode again, so it moves.
  output.push_back(std::move(s));
  // After save(*current) the object has been moved from, so current lets go of it.
  current.reset();
}

void ParserShortcode::appendContent(ContentNode node) { openTags.back()->content.push_back(std::move(node)); }

void ParserShortcode::unclosed(const Shortcode& s) {
  report->Error(report->Before(s.line, s.char_), "[" + s.name + "] is opened here and never closed");
}

void ParserShortcode::finish() {
  if (!report) return;
  for (const auto& s : openTags) unclosed(*s);
}

ParseStateMachine ParserShortcode::reading(Parser& p) {
  LexToken& tok = p.nextToken();
  // The flag is cleared whatever comes next, so it swallows a "]" directly after the reported name
  // and no later one.
  if (report && skipClose_) {
    skipClose_ = false;
    if (tok.Type == LEX_CLOSE_TAG) return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
  }
  switch (tok.Type) {
    case LEX_OPEN_TAG:
      openTag(tok);
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::assignAttr>(this);
    case LEX_OPEN_TAG_CLOSE:
      // Kept now because the errors in closeTag point at the "[/", while the token read there is
      // the name.
      if (report) closeAt_ = report->Before(tok.Line, tok.Char);
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::closeTag>(this);
    case LEX_TEXT:
      // Text outside every tag is not part of the page.
      if (!openTags.empty()) appendContent(ContentNode(std::move(tok)));
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
    case LEX_EOF:
      return {};
    default:
      if (report)
        report->Error(report->Before(tok.Line, tok.Char), "unexpected " + tok.Value + " outside every tag");
      else
        if (problems) problems->Warningf("Unexpected token when reading: %v", tok);
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
  }
}

ParseStateMachine ParserShortcode::assignAttr(Parser& p) {
  const LexToken* end = nextInTag(p);
  if (!end) return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::assignAttr>(this);
  if (end->Type == LEX_EOF) return {};  // the tag being read is lost
  // A "]" leaves the tag waiting for content; the other ending, "/]", finishes it at once, so it
  // goes straight to its parent or to output.
  if (end->Type == LEX_CLOSE_TAG) {
    // The tag is open now and collects content until its closing tag.
    push();
  } else if (!openTags.empty()) {
    appendContent(ContentNode(current));
  } else {
    save(*current);
  }
  return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
}

ParseStateMachine ParserShortcode::closeTag(Parser& p) {
  auto next = ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
  LexToken& tok = p.nextToken();
  if (tok.Type == LEX_EOF) return {};
  if (!match(tok) && report) {
    // A closing tag of a tag further out: the ones inside it were never
    // closed; they are reported and end here, so that nothing else is lost.
    auto outer = std::find_if(openTags.rbegin(), openTags.rend(),
                              [&](const std::shared_ptr<Shortcode>& s) { return s->name == tok.Value; });
    if (outer == openTags.rend()) {
      std::string expected = openTags.empty() ? "" : "; expected [/" + openTags.back()->name + "]";
      report->Error(closeAt_, "[/" + tok.Value + "] closes no open tag" + expected);
      skipClose_ = true;
      return next;
    }
    // For [A][B]text[/A] the stack holds A, B: B is reported, popped and added to A's content,
    // then A matches. The search above found the name, so the loop stops before the stack runs
    // empty.
    while (!match(tok)) {
      unclosed(*openTags.back());
      std::shared_ptr<Shortcode> inner = pop();
      appendContent(ContentNode(std::move(inner)));
    }
  }
  // Reached without a report only. The stack stays as it was, and the "]" that follows arrives in
  // reading as an unexpected token.
  if (!match(tok)) {
    // Names compare byte for byte; the token's kind is not looked at.
    logger::Infof("Parse Error Closing Tag: %v", tok);
    return next;
  }
  // Moved out first, since tok refers to the parser's token and nextToken is called again below.
  LexToken closingName = std::move(tok);
  std::shared_ptr<Shortcode> done = pop();
  if (openTags.empty())
    save(*done);
  else
    appendContent(ContentNode(std::move(done)));
  // The token after the name is consumed whatever it is.
  if (p.nextToken().Type != LEX_CLOSE_TAG) {
    if (report) report->Error(closeAt_, "[/" + closingName.Value + " is not ended by ]");
    else if (problems) problems->Warningf("Unexpected Token in Close Tag: %v", closingName);
  }
  return next;
}

std::map<std::string, Shortcode> ParserShortcode::TakeMap() {
  std::map<std::string, Shortcode> m;
  for (Shortcode& s : output) m.insert_or_assign(s.name, std::move(s));
  output.clear();
  return m;
}

std::map<std::string, Shortcode> ParsePage(std::string_view input, const std::string& name, ParseReport* report,
                                           Problems* problems) {
  ParserShortcode builder;
  builder.problems = problems;
  builder.ParseSource(input, name, report);
  // Must follow ParseSource, when openTags holds just the tags never closed. Those never reached
  // output, so they and their content are absent from the map.
  builder.finish();
  return builder.TakeMap();
}

std::string ParserShortcode::String() const {
  std::string out = "ParserShortcode[\n  output[\n";
  for (const Shortcode& s : output) {
    out += "    [";
    out += s.name;
    out += "]\n";
  }
  out += "  ],\n  openTags[\n";
  for (const auto& s : openTags) {
    out += "    [";
    out += s->name;
    out += "]\n";
  }
  out += "  ],\n";
  return out;
}

}  // namespace compiler
