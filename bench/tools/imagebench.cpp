// The picture benchmark's two halves (bench/images_bench.sh).
//
//   imagebench gen <folder> <count> <width> <height>
//       writes count photo-like JPEGs (smooth colour fields, fine grain and
//       an EXIF block), made with the picture library, as <folder>/pNNN.jpg
//   imagebench run <cache> <workers> <widths> <picture...>
//       makes each picture's copies at the widths (comma list), in its format
//       and in WebP, through images::Cache on <workers> threads, and prints
//       "pictures N decodes N"; a second run over the same cache decodes none

#include <vips/vips.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "images/cache.h"
#include "util/fs.h"

namespace {

int Gen(const std::string& dir, int count, int width, int height) {
  if (VIPS_INIT("imagebench") != 0 || !util::MakeDir(dir).ok()) return 1;
  for (int i = 0; i < count; ++i) {
    VipsImage *coarse = nullptr, *smooth = nullptr, *grain = nullptr, *sum = nullptr, *photo = nullptr;
    // A colour field of blobs a few dozen pixels wide, with grain on top: the
    // codecs and the resampler see detail at every scale, as in a photo.
    vips_gaussnoise(&coarse, width / 32 + 1, height / 32 + 1, "mean", 128.0, "sigma", 60.0, "seed", i, nullptr);
    VipsImage* bands = nullptr;
    VipsImage* parts[3] = {coarse, coarse, coarse};
    VipsImage *g2 = nullptr, *g3 = nullptr;
    vips_gaussnoise(&g2, width / 32 + 1, height / 32 + 1, "mean", 128.0, "sigma", 60.0, "seed", i + 7919, nullptr);
    vips_gaussnoise(&g3, width / 32 + 1, height / 32 + 1, "mean", 128.0, "sigma", 60.0, "seed", i + 104729,
                    nullptr);
    parts[1] = g2;
    parts[2] = g3;
    vips_bandjoin(parts, &bands, 3, nullptr);
    vips_resize(bands, &smooth, 32.0, "kernel", VIPS_KERNEL_CUBIC, nullptr);
    vips_gaussnoise(&grain, smooth->Xsize, smooth->Ysize, "mean", 0.0, "sigma", 8.0, "seed", i + 31, nullptr);
    vips_add(smooth, grain, &sum, nullptr);
    VipsImage* cropped = nullptr;
    vips_extract_area(sum, &cropped, 0, 0, width, height, nullptr);
    vips_cast_uchar(cropped, &photo, nullptr);
    VipsImage* tagged = nullptr;
    vips_copy(photo, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, 1);
    char name[32];
    std::snprintf(name, sizeof name, "/p%03d.jpg", i);
    int rc = vips_jpegsave(tagged, (dir + name).c_str(), "Q", 90, nullptr);
    for (VipsImage* im : {coarse, g2, g3, bands, smooth, grain, sum, cropped, photo, tagged}) g_object_unref(im);
    if (rc != 0) {
      std::fprintf(stderr, "%s\n", vips_error_buffer());
      return 1;
    }
  }
  return 0;
}

int Run(const std::string& cache, int workers, const std::string& widths, std::vector<std::string> files) {
  images::Options o;
  for (size_t at = 0; at < widths.size();) {
    size_t comma = widths.find(',', at);
    if (comma == std::string::npos) comma = widths.size();
    o.widths.push_back(std::atoi(widths.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  images::Cache c(cache);
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        std::string bytes;
        if (util::Status e = util::ReadFile(files[i], bytes); !e.ok()) {
          std::fprintf(stderr, "%s\n", e.Text().c_str());
          ++failed;
          continue;
        }
        auto r = c.Get(bytes, files[i], o);
        if (!r.ok()) {
          std::fprintf(stderr, "%s\n", r.error().c_str());
          ++failed;
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  std::printf("pictures %zu decodes %llu\n", files.size(), static_cast<unsigned long long>(images::Decodes()));
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc == 6) return Gen(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (cmd == "run" && argc >= 5) return Run(argv[2], std::atoi(argv[3]), argv[4], {argv + 5, argv + argc});
  std::fprintf(stderr,
               "usage: imagebench gen <folder> <count> <width> <height>\n"
               "       imagebench run <cache> <workers> <widths> <picture...>\n");
  return 2;
}
