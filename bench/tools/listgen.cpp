// Writes a benchmark workspace for lists of pages: N dated pages of about
// 3 KB spread over F folders, each folder with an index page that lists its
// pages newest first through a card widget, a feed of the first folder and a
// sitemap. The "site" section of config.json turns lists, the sitemap and
// the feed on; bench/lists_bench.sh switches it off for the comparison.
//
//   listgen <folder> <pages> <folders>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "put_file.h"

namespace {

const char* const kWords[] = {"list", "post", "date", "feed", "folder", "card", "index", "draft"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: listgen <folder> <pages> <folders>\n");
    return 2;
  }
  std::string root = std::string(argv[1]) + "/";
  long n = std::atol(argv[2]), folders = std::max(1L, std::atol(argv[3]));
  bool ok = put(root + "config.json", R"({
  "defaults": {"title": "List Bench"},
  "parser": {"num_workers": 1, "log_level": 3},
  "globals": {"url": "https://example.org/"},
  "site": {"lists": true, "sitemap": true, "feed_folder": "f000/"}
}
)");
  ok &= put(root + "templates/base.tmpl",
            "<!DOCTYPE html>\n<html><head><title>[TITLE]</title></head>\n"
            "<body><h1>[TITLE]</h1>\n<main>[CONTENT]</main></body></html>\n");
  ok &= put(root + "widgets/card.tmpl",
            "<article><a href=\"[URL][PAGE_URL]\">[TITLE]</a> <time>[DATE]</time><p>[DESCRIPTION]</p></article>\n");
  ok &= put(root + "widgets/button.tmpl", "<a class=\"button\" href=\"[URL][LINK]\">[CONTENT]</a>");
  for (long f = 0; f < folders && ok; ++f) {
    char folder[24];
    std::snprintf(folder, sizeof folder, "f%03ld/", f);
    ok &= put(root + "pages/" + folder + "index.html",
              "[HEAD title=\"Folder " + std::to_string(f) + "\"/]\n[CONTENT][PAGE_LIST folder=\"" + folder +
                  "\" widget=\"card\" sort=\"date\" order=\"desc\"/][/CONTENT]\n");
  }
  for (long i = 0; i < n && ok; ++i) {
    char folder[24], name[32], date[16];
    std::snprintf(folder, sizeof folder, "f%03ld/", i % folders);
    std::snprintf(name, sizeof name, "p%06ld.html", i);
    std::snprintf(date, sizeof date, "20%02ld-%02ld-%02ld", 10 + i % 15, 1 + i % 12, 1 + i % 28);
    std::string page = "[HEAD title=\"Post " + std::to_string(i) + "\" date=\"" + date + "\" description=\"About " +
                       std::to_string(i) + "\"/]\n[CONTENT]\n" + Sentences(i, 1500, kWords) +
                       "[BUTTON link=\"" + folder + name + "\"]Read more[/BUTTON]\n" + Sentences(i + 1, 1500, kWords) +
                       "[/CONTENT]\n";
    ok &= put(root + "pages/" + folder + name, page);
  }
  if (!ok) {
    std::fprintf(stderr, "listgen: cannot write below %s\n", root.c_str());
    return 1;
  }
  return 0;
}
