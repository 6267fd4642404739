// config.json decoding: any bytes either apply cleanly or leave every setting
// at its default.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "configLoader/configloader.h"
#include "constants/constants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constants::ResetToDefaults();
  std::string text(reinterpret_cast<const char*>(data), size);
  util::Error err = configLoader::LoadBytes(text);
  if (err) {
    // A failed load changes nothing.
    if (constants::DirDist != "dist/" || constants::LogLvl != 3 || constants::NumPageWorkers != 1 ||
        !constants::Globals.empty() || !constants::Defaults.empty() || constants::Port != "8080")
      std::abort();
  }
  return 0;
}
