#pragma once
// The development server: serves the output folder over HTTP.

namespace server {

// Listens on ":" + Port and serves "./" + DirDist; returns only if serving ends.
void Run();

}  // namespace server
