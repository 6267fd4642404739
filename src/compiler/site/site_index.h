#pragma once
// The site index: every page of the pages folder with the attributes of its
// header tag, the source's modification time and whether it is a draft. Lists
// of pages, the sitemap and the feed are made from it. With lists on, a
// pre-pass fills it before any page is rendered, reading each page file only
// up to the end of its header tag; otherwise the page workers add the pages
// they compile, so no page file is read twice.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "constants/features.h"
#include "util/result.h"

namespace compiler {

struct Page;
struct Shortcode;

struct PageEntry {
  std::string path;     // the source below the pages folder ("blog/first.md")
  std::string vars;     // the header's attributes in key order, each key and value after its 4-byte length
  int64_t mtime = 0;    // the source's modification time, seconds since the epoch
  bool draft = false;   // the header says draft="true"
  bool whole = false;   // read whole, with the page's facts in vars (page_facts.h)

  // The value of the header attribute key (lower-case); false when absent.
  bool Get(std::string_view key, std::string_view& out) const;
  // The header attributes as a map, with the page's facts when the index
  // carries them (read now when the entry was made without).
  std::map<std::string, std::string> Vars(const constants::Features& f) const;
  // Fills vars and draft from the header tag's attributes.
  void SetVars(const std::map<std::string, std::string>& attrs);
  // The output path below the output folder ("blog/first.html").
  std::string OutputPath() const;
};

// True when the header attribute value marks a draft ("true", any letter case).
bool IsDraftValue(std::string_view v);

class SiteIndex {
 public:
  // Forgets every page and folder, and takes the switches the pages are
  // read by from now on.
  void Clear(const constants::Features& f);
  void Clear() { Clear(features_); }
  const constants::Features& features() const { return features_; }
  // Adds a page; safe from several threads at once.
  void Add(PageEntry e);
  // Puts the pages in byte order of their paths, which every later look-up
  // relies on; called once all pages are in.
  void Sort();
  // Reads the header of every page of the pages folder, on up to threads
  // threads (this one included), and sorts. Pages that cannot be read are
  // left out; the build reports them when it reads them.
  void Scan(int threads);

  // After a full build: the page at e.path replaced by e, or e added in path
  // order; Remove forgets the page at path. Both return whether lists can
  // have changed: a page came or went, or its header changed. Put also sets
  // newDay when the page is new or its modification time moved to another
  // day, which a sitemap's lastmod shows.
  bool Put(PageEntry e, bool* newDay = nullptr);
  bool Remove(const std::string& path);
  // A folder found below the pages folder after the build.
  void AddFolder(const std::string& folder) { folders_.insert(folder); }

  // The parts a split page was written in (pagination.h), which the sitemap
  // lists: count 1 (a page that is not split) forgets the page's parts. Safe
  // from several threads at once; Remove and Clear forget them too.
  void SetParts(const std::string& path, size_t count);
  // 1 for a page not split.
  size_t Parts(const std::string& path) const;
  bool AnyParts() const;

  const std::vector<PageEntry>& Pages() const { return pages_; }
  // The pages of folder ("" for the pages folder itself, else ending in "/"),
  // with those of its sub-folders when recursive, in path order.
  std::vector<const PageEntry*> InFolder(const std::string& folder, bool recursive) const;
  // True when folder (as for InFolder) exists below the pages folder. Known
  // only after Scan; without a scan every folder that holds a page counts.
  bool HasFolder(const std::string& folder) const;

  using List = std::vector<const PageEntry*>;
  // The pages of folder (as for InFolder), drafts left out, ordered by the
  // page variable sort (page_url: the output path; empty: the path) as texts
  // byte by byte, descending when desc, pages of one value in path order.
  // With dates on, sort="date" orders by the instant of each date, the
  // pages without a date that can be read last in either order.
  // Made once until the index changes and shared by every caller, on any
  // thread.
  std::shared_ptr<const List> Listed(const std::string& folder, bool recursive, const std::string& sort,
                                     bool desc) const;

 private:
  constants::Features features_;
  // Every change of the pages drops the lists made from them.
  void forgetLists();
  // Leaves out a Markdown page whose HTML twin is in the index: only the
  // HTML page is built.
  void dropTwins();

  mutable std::mutex listsMu_;
  mutable std::map<std::string, std::shared_ptr<const List>> lists_;
  std::mutex mu_;
  std::vector<PageEntry> pages_;
  std::set<std::string> folders_;
  bool scanned_ = false;
  mutable std::mutex partsMu_;
  std::map<std::string, size_t> parts_;  // page path -> parts, of the pages split in more than one
};

// Orders list by the page variable sort as SiteIndex::Listed does.
void SortListed(const constants::Features& f, SiteIndex::List& list, const std::string& sort, bool desc);

// Reads the page file at path (pages folder included) up to the end of its
// header tag and fills e's vars, draft and mtime. A page without a header tag
// is read whole and has no vars. buf, when given, is read into and keeps its
// room for the next call.
util::Status ReadHeader(const constants::Features& f, const std::string& path, PageEntry& e,
                        std::string* buf = nullptr);

// The attributes of the page's header tag, as page rendering picks it, from
// the page's top-level shortcodes; null without one.
const std::map<std::string, std::string>* HeaderAttributes(const std::map<std::string, Shortcode>& shortcodes);

// Tells the index about a page the build has loaded and expanded, found at
// path (pages folder included): with lists off the page is added (the scan
// made the index otherwise). False when the page is not written: a draft,
// with lists on, outside a build that writes drafts.
bool IndexPage(const Page& page, const std::string& path, SiteIndex& index, bool drafts);

// A folder attribute made relative to the pages folder, ending in "/" (""
// for the pages folder itself); an error for a path that leaves it.
util::Status NormalFolder(std::string_view value, std::string& out);

}  // namespace compiler
