// PCX files of any bytes, through the kit's probe and loader.
#include "fuzz/still_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return kyrfuzz::FuzzStill(data, size, "pcx", pcxinfo, loadpcx);
}
