// Decodes random and mutated Vexo frames with the plain and the SIMD
// kernels, checking that both give the same planes and change map.
#include "codec/plane/decoder.h"
#include "codec/plane/quant.h"
#include "support/plane_writer.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Turns the input into one frame, taken as it is or built by MadePlane and then damaged, and
// decodes it twice from equal starting buffers, once with each kernel table. Reader hands out the
// input in order, so what a byte decides depends on how many were drawn before it. Both decodes
// share the bundle buffers but own their Planes; a negative result or a difference in the current
// planes or the map traps.
struct Reader {
  const uint8_t *p;
  size_t n;
  uint32_t Byte() {
    // An exhausted input gives zeros, so MadePlane still finishes: 0 selects Skip for the
    // remaining blocks.
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

// A well-formed plane whose blocks the input picks, to be mutated after.
std::vector<uint8_t> MadePlane(Reader &in, uint32_t width, uint32_t height) {
  kyrtest::PlaneWriter w(width);
  static const uint8_t kPattern[8] = {3, 1, 4, 1, 5, 9, 2, 6};
  uint8_t raw[64];
  for (int i = 0; i < 64; ++i) raw[i] = static_cast<uint8_t>(i * 37);
  for (uint32_t y = 0; y < height; y += 8) {
    w.BeginRow();
    for (uint32_t x = 0; x < width;) {
      const uint32_t b = in.Byte();
      int16_t c[64] = {};
      // Index 0 stays zero. When both lines hit index 8 the second wins: b = 7 leaves 21 there.
      c[1 + b % 63] = static_cast<int16_t>(int(b) - 128);
      c[8] = static_cast<int16_t>(b * 3);
      const int mx = int(b % 31) - 15, my = int((b >> 3) % 31) - 15;
      // A scaled block takes 16 columns, so it must fit the row and start on an even block row;
      // otherwise the same byte falls to the default case.
      if (b % 11 == 10 && x + 16 <= width && !((y / 8) & 1)) {
        w.ScaledIntra(int(b) * 8, c, b % 16, kyr::kCoeffOrder);
        x += 16;
        continue;
      }
      switch (b % 11) {
        case 0: w.Skip(); break;
        case 1: w.Motion(mx, my); break;
        case 2: w.Run(b % 16, {{true, 15, {1}}, {false, 15, std::vector<uint8_t>(16, 2)}, {true, 15, {3}}, {true, 15, {4}}}); break;
        case 3: {
          int8_t r[64] = {};
          r[b % 64] = static_cast<int8_t>(int(b % 61) - 30);
          const uint32_t apps = kyrtest::ResidueApplications(r, 5);
          // Without the test a count of 0 would wrap to 0xFFFFFFFF; b = 91, for one, leaves r all
          // zero.
          w.Residue(mx, my, 5, apps ? apps - 1 : 0, r);
          break;
        }
        case 4: w.Intra(int(b) * 8, c, b % 16, kyr::kCoeffOrder); break;
        case 5: w.Fill(static_cast<uint8_t>(b | 1)); break;
        case 6: w.Inter(mx, my, int(b) - 128, c, b % 16, kyr::kCoeffOrder); break;
        case 7: w.Pattern(static_cast<uint8_t>(b | 1), 9, kPattern); break;
        case 8: w.Raw(raw); break;
        default: w.Type(b % 2 ? 10 : 11); break;
      }
      x += 8;
    }
  }
  return w.Finish();
}

struct Planes {
  std::vector<uint8_t> mem[2][4];
  std::vector<uint8_t> map;
  kyr::VexoPlaneSet Set(int i) {
    return {mem[i][0].data(), mem[i][1].data(), mem[i][2].data(), mem[i][3].data()};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  const uint32_t mode = in.Byte();
  const uint32_t header_width = 1 + in.Byte() % 96;
  const uint32_t header_height = 1 + in.Byte() % 64;
  // Half the size is rounded up to 8 before doubling, so the half-size planes also hold whole
  // blocks: a width of 17 gives 9, then 16, then 32.
  const uint32_t lw = (((header_width + 1) / 2 + 7) & ~7u) * 2;
  const uint32_t lh = (((header_height + 1) / 2 + 7) & ~7u) * 2;
  uint32_t flags = 0, header_flags = 0;
  if (mode & 2) flags |= 0x8000;
  if (mode & 4) flags |= 0x20000;
  // Bits 3 and 4 set the same value in two separate words, header_flags and flags.
  if (mode & 8) header_flags |= 0x100000;
  if (mode & 16) flags |= 0x100000;

  std::vector<uint8_t> frame;
  if (mode & 1) {
    // A made luma plane in a frame of the chosen layout, then mutations.
    const std::vector<uint8_t> luma = MadePlane(in, (header_width + 7) & ~7u, (header_height + 7) & ~7u);
    if (header_flags & 0x100000) {
      // The stored length counts its own four bytes, lowest byte first: a plane of 100 bytes
      // stores 104.
      const uint32_t a = static_cast<uint32_t>(luma.size() + 4);
      for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(a >> (8 * i)));
      frame.insert(frame.end(), luma.begin(), luma.end());
    }
    if (!(flags & 0x8000)) {
      const uint32_t y = static_cast<uint32_t>(luma.size() + 4);
      for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(y >> (8 * i)));
    }
    frame.insert(frame.end(), luma.begin(), luma.end());
    frame.insert(frame.end(), luma.begin(), luma.end());  // stands in for the chroma planes
    for (uint32_t flips = in.Byte() % 8; flips > 0 && !frame.empty(); --flips) {
      const uint32_t at = (in.Byte() << 8 | in.Byte()) % frame.size();
      frame[at] ^= static_cast<uint8_t>(1u << (in.Byte() % 8));
    }
    const uint32_t cut = in.Byte();
    // Values below 64 keep that many 64ths, so 16 keeps a quarter; 0, which an exhausted input
    // also gives, empties the frame.
    if (cut < 64 && !frame.empty()) frame.resize(frame.size() * cut / 64);
  } else {
    frame.assign(in.p, in.p + in.n);
  }

  uint32_t sizes[kyr::kBundleCount];
  VexoBundleSizes(lw, sizes);
  std::vector<uint16_t> bundle_mem[kyr::kBundleCount];
  kyr::VexoBundleBuffers bundles{};
  for (int i = 0; i < kyr::kBundleCount; ++i) {
    // Sizes are in bytes, hence the halving; 16-bit elements keep each buffer aligned for 16-bit
    // access.
    bundle_mem[i].resize(sizes[i] / 2);
    bundles.data[i] = reinterpret_cast<uint8_t *>(bundle_mem[i].data());
    bundles.size[i] = sizes[i];
  }

  kyr::IdctKernels kernels[2];
  kyr::IdctKernelsScalar(kernels[0]);
  kyr::IdctKernelsInit(kernels[1], 0);
  Planes out[2];
  const bool one_buffer = (mode & 32) != 0;
  for (int k = 0; k < 2; ++k) {
    Planes &p = out[k];
    for (int s = 0; s < 2; ++s) {
      // Both passes start from the same fills, so untouched pixels compare equal, while each plane
      // and set has its own value to expose a copy from the wrong one.
      p.mem[s][0].assign(size_t(lw) * lh, static_cast<uint8_t>(0x10 + s));
      p.mem[s][1].assign(size_t(lw) * lh / 4, static_cast<uint8_t>(0x20 + s));
      p.mem[s][2].assign(size_t(lw) * lh / 4, static_cast<uint8_t>(0x30 + s));
      p.mem[s][3].assign(size_t(lw) * lh, static_cast<uint8_t>(0x40 + s));
    }
    p.map.assign(size_t(lw / 16) * (lh / 16) + 16, 0);
    std::vector<uint8_t> exact(frame);  // exactly sized, so overreads show
    kyr::VexoVideoJob job;
    job.data = exact.data();
    job.size = exact.size();
    job.header_width = header_width;
    job.header_height = header_height;
    job.luma_width = lw;
    job.luma_height = lh;
    job.current = p.Set(0);
    // With one buffer the decoder reads its reference from the very planes it is overwriting.
    job.previous = one_buffer ? p.Set(0) : p.Set(1);
    job.change_map = p.map.data();
    job.bundles = &bundles;
    job.flags = flags;
    job.header_flags = header_flags;
    job.kernels = &kernels[k];
    // Damaged frames must also return zero or more.
    if (VexoDecodeVideo(job) < 0) __builtin_trap();
  }
  for (int i = 0; i < 4; ++i)
    if (out[0].mem[0][i] != out[1].mem[0][i]) __builtin_trap();
  // The 16 spare bytes past the map's cells are compared too.
  if (out[0].map != out[1].map) __builtin_trap();
  return 0;
}
