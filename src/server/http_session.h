#pragma once
// An HTTP/1.1 connection: requests read one at a time (so pipelined ones are
// answered in order), each answered from the handler, file bodies sent
// straight from the disk in bounded steps. A request for the live-reload
// stream turns the connection into a LiveStream.

#include <boost/asio/ip/tcp.hpp>
#include <utility>

#include "server/file_reply.h"
#include "server/live_reload.h"
#include "server/site.h"

namespace server {

// What every connection reads: the site, the limits, the live-reload hub and,
// with site.cacheFiles, the cache of open files.
struct Shared {
  Shared(Site s, Limits l) : site(std::move(s)), limits(l), hub(site.morph) {}
  const Site site;
  const Limits limits;
  Hub hub;
  FileCache cache;
};

// Serves the connection until it closes; shared must outlive it.
void StartHttpSession(boost::asio::ip::tcp::socket socket, Shared& shared);

}  // namespace server
