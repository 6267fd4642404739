// A whole page render from three inputs: page, template and widget bytes. The
// widget markup comes from the global "w" and nothing from the environment or
// the disk takes part, so the result depends on the three inputs alone.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "compiler/page/pages.h"
#include "compiler/markup/parse_templates.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "compiler/site/site_model.h"
#include "constants/constants.h"
#include "logger/logger.h"

// The switches the page is rendered with.
constants::Features features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::InitWithFds(0, false, -1, -1);
  clearenv();
  constants::DirWidgets = "/nonexistent-tamblo-fuzz/";
  constants::DirTemplates = "/nonexistent-tamblo-fuzz/";
  // The site's built-in calls, as a build has them.
  compiler::AddSiteCalls();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string widget = in.ConsumeRandomLengthString(4096);
  std::string tmpl = in.ConsumeRandomLengthString(4096);
  std::string page = in.ConsumeRemainingBytesAsString();

  compiler::FlushWidgetCache();
  constants::Globals["w"] = widget;
  compiler::Page p;
  (void)compiler::NewPage(features, "pages/fuzz.html", page, p);
  p.RenderWidgets();
  // After expansion no block under a lower-cased key holds a nested shortcode.
  for (const auto& [name, sc] : p.shortcodes)
    for (const auto& node : sc.content)
      if (node.IsShortcode() && !sc.name.empty() && name != sc.name) std::abort();
  p.getTemplateName();
  // Layouts are on whenever the template names a parent: rendered as the
  // child that defines blocks, then as the parent those fill.
  features.SiteLayouts = tmpl.find("[LAYOUT") != std::string::npos;
  // Dates are on whenever the template writes one.
  features.SiteDates = tmpl.find("[DATE") != std::string::npos;
  compiler::Template t;
  t.content = compiler::Markup::Parse(features, tmpl, "templates/fuzz.tmpl");
  std::map<std::string, std::string> defined;
  std::string out = t.Render(p, nullptr, &defined);
  if (features.SiteLayouts) {
    compiler::LayoutFill fill{std::move(out), defined};
    out = t.Render(p, &fill, &defined);
  }
  (void)out;
  return 0;
}
