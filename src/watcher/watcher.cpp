#include "watcher/watcher.h"

namespace watcher {

void Watch() {}

}  // namespace watcher
