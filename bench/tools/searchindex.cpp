// Writes a search index for the search benchmark, standing in for the build
// until the build writes one itself.
//
//   searchindex dist <dist-folder> <out.json> [workers]
//     every .html page under the folder but 404.html, its <title> as the
//     title and its address under the folder as the URL; prints the pages
//     indexed, the index's bytes, the seconds spent reading the pages back
//     and those spent writing the index (what the build would spend, having
//     the pages in memory). The pages' entries are made on workers threads
//     (1 unless given), as the build's page workers would make them.
//   searchindex synth <pages> <out.json>
//     pages of about 400 words each drawn from a vocabulary of 20,000 words
//     by Zipf's law (as prose is), with a title of five words, two headings
//     and two tags; prints the same line (no time reading).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compiler/site/search_index.h"
#include "put_file.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<compiler::SearchPage> distPages(const std::string& dist) {
  std::vector<compiler::SearchPage> pages;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file() || e.path().extension() != ".html" || e.path().filename() == "404.html") continue;
    compiler::SearchPage p;
    p.html = slurp(e.path());
    size_t from = p.html.find("<title>"), to = p.html.find("</title>");
    if (from != std::string::npos && to != std::string::npos && to > from)
      p.title = compiler::SearchText(p.html.substr(from + 7, to - from - 7));
    p.url = "/" + fs::relative(e.path(), dist).generic_string();
    pages.push_back(std::move(p));
  }
  return pages;
}

struct Zipf {
  std::vector<std::string> vocab;
  std::vector<double> cumulative;
  unsigned long x = 88172645463325252ul;

  double next() {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return static_cast<double>(x >> 11) / 9007199254740992.0;
  }
  Zipf() {
    double sum = 0;
    for (int i = 1; i <= 20000; ++i) {
      std::string w;
      for (int n = 3 + static_cast<int>(next() * 7); n > 0; --n) w += static_cast<char>('a' + next() * 26);
      vocab.push_back(w);
      cumulative.push_back(sum += 1.0 / i);
    }
  }
  std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      double u = next() * cumulative.back();
      size_t at = std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
      if (i) out += ' ';
      out += vocab[std::min(at, vocab.size() - 1)];
    }
    return out;
  }
};

std::vector<compiler::SearchPage> synthPages(long n) {
  Zipf z;
  std::vector<compiler::SearchPage> pages;
  for (long i = 0; i < n; ++i) {
    compiler::SearchPage p;
    p.title = z.words(5);
    p.url = "/blog/post-" + std::to_string(i) + ".html";
    p.headings = {z.words(4), z.words(4)};
    p.tags = {z.words(1), z.words(1)};
    p.html = "<article><h1>" + p.title + "</h1>";
    for (int para = 0; para < 8; ++para) p.html += "<p>" + z.words(50) + "</p>\n";
    p.html += "</article>";
    pages.push_back(std::move(p));
  }
  return pages;
}

// The index of pages, their entries made on workers threads, each taking
// every workers-th page.
std::string indexOf(const std::vector<compiler::SearchPage>& pages, unsigned workers) {
  std::vector<std::string> entries(pages.size());
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (size_t i = w; i < pages.size(); i += workers) entries[i] = compiler::SearchEntry(pages[i], i);
    });
  for (std::thread& t : threads) t.join();
  return compiler::SearchIndexJoin(entries);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc >= 4 ? argv[1] : "";
  unsigned workers = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
  if ((mode != "dist" && mode != "synth") || argc > 5 || workers < 1) {
    std::fprintf(stderr,
                 "usage: searchindex dist <dist-folder> <out.json> [workers] | searchindex synth <pages> <out.json>\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  std::vector<compiler::SearchPage> pages = mode == "dist" ? distPages(argv[2]) : synthPages(std::atol(argv[2]));
  auto read = std::chrono::steady_clock::now();
  double readS = mode == "dist" ? std::chrono::duration<double>(read - start).count() : 0;
  std::string index = indexOf(pages, workers);
  if (!put(argv[3], index)) {
    std::fprintf(stderr, "searchindex: cannot write %s\n", argv[3]);
    return 1;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - read).count();
  std::printf("%zu %zu %.3f %.3f\n", pages.size(), index.size(), readS, s);
  return 0;
}
