#include "server/server.h"

namespace server {

void Run() {}

}  // namespace server
