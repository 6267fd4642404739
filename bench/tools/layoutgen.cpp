// Writes a benchmark blog of N Markdown posts of about 4 KB over 20 folders
// below pages/blog/, each with a title, a date, a description and tags, in
// one of two forms that build the same pages:
//  - "header": each post starts with the header tag naming its template, and
//    post.tmpl is one whole document;
//  - "front-matter": each post starts with a YAML block and names no
//    template, the folder blog/ chooses post.tmpl (site.templates), and
//    post.tmpl builds on base.tmpl ([LAYOUT base/]).
//
//   layoutgen <folder> <pages> header|front-matter

#include <cstdio>
#include <cstdlib>
#include <string>

#include "put_file.h"

namespace {

const char* kWords[] = {"static", "site", "page", "widget", "template", "markup", "build", "folder",
                        "output", "render", "content", "header", "worker", "queue", "cache", "token"};

// About size bytes of Markdown paragraphs, different for every seed.
std::string prose(unsigned seed, size_t size) {
  std::string out;
  out.reserve(size + 64);
  unsigned x = seed * 2654435761u + 1;
  while (out.size() < size) {
    for (int w = 0; w < 40; ++w) {
      x = x * 1103515245u + 12345u;
      out += kWords[(x >> 16) % 16];
      out += w == 39 ? ".\n\n" : " ";
    }
  }
  return out;
}

const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>[TITLE]</title>\n"
    "<meta name=\"description\" content=\"[DESCRIPTION]\">\n"
    "<link rel=\"stylesheet\" href=\"[URL]css/site.css\"></head>\n"
    "<body><header><a href=\"[URL]\">Bench Blog</a></header>\n<main>";
const char* kArticle =
    "<article><h1>[TITLE]</h1>\n<p class=\"meta\"><time datetime=\"[DATE]\">[DATE]</time> [TAGS]</p>\n"
    "[CONTENT]</article>";
const char* kFoot = "</main>\n<footer>[PAGE_URL] &copy; Bench</footer></body></html>\n";

}  // namespace

int main(int argc, char** argv) {
  std::string form = argc == 4 ? argv[3] : "";
  if (form != "header" && form != "front-matter") {
    std::fprintf(stderr, "usage: layoutgen <folder> <pages> header|front-matter\n");
    return 2;
  }
  const bool fm = form == "front-matter";
  std::string root = std::string(argv[1]) + "/";
  long n = std::atol(argv[2]);
  bool ok = true;
  std::string site = fm ? R"("markdown": true, "front_matter": true, "layouts": true, "templates": {"blog/": "post"})"
                        : R"("markdown": true)";
  ok &= put(root + "config.json", R"({
  "directories": {"dist": "dist/", "pages": "pages/", "templates": "templates/", "widgets": "widgets/", "include": "includes/"},
  "parser": {"num_workers": 1, "log_level": 3},
  "globals": {"url": "https://example.org/"},
  "site": {)" + site + R"(}
}
)");
  if (fm) {
    ok &= put(root + "templates/base.tmpl", std::string(kHead) + "[CONTENT]" + kFoot);
    ok &= put(root + "templates/post.tmpl", std::string("[LAYOUT base/]\n") + kArticle);
  } else {
    ok &= put(root + "templates/post.tmpl", std::string(kHead) + kArticle + kFoot);
  }
  ok &= put(root + "includes/css/site.css", "body { font-family: sans-serif; }\n");
  for (long i = 0; i < n && ok; ++i) {
    char folder[32], name[48], date[16];
    std::snprintf(folder, sizeof folder, "blog/section%02ld", i % 20);
    std::snprintf(name, sizeof name, "post%06ld.md", i);
    std::snprintf(date, sizeof date, "%04ld-%02ld-%02ld", 2000 + i % 25, 1 + i % 12, 1 + i % 28);
    std::string title = "Post " + std::to_string(i), description = "About post " + std::to_string(i);
    std::string page;
    page.reserve(4400);
    if (fm) {
      page += "---\ntitle: " + title + "\ndate: " + date + "\ndescription: " + description +
              "\ntags: [bench, layouts]\n---\n";
    } else {
      page += "[HEAD title=\"" + title + "\" date=\"" + date + "\" description=\"" + description +
              "\" tags=\"bench, layouts\" template=\"post\"/]\n";
    }
    page += "# " + title + "\n\n" + prose(static_cast<unsigned>(i), 4000);
    ok &= put(root + "pages/" + folder + "/" + name, page);
  }
  if (!ok) {
    std::fprintf(stderr, "layoutgen: cannot write below %s\n", root.c_str());
    return 1;
  }
  return 0;
}
