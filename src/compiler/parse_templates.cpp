/*
 * Turns a template or widget source into a flat list of text and placeholder nodes in source
 * order. Two states take turns: reading passes text on and opens a placeholder, assignAttr fills
 * it and puts it in output at its end. With no stack of open tags, [BOX]hi[/BOX] gives the
 * placeholder BOX and then the text hi, side by side. With a report, reading writes errors there
 * in place of logging warnings.
 */
#include "compiler/parse_templates.h"

#include "compiler/diagnostics.h"
#include "logger/logger.h"
#include "util/unicode.h"

namespace compiler {

ParseStateMachine ParserTemplate::start() {
  current.reset();
  return ParseStateMachine::bind<ParserTemplate, &ParserTemplate::reading>(this);
}

ParseStateMachine ParserTemplate::reading(Parser& p) {
  auto self = ParseStateMachine::bind<ParserTemplate, &ParserTemplate::reading>(this);
  LexToken& tok = p.nextToken();
  switch (tok.Type) {
    case LEX_OPEN_TAG:
      current = std::make_shared<Shortcode>();
      current->file = tok.File;
      current->line = tok.Line;
      current->char_ = tok.Char;
      return ParseStateMachine::bind<ParserTemplate, &ParserTemplate::assignAttr>(this);
    case LEX_TEXT:
      output.emplace_back(std::move(tok));
      return self;
    case LEX_EOF:
      return {};
    default:
      if (!report) {
        logger::Warningf("Unexpected token when reading: %v", tok);
      } else if (tok.Type == LEX_OPEN_TAG_CLOSE) {
        report->Error(report->Before(tok.Line, tok.Char),
                      "a closing tag has no place in a template or widget: a placeholder is written [NAME]");
        // Without this count one stray closing tag would give three errors: the two tokens after
        // it bring the count from 2 to 1 and then to 0, unreported.
        skipClosing_ = 2;  // its name and its "]"
      } else if (skipClosing_ > 0) {
        --skipClosing_;
      } else {
        report->Error(report->Before(tok.Line, tok.Char), "unexpected " + tok.Value + " outside every tag");
      }
      return self;
  }
}

ParseStateMachine ParserTemplate::assignAttr(Parser& p) {
  auto self = ParseStateMachine::bind<ParserTemplate, &ParserTemplate::assignAttr>(this);
  LexToken& tok = p.nextToken();
  // Runs before readAttrToken, which moves the text out of the token.
  if (report) checks_.See(*report, p, tok, current.get(), lastAttr);
  switch (tok.Type) {
    case LEX_ATTR:
    case LEX_VALUE:
      readAttrToken(current.get(), lastAttr, tok);
      return self;
    case LEX_ASSIGN:
      return self;
    case LEX_CLOSE_TAG:
    case LEX_CLOSE_TAG_CLOSE:
      // Both endings give the same placeholder; it never holds content.
      output.emplace_back(std::move(current));
      current.reset();
      return ParseStateMachine::bind<ParserTemplate, &ParserTemplate::reading>(this);
    case LEX_EOF:
      return {};  // the tag being read is lost
    default:
      if (!report) logger::Warningf("Unexpected token in attributes: %v", tok);
      return self;
  }
}

std::vector<ContentNode> ParseTemplate(std::string_view input, const std::string& name, ParseReport* report) {
  Lexer lex = NewLexer(input, name);
  // Lexer and builder both need the report before Run, which reads the whole input.
  lex.report = report;
  ParserTemplate builder;
  builder.report = report;
  Parser parser = NewParser(&lex, &builder);
  parser.Run();
  return builder.TakeResults();
}

}  // namespace compiler
