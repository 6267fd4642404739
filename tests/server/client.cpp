/*
 * Sends one HTTP/1.1 request to a port on the loopback address and turns the bytes that come back
 * into a status, headers and a body. Send dials, writes the request, then reads until the answer
 * is whole, the peer closes or the deadline passes. Parse is run on the growing buffer after each
 * read and once more at the end, so it works from the start of the bytes each time and keeps no
 * state.
 */
#include "server/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cctype>
#include <cstring>

namespace testhttp {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// With duplicate headers the first one wins. An absent header and an empty one both give "", so
// use Has to tell them apart.
std::string Response::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return v;
  }
  return "";
}

bool Response::Has(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalFold(h.first, name)) return true;
  }
  return false;
}

int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns how many bytes the answer takes up, or 0 while it is incomplete or not HTTP. A 0 for a
// short body still leaves the status and headers in out.
size_t Parse(std::string_view bytes, bool bodiless, Response& out) {
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos || bytes.substr(0, 9).substr(0, 5) != "HTTP/") return 0;
  out = Response{};
  std::string_view head = bytes.substr(0, end);
  size_t eol = head.find("\r\n");
  std::string_view statusLine = head.substr(0, eol);
  // The code sits at offsets 9 to 11, as in "HTTP/1.1 200", so 12 characters are the least that
  // hold it.
  if (statusLine.size() < 12) return 0;
  out.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  size_t bodyAt = end + 4;
  // A HEAD answer may announce a Content-Length whose body never comes; waiting for it would never
  // end.
  if (bodiless || out.status == 304 || out.status / 100 == 1 || out.status == 204) return bodyAt;
  // Without a length the body is whatever has arrived so far, so only the peer's close shows that
  // it is complete.
  if (!out.Has("Content-Length")) {
    out.body = std::string(bytes.substr(bodyAt));
    return bytes.size();
  }
  size_t length = std::strtoull(out.Header("Content-Length").c_str(), nullptr, 10);
  if (bytes.size() - bodyAt < length) return 0;
  out.body = std::string(bytes.substr(bodyAt, length));
  return bodyAt + length;
}

Response Send(int port, const std::string& method, const std::string& target, const Headers& headers,
              const std::string& body, std::chrono::milliseconds timeout) {
  Response r;
  int fd = Dial(port);
  if (fd < 0) {
    r.error = std::string("connect: ") + std::strerror(errno);
    return r;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [n, v] : headers) req += n + ": " + v + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  for (size_t off = 0; off < req.size();) {
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    // A failed send still goes on to the read, as the server may have answered before taking the
    // whole request.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.error = "timed out";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    // A whole answer of known length ends the read, for peers that keep the
    // connection open whatever was asked.
    Response whole;
    if (Parse(got, method == "HEAD", whole) != 0 && (whole.Has("Content-Length") || method == "HEAD")) break;
  }
  ::close(fd);
  if (!r.error.empty()) return r;
  if (Parse(got, method == "HEAD", r) == 0) {
    // Clears what Parse filled in before it found the body short.
    r = Response{};
    r.error = got.empty() ? "closed without an answer" : "incomplete answer: " + got.substr(0, 200);
  }
  return r;
}

}  // namespace testhttp
