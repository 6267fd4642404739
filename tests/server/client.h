#pragma once
// A small HTTP/1.1 client for the server tests: one request per connection to
// 127.0.0.1, read until the server closes, so what came is exactly what the
// server sent.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testhttp {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::string error;  // why no whole answer came; empty when one did
  explicit operator bool() const { return error.empty(); }
  // The first header of that name (any letter case), empty when absent.
  std::string Header(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// A connected socket to 127.0.0.1:port, or -1.
int Dial(int port);

// Sends method target with the headers (and Host, Connection: close) and the
// body, and reads the answer.
Response Send(int port, const std::string& method, const std::string& target, const Headers& headers = {},
              const std::string& body = {}, std::chrono::milliseconds timeout = std::chrono::seconds(20));
inline Response Get(int port, const std::string& target, const Headers& headers = {}) {
  return Send(port, "GET", target, headers);
}

// Reads one answer from the front of bytes: its head and, unless bodiless
// (an answer to HEAD, a 304), Content-Length bytes of body or, without a
// length, the rest. Returns how many bytes it took, 0 when the answer is not
// whole yet.
size_t Parse(std::string_view bytes, bool bodiless, Response& out);

}  // namespace testhttp
