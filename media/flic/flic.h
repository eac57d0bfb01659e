// Internal side of the FLIC reader and writer: the chunk decoders and
// encoders, and the layout both share.
#pragma once

#include "kyrflic.h"

#include <cstddef>
#include <cstdint>

static_assert(offsetof(KYRFlic, file_size) == 0 && offsetof(KYRFlic, pitch) == 4 && offsetof(KYRFlic, rows) == 8);
static_assert(offsetof(KYRFlic, frames) == 12 && offsetof(KYRFlic, frame_duration) == 16);
static_assert(offsetof(KYRFlic, width) == 20 && offsetof(KYRFlic, height) == 24 && offsetof(KYRFlic, file) == 32);
static_assert(offsetof(KYRFlic, frames_decoded) == 40 && offsetof(KYRFlic, frame_bytes) == 44);
static_assert(offsetof(KYRFlic, frame1_offset) == 48 && offsetof(KYRFlic, palette) == 52);
static_assert(offsetof(KYROFlic, file) == 0 && offsetof(KYROFlic, width) == 8 && offsetof(KYROFlic, height) == 12);
static_assert(offsetof(KYROFlic, error) == 16 && offsetof(KYROFlic, frames) == 20);
static_assert(offsetof(KYROFlic, previous) == 24 && offsetof(KYROFlic, first) == 32 && offsetof(KYROFlic, work) == 40);
static_assert(offsetof(KYROFlic, frame2_offset) == 48 && offsetof(KYROFlic, palette) == 52);

namespace kyr::flic {

constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kMagicFli = 0xAF11;
constexpr uint32_t kMagicFlc = 0xAF12;
constexpr uint32_t kFrameType = 0xF1FA;
constexpr uint32_t kFrameHeaderBytes = 16;
constexpr uint32_t kChunkHeaderBytes = 6;
constexpr uint32_t kFileBuffer = 64000;

// Sub-chunk types.
constexpr uint32_t kColor256 = 4;
constexpr uint32_t kDeltaSS2 = 7;
constexpr uint32_t kColor64 = 11;
constexpr uint32_t kDeltaLC = 12;
constexpr uint32_t kBlack = 13;
constexpr uint32_t kByteRun = 15;
constexpr uint32_t kLiteral = 16;

// What a FLIC header can hold.
constexpr uint32_t kMaxFrames = 65535;
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

// Decoders: data is the sub-chunk's data (after its 6-byte header), buffer
// height rows of pitch bytes of which width are the picture. They read only
// inside data and write only inside the picture.
void FlicColorChunk(const uint8_t *data, uint32_t size, uint8_t *palette, bool six_bit);
void FlicDeltaSS2(const uint8_t *data, uint32_t size, uint8_t *buffer, uint32_t pitch, uint32_t width,
                  uint32_t height);
void FlicDeltaLC(const uint8_t *data, uint32_t size, uint8_t *buffer, uint32_t pitch, uint32_t width,
                 uint32_t height);
void FlicByteRun(const uint8_t *data, uint32_t size, uint8_t *buffer, uint32_t pitch, uint32_t width,
                 uint32_t height);

// Encoders: the sub-chunk data into out, answering its size, or 0 when it
// would take limit bytes or more (the next choice is taken then). Frames
// are width x height bytes without padding.
uint32_t OFlicEncodeLC(const uint8_t *previous, const uint8_t *frame, uint32_t width, uint32_t height, uint8_t *out,
                       uint32_t limit);
uint32_t OFlicEncodeSS2(const uint8_t *previous, const uint8_t *frame, uint32_t width, uint32_t height, uint8_t *out,
                        uint32_t limit);
uint32_t OFlicEncodeRun(const uint8_t *frame, uint32_t width, uint32_t height, uint8_t *out, uint32_t limit);

// Tests reach the 4 GB limit without writing 4 GB: a writer that refuses
// frames past max_bytes instead.
void OFlicSetByteLimit(KYROFlic *oflic, uint64_t max_bytes);

}  // namespace kyr::flic
