/*
 * Converts the 44-byte header between bytes and struct, validates header and index, and splits a
 * frame record into sound packets, an optional alpha part and luma. The header check comes first:
 * the index check reads one word past the frame count and relies on that count not exceeding the
 * total. Record walking then uses the header's track count and flags, with a 64-bit cursor handed
 * from packet to packet and on to the planes.
 */
#include "codec/container/vexo_container.h"

#include <cstring>

namespace kyr {

VexoHeader ParseVexoHeader(const uint8_t *b) {
  VexoHeader h;
  std::memcpy(h.magic, b, 4);
  // The order is the file order, size at byte 4 through tracks at byte 40, and must match the list
  // in WriteVexoHeader.
  uint32_t *words[] = {&h.size,  &h.frames,         &h.largest_frame,    &h.total_frames,
                       &h.width, &h.height,         &h.rate_numerator,   &h.rate_denominator,
                       &h.flags, &h.tracks};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) *words[i] = LoadLE32(b + 4 + 4 * i);
  return h;
}

void WriteVexoHeader(const VexoHeader &h, uint8_t *b) {
  std::memcpy(b, h.magic, 4);
  const uint32_t words[] = {h.size,   h.frames,         h.largest_frame,    h.total_frames,
                            h.width,  h.height,         h.rate_numerator,   h.rate_denominator,
                            h.flags,  h.tracks};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) StoreLE32(b + 4 + 4 * i, words[i]);
}

char VexoRevision(const VexoHeader &h) {
  if (h.magic[0] != 'V' || h.magic[1] != 'X' || h.magic[2] != 'O') return 0;
  return h.magic[3] >= 'f' && h.magic[3] <= 'i' ? h.magic[3] : 0;
}

uint32_t VexoRevisionFlags(char revision) {
  switch (revision) {
    case 'f':
    case 'g':
      return kVexoOldRevision | kVexoChromaSwap;
    case 'h':
      return kVexoOldRevision;
    default:
      return 0;
  }
}

const char *CheckVexoHeader(const VexoHeader &h, uint64_t movie_bytes) {
  if (!VexoRevision(h)) return kNotVexo.data();
  // Tested before the damage checks so that a movie without frames gets its own text.
  if (h.frames == 0) return kNoFrames.data();
  if (movie_bytes < kVexoHeaderBytes || h.frames > h.total_frames || h.width < 1 ||
      h.width > kVexoMaxSide || h.height < 1 || h.height > kVexoMaxSide ||
      h.rate_numerator < 1 || h.rate_denominator < 1)
    return kDamaged.data();
  // Tables, index and at least one word of frame data must lie in the movie.
  if (VexoFirstFrameOffset(h.tracks, h.total_frames) > movie_bytes) return kDamaged.data();
  return nullptr;
}

const char *CheckVexoIndex(const VexoHeader &h, const uint32_t *index, uint64_t movie_bytes,
                           uint32_t *playable) {
  *playable = 0;
  const uint64_t first = VexoFirstFrameOffset(h.tracks, h.total_frames);
  // Bit 0 of an entry is not part of the offset, so 101 means byte 100.
  uint64_t start = index[0] & ~1u;
  if (start < first || start > movie_bytes) return kDamaged.data();
  uint32_t good = 0;
  // Each end becomes the next start, so only the first entry needs the lower bound. With no tracks
  // and 3 total frames, data may begin at 60; entries 60, 101, 0 give one playable frame of 40
  // bytes. Equal neighbours count as a playable empty frame.
  for (uint32_t k = 0; k < h.frames; ++k) {
    const uint64_t end = index[k + 1] & ~1u;
    // A zero entry is a frame not written yet; anything else must rise, stay
    // inside the data and fit the frame buffer.
    if (end < start || end > movie_bytes || end - start > h.largest_frame) break;
    start = end;
    ++good;
  }
  *playable = good;
  return good ? nullptr : kDamaged.data();
}

bool NextVexoPacket(const uint8_t *record, uint32_t bytes, uint64_t *at, uint32_t largest_decoded,
                    VexoPacketView *view) {
  if (*at + 4 > bytes) return false;
  const uint32_t length = LoadLE32(record + *at);
  *at += 4;
  *view = VexoPacketView{uint32_t(*at), 0, 0};
  if (length == 0) return true;
  // The length counts the decoded-size word but not itself: a length of 12 at byte 0 gives blocks
  // at 8, 8 bytes long, and the next packet at 16.
  if (length < 4 || *at + length > bytes) return false;
  const uint32_t decoded = LoadLE32(record + *at);
  *view = VexoPacketView{uint32_t(*at + 4), length - 4, decoded < largest_decoded ? decoded : largest_decoded};
  *at += length;
  return true;
}

bool WalkVexoFrame(const uint8_t *record, uint32_t bytes, const VexoHeader &h, char revision,
                   const uint32_t *largest_decoded, VexoPacketView *packets,
                   VexoFrameLayout *out) {
  uint64_t at = 0;
  auto word = [&](uint32_t *value) {
    if (at + 4 > bytes) return false;
    *value = LoadLE32(record + at);
    at += 4;
    return true;
  };
  for (uint32_t t = 0; t < h.tracks; ++t) {
    VexoPacketView view;
    if (!NextVexoPacket(record, bytes, &at, largest_decoded ? largest_decoded[t] : UINT32_MAX, &view))
      return false;
    if (packets) packets[t] = view;
  }
  *out = VexoFrameLayout{};
  // Plane length words that pass the record are clamped to it: the planes'
  // own decoders stop at their data's end.
  auto clamped_part = [&](uint32_t *offset, uint32_t *length) {
    const uint64_t word_at = at;
    uint32_t part = 0;
    if (!word(&part)) return false;
    // This length includes its own word, so values below 4 mean an empty part. A value of 12 at
    // byte 20 gives offset 24, length 8 and leaves the cursor at 32.
    uint64_t end = word_at + (part < 4 ? 4 : part);
    if (end > bytes) end = bytes;
    *offset = uint32_t(at);
    *length = uint32_t(end - at);
    at = end;
    return true;
  };
  if (h.flags & kVexoAlpha) {
    if (!clamped_part(&out->alpha_offset, &out->alpha_length)) return false;
    out->has_alpha = true;
  }
  if (revision == 'i') {
    if (!clamped_part(&out->luma_offset, &out->luma_length)) return false;
    out->chroma_offset = (h.flags & kVexoGrey) ? 0 : uint32_t(at);
  } else {
    // Without a luma length word the chroma start is unknown here, so its offset stays 0.
    out->luma_offset = uint32_t(at);
    out->luma_length = uint32_t(bytes - at);
  }
  return true;
}

}  // namespace kyr
