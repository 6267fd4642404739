#include "compiler/compiler.h"

namespace compiler {

void Run() {}

}  // namespace compiler
