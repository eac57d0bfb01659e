// KYRAVIInit: the one-time start of the AVI file interface (the imaging kit
// sets itself up in KYRVICInit, platform/imaging/).
#include "kyrstatus.h"
#include "platform/avi/avi.h"

#include <mutex>

KYR_API void KYRAVIInit(void) {
  static std::once_flag once;
  std::call_once(once, kyr::avi::AVIFileInit);
}
