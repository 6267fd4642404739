#pragma once
// The change watcher: rebuilds the site half a second after the last change in
// the source folders.

namespace watcher {

// Sets up watching and blocks for good; returns only when the notifier cannot
// be set up.
void Watch();

}  // namespace watcher
