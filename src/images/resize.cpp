// Resize: libvips' thumbnail per width (shrink-on-load, Lanczos 3, EXIF
// orientation applied), then one encoder per format.

#include <dlfcn.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "images/images.h"

namespace images {
namespace {

std::atomic<std::uint64_t> decodes{0};

// libvips and the GLib it stands on are loaded when the first picture is
// made, not when the program starts: linked, their hundred libraries would
// be mapped and relocated by every run, pictures or none (a build without
// pictures started in several times the time, with three times the memory).
// The headers give the types; the functions are looked up once.
struct Vips {
  void* handle = nullptr;
  std::string why;  // why the library could not be loaded
  decltype(&vips_init) init = nullptr;
  decltype(&vips_cache_set_max) cache_set_max = nullptr;
  decltype(&vips_concurrency_set) concurrency_set = nullptr;
  decltype(&vips_error_buffer_copy) error_buffer_copy = nullptr;
  decltype(&vips_image_get_fields) image_get_fields = nullptr;
  decltype(&vips_image_remove) image_remove = nullptr;
  decltype(&vips_jpegsave_buffer) jpegsave_buffer = nullptr;
  decltype(&vips_pngsave_buffer) pngsave_buffer = nullptr;
  decltype(&vips_webpsave_buffer) webpsave_buffer = nullptr;
  decltype(&vips_image_new_from_buffer) image_new_from_buffer = nullptr;
  decltype(&vips_image_get_orientation_swap) image_get_orientation_swap = nullptr;
  decltype(&vips_thumbnail_buffer) thumbnail_buffer = nullptr;
  decltype(&vips_image_copy_memory) image_copy_memory = nullptr;
  decltype(&g_free) free = nullptr;
  decltype(&g_strfreev) strfreev = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_log_set_handler) log_set_handler = nullptr;

  template <typename F>
  bool find(F& f, const char* name) {
    f = reinterpret_cast<F>(::dlsym(handle, name));
    if (!f) why = std::string("no ") + name + " in libvips";
    return f != nullptr;
  }
  bool load() {
    for (const char* so : {"libvips.so.42", "libvips.so"})
      if ((handle = ::dlopen(so, RTLD_NOW | RTLD_LOCAL))) break;
    if (!handle) {
      const char* e = ::dlerror();
      why = e ? e : "libvips.so.42 cannot be loaded";
      return false;
    }
    return find(init, "vips_init") && find(cache_set_max, "vips_cache_set_max") &&
           find(concurrency_set, "vips_concurrency_set") && find(error_buffer_copy, "vips_error_buffer_copy") &&
           find(image_get_fields, "vips_image_get_fields") && find(image_remove, "vips_image_remove") &&
           find(jpegsave_buffer, "vips_jpegsave_buffer") && find(pngsave_buffer, "vips_pngsave_buffer") &&
           find(webpsave_buffer, "vips_webpsave_buffer") &&
           find(image_new_from_buffer, "vips_image_new_from_buffer") &&
           find(image_get_orientation_swap, "vips_image_get_orientation_swap") &&
           find(thumbnail_buffer, "vips_thumbnail_buffer") && find(image_copy_memory, "vips_image_copy_memory") &&
           find(free, "g_free") && find(strfreev, "g_strfreev") && find(object_unref, "g_object_unref") &&
           find(log_set_handler, "g_log_set_handler");
  }
};

Vips& V() {
  static Vips v;
  return v;
}

// libvips is started once per process. Its cache of operations is off: it
// would keep decoded pictures alive between pages, and this module's own
// cache is the one that counts. Each call runs on one thread, as the page
// workers that call it are the parallelism.
bool Started() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    Vips& v = V();
    if (!v.load()) return;
    ok = v.init("tamblo") == 0;
    if (!ok) return;
    v.cache_set_max(0);
    v.concurrency_set(1);
    // The library's warnings about a damaged picture ("error in tile ...") go
    // to no standard error: the failure they lead to is the value returned.
    v.log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                            G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
  return ok;
}

// The last libvips error of this thread's call, on one line.
std::string VipsText() {
  if (!V().why.empty() || !V().error_buffer_copy) return V().why;
  char* text = V().error_buffer_copy();
  std::string s = text ? text : "";
  V().free(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s.empty() ? "cannot be read" : s;
}

// The format by its first bytes; false for anything else.
bool Sniff(std::string_view b, Format& f) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") {
    f = Format::jpeg;
  } else if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
    f = Format::png;
  } else if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    f = Format::webp;
  } else {
    return false;
  }
  return true;
}

std::string_view Extension(Format f) {
  switch (f) {
    case Format::jpeg: return ".jpg";
    case Format::png: return ".png";
    case Format::webp: return ".webp";
  }
  return "";
}

}  // namespace

// The source's own extension is kept for its own format; a name without one
// gets the format's.
std::string CopyName(std::string_view name, int width, Format f, bool sourceFormat) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  bool hasExt = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1);
  std::string_view stem = hasExt ? name.substr(0, dot) : name;
  std::string out(stem);
  out += '-';
  out += std::to_string(width);
  if (sourceFormat && hasExt) {
    out += name.substr(dot);
  } else {
    out += Extension(f);
  }
  return out;
}

namespace {

struct Unref {
  void operator()(VipsImage* im) const { V().object_unref(im); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Every metadata item but the colour profile goes (EXIF, XMP, IPTC, the
// orientation); what the encoders are given then is the pixels and the profile.
void StripMetadata(VipsImage* im) {
  gchar** fields = V().image_get_fields(im);
  for (gchar** f = fields; *f; ++f) {
    if (std::string_view(*f) != VIPS_META_ICC_NAME) V().image_remove(im, *f);
  }
  V().strfreev(fields);
}

bool Encode(VipsImage* im, Format f, int quality, std::string& out) {
  void* buf = nullptr;
  size_t len = 0;
  int rc = -1;
  switch (f) {
    case Format::jpeg:
      rc = V().jpegsave_buffer(im, &buf, &len, "Q", quality, "strip", FALSE, nullptr);
      break;
    case Format::png:
      rc = V().pngsave_buffer(im, &buf, &len, "strip", FALSE, nullptr);
      break;
    case Format::webp:
      rc = V().webpsave_buffer(im, &buf, &len, "Q", quality, "strip", FALSE, nullptr);
      break;
  }
  if (rc != 0) return false;
  out.assign(static_cast<const char*>(buf), len);
  V().free(buf);
  return true;
}

}  // namespace

std::string_view MimeType(Format f) {
  switch (f) {
    case Format::jpeg: return "image/jpeg";
    case Format::png: return "image/png";
    case Format::webp: return "image/webp";
  }
  return "";
}

std::uint64_t Decodes() { return decodes.load(); }

Result<Set> Resize(std::string_view bytes, std::string_view name, const Options& options) {
  Set r;
  auto fail = [&](std::string_view why) { return Result<Set>(util::Status(std::string(name) + ": " + std::string(why))); };
  if (!Sniff(bytes, r.source)) return fail("not a JPEG, PNG or WebP picture");
  if (options.quality < 1 || options.quality > 100) return fail("quality is not between 1 and 100");
  for (int w : options.widths) {
    if (w <= 0) return fail("a width is not a positive number: " + std::to_string(w));
  }
  if (!Started()) return fail("the picture library did not start: " + VipsText());

  // The header alone: the size, and whether the orientation turns it.
  {
    Image head(V().image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!head) return fail(VipsText());
    bool swap = V().image_get_orientation_swap(head.get());
    r.width = swap ? head->Ysize : head->Xsize;
    r.height = swap ? head->Xsize : head->Ysize;
  }
  if (std::int64_t(r.width) * r.height > options.maxPixels) {
    return fail(std::to_string(r.width) + "x" + std::to_string(r.height) + " is more than the " +
                std::to_string(options.maxPixels) + " pixels a picture may have");
  }

  std::vector<int> widths = options.widths;
  if (widths.empty()) widths.push_back(r.width);
  for (int& w : widths) w = std::min(w, r.width);
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());

  Format source = r.source;
  bool webp = options.webp && source != Format::webp;
  for (int w : widths) {
    VipsImage* raw = nullptr;
    decodes.fetch_add(1);
    // A damaged picture is an error, not a grey half: fail_on reaches the loader.
    if (V().thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &raw, w, "height",
                              VIPS_MAX_COORD, "size", VIPS_SIZE_DOWN, "option_string",
                              "fail_on=error", nullptr) != 0) {
      return fail(VipsText());
    }
    Image thumb(raw);
    Image mem(V().image_copy_memory(thumb.get()));
    if (!mem) return fail(VipsText());
    StripMetadata(mem.get());
    for (Format f : {source, Format::webp}) {
      if (f == Format::webp && f != source && !webp) continue;
      Copy c;
      c.format = f;
      c.width = mem->Xsize;
      c.height = mem->Ysize;
      c.name = CopyName(name, c.width, f, f == source);
      if (!Encode(mem.get(), f, options.quality, c.data)) return fail(VipsText());
      r.copies.push_back(std::move(c));
      if (f == source && source == Format::webp) break;
    }
  }
  return r;
}

}  // namespace images
