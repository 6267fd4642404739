#include <algorithm>
#include <charconv>
#include <cstdint>

#include "compiler/site/dates.h"
#include "compiler/site/site_index.h"
#include "constants/constants.h"

namespace compiler {

namespace {

// A list in the order of a number each page may give (key: false when it
// gives none); the pages without one come after the others in either order,
// in path order, as pages of one number do.
template <typename T, typename Key>
void sortByNumber(SiteIndex::List& list, bool desc, Key key) {
  struct Keyed {
    bool has;
    T n;
    const PageEntry* e;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  for (const PageEntry* e : list) {
    T n{};
    bool has = key(*e, n);
    keyed.push_back({has, n, e});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.has != b.has) return a.has;
    return desc ? b.n < a.n : a.n < b.n;
  });
  for (size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].e;
}

// With dates on, a date is the instant it stands for, whatever its offset.
bool dateOf(const Features& f, const PageEntry& e, int64_t& t) {
  std::string_view v;
  return e.Get("date", v) && ParsePageDate(f, v, t);
}

// A weight is a number, blanks and a leading "+" aside.
bool weightOf(const PageEntry& e, double& w) {
  std::string_view v;
  if (!e.Get("weight", v)) return false;
  while (!v.empty() && (v.front() == ' ' || v.front() == '+')) v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), w);
  return !v.empty() && ec == std::errc() && end == v.data() + v.size();
}

}  // namespace

void SortListed(const Features& f, SiteIndex::List& list, const std::string& sort, bool desc) {
  if (sort == "date" && f.SiteDates) {
    sortByNumber<int64_t>(list, desc, [&f](const PageEntry& e, int64_t& t) { return dateOf(f, e, t); });
  } else if (sort == "weight" && f.SiteSection) {
    sortByNumber<double>(list, desc, weightOf);
  } else if (!sort.empty()) {
    std::vector<std::pair<std::string, const PageEntry*>> keyed;
    keyed.reserve(list.size());
    for (const PageEntry* e : list) {
      std::string_view v;
      std::string k = sort == "page_url" ? e->OutputPath() : e->Get(sort, v) ? std::string(v) : "";
      keyed.emplace_back(std::move(k), e);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return desc ? b.first < a.first : a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].second;
  } else if (desc) {
    std::reverse(list.begin(), list.end());
  }
}

}  // namespace compiler
