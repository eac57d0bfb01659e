// KYRFlic: FLI and FLC animations read frame by frame into the caller's
// buffer. Every size from the file is checked against what the file holds,
// so a damaged frame is one that leaves the buffer as it was.
#include "media/byteorder.h"
#include "media/flic/flic.h"
#include "util/imagesize.h"

#include "kyrstring.h"

#include <cstring>
#include <string>

namespace kyr::flic {
namespace {

using media::LoadLE16;
using media::LoadLE32;

// The record callers see, then what only the reader uses.
struct Reader {
  // Has to stay the first member, because callers hold a KYRFlic pointer that ReaderOf casts back
  // to the whole Reader.
  KYRFlic flic;
  uint64_t real_size;  // of the file, not as its header says
  // Owned by the reader: null until a frame needs room, replaced in ReadFrameData and freed in
  // KYRFlicClose.
  uint8_t *data;       // the frame being decoded
  // Bytes allocated at data. It only grows, so a smaller frame reuses the block.
  uint32_t capacity;
};
static_assert(offsetof(Reader, flic) == 0);

Reader *ReaderOf(KYRFlic *flic) { return reinterpret_cast<Reader *>(flic); }

// Frame duration in the negative form (1/100000 s) from the header.
int32_t FrameDuration(const uint8_t *header, bool fli) {
  const uint32_t speed = LoadLE32(header + 16);
  if (fli) {
    // Only the low 16 bits count for FLI. A speed of 5 gives 5 * 100000 / 70 = 7142, returned as
    // -7142; the largest, 65535, still fits 32 bits.
    const uint64_t ticks = speed & 0xFFFF;  // 1/70 s
    if (ticks == 0) return -100 * 200;
    return -static_cast<int32_t>(ticks * 100000 / 70);
  }
  // Zero and anything above 30000 ms become 200 ms, which also keeps -100 * ms far from overflow.
  const int64_t ms = speed == 0 || speed > 30000 ? 200 : speed;
  const int32_t precise = static_cast<int32_t>(LoadLE32(header + 26));
  // The finer value at offset 26 counts only if it agrees with the whole milliseconds: with speed
  // 33, -3333 / -100 is 33 and is used, while -5000 gives 50 and the result is -3300.
  if (precise < 0 && precise / -100 == ms) return precise;
  return static_cast<int32_t>(-100 * ms);
}

// On failure the file is left open and still belongs to the caller; on success the record keeps it
// until KYRFlicClose.
KYRFlic *OpenFile(KYRFile *file) {
  uint8_t header[kHeaderBytes];
  if (KYRFileGetNB(file, header, kHeaderBytes) != kHeaderBytes) return nullptr;
  const uint32_t magic = LoadLE16(header + 4);
  if (magic != kMagicFli && magic != kMagicFlc) return nullptr;
  const uint32_t width = LoadLE16(header + 8), height = LoadLE16(header + 10);
  // Both sides round up to a multiple of 4, so 321 by 200 has a pitch of 324 and 200 rows. The
  // caller's buffer must hold pitch * rows bytes, not width * height.
  const uint32_t pitch = (width + 3) & ~3u, rows = (height + 3) & ~3u;
  if (!ImageSizeOk(width, height) || !CheckedImageBytes(pitch, rows, 8)) return nullptr;
  auto *r = static_cast<Reader *>(kyrmalloc(sizeof(Reader)));
  if (!r) return nullptr;
  // The zeroes matter: data and capacity start empty, so the first frame allocates, and
  // frames_decoded at 0 makes KYRFlicGetNext treat its first call as frame 1.
  std::memset(r, 0, sizeof *r);
  KYRFlic &f = r->flic;
  f.file_size = LoadLE32(header);
  f.pitch = pitch;
  f.rows = rows;
  f.frames = LoadLE16(header + 6);
  f.frame_duration = FrameDuration(header, magic == kMagicFli);
  f.width = width;
  f.height = height;
  f.file = file;
  r->real_size = KYRFileSize(file);
  const uint32_t offset = magic == kMagicFli ? kHeaderBytes : LoadLE32(header + 80);
  // An offset inside the header or at or past the real end of the file is replaced by the end of
  // the header.
  f.frame1_offset = offset < kHeaderBytes || offset >= r->real_size ? kHeaderBytes : offset;
  KYRFileSetPos(file, f.frame1_offset);
  return &f;
}

// Reads the next frame chunk's data into the reader's buffer, stepping over
// chunks of other types. False when there is no whole frame to decode.
bool ReadFrameData(Reader *r, uint32_t *bytes, uint32_t *chunks) {
  KYRFile *file = r->flic.file;
  for (;;) {
    uint8_t head[kFrameHeaderBytes];
    if (KYRFileGetNB(file, head, kFrameHeaderBytes) != kFrameHeaderBytes) return false;
    const uint32_t size = LoadLE32(head);
    // Taken after the frame header, so left is the room for the frame's data alone.
    const uint64_t pos = KYRFileGetPos(file);
    const uint64_t left = r->real_size > pos ? r->real_size - pos : 0;
    // The lower bound is tested first, so the subtraction cannot wrap. A size running past the end
    // moves the position to the end, and later reads then fail too instead of taking image data
    // for frame headers.
    if (size < kFrameHeaderBytes || size - kFrameHeaderBytes > left) {
      if (size >= kFrameHeaderBytes) KYRFileSetPos(file, r->real_size);
      return false;
    }
    const uint32_t data_bytes = size - kFrameHeaderBytes;
    if (LoadLE16(head + 4) != kFrameType) {
      KYRFileSetPos(file, pos + data_bytes);
      continue;
    }
    if (data_bytes > r->capacity) {
      // The old block is released only once the new one exists, so data and capacity still agree
      // after a failed allocation. Nothing is copied over, since the read below fills the block.
      auto *grown = static_cast<uint8_t *>(kyrmalloc(data_bytes));
      if (!grown) {
        // Stepping over the data puts the next call at the following chunk.
        KYRFileSetPos(file, pos + data_bytes);
        return false;
      }
      kyrfree(r->data);
      r->data = grown;
      r->capacity = data_bytes;
    }
    // A short read returns before DecodeFrame is reached, so leftovers of an older frame are not
    // decoded.
    if (KYRFileGetNB(file, r->data, data_bytes) != data_bytes) return false;
    *bytes = data_bytes;
    *chunks = LoadLE16(head + 6);
    return true;
  }
}

// Decodes one frame's sub-chunks into buffer; true when one was a palette.
bool DecodeFrame(Reader *r, uint32_t bytes, uint32_t chunks, uint8_t *buffer) {
  KYRFlic &f = r->flic;
  bool palette = false;
  const uint8_t *p = r->data, *end = r->data + bytes;
  // Two limits end the loop, the count from the frame header and the bytes left, so a count that
  // is too high does no harm.
  for (; chunks; --chunks) {
    if (end - p < static_cast<ptrdiff_t>(kChunkHeaderBytes)) break;
    const uint32_t size = LoadLE32(p), type = LoadLE16(p + 4);
    // Without a usable size the next sub-chunk cannot be found, so decoding stops here; what
    // earlier sub-chunks drew stays in the buffer. Passing this test also keeps n from wrapping
    // below zero.
    if (size < kChunkHeaderBytes || size > static_cast<uint64_t>(end - p)) break;
    const uint8_t *data = p + kChunkHeaderBytes;
    const uint32_t n = size - kChunkHeaderBytes;
    switch (type) {
      case kColor256:
      case kColor64:
        FlicColorChunk(data, n, f.palette, type == kColor64);
        palette = true;
        break;
      case kDeltaSS2:
        FlicDeltaSS2(data, n, buffer, f.pitch, f.width, f.height);
        break;
      case kDeltaLC:
        FlicDeltaLC(data, n, buffer, f.pitch, f.width, f.height);
        break;
      case kBlack:
        for (uint32_t y = 0; y < f.height; ++y) std::memset(buffer + uint64_t{y} * f.pitch, 0, f.width);
        break;
      case kByteRun:
        FlicByteRun(data, n, buffer, f.pitch, f.width, f.height);
        break;
      case kLiteral:
        // Source rows are packed at width while buffer rows are pitch apart. Only whole rows are
        // copied: with width 320 and n = 1000, three rows (960 bytes) are written.
        for (uint32_t y = 0; y < f.height && uint64_t{y + 1} * f.width <= n; ++y)
          std::memcpy(buffer + uint64_t{y} * f.pitch, data + uint64_t{y} * f.width, f.width);
        break;
      default:
        break;
    }
    p += size;
  }
  return palette;
}

// Position and count must change together. The buffer is not touched here; KYRFlicGetNext clears
// it when it sees a count of 0.
void Rewind(KYRFlic *f) {
  KYRFileSetPos(f->file, f->frame1_offset);
  f->frames_decoded = 0;
}

}  // namespace
}  // namespace kyr::flic

using namespace kyr::flic;

KYR_API KYRFlic *KYRFlicOpen(const char *name) {
  if (!name) return nullptr;
  KYRFile *file = nullptr;
  if (HasExtension(name)) {
    file = KYRFileOpen(kFileBuffer, name, KYRFILE_READ);
  } else {
    // The second extension is tried only when the first did not open.
    for (const char *extension : {".flc", ".fli"})
      if (!file) file = KYRFileOpen(kFileBuffer, (std::string(name) + extension).c_str(), KYRFILE_READ);
  }
  if (!file) return nullptr;
  KYRFlic *flic = OpenFile(file);
  if (!flic) KYRFileClose(file);
  return flic;
}

// Answers 0 for bad arguments, 2 when the frame held a palette sub-chunk, otherwise 1, even for an
// unreadable frame. Delta frames change only part of the picture, so the same buffer must come
// back with the previous frame intact.
KYR_API int32_t KYRFlicGetNext(KYRFlic *flic, uint8_t *buffer) {
  if (!flic || !flic->file || !buffer) return 0;
  Reader *r = ReaderOf(flic);
  // After the last counted frame the reader goes back to frame 1 itself. With a frame count of 0
  // this happens on each call.
  if (flic->frames_decoded >= flic->frames) Rewind(flic);
  const bool first = flic->frames_decoded == 0;
  if (first) std::memset(buffer, 0, uint64_t{flic->pitch} * flic->rows);
  uint32_t bytes = 0, chunks = 0;
  bool palette = false;
  // A frame that cannot be read is still counted, so the ring goes on.
  if (ReadFrameData(r, &bytes, &chunks)) {
    flic->frame_bytes = bytes;
    palette = DecodeFrame(r, bytes, chunks, buffer);
  }
  ++flic->frames_decoded;
  // Clears the columns right of width and the rows below height once more, so the padding is zero
  // whatever frame 1's decoding left there.
  if (first) {
    for (uint32_t y = 0; y < flic->height; ++y)
      std::memset(buffer + uint64_t{y} * flic->pitch + flic->width, 0, flic->pitch - flic->width);
    std::memset(buffer + uint64_t{flic->height} * flic->pitch, 0,
                uint64_t{flic->rows - flic->height} * flic->pitch);
  }
  return palette ? 2 : 1;
}

// n is the number of frames to have been decoded, so 1 is the first. With 5 decoded, asking for 8
// decodes three more, while asking for 3 rewinds and decodes three. Zero only rewinds, leaving the
// buffer alone and answering 1.
KYR_API int32_t KYRFlicGoto(KYRFlic *flic, uint32_t n, uint8_t *buffer) {
  if (!flic || !flic->file || !buffer) return 0;
  if (n > flic->frames) n = flic->frames;
  if (n == 0 || n < flic->frames_decoded) Rewind(flic);
  int32_t result = 1;
  // This ends because KYRFlicGetNext counts unreadable frames too, and since n is at most frames
  // it does not wrap round on the way. A palette in any frame passed gives 2.
  while (flic->frames_decoded < n)
    if (KYRFlicGetNext(flic, buffer) == 2) result = 2;
  return result;
}

// Points into the record, so it is valid until KYRFlicClose and follows later frames.
KYR_API uint8_t *KYRFlicGetPalette(KYRFlic *flic) { return flic ? flic->palette : nullptr; }

KYR_API const char *KYRFlicGetName(KYRFlic *flic, char *out) {
  return flic && flic->file ? KYRFileGetName(flic->file, out) : nullptr;
}

KYR_API void KYRFlicClose(KYRFlic *flic) {
  if (!flic) return;
  KYRFileClose(flic->file);
  // Must come before the record is freed, as data is reached through it. The record is the start
  // of the Reader block, so the last call releases both.
  kyrfree(ReaderOf(flic)->data);
  kyrfree(flic);
}
