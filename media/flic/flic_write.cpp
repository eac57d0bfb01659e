// KYROFlic: FLC animations written frame by frame. Each frame carries the
// palette colours that changed and the smallest of a delta, a byte-run and a
// plain copy; closing adds the ring frame back to frame 1 and completes the
// header.
#include "media/byteorder.h"
#include "media/flic/flic.h"
#include "util/imagesize.h"

#include "kyrstring.h"

#include <cstring>
#include <string>

namespace kyr::flic {
namespace {

using media::StoreLE16;
using media::StoreLE32;

struct Writer {
  KYROFlic oflic;
  // KYROFlicCreate sets kMaxFileBytes; OFlicSetByteLimit can replace it.
  uint64_t max_bytes;  // the file never grows past this, ring frame included
};
static_assert(offsetof(Writer, oflic) == 0);

Writer *WriterOf(KYROFlic *oflic) { return reinterpret_cast<Writer *>(oflic); }

// The file size, frame count and frame 2 offset stay zero here, because they are known only when
// KYROFlicClose fills them in.
void WriteHeader(KYRFile *file, uint32_t width, uint32_t height, int32_t frame_duration) {
  uint8_t h[kHeaderBytes] = {};
  StoreLE16(h + 4, kMagicFlc);
  StoreLE16(h + 8, width);
  StoreLE16(h + 10, height);
  StoreLE16(h + 12, 8);
  StoreLE16(h + 14, 3);
  // A positive duration is in milliseconds. Zero takes the other branch and stores 0, which the
  // reader in flic_read.cpp turns into 200 ms.
  if (frame_duration > 0) {
    StoreLE32(h + 16, frame_duration);
  } else {
    // Widened before the sign change, so INT32_MIN does not overflow. -3333 stores 33 and, having
    // a remainder, also itself at offset 26; -4000 stores just 40.
    const int64_t units = -int64_t{frame_duration};  // 1/100000 s
    StoreLE32(h + 16, static_cast<uint32_t>(units / 100));
    if (units % 100) StoreLE32(h + 26, static_cast<uint32_t>(frame_duration));
  }
  const bool classic = width == 320 && height == 200;
  StoreLE16(h + 38, classic ? 6 : 1);
  StoreLE16(h + 40, classic ? 5 : 1);
  StoreLE32(h + 80, kHeaderBytes);
  KYRFilePutNB(file, h, kHeaderBytes);
}

// The palette sub-chunk (header included) into chunk; answers its size.
// The first frame carries all 256 colours, later ones the runs that changed.
uint32_t PaletteChunk(const KYROFlic &o, const uint8_t *palette, uint8_t *chunk) {
  // Leaves room for the sub-chunk header and the packet count, which are filled in last, once the
  // size and count are known.
  uint8_t *q = chunk + kChunkHeaderBytes + 2;
  uint32_t packets = 0;
  if (o.frames == 0) {
    *q++ = 0;
    *q++ = 0;  // 256 colours
    std::memcpy(q, palette, 768);
    q += 768;
    packets = 1;
  } else {
    auto same = [&](uint32_t i) { return std::memcmp(palette + 3 * i, o.palette + 3 * i, 3) == 0; };
    // Each packet is a skip count, a colour count and the colours. If colours 3, 4 and 10 changed,
    // the packets are skip 3 count 2, then skip 5 count 1. A run of all 256 is stored as count 0,
    // the same form as in the first frame.
    for (uint32_t i = 0; i < 256;) {
      uint32_t skip = 0;
      for (; i < 256 && same(i); ++i) ++skip;
      if (i == 256) break;
      const uint32_t start = i;
      while (i < 256 && !same(i)) ++i;
      *q++ = static_cast<uint8_t>(skip);
      *q++ = static_cast<uint8_t>(i - start);
      std::memcpy(q, palette + 3 * start, 3 * (i - start));
      q += 3 * (i - start);
      ++packets;
    }
  }
  const auto size = static_cast<uint32_t>(q - chunk);
  StoreLE32(chunk, size);
  StoreLE16(chunk + 4, kColor256);
  StoreLE16(chunk + 6, packets);
  return size;
}

// One frame; the ring frame is not held to the header's limits, which
// every other frame leaves room for.
bool PutFrame(Writer *w, const uint8_t *frame, const uint8_t *palette, bool ring) {
  KYROFlic &o = w->oflic;
  // An earlier write failure is recorded, but the frame is still attempted; the check at the end
  // then answers false.
  if (KYRFileWriteError(o.file)) o.error = 1;
  const uint32_t bytes = o.width * o.height;
  if (!ring && o.frames >= kMaxFrames) {
    o.error = 1;
    return false;
  }

  // Sized for the worst case: a changed colour costs at most 5 bytes, 2 for a packet of its own
  // and 3 for its value.
  uint8_t palette_chunk[kChunkHeaderBytes + 2 + 256 * 5];
  // A null palette means no change, which is how the ring frame is written.
  const bool new_palette = palette && (o.frames == 0 || std::memcmp(palette, o.palette, 768) != 0);
  const uint32_t palette_bytes = new_palette ? PaletteChunk(o, palette, palette_chunk) : 0;

  // Type 0 stands for no image sub-chunk: a frame equal to the previous one is written without
  // picture data, yet still takes up its time.
  uint32_t type = 0, image_bytes = 0;
  const uint8_t *image = o.work;
  if (o.frames > 0 && std::memcmp(frame, o.previous, bytes) != 0) {
    const bool classic = o.width == 320 && o.height == 200;
    // Encodings are tried in order and the first that answers a size is used: the delta, then the
    // byte-run, then the plain copy. The delta is LC at 320 by 200 and SS2 at other sizes.
    image_bytes = classic ? OFlicEncodeLC(o.previous, frame, o.width, o.height, o.work, bytes)
                          : OFlicEncodeSS2(o.previous, frame, o.width, o.height, o.work, bytes);
    type = classic ? kDeltaLC : kDeltaSS2;
  }
  if (o.frames == 0 || (type != 0 && image_bytes == 0)) {
    image_bytes = OFlicEncodeRun(frame, o.width, o.height, o.work, bytes);
    type = kByteRun;
    if (image_bytes == 0) {
      // The plain copy is taken straight from the caller's frame, so it needs no work buffer and
      // cannot fail to fit.
      image_bytes = bytes;
      image = frame;
      type = kLiteral;
    }
  }

  const uint64_t size = kFrameHeaderBytes + palette_bytes + (type ? kChunkHeaderBytes + image_bytes : 0);
  // The ring frame has no palette and at worst a plain copy. Holding that much back for each
  // ordinary frame, 64000 bytes plus headers at 320 by 200, means KYROFlicClose can still add it
  // within max_bytes.
  const uint64_t ring_room = kFrameHeaderBytes + kChunkHeaderBytes + uint64_t{bytes};
  // Nothing has been written or changed in the writer's copies yet, so a refused frame leaves the
  // file ending at the previous one, and it can still be closed properly.
  if (!ring && KYRFileGetPos(o.file) + size + ring_room > w->max_bytes) {
    o.error = 1;
    return false;
  }
  uint8_t head[kFrameHeaderBytes] = {};
  StoreLE32(head, static_cast<uint32_t>(size));
  StoreLE16(head + 4, kFrameType);
  StoreLE16(head + 6, (palette_bytes ? 1 : 0) + (type ? 1 : 0));
  KYRFilePutNB(o.file, head, kFrameHeaderBytes);
  if (palette_bytes) {
    KYRFilePutNB(o.file, palette_chunk, palette_bytes);
    // Updated only after PaletteChunk has compared against the old colours and the limits have
    // been passed, so it matches what the file has given a reader so far.
    std::memcpy(o.palette, palette, 768);
  }
  if (type) {
    uint8_t chunk[kChunkHeaderBytes];
    StoreLE32(chunk, kChunkHeaderBytes + image_bytes);
    StoreLE16(chunk + 4, type);
    KYRFilePutNB(o.file, chunk, kChunkHeaderBytes);
    KYRFilePutNB(o.file, image, image_bytes);
  }

  // Frame 1 is kept because the ring frame is encoded from it at the end. The position just after
  // it is where frame 2 begins, or the ring frame if there is no second.
  if (o.frames == 0) {
    std::memcpy(o.first, frame, bytes);
    o.frame2_offset = static_cast<uint32_t>(KYRFileGetPos(o.file));
  }
  // The next delta is made against this copy, so it must be the frame just written.
  std::memcpy(o.previous, frame, bytes);
  // The ring frame is counted too, which is why KYROFlicClose stores one less.
  ++o.frames;
  if (KYRFileWriteError(o.file)) {
    o.error = 1;
    return false;
  }
  return true;
}

// Used after a partly failed creation as well, so some of the buffers may be null. The file is not
// closed here.
void FreeWriter(KYROFlic *o) {
  kyrfree(o->previous);
  kyrfree(o->first);
  kyrfree(o->work);
  kyrfree(o);
}

}  // namespace

void OFlicSetByteLimit(KYROFlic *oflic, uint64_t max_bytes) { WriterOf(oflic)->max_bytes = max_bytes; }

}  // namespace kyr::flic

using namespace kyr::flic;

KYR_API KYROFlic *KYROFlicCreate(const char *name, uint32_t width, uint32_t height, int32_t frame_duration) {
  // Width must be even, and both sides must fit the header's 16-bit fields.
  if (!name || (width & 1) || width > 0xFFFF || height > 0xFFFF || !kyr::ImageSizeOk(width, height))
    return nullptr;
  auto *w = static_cast<Writer *>(kyrmalloc(sizeof(Writer)));
  if (!w) return nullptr;
  std::memset(w, 0, sizeof *w);
  w->max_bytes = kMaxFileBytes;
  KYROFlic &o = w->oflic;
  o.width = width;
  o.height = height;
  const uint32_t bytes = width * height;
  o.previous = static_cast<uint8_t *>(kyrmalloc(bytes));
  o.first = static_cast<uint8_t *>(kyrmalloc(bytes));
  o.work = static_cast<uint8_t *>(kyrmalloc(bytes));
  std::string path = name;
  if (!HasExtension(name)) path += ".flc";
  // The file is created only when all three buffers exist, so running out of memory leaves no
  // empty file behind. The zeroed record makes the single test of o.file below cover both
  // failures.
  if (o.previous && o.first && o.work) o.file = KYRFileCreate(kFileBuffer, path.c_str());
  if (!o.file) {
    FreeWriter(&o);
    return nullptr;
  }
  WriteHeader(o.file, width, height, frame_duration);
  return &o;
}

KYR_API int32_t KYROFlicPutNext(KYROFlic *oflic, const uint8_t *frame, const uint8_t *palette) {
  if (!oflic || !frame) return 0;
  return PutFrame(WriterOf(oflic), frame, palette, false);
}

// Frees the writer whatever the outcome, so the pointer is dead afterwards. Answers the file size,
// or 0 on failure.
KYR_API uint32_t KYROFlicClose(KYROFlic *oflic) {
  if (!oflic) return 0;
  // No frame, no ring frame: the first-frame copy was never filled.
  bool ok = oflic->frames == 0 || PutFrame(WriterOf(oflic), oflic->first, nullptr, true);
  KYRFile *file = oflic->file;
  // Measured after the ring frame, so the stored size includes it.
  const uint64_t size = KYRFileSize(file);
  uint8_t field[4];
  StoreLE32(field, static_cast<uint32_t>(size));
  KYRFileSetPos(file, 0);
  KYRFilePutNB(file, field, 4);
  StoreLE16(field, oflic->frames ? oflic->frames - 1 : 0);
  KYRFileSetPos(file, 6);
  KYRFilePutNB(file, field, 2);
  StoreLE32(field, oflic->frame2_offset);
  KYRFileSetPos(file, 84);
  KYRFilePutNB(file, field, 4);
  ok = !KYRFileWriteError(file) && ok;
  // The close stands on the left of && so that it runs even when ok is already false.
  ok = KYRFileClose(file) && ok;
  FreeWriter(oflic);
  return ok && size <= kMaxFileBytes ? static_cast<uint32_t>(size) : 0;
}
