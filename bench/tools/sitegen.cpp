// Writes a benchmark workspace: N pages of about 4 KB over 20 folders, each
// with a header, a content block holding three widget calls and a sidebar
// block; two templates, three widgets, a few include files and a config with
// defaults and a global. With "one-template", every page uses the base
// template and every hundredth page also calls the badge widget. With
// "markdown", every other page is a Markdown page of the same size with the
// same calls, and the config turns Markdown pages and nested widgets on. With
// "links", every page also links to the five pages after it, root-relative,
// for the strict build's link check. With "one-folder", every page sits in one
// folder, posts/, as a blog's posts do.
//
//   sitegen <folder> <pages> [one-template | markdown] [links] [one-folder]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "put_file.h"

namespace {

const char* kWords[] = {"static", "site", "page", "widget", "template", "markup", "build", "folder",
                        "output", "render", "content", "header", "worker", "queue", "cache", "token"};

// About size bytes of paragraphs, different for every seed.
std::string prose(unsigned seed, size_t size) {
  std::string out;
  out.reserve(size + 64);
  unsigned x = seed * 2654435761u + 1;
  while (out.size() < size) {
    out += "<p>";
    for (int w = 0; w < 40; ++w) {
      x = x * 1103515245u + 12345u;
      out += kWords[(x >> 16) % 16];
      out += w == 39 ? "." : " ";
    }
    out += "</p>\n";
  }
  return out;
}

// The same paragraphs as Markdown: blank lines between them, no tags.
std::string markdownProse(unsigned seed, size_t size) {
  std::string html = prose(seed, size), out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    if (html.compare(i, 3, "<p>") == 0) {
      i += 3;
    } else if (html.compare(i, 5, "</p>\n") == 0) {
      out += "\n\n";
      i += 5;
    } else {
      out += html[i++];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool oneTemplate = false, markdown = false, links = false, oneFolder = false, usage = argc < 3;
  for (int a = 3; a < argc; ++a) {
    std::string opt = argv[a];
    if (opt == "one-template" && !markdown) oneTemplate = true;
    else if (opt == "markdown" && !oneTemplate) markdown = true;
    else if (opt == "links") links = true;
    else if (opt == "one-folder") oneFolder = true;
    else usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: sitegen <folder> <pages> [one-template | markdown] [links] [one-folder]\n");
    return 2;
  }
  std::string root = std::string(argv[1]) + "/";
  long n = std::atol(argv[2]);
  bool ok = true;
  std::string config = R"({
  "defaults": {"title": "Bench Site", "meta_description": "A generated site"},
  "directories": {"dist": "dist/", "pages": "pages/", "templates": "templates/", "widgets": "widgets/", "include": "includes/"},
  "parser": {"num_workers": 1, "log_level": 3},
  "globals": {"url": "https://example.org/"}REPLACE_SITE
}
)";
  size_t at = config.find("REPLACE_SITE");
  config.replace(at, 12, markdown ? ",\n  \"site\": {\"markdown\": true, \"nested_widgets\": true}" : "");
  ok &= put(root + "config.json", config);
  ok &= put(root + "templates/base.tmpl",
            "<!DOCTYPE html>\n<html><head><title>[TITLE]</title>\n<meta name=\"description\" "
            "content=\"[META_DESCRIPTION]\">\n<link rel=\"stylesheet\" href=\"[URL]css/site.css\"></head>\n"
            "<body><header><h1>[TITLE]</h1></header>\n<main>[CONTENT]</main>\n<aside>[SIDEBAR]</aside>\n"
            "<footer>[FILE_PATH] &copy; [AUTHOR]</footer></body></html>\n");
  ok &= put(root + "templates/post.tmpl",
            "<!DOCTYPE html>\n<html><head><title>[TITLE] | Posts</title>\n"
            "<link rel=\"stylesheet\" href=\"[URL]css/site.css\"></head>\n<body><article><h1>[TITLE]</h1>\n"
            "[CONTENT]\n</article><nav>[SIDEBAR]</nav></body></html>\n");
  ok &= put(root + "widgets/button.tmpl", "<a class=\"button\" href=\"[URL][LINK]\">[CONTENT]</a>");
  ok &= put(root + "widgets/card.tmpl",
            "<div class=\"card\"><h3>[HEADING]</h3><div class=\"card-body\">[CONTENT]</div></div>");
  ok &= put(root + "widgets/nav/sidebar.tmpl",
            "<ul class=\"nav\"><li><a href=\"[URL]\">Home</a></li><li><a href=\"[URL]about.html\">About</a></li>"
            "<li>[CONTENT]</li></ul>");
  if (oneTemplate) ok &= put(root + "widgets/badge.tmpl", "<span class=\"badge\">[CONTENT]</span>");
  ok &= put(root + "includes/css/site.css", "body { font-family: sans-serif; }\n");
  ok &= put(root + "includes/robots.txt", "User-agent: *\n");
  for (long i = 0; i < n && ok; ++i) {
    char folder[32], name[48];
    if (oneFolder) std::snprintf(folder, sizeof folder, "posts");
    else std::snprintf(folder, sizeof folder, "section%02ld", i % 20);
    std::snprintf(name, sizeof name, "page%06ld.html", i);
    std::string page;
    page.reserve(4400);
    if (markdown && i % 2) {
      std::snprintf(name, sizeof name, "page%06ld.md", i);
      page += "[HEAD title=\"Page " + std::to_string(i) + "\" author=\"Bench\" template=\"post\"/]\n";
      page += "# Page " + std::to_string(i) + "\n\n";
      page += markdownProse(static_cast<unsigned>(i), 1300);
      page += "[BUTTON link=\"" + std::string(folder) + "/" + name + "\"]Read more[/BUTTON] and `code [x]`\n\n";
      page += markdownProse(static_cast<unsigned>(i) + 7, 1300);
      page += "[CARD heading=\"Card " + std::to_string(i) + "\"]A card with \\[escaped\\] text.[/CARD]\n\n";
      page += markdownProse(static_cast<unsigned>(i) + 13, 1100);
      page += "[NAV_SIDEBAR]Section " + std::string(folder) + "[/NAV_SIDEBAR]\n";
      ok &= put(root + "pages/" + folder + "/" + name, page);
      continue;
    }
    page += "[HEAD title=\"Page " + std::to_string(i) + "\" author=\"Bench\"";
    if (i % 2 && !oneTemplate) page += " template=\"post\"";
    page += "/]\n[CONTENT]\n";
    page += prose(static_cast<unsigned>(i), 1300);
    page += "[BUTTON link=\"" + std::string(folder) + "/" + name + "\"]Read more[/BUTTON]\n";
    page += prose(static_cast<unsigned>(i) + 7, 1300);
    page += "[CARD heading=\"Card " + std::to_string(i) + "\"]A card with \\[escaped\\] text.[/CARD]\n";
    page += prose(static_cast<unsigned>(i) + 13, 1100);
    if (oneTemplate && i % 100 == 0) page += "[BADGE]rare[/BADGE]\n";
    if (links) {
      page += "<ul class=\"next\">";
      for (long k = 1; k <= 5; ++k) {
        long j = (i + k) % n;
        char href[64];
        if (oneFolder) std::snprintf(href, sizeof href, "/posts/page%06ld.html", j);
        else std::snprintf(href, sizeof href, "/section%02ld/page%06ld.html", j % 20, j);
        page += std::string("<li><a href=\"") + href + "\">Next " + std::to_string(k) + "</a></li>";
      }
      page += "</ul>\n";
    }
    page += "[/CONTENT]\n[SIDEBAR][NAV_SIDEBAR]Section " + std::string(folder) + "[/NAV_SIDEBAR][/SIDEBAR]\n";
    ok &= put(root + "pages/" + folder + "/" + name, page);
  }
  if (!ok) {
    std::fprintf(stderr, "sitegen: cannot write below %s\n", root.c_str());
    return 1;
  }
  return 0;
}
