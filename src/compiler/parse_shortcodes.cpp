/*
 * Builds the tags of a page from its tokens: reading takes what stands between tags, assignAttr
 * the inside of an opening tag, closeTag the name in a closing one. Each returns the state that
 * handles the next token, and an empty state ends the run. openTags decides where content goes:
 * its last entry receives text and finished inner tags, while a tag finished with the stack empty
 * goes to output, from which TakeMap makes the page's map. A tag still open when the input ends
 * never reaches output and is lost with its content.
 */
#include "compiler/parse_shortcodes.h"

#include "logger/logger.h"
#include "util/unicode.h"

namespace compiler {

ParseStateMachine ParserShortcode::start() {
  current.reset();
  return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
}

void ParserShortcode::push() { openTags.push_back(current); }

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
  // Comes after the move, since s may be *current itself, which this could destroy.
  current.reset();
}

void ParserShortcode::appendContent(ContentNode node) { openTags.back()->content.push_back(std::move(node)); }

ParseStateMachine ParserShortcode::reading(Parser& p) {
  LexToken& tok = p.nextToken();
  switch (tok.Type) {
    case LEX_OPEN_TAG:
      current = std::make_shared<Shortcode>();
      current->file = tok.File;
      current->line = tok.Line;
      current->char_ = tok.Char;
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::assignAttr>(this);
    case LEX_OPEN_TAG_CLOSE:
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::closeTag>(this);
    case LEX_TEXT:
      // Text outside every tag is not part of the page.
      if (!openTags.empty()) appendContent(ContentNode(std::move(tok)));
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
    case LEX_EOF:
      return {};
    default:
      logger::Warningf("Unexpected token when reading: %v", tok);
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
  }
}

ParseStateMachine ParserShortcode::assignAttr(Parser& p) {
  auto self = ParseStateMachine::bind<ParserShortcode, &ParserShortcode::assignAttr>(this);
  LexToken& tok = p.nextToken();
  switch (tok.Type) {
    case LEX_ATTR:
    case LEX_VALUE:
      readAttrToken(current.get(), lastAttr, tok);
      return self;
    case LEX_ASSIGN:
      return self;
    case LEX_CLOSE_TAG:
      // The tag is open now and collects content until its closing tag.
      push();
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
    case LEX_CLOSE_TAG_CLOSE:
      // A tag that closes itself never goes on the stack. In [Box][Icon/][/Box], Icon joins the
      // content of Box, and only Box reaches output.
      if (!openTags.empty())
        appendContent(ContentNode(current));
      else
        save(*current);
      return ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
    case LEX_EOF:
      return {};  // the tag being read is lost
    default:
      logger::Warningf("Unexpected token in attributes: %v", tok);
      return self;
  }
}

ParseStateMachine ParserShortcode::closeTag(Parser& p) {
  auto next = ParseStateMachine::bind<ParserShortcode, &ParserShortcode::reading>(this);
  LexToken& tok = p.nextToken();
  if (tok.Type == LEX_EOF) return {};
  if (!match(tok)) {
    // Names compare byte for byte; the token's kind is not looked at.
    logger::Infof("Parse Error Closing Tag: %v", tok);
    // The open tag stays open and the name is used up; the token that ends the closing tag then
    // comes to reading, which warns about it and goes on.
    return next;
  }
  // tok refers to the parser's own token, which the next nextToken call overwrites, so the name is
  // moved out for the warning below.
  LexToken closingName = std::move(tok);
  std::shared_ptr<Shortcode> done = pop();
  if (openTags.empty())
    save(*done);
  else
    appendContent(ContentNode(std::move(done)));
  // The token after the name is consumed whatever it is.
  if (p.nextToken().Type != LEX_CLOSE_TAG) logger::Warningf("Unexpected Token in Close Tag: %v", closingName);
  return next;
}

std::map<std::string, Shortcode> ParserShortcode::TakeMap() {
  std::map<std::string, Shortcode> m;
  // Keys are names as written, and of two tags with one name the later wins:
  // [Title]a[/Title][Title]b[/Title] leaves b.
  for (Shortcode& s : output) m.insert_or_assign(s.name, std::move(s));
  output.clear();
  return m;
}

std::map<std::string, Shortcode> ParsePage(std::string_view input, const std::string& name) {
  Lexer lex = NewLexer(input, name);
  ParserShortcode builder;
  Parser parser = NewParser(&lex, &builder);
  parser.Run();
  return builder.TakeMap();
}

}  // namespace compiler
