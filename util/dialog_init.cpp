// One-time set-up of the AVI and imaging layers.
#include "kyrstatus.h"

#include <mutex>

namespace {
// The layers' own set-up steps; they have nothing to prepare yet.
void StartAviLayer() {}
int32_t StartImagingLayer() { return 1; }
}  // namespace

KYR_API void KYRAVIInit(void) {
  static std::once_flag once;
  std::call_once(once, StartAviLayer);
}

KYR_API int32_t KYRVICInit(void) {
  static std::once_flag once;
  static int32_t first = 0;
  bool ran = false;
  std::call_once(once, [&] {
    first = StartImagingLayer();
    ran = true;
  });
  return ran ? first : 1;
}
