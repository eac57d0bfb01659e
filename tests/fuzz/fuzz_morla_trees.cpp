// Tree blocks of any size and content, then frames of random bits decoded
// with both readers, which must agree with each other and with the slow
// reference walk. Input: a mode byte, four 32-bit node
// array sizes (taken as they are with mode bit 0, else as 12 + 4 x (value
// mod 131072)), a 16-bit block length, the block, then the frame's bytes.
#include "support/morla_reference.h"
#include "support/morla_unpack.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

uint32_t Take(const uint8_t *&p, size_t &n, unsigned bytes) {
  uint32_t v = 0;
  for (unsigned i = 0; i < bytes && n > 0; ++i, --n) v |= uint32_t(*p++) << (8 * i);
  return v;
}

std::vector<uint32_t> DecodeFrame(kyrtest::UnpackedTrees &u, const std::vector<uint8_t> &frame,
                                  kyr::MorlaReader reader) {
  kyr::MorlaDecoder d;
  MorlaFrameStart(d, *u.Trees(), frame.data(), frame.size(), reader);
  std::vector<uint32_t> out;
  for (int i = 0; i < 1500; ++i) {
    switch (i % 5) {
      case 0: out.push_back(MorlaDecodeType(d)); break;
      case 1: out.push_back(MorlaDecodeFull(d)); break;
      case 2: out.push_back(MorlaDecodePattern(d)); break;
      case 3: out.push_back(MorlaReadBit(d)); break;
      default: out.push_back(MorlaDecodePattern(d)); break;
    }
  }
  return out;
}

std::vector<uint32_t> ReferenceFrame(kyrtest::UnpackedTrees &u, const std::vector<uint8_t> &frame) {
  kyrtest::MorlaReference ref(*u.Trees(), frame.data(), frame.size());
  auto two = [&](int first, int second) {
    const uint32_t v = ref.Value(first);
    return v | ref.Value(second) << 16;
  };
  std::vector<uint32_t> out;
  for (int i = 0; i < 1500; ++i) {
    switch (i % 5) {
      case 0: out.push_back(ref.Value(kyr::kMorlaTypeTree)); break;
      case 1: out.push_back(two(kyr::kMorlaFullTree, kyr::kMorlaFullTree)); break;
      case 3: out.push_back(ref.Bit()); break;
      default: out.push_back(two(kyr::kMorlaColourTree, kyr::kMorlaPatternTree)); break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *p = data;
  size_t n = size;
  const uint32_t mode = Take(p, n, 1);
  std::array<uint32_t, 4> sizes;
  for (uint32_t &s : sizes) {
    s = Take(p, n, 4);
    if (!(mode & 1)) s = 12 + 4 * (s % 131072);
  }
  const size_t block_size = std::min<size_t>(Take(p, n, 2), n);
  const std::vector<uint8_t> block(p, p + block_size);
  const std::vector<uint8_t> frame(p + block_size, p + n);  // exactly sized
  kyrtest::UnpackedTrees u(block, sizes);
  if (!u.ok) return 0;
  if (u.Trees()->u > 0xFFFF) __builtin_trap();
  const auto plain = DecodeFrame(u, frame, kyr::MorlaReader::kPlain);
  if (plain != DecodeFrame(u, frame, kyr::MorlaReader::kMMX) || plain != ReferenceFrame(u, frame)) __builtin_trap();
  return 0;
}
