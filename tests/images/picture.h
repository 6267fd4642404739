#pragma once
// Small test pictures, made with the picture library's own encoders.

#include <vips/vips.h>

#include <string>

#include "images/images.h"

namespace testpictures {

// A width x height picture, its left half white and its right half black,
// encoded as f. With orientation (1 to 8) the EXIF orientation says so; with
// profile, the sRGB colour profile is embedded.
inline std::string Make(images::Format f, int width, int height, int orientation = 0, bool profile = false) {
  if (VIPS_INIT("tests") != 0) return "";
  VipsImage* black = nullptr;
  VipsImage* white = nullptr;
  VipsImage* both = nullptr;
  vips_black(&black, width / 2 > 0 ? width / 2 : 1, height, "bands", 3, nullptr);
  vips_linear1(black, &white, 1.0, 255.0, "uchar", TRUE, nullptr);
  VipsImage* right = nullptr;
  vips_black(&right, width - width / 2 > 0 ? width - width / 2 : 1, height, "bands", 3, nullptr);
  VipsImage* rightU = nullptr;
  vips_cast_uchar(right, &rightU, nullptr);
  vips_join(white, rightU, &both, VIPS_DIRECTION_HORIZONTAL, nullptr);
  VipsImage* im = nullptr;
  vips_copy(both, &im, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  if (orientation) {
    // With an orientation comes what a camera writes beside it: its make, and an XMP packet.
    vips_image_set_int(im, VIPS_META_ORIENTATION, orientation);
    vips_image_set_string(im, "exif-ifd0-Make", "TestCam");
    static const char xmp[] = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    vips_image_set_blob_copy(im, VIPS_META_XMP_NAME, xmp, sizeof xmp - 1);
  }
  if (profile) {
    VipsBlob* icc = nullptr;
    if (vips_profile_load("srgb", &icc, nullptr) == 0) {
      size_t len = 0;
      const void* data = vips_blob_get(icc, &len);
      vips_image_set_blob_copy(im, VIPS_META_ICC_NAME, data, len);
      vips_area_unref(VIPS_AREA(icc));
    }
  }
  void* buf = nullptr;
  size_t len = 0;
  switch (f) {
    case images::Format::jpeg: vips_jpegsave_buffer(im, &buf, &len, "Q", 95, nullptr); break;
    case images::Format::png: vips_pngsave_buffer(im, &buf, &len, nullptr); break;
    case images::Format::webp: vips_webpsave_buffer(im, &buf, &len, "lossless", TRUE, nullptr); break;
  }
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  for (VipsImage* i : {black, white, right, rightU, both, im}) g_object_unref(i);
  return out;
}

// A decoded picture, or null.
struct Decoded {
  VipsImage* im = nullptr;
  explicit Decoded(const std::string& bytes)
      : im(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr)) {}
  ~Decoded() {
    if (im) g_object_unref(im);
  }
  // The first band's value at x, y.
  double At(int x, int y) const {
    double* v = nullptr;
    int n = 0;
    if (vips_getpoint(im, &v, &n, x, y, nullptr) != 0) return -1;
    double first = v[0];
    g_free(v);
    return first;
  }
  bool Has(const char* field) const { return vips_image_get_typeof(im, field) != 0; }
  int Int(const char* field) const {
    int v = 0;
    return vips_image_get_int(im, field, &v) == 0 ? v : -1;
  }
};

}  // namespace testpictures
