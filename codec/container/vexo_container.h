// The Vexo file layout: header, track tables, frame index and frame records.
// Everything here works on bytes already in memory and checks every word
// against what is really there before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kyr {

constexpr uint32_t kVexoHeaderBytes = 44;
constexpr uint32_t kVexoMaxSide = 16384;

// Header flags.
constexpr uint32_t kVexoGrey = 0x20000;
constexpr uint32_t kVexoAlpha = 0x100000;
constexpr uint32_t kVexoScaleMask = 0x70000000;
// Effective-flag bits that carry the revision into the decoder.
constexpr uint32_t kVexoOldRevision = 0x8000;  // no luma length word, older colour form
constexpr uint32_t kVexoChromaSwap = 0x10000;

// The track format word's bits are the sound decoder's (codec/audio/audio_format.h).

struct VexoHeader {
  char magic[4];
  uint32_t size;  // movie bytes - 8
  uint32_t frames;
  uint32_t largest_frame;
  uint32_t total_frames;
  uint32_t width;
  uint32_t height;
  uint32_t rate_numerator;
  uint32_t rate_denominator;
  uint32_t flags;
  uint32_t tracks;
};

inline uint32_t LoadLE32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

// Reads the 44 header bytes (no checks).
VexoHeader ParseVexoHeader(const uint8_t *bytes);
void WriteVexoHeader(const VexoHeader &h, uint8_t *bytes);

// The revision letter 'f'..'i', or 0 when the magic is not a playable Vexo one.
char VexoRevision(const VexoHeader &h);
// Effective-flag bits of a revision (0x18000 for f and g, 0x8000 for h).
uint32_t VexoRevisionFlags(char revision);

// Byte offsets inside the movie, counted from its header.
inline uint64_t VexoTablesOffset() { return kVexoHeaderBytes; }
inline uint64_t VexoIndexOffset(uint32_t tracks) { return kVexoHeaderBytes + 12ull * tracks; }
inline uint64_t VexoFirstFrameOffset(uint32_t tracks, uint32_t total_frames) {
  return VexoIndexOffset(tracks) + 4ull * (uint64_t{total_frames} + 1);
}

// The texts an open leaves for a failed header.
inline constexpr std::string_view kNotVexo = "Not a Vexo file.";
inline constexpr std::string_view kNoFrames = "The file doesn't contain any compressed frames yet.";
inline constexpr std::string_view kDamaged = "The Vexo file is damaged.";

// Checks the header against the movie's real length (bytes from the header
// to the end of the source). Answers null when it can be played, else the
// text for VexoLastError.
const char *CheckVexoHeader(const VexoHeader &h, uint64_t movie_bytes);

// Checks the frame index (total frames + 1 words) against the header and the
// movie's real length. `playable` receives how many frames can be played: a
// movie cut short, or one still being written, plays up to the damage.
// Answers null when at least frame 1 is playable, else the text.
const char *CheckVexoIndex(const VexoHeader &h, const uint32_t *index, uint64_t movie_bytes,
                           uint32_t *playable);

// One frame record taken apart. Offsets count from the record's start.
struct VexoPacketView {
  uint32_t offset;   // of the coded blocks (behind L and D)
  uint32_t length;   // bytes of coded blocks (L - 4), 0 when the packet is empty
  uint32_t decoded;  // D, 0 when the packet is empty
};

struct VexoFrameLayout {
  uint32_t alpha_offset = 0, alpha_length = 0;  // the alpha bitstream, without its word
  uint32_t luma_offset = 0, luma_length = 0;    // length runs to the record's end in old revisions
  uint32_t chroma_offset = 0;                   // revision i only; 0 = where luma decoding ended
  bool has_alpha = false;
};

// Reads the packet at *at (advancing it past the packet). Answers false when
// the packet does not fit the record. The decoded size is capped to
// `largest_decoded` (pass UINT32_MAX for none).
bool NextVexoPacket(const uint8_t *record, uint32_t bytes, uint64_t *at, uint32_t largest_decoded,
                    VexoPacketView *view);

// Walks one record. Every packet and plane length is checked against the
// record; a packet's decoded size above its track's largest decoded size is
// capped to it. `packets` (h.tracks entries, or null) receives each track's
// packet. Answers false when the record is damaged.
bool WalkVexoFrame(const uint8_t *record, uint32_t bytes, const VexoHeader &h, char revision,
                   const uint32_t *largest_decoded, VexoPacketView *packets,
                   VexoFrameLayout *out);

}  // namespace kyr
