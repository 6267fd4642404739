#include "compiler/markup/parse_templates.h"

#include "compiler/markup/diagnostics.h"
#include "util/fs.h"
#include "util/strings.h"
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
      openTag(tok);
      return ParseStateMachine::bind<ParserTemplate, &ParserTemplate::assignAttr>(this);
    case LEX_TEXT:
      output.emplace_back(std::move(tok));
      return self;
    case LEX_OPEN_TAG_CLOSE:
      if (!keepClosings) break;
      return ParseStateMachine::bind<ParserTemplate, &ParserTemplate::closingTag>(this);
    case LEX_EOF:
      return {};
    default:
      break;
  }
  if (!report) {
    if (problems) problems->Warningf("Unexpected token when reading: %v", tok);
  } else if (tok.Type == LEX_OPEN_TAG_CLOSE) {
    report->Error(report->Before(tok.Line, tok.Char),
                  "a closing tag has no place in a template or widget: a placeholder is written [NAME]");
    skipClosing_ = 2;  // its name and its "]"
  } else if (skipClosing_ > 0) {
    --skipClosing_;
  } else {
    report->Error(report->Before(tok.Line, tok.Char), "unexpected " + tok.Value + " outside every tag");
  }
  return self;
}

ParseStateMachine ParserTemplate::closingTag(Parser& p) {
  LexToken& tok = p.nextToken();
  if (tok.Type == LEX_EOF) return {};
  LexToken name = std::move(tok);
  name.Type = LEX_OPEN_TAG_CLOSE;
  if (p.nextToken().Type != LEX_CLOSE_TAG && problems)
    problems->Warningf("Unexpected Token in Close Tag: %v", name);
  output.emplace_back(std::move(name));
  return ParseStateMachine::bind<ParserTemplate, &ParserTemplate::reading>(this);
}

ParseStateMachine ParserTemplate::assignAttr(Parser& p) {
  const LexToken* end = nextInTag(p);
  if (!end) return ParseStateMachine::bind<ParserTemplate, &ParserTemplate::assignAttr>(this);
  if (end->Type == LEX_EOF) return {};  // the tag being read is lost
  // Both endings give the same placeholder; it never holds content.
  output.emplace_back(std::move(current));
  if (keepClosings && end->Type == LEX_CLOSE_TAG_CLOSE) selfClosed.push_back(output.size() - 1);
  current.reset();
  return ParseStateMachine::bind<ParserTemplate, &ParserTemplate::reading>(this);
}

std::vector<ContentNode> ParseTemplate(std::string_view input, const std::string& name, ParseReport* report,
                                       Problems* problems) {
  ParserTemplate builder;
  builder.problems = problems;
  builder.ParseSource(input, name, report);
  return builder.TakeResults();
}

namespace {

bool isClosing(const ContentNode& n) { return n.IsText() && n.Token().Type == LEX_OPEN_TAG_CLOSE; }

// A closing tag kept for a call that it does not close; the token holds the
// name and the place right after it, before the "]".
void unmatchedClosing(ParseReport& r, const LexToken& name) {
  size_t end = r.src->Offset(name.Line, name.Char);
  size_t at = end >= name.Value.size() + 2 ? end - name.Value.size() - 2 : 0;
  r.Error(at, "[/" + name.Value + "] closes no open call");
}

// A closing tag of a call that never holds content, where a template tells it.
void misplacedClosing(ParseReport& r, const LexToken& name) {
  size_t end = r.src->Offset(name.Line, name.Char);
  size_t at = end >= name.Value.size() + 2 ? end - name.Value.size() - 2 : 0;
  r.Error(at, "a closing tag has no place in a template or widget: a placeholder is written [NAME]");
}

// Pairs the calls of flat with their closing tags; with only, just the calls
// of that name (any letter case), every other closing tag being reported as
// a template reports it.
std::vector<ContentNode> pairCalls(std::string_view input, std::vector<ContentNode> flat,
                                   const std::vector<size_t>& selfClosed, ParseReport* report, std::string_view only,
                                   std::string_view mustClose, Problems* problems) {
  auto named = [](const std::string& n, std::string_view want) {
    return n.size() == want.size() && util::EqualFoldASCII(n, want);
  };
  auto pairs = [&](const std::string& n) { return only.empty() || named(n, only); };

  // Pairs each closing tag with the nearest open placeholder of its name;
  // placeholders above it that are still open stay placeholders.
  std::vector<size_t> closeOf(flat.size(), 0);  // 0: no closing tag
  std::vector<size_t> open;
  for (size_t i = 0; i < flat.size(); ++i) {
    if (flat[i].IsShortcode()) {
      if (pairs(flat[i].Shortcode().name)) open.push_back(i);
    } else if (isClosing(flat[i])) {
      const std::string& n = flat[i].Token().Value;
      if (!pairs(n)) continue;
      for (size_t k = open.size(); k-- > 0;) {
        if (flat[open[k]].Shortcode().name != n) continue;
        closeOf[open[k]] = i;
        open.resize(k);
        break;
      }
    }
  }
  size_t nextSelf = 0;  // selfClosed is in ascending order
  for (size_t i = 0; i < flat.size() && !mustClose.empty(); ++i) {
    while (nextSelf < selfClosed.size() && selfClosed[nextSelf] < i) ++nextSelf;
    bool closesItself = nextSelf < selfClosed.size() && selfClosed[nextSelf] == i;
    if (!flat[i].IsShortcode() || closeOf[i] != 0 || closesItself) continue;
    const Shortcode& s = flat[i].Shortcode();
    if (!named(s.name, mustClose)) continue;
    std::string problem = "[" + s.name + "] is opened here and never closed";
    if (report) {
      report->Error(report->Before(s.line, s.char_), problem);
      continue;
    }
    // Without a strict build: a warning in the log and on standard error.
    if (!problems) continue;
    problems->Warningf("%s:%d:%d: %s", s.file.str(), s.line, s.char_, problem);
    SourceText src(s.file.str(), input);
    ParseReport at{&src, nullptr};
    problems->Terminal(src.At(at.Before(s.line, s.char_), Severity::Warning, problem).Text());
  }
  // Builds the tree: the nodes up to a call's closing tag go into its content.
  std::vector<ContentNode> out;
  std::vector<std::pair<std::vector<ContentNode>*, size_t>> targets{{&out, flat.size()}};
  for (size_t i = 0; i < flat.size(); ++i) {
    if (isClosing(flat[i])) {
      if (targets.size() > 1 && targets.back().second == i)
        targets.pop_back();
      else if (!report) {
        if (problems) problems->Warningf("Unexpected token when reading: %v", flat[i].Token());
      } else if (!pairs(flat[i].Token().Value))
        misplacedClosing(*report, flat[i].Token());
      else
        unmatchedClosing(*report, flat[i].Token());
      continue;
    }
    std::vector<ContentNode>* to = targets.back().first;
    bool call = flat[i].IsShortcode() && closeOf[i] != 0;
    to->push_back(std::move(flat[i]));
    if (call) targets.emplace_back(&to->back().Shortcode().content, closeOf[i]);
  }
  return out;
}

}  // namespace

std::vector<ContentNode> ParseWidgetCalls(std::string_view input, const std::string& name, ParseReport* report,
                                          std::string_view mustClose, Problems* problems) {
  ParserTemplate builder;
  builder.problems = problems;
  builder.keepClosings = true;
  builder.ParseSource(input, name, report);
  return pairCalls(input, builder.TakeResults(), builder.selfClosed, report, {}, mustClose, problems);
}

std::vector<ContentNode> ParseTemplatePairing(std::string_view input, const std::string& name, ParseReport* report,
                                              std::string_view only, Problems* problems) {
  ParserTemplate builder;
  builder.problems = problems;
  builder.keepClosings = true;
  builder.ParseSource(input, name, report);
  return pairCalls(input, builder.TakeResults(), builder.selfClosed, report, only, only, problems);
}

std::string ParserTemplate::String() const { return "ParserTemplate[\n  ],\n"; }

}  // namespace compiler
