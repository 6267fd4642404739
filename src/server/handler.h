#pragma once
// What a request is answered with, private to the server: the request as the
// handler sees it, the answer it builds, and the steps that build it. The
// sessions send what these produce; nothing here touches a socket.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/site.h"

namespace server {

// A request as the handler sees it: the method, the raw target and the
// headers that change the answer.
struct Request {
  std::string method;
  std::string target;
  std::string range;            // "Range"
  std::string ifRange;          // "If-Range"
  std::string ifModifiedSince;  // "If-Modified-Since"
  std::string ifNoneMatch;      // "If-None-Match"
};

// One open file, closed when the last answer that sends it is gone.
struct OpenFile {
  int fd = -1;
  ~OpenFile();
};

// An answer: status, headers in order, and a body made of pieces of text and
// spans of one open file, sent in order without holding the file in memory.
struct Reply {
  struct Piece {
    std::string text;  // sent as is when span is 0
    off_t from = 0;    // else span bytes of the file from here
    uint64_t span = 0;
    uint64_t size() const { return span ? span : text.size(); }
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<OpenFile> file;
  std::vector<Piece> pieces;

  void Set(std::string name, std::string value);
  // The value of the header, empty when absent.
  std::string_view Get(std::string_view name) const;
  uint64_t Size() const;
};

// The request handler: the URL path, cleaned, picks a file under site.root; a
// folder answers with its index file, anything else missing with serve404.
void handle(const Site& site, const Request& r, Reply& w);

// The not-found answer for r with the not-found page of site: status 404 and
// the page, labelled by its own first bytes; for scripts, stylesheets and
// images no body at all, with the type the path's extension gives.
void serve404(Reply& w, const Request& r, const Site& site);

// Puts script just before the last "</body>" of an HTML answer's body, looked
// for only near the body's end, or at its end when there is none there. An
// answer that will go without its body (HEAD) gets the script at the end
// unread, since only its length counts. Answers without a body, partial ones
// and other types are left alone.
void InjectScript(Reply& w, std::string_view script, bool bodiless = false);

// A plain text answer with that status.
void answerText(Reply& w, int status, std::string_view text);

}  // namespace server
