// Raw frame files. Each record is checked against the bytes the file still
// holds before anything is read into the caller's frame.
#include "media/rawframe/rawframe.h"

#include "kyrstring.h"
#include "media/byteorder.h"
#include "util/imagesize.h"

#include <cstring>
#include <new>
#include <numeric>
#include <string>

namespace kyr {
namespace {

constexpr int32_t kFileBuffer = 16384;

}  // namespace

std::unique_ptr<RawFrameFile> RawFrameFile::Open(const char *name) {
  if (!name) return nullptr;
  std::string path = name;
  if (!HasExtension(name)) path += ".raw";
  KYRFile *file = KYRFileOpen(kFileBuffer, path.c_str(), KYRFILE_READ);
  if (!file) return nullptr;
  // Until the object exists nothing owns the file, so a failed allocation must close it by hand;
  // once file_ is set, the destructor closes it on every failing return.
  std::unique_ptr<RawFrameFile> raw(new (std::nothrow) RawFrameFile);
  if (!raw) {
    KYRFileClose(file);
    return nullptr;
  }
  raw->file_ = file;
  uint8_t h[kHeaderBytes];
  if (KYRFileGetNB(file, h, kHeaderBytes) != kHeaderBytes || std::memcmp(h, "RAWB", 4) != 0) return nullptr;
  raw->frames_ = media::LoadLE32(h + 4);
  raw->width_ = media::LoadLE32(h + 8);
  raw->height_ = media::LoadLE32(h + 12);
  raw->duration_ = static_cast<int32_t>(media::LoadLE32(h + 16));
  // Checked before anyone uses frame_bytes(), which multiplies width and height in 32 bits.
  if (!CheckedImageBytes(raw->width_, raw->height_, 8)) return nullptr;
  raw->file_size_ = KYRFileSize(file);
  // A duration of 4000 gives 100000 / 4000 and one of -40 gives 1000 / 40, both reduced to 25 / 1.
  // The negation is done in 64 bits because the lowest int32_t has no positive counterpart.
  uint64_t numerator = 15, denominator = 1;
  if (raw->duration_ > 0) {
    numerator = 100000, denominator = static_cast<uint64_t>(raw->duration_);
  } else if (raw->duration_ < 0) {
    numerator = 1000, denominator = static_cast<uint64_t>(-int64_t{raw->duration_});
  }
  const uint64_t g = std::gcd(numerator, denominator);
  raw->rate_numerator_ = static_cast<uint32_t>(numerator / g);
  raw->rate_denominator_ = static_cast<uint32_t>(denominator / g);
  return raw;
}

RawFrameFile::~RawFrameFile() { KYRFileClose(file_); }

bool RawFrameFile::ReadFrame(uint8_t *pixels, uint8_t *palette, bool *palette_changed) {
  // Palette records are consumed until a frame record or a failure ends the loop.
  for (;;) {
    uint8_t tag_bytes[4];
    if (KYRFileGetNB(file_, tag_bytes, 4) != 4) return false;
    const uint32_t tag = media::LoadLE32(tag_bytes);
    const uint64_t pos = KYRFileGetPos(file_);
    const uint64_t left = file_size_ > pos ? file_size_ - pos : 0;
    if (tag == kPaletteTag) {
      // Read into a local array first, so that a short read leaves the caller's palette untouched.
      uint8_t colours[768];
      if (KYRFileGetNB(file_, colours, 768) != 768) return false;
      std::memcpy(palette, colours, 768);
      *palette_changed = true;
    } else if (tag == kFrameTag && left >= frame_bytes()) {
      return KYRFileGetNB(file_, pixels, frame_bytes()) == frame_bytes();
    } else {
      return false;
    }
  }
}

// Moves only the file position; the caller's palette stays as the last record read left it.
void RawFrameFile::Rewind() { KYRFileSetPos(file_, kHeaderBytes); }

}  // namespace kyr
