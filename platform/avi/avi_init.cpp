// One-time set-up of the AVI layer (the imaging kit sets itself up in
// KYRVICInit, platform/imaging/).
#include "kyrstatus.h"

#include <mutex>

namespace {
// The layer's own set-up step; it has nothing to prepare yet.
void StartAviLayer() {}
}  // namespace

KYR_API void KYRAVIInit(void) {
  static std::once_flag once;
  std::call_once(once, StartAviLayer);
}
