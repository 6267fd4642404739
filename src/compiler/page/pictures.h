#pragma once
// Pictures sized at build time, in pages: the built-in call
// [IMAGE src="cat.jpg" alt="A cat" widths="480,960,1600"/] (and, with the
// "images" setting, a Markdown image of a local JPEG, PNG or WebP picture,
// which the Markdown reader writes as that call). The picture is looked up
// relative to the page's folder, or from the site's root when src starts
// with "/" (below the pages folder first, then the includes folder); its
// resized copies (images/images.h) are written beside it in the output
// folder, in its format and in WebP, and the call becomes their <picture>.
//
// Each picture and set of options is made once per build, whatever number of
// pages and workers ask for it: the first asker makes it, the others wait for
// it. The copies are kept between builds in kPictureCache, outside the output
// folder, by the picture's content and the options, so that a build whose
// pictures did not change decodes none.
//
// A copy's output path has one producer: a file of the includes or pages
// folder at that path (an include, a bundle file) is the author's and keeps
// it; the copy is not written and the clash is an error at the call. Two
// pictures whose copies meet (cat.jpg and cat.png both make cat-480.webp):
// the first made keeps the path.

#include <string>
#include <string_view>

#include "compiler/page/calls.h"
#include "constants/features.h"

namespace compiler {

struct Page;
struct Shortcode;

// The folder of the copies kept between builds, beside config.json: never
// below the output folder, never published.
inline constexpr const char* kPictureCache = ".tamblo-cache/images/";
// The widths made when a call (or a Markdown image) names none.
inline constexpr const char* kDefaultPictureWidths = "480,960,1600";

// Whether pictures are sized at build time (the "images" setting of f).
bool PicturesOn(const constants::Features& f);

// Starts the pictures of one build or update writing into outDir: what the
// last one made is forgotten, so each picture is looked at again.
void StartPictures(const std::string& outDir);
// Ends them, logging "Pictures: <n> made, <n> copies written, <n> decoded".
void EndPictures();

// Whether the address of a Markdown image names a picture of the site: no
// scheme, host, query or fragment, and a JPEG, PNG or WebP extension.
bool IsLocalPicture(std::string_view address);

// The [IMAGE] call s for page p.
std::string ExpandImage(const Page& p, const Shortcode& s, const CallAttributes* from);

}  // namespace compiler
