#pragma once
// Expanding widget calls. A call's widget markup is rendered into pieces that
// refer to the text they came from and to the already rendered parts inside
// them (the call's content, the widgets it calls), and each block is written
// out once at the end: a call nested a million levels deep costs time and
// memory in proportion to the page, never copying inner text at every level.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/shortcodes.h"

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

// The markup a widget call renders and where it came from.
struct WidgetSource {
  std::shared_ptr<const Markup> markup;
  std::string file;  // the widget file it was read from; empty for other sources
};

// Finds the markup of the widget called name (as written) for page p: the
// environment, p's variables, Defaults, Globals, then the widget files. Only
// markup read from a widget file is cached. False, with a warning, when there
// is none. Parse messages name the file known as caller.
bool FindWidget(const Page& p, const std::string& name, const std::string& caller, WidgetSource& out);
// The widget files a call of the widget named name (as written) may read, in
// the order they are tried: widgets/<name lower-cased>.tmpl, then the same
// name with every "_" taken as a folder separator.
std::vector<std::string> WidgetFiles(const std::string& name);
// Like FindWidget, but only widget files count, and nothing is logged when
// there is none: a template or widget placeholder naming no widget file is
// not an error.
bool FindWidgetFile(const std::string& name, const std::string& caller, WidgetSource& out);

class WidgetRenderer {
 public:
  explicit WidgetRenderer(const Page& p) : page_(p) {}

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
  // The value of placeholder key of call c from the call, the environment,
  // Defaults or Globals.
  bool fill(const Shortcode& ph, const std::string& key, const Call& c, uint32_t part);
  // With nested widgets on, renders the widget file that ph names with ph's
  // attributes and content (rendered in the context of c) into part.
  bool renderNested(const Shortcode& ph, const Call* c, uint32_t part);
  void flatten(uint32_t part, std::string& out) const;
  void reset();

  const Page& page_;
  std::vector<Part> parts_;
  std::vector<std::shared_ptr<const Markup>> held_;  // markup the pieces point into
  WidgetChain chain_;
};

}  // namespace compiler
