#include "install/setup.h"

namespace install {

void CreateWorkspace() {}

}  // namespace install
