#include <algorithm>
#include <charconv>
#include <cstdint>

#include "compiler/render/dates.h"
#include "compiler/render/site_index.h"
#include "constants/constants.h"

namespace compiler {

namespace {

// With dates on, a list by date is in the order of the instants the dates
// stand for, whatever their offsets; the pages whose date cannot be read (or
// that have none) come after the others in either order, in path order, as
// pages of one instant do.
void sortByDate(SiteIndex::List& list, bool desc) {
  struct Keyed {
    bool dated;
    int64_t t;
    const PageEntry* e;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  for (const PageEntry* e : list) {
    std::string_view v;
    int64_t t = 0;
    bool dated = e->Get("date", v) && ParsePageDate(v, t);
    keyed.push_back({dated, t, e});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.dated != b.dated) return a.dated;
    return desc ? b.t < a.t : a.t < b.t;
  });
  for (size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].e;
}

// With a "site" section, a list by weight is in the order of the numbers
// the pages give; those without one (or with no number) come after the
// others in either order, in path order, as pages of one weight do.
void sortByWeight(SiteIndex::List& list, bool desc) {
  struct Keyed {
    bool weighed;
    double w;
    const PageEntry* e;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  for (const PageEntry* e : list) {
    std::string_view v;
    double w = 0;
    bool weighed = false;
    if (e->Get("weight", v)) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '+')) v.remove_prefix(1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), w);
      weighed = !v.empty() && ec == std::errc() && end == v.data() + v.size();
    }
    keyed.push_back({weighed, w, e});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.weighed != b.weighed) return a.weighed;
    return desc ? b.w < a.w : a.w < b.w;
  });
  for (size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].e;
}

}  // namespace

void SortListed(SiteIndex::List& list, const std::string& sort, bool desc) {
  if (sort == "date" && constants::SiteDates) {
    sortByDate(list, desc);
  } else if (sort == "weight" && constants::SiteSectionPresent()) {
    sortByWeight(list, desc);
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
