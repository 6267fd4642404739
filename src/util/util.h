#pragma once
// The file-system helpers under their former header; new code includes
// util/fs.h.

#include "util/fs.h"
