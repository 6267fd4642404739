// Writes a benchmark workspace for taxonomies: N dated posts of about 3 KB
// spread over F folders, each with three tags from a pool of T, shown on the
// post through a chip widget; each folder's index lists its ten newest
// posts, the sitemap is on, and the "site" section's taxonomies make a page
// per tag (its posts newest first) and an index of the tags with their counts.
// bench/tags_bench.sh switches the taxonomies off for the comparison.
// With "markdown" the posts are Markdown with front matter (a weight too)
// and three headings, beside a docs folder of five pages, for
// bench/authoring_bench.sh.
//
//   taggen <folder> <pages> <folders> <tags> [markdown]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "put_file.h"

namespace {

const char* const kWords[] = {"tag", "post", "date", "term", "folder", "chip", "index", "draft"};

// Sentences as Markdown paragraphs.
std::string Prose(unsigned long seed, size_t size) {
  std::string html = Sentences(seed, size, kWords), out;
  for (size_t at = 0; at < html.size();) {
    size_t open = html.find("<p>", at), close = html.find("</p>\n", open);
    if (open == std::string::npos || close == std::string::npos) break;
    out.append(html, open + 3, close - open - 3).append("\n\n");
    at = close + 5;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "markdown")) {
    std::fprintf(stderr, "usage: taggen <folder> <pages> <folders> <tags> [markdown]\n");
    return 2;
  }
  std::string root = std::string(argv[1]) + "/";
  bool markdown = argc == 6;
  long n = std::atol(argv[2]), folders = std::max(1L, std::atol(argv[3])), tags = std::max(3L, std::atol(argv[4]));
  bool ok = put(root + "config.json", R"({
  "defaults": {"title": "Tag Bench"},
  "parser": {"num_workers": 1, "log_level": 3},
  "globals": {"url": "https://example.org/"},
  "site": {"lists": true, "sitemap": true, "taxonomies": {"tags": "tag"}}
}
)");
  ok &= put(root + "templates/base.tmpl",
            "<!DOCTYPE html>\n<html><head><title>[TITLE]</title></head>\n"
            "<body><h1>[TITLE]</h1>\n<main>[CONTENT]</main>\n<nav>[TAG_LINKS widget=\"chip\"/]</nav></body></html>\n");
  ok &= put(root + "templates/tag.tmpl",
            "<!DOCTYPE html>\n<html><head><title>[TITLE]</title></head>\n"
            "<body><h1>[TERM_NAME] ([TERM_COUNT])</h1>\n<main>[TERM_PAGES widget=\"card\"/]</main></body></html>\n");
  ok &= put(root + "templates/tag_index.tmpl",
            "<!DOCTYPE html>\n<html><head><title>Tags</title></head>\n"
            "<body><ul>[TERM_LIST widget=\"count\" sort=\"count\"/]</ul></body></html>\n");
  ok &= put(root + "widgets/card.tmpl",
            "<article><a href=\"[URL][PAGE_URL]\">[TITLE]</a> <time>[DATE]</time><p>[DESCRIPTION]</p></article>\n");
  ok &= put(root + "widgets/chip.tmpl", "<a class=\"chip\" href=\"[URL][TERM_URL]\">[TERM_NAME]</a>\n");
  ok &= put(root + "widgets/count.tmpl", "<li><a href=\"[URL][TERM_URL]\">[TERM_NAME]</a> [TERM_COUNT]</li>\n");
  ok &= put(root + "widgets/button.tmpl", "<a class=\"button\" href=\"[URL][LINK]\">[CONTENT]</a>");
  for (long f = 0; f < folders && ok; ++f) {
    char folder[24];
    std::snprintf(folder, sizeof folder, "f%03ld/", f);
    ok &= put(root + "pages/" + folder + "index.html",
              "[HEAD title=\"Folder " + std::to_string(f) + "\"/]\n[CONTENT][PAGE_LIST folder=\"" + folder +
                  "\" widget=\"card\" sort=\"date\" order=\"desc\" limit=\"10\"/][/CONTENT]\n");
  }
  for (long i = 0; i < n && ok; ++i) {
    char folder[24], name[32], date[16];
    std::snprintf(folder, sizeof folder, "f%03ld/", i % folders);
    std::snprintf(name, sizeof name, "p%06ld.html", i);
    std::snprintf(date, sizeof date, "20%02ld-%02ld-%02ld", 10 + i % 15, 1 + i % 12, 1 + i % 28);
    // Three different tags, spread evenly over the pool.
    long t0 = (i * 7) % tags, t1 = (t0 + 1 + i % (tags / 3)) % tags, t2 = (t1 + 1 + i % (tags / 3)) % tags;
    std::string tagList = "Topic " + std::to_string(t0) + ", Topic " + std::to_string(t1) + ", Topic " +
                          std::to_string(t2);
    if (markdown) {
      std::string page = "---\ntitle: Post " + std::to_string(i) + "\ndate: " + date + "\ndescription: About " +
                         std::to_string(i) + "\nweight: " + std::to_string(i % 97) + "\ntags: [" + tagList +
                         "]\n---\n" + Prose(i, 500) + "## Background\n\n" + Prose(i + 1, 1000) +
                         "## Details\n\n### First\n\n" + Prose(i + 2, 700) + "[BUTTON link=\"" + folder + name +
                         "\"]Read more[/BUTTON]\n\n" + Prose(i + 3, 800);
      std::string md = name;
      ok &= put(root + "pages/" + folder + md.replace(md.size() - 4, 4, "md"), page);
      continue;
    }
    std::string page = "[HEAD title=\"Post " + std::to_string(i) + "\" date=\"" + date + "\" description=\"About " +
                       std::to_string(i) + "\" tags=\"" + tagList + "\"/]\n[CONTENT]\n" + Sentences(i, 1500, kWords) +
                       "[BUTTON link=\"" + folder + name + "\"]Read more[/BUTTON]\n" + Sentences(i + 1, 1500, kWords) +
                       "[/CONTENT]\n";
    ok &= put(root + "pages/" + folder + name, page);
  }
  for (int d = 0; markdown && d < 5 && ok; ++d)
    ok &= put(root + "pages/docs/d" + std::to_string(d) + ".md",
              "---\ntitle: Doc " + std::to_string(d) + "\nweight: " + std::to_string(100 - 20 * d) +
                  "\n---\n## Part\n\n" + Prose(d, 600));
  if (!ok) {
    std::fprintf(stderr, "taggen: cannot write below %s\n", root.c_str());
    return 1;
  }
  return 0;
}
