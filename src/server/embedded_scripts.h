#pragma once
// The scripts the server hands to pages, carried in the program (generated
// at build time from src/server/live_reload.js and third_party/morphdom/).

#include <string_view>

namespace server {

// A function expression of (id, path, morphUrl): the live-reload client.
extern const std::string_view kLiveReloadScript;
// The DOM-morphing library, which defines window.morphdom.
extern const std::string_view kMorphLibrary;

}  // namespace server
