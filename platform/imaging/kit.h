// Pieces every format of the imaging kit shares: the file in memory, the
// checks of a target image, and the C-interface guard.
#pragma once

#include "kyrimage.h"
#include "util/imagesize.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kyr::imaging {

// A whole file mapped for reading; empty when it cannot be opened. A probe
// reads only the first pages of what may be a huge movie; a loader asks for
// the whole file to be read in at once (kWhole).
enum class Reading { kOnDemand, kWhole };
class MappedFile {
 public:
  MappedFile(const char *name, Reading reading);
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  bool Opened() const { return opened_; }
  const uint8_t *Data() const { return data_; }
  uint64_t Size() const { return size_; }

 private:
  const uint8_t *data_ = nullptr;
  uint64_t size_ = 0;
  bool opened_ = false;
  bool mapped_ = false;
};

// Writes the bytes as the whole file.
int32_t WriteWholeFile(const char *name, const std::vector<uint8_t> &bytes);

inline uint32_t Le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Le32(const uint8_t *p) { return Le16(p) | Le16(p + 2) << 16; }
inline void Put16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t> &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The image depth a file of `bits` colour bits per pixel loads into.
constexpr int32_t LoadDepth(uint32_t bits) { return bits <= 8 ? 8 : 24; }

// Whether a width x height picture of `bits` colour bits may be loaded into
// `image`: KYRIMAGE_ERR_TOO_BIG past the cap (checked first, so nothing is
// allocated for such a file), KYRIMAGE_ERR_FIT when it does not fit.
int32_t CheckTarget(const ImageDescriptor *image, uint64_t width, uint64_t height, uint32_t bits);
// The same check for an 8-bit alpha image (null is fine).
int32_t CheckAlphaTarget(const ImageDescriptor *alpha, uint64_t width, uint64_t height);

// Row y of the picture counted from the top.
inline uint8_t *RowFromTop(const ImageDescriptor *image, uint64_t y) {
  return image->bits + (uint64_t(image->height) - 1 - y) * uint64_t(image->rowbytes);
}

// A loader's first step on its image: palette and type cleared.
inline void ResetPalette(ImageDescriptor *image) {
  std::memset(image->palette, 0, sizeof image->palette);
  image->type = 0;
}

// A grey ramp of `levels` entries (2..256) and the grey flag.
void SetGreyPalette(ImageDescriptor *image, uint32_t levels);
// Whether the image's pixels are indexes of a grey picture.
bool IsGrey(const ImageDescriptor *image);
// Checks a writer's image: bits present, size within the cap, depth 8 or 24.
int32_t CheckSource(const ImageDescriptor *image);

// The kit's one-time set-up: libtiff's process-wide message handlers off.
void SilenceTiff();

// Runs a kit call at the C interface: nothing escapes it.
template <typename F>
int32_t Guarded(F &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return KYRIMAGE_ERR_MEMORY;
  } catch (...) {
    return KYRIMAGE_ERR_DATA;
  }
}

}  // namespace kyr::imaging
