#pragma once
// Expanding widget calls. A call's widget markup is rendered into pieces that
// refer to the text they came from and to the already rendered parts inside
// them (the call's content, the widgets it calls), and each block is written
// out once at the end: a call nested a million levels deep costs time and
// memory in proportion to the page, never copying inner text at every level.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/markup/shortcodes.h"
#include "compiler/page/widgets.h"

namespace compiler {

struct Page;
struct Markup;

// The widget files being expanded, outermost first: a call inside a widget
// file reads it while the file that holds the call is still on the chain.
class WidgetChain {
 public:
  // The deepest chain of widget files allowed; one more is an error.
  static constexpr size_t kMaxDepth = 16;

  bool Contains(const std::string& file) const;
  void Push(const std::string& file) { files_.push_back(file); }
  void Pop() { files_.pop_back(); }
  size_t Depth() const { return files_.size(); }
  const std::vector<std::string>& Files() const { return files_; }
  // The files joined with " → ", then extra when it is given:
  // "widgets/footer.tmpl → widgets/button.tmpl → widgets/footer.tmpl".
  std::string String(const std::string& extra = {}) const;

 private:
  std::vector<std::string> files_;
};

class WidgetRenderer {
 public:
  // The most calls written in widget files and templates expanded for one
  // page (each use of a widget file renders its calls again; the calls a
  // page itself holds cost their bytes of the page); the next is an error
  // and renders empty, as every later one of the page does.
  static constexpr size_t kMaxCalls = 100000;

  // inner: what the renderer writes out goes into a call of another renderer
  // of the same page (a list call's items), which counts it.
  explicit WidgetRenderer(const Page& p, bool inner = false) : page_(p), inner_(inner) {}

  // Replaces every call nested in block s, at any depth, by a text token
  // holding its rendered markup (a LEX_ERROR token with empty text when the
  // widget has no markup). Text of the block stays as it is.
  void ExpandBlock(Shortcode& s);

  // With nested widgets on: appends to out the widget named by placeholder ph
  // of a template, rendered for the page with ph's attributes. False when no
  // widget file has that name.
  bool RenderPlaceholder(const Shortcode& ph, std::string& out);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // A strict build: the calls being rendered, outermost first, as
  // "file:line:col", and what "called from" says for the innermost.
  std::vector<std::string> sites_;
  std::string from() const;
  struct Piece {
    std::string_view text;
    uint32_t part = kNone;  // when set, the rendered part in place of text
  };
  struct Part {
    std::vector<Piece> pieces;
    size_t length = 0;
    bool error = false;  // the widget had no markup
  };
  // The context markup is rendered in: the call whose widget it is, and the
  // part that holds the call's rendered content (kNone when it is empty).
  struct Call {
    const Shortcode* s;
    uint32_t content;
  };

  uint32_t newPart();
  void add(uint32_t part, std::string_view text);
  void addPart(uint32_t part, uint32_t child);
  // Renders call s, whose content was rendered into pieces, as a new part.
  uint32_t renderCall(const Shortcode& s, std::vector<Piece> content);
  // Renders nodes (keys: their placeholder names lower-cased, or null to
  // lower-case them here) of the markup of call c into part.
  void renderNodes(const std::vector<ContentNode>& nodes, const std::vector<std::string>* keys, const Call& c,
                   uint32_t part);
  // Fills placeholder key of call c into part from the one chain (calls.h):
  // the call's content and attributes, the part variables, the environment,
  // Defaults, Globals. False when none has it.
  bool fill(const Shortcode& ph, const std::string& key, const Call& c, uint32_t part);
  // Keeps text, rendered for the call at, while the pieces point into it.
  std::string_view hold(std::string text, const Shortcode& at);
  // With nested widgets on, renders the widget file that ph names with ph's
  // attributes and content (rendered in the context of c) into part.
  bool renderNested(const Shortcode& ph, const Call* c, uint32_t part);
  void flatten(uint32_t part, std::string& out) const;
  void reset();
  // The bytes a part may still hold: what is left of the page's cap.
  size_t room() const;
  // True when the page has no widget call left to spend; the first time,
  // the call s is reported.
  bool outOfCalls(const Shortcode& s, const std::string& file);
  // After rendering call s into part: when the part passed the page's cap,
  // it is emptied and, for the page's first, s reported. True when it was.
  bool overflowed(const Shortcode& s, const std::string& file, uint32_t part);
  // Reports that call s reached a cap: the widget files being rendered and
  // file (the widget's own, when it has one) name the chain.
  void capError(const Shortcode& s, const std::string& file, const std::string& why);

  const Page& page_;
  bool inner_ = false;
  size_t innerBytes_ = 0;  // written out by an inner renderer
  bool overflow_ = false;  // a part under way would pass the page's cap
  std::vector<Part> parts_;
  std::vector<std::shared_ptr<const Markup>> held_;  // markup the pieces point into
  std::deque<std::string> texts_;                    // text made here that pieces point into
  WidgetChain chain_;
};

}  // namespace compiler
