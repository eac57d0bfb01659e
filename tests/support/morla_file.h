// Test-only writer of whole Morlane files on the suite's Huffman encoder:
// the header, the frame tables (size words with flag bits, type bytes), the
// tree block and every frame's palette chunk, ready-made sound chunks and
// video runs of any block type, run length and "MRL4" full-block mode. It
// keeps its own model of every frame (pixels in 8-bit, 5-5-5 and 5-6-5, the
// palette, the change map), as a reader stepping from frame 0 sees them.
// Header-only for the benchmarks.
#pragma once

#include "kyrfile.h"
#include "kyrhuff.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace kyrtest {

constexpr uint32_t kMRL2 = 'M' | 'R' << 8 | 'L' << 16 | uint32_t{'2'} << 24;
constexpr uint32_t kMRL4 = 'M' | 'R' << 8 | 'L' << 16 | uint32_t{'4'} << 24;

// Blocks per run index.
inline uint32_t RunBlocks(uint32_t index) {
  static const uint32_t kLong[5] = {128, 256, 512, 1024, 2048};
  return index < 59 ? index + 1 : kLong[index - 59];
}

enum { kPatternRun = 0, kFullRun = 1, kSkipRun = 2, kFillRun = 3 };
enum { kFullRows = 0, kFullQuadrants = 1, kFullRowPairs = 2 };

// One run of blocks. values holds each block's values in coding order:
// pattern C, M; full F1, F2 per row (4 pairs), one pair for quadrants, two
// for row pairs. Only the blocks inside the frame need values.
struct MorlaRun {
  uint32_t type = kSkipRun;
  uint32_t run_index = 0;
  uint32_t colour = 0;  // fill runs
  int mode = kFullRows;  // full runs of "MRL4" files
  std::vector<uint32_t> values;

  static uint32_t ValuesPerBlock(uint32_t type, int mode) {
    if (type == kPatternRun) return 2;
    if (type != kFullRun) return 0;
    return mode == kFullQuadrants ? 2 : mode == kFullRowPairs ? 4 : 8;
  }
};

struct MorlaFramePlan {
  std::optional<std::vector<uint8_t>> palette;  // the whole chunk, its length byte first
  std::array<std::optional<std::vector<uint8_t>>, 7> sound;  // whole chunks
  std::vector<MorlaRun> runs;
  std::optional<std::vector<uint8_t>> video;  // raw video bytes in place of the runs
  uint32_t size_flags = 0;                     // the size word's low two bits
  std::vector<uint8_t> padding;                // after the video, inside the frame
};

struct MorlaFilePlan {
  uint32_t magic = kMRL2;
  uint32_t width = 16, height = 16;  // coded height
  uint32_t flags = 0;
  int32_t frame_rate = 66;
  std::array<uint32_t, 7> formats{};
  std::vector<MorlaFramePlan> frames;  // the loop frame last when flags bit 0
  std::optional<uint32_t> raw_total;   // size words made to add up to this (padding and flag bits)
};

struct MorlaModelFrame {
  // Coded pixels, -1 where no frame so far wrote.
  std::vector<int32_t> index, p555, p565;
  std::array<uint8_t, 768> palette{};
  bool palette_chunk = false;
  std::vector<uint8_t> changes;  // one byte per group of 16 blocks
};

struct MorlaWritten {
  std::vector<uint8_t> bytes;
  std::vector<MorlaModelFrame> frames;
  std::array<uint32_t, 4> tree_sizes{};
  std::vector<uint8_t> tree_block;
  std::vector<std::vector<uint8_t>> frame_bytes;
};

// A palette chunk around codes: the length byte L, zero bytes to 4 x L.
inline std::vector<uint8_t> PaletteChunk(const std::vector<uint8_t> &codes) {
  std::vector<uint8_t> out{static_cast<uint8_t>((codes.size() + 4) / 4)};
  out.insert(out.end(), codes.begin(), codes.end());
  out.resize(4 * out[0], 0);
  return out;
}

// The palette codes' effect on a palette, from the chunk's bytes.
inline void ModelPalette(std::array<uint8_t, 768> &pal, const std::vector<uint8_t> &chunk) {
  const std::array<uint8_t, 768> old = pal;
  size_t at = 1;
  const size_t end = std::min<size_t>(chunk.size(), 4 * size_t{chunk[0]});
  int e = 0;
  while (e < 256 && at < end) {
    const uint8_t b = chunk[at];
    if (b & 0x80) {
      e += (b & 0x7F) + 1, at += 1;
    } else if (b & 0x40) {
      if (at + 1 >= end) break;
      const int run = (b & 0x3F) + 1, from = chunk[at + 1];
      for (int i = 0; i < run && e + i < 256 && from + i < 256; ++i)
        for (int c = 0; c < 3; ++c) pal[3 * (e + i) + c] = old[3 * (from + i) + c];
      e += run, at += 2;
    } else {
      if (at + 2 >= end) break;
      for (int c = 0; c < 3; ++c) {
        const int v = chunk[at + c] & 63;
        pal[3 * e + c] = static_cast<uint8_t>(v * 4 + v / 16);
      }
      e += 1, at += 3;
    }
  }
}

inline uint32_t Model555(const std::array<uint8_t, 768> &p, int i) {
  return (p[3 * i] >> 3) << 10 | (p[3 * i + 1] >> 3) << 5 | p[3 * i + 2] >> 3;
}
inline uint32_t Model565(const std::array<uint8_t, 768> &p, int i) {
  return (p[3 * i] >> 3) << 11 | (p[3 * i + 1] >> 2) << 5 | p[3 * i + 2] >> 3;
}

// Runs a writer on a fresh KYRFile in $TMPDIR and answers its bytes.
inline std::vector<uint8_t> KYRFileBytes(const std::function<void(KYRFile *)> &write) {
  const char *tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/morla_file.XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) std::abort();
  close(fd);
  KYRFile *f = KYRFileCreate(65536, path.c_str());
  if (!f) std::abort();
  write(f);
  if (!KYRFileClose(f)) std::abort();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return out;
}

namespace detail {

inline void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// What one frame's video codes: (tree, value) pairs, or a bit (tree -1).
struct Code {
  int tree;
  uint32_t value;
};
enum { kPatternTree = 0, kColourTree = 1, kFullTree = 2, kTypeTree = 3 };

// The codes of a frame's runs, cut at the frame's blocks, and the model's
// pixels and change map for them.
inline std::vector<Code> FrameCodes(const MorlaFilePlan &plan, const MorlaFramePlan &frame, MorlaModelFrame &model) {
  std::vector<Code> codes;
  const uint32_t across = plan.width / 4;
  const uint64_t total = uint64_t{across} * (plan.height / 4);
  uint64_t done = 0;
  std::vector<uint8_t> changed((total + 15) / 16, 0);
  auto put = [&](uint64_t block, int r, int c, uint32_t idx) {
    const size_t at = (block / across * 4 + r) * plan.width + block % across * 4 + c;
    model.index[at] = static_cast<int32_t>(idx);
    model.p555[at] = static_cast<int32_t>(Model555(model.palette, idx));
    model.p565[at] = static_cast<int32_t>(Model565(model.palette, idx));
  };
  for (const MorlaRun &run : frame.runs) {
    if (done >= total) break;
    const uint32_t type_value = run.type | run.run_index << 2 | (run.type == kFillRun ? run.colour << 8 : 0);
    codes.push_back({kTypeTree, type_value});
    const uint64_t n = std::min<uint64_t>(RunBlocks(run.run_index), total - done);
    const bool mrl4 = plan.magic == kMRL4;
    const int mode = mrl4 ? run.mode : kFullRows;
    if (run.type == kFullRun && mrl4) {
      codes.push_back({-1, mode == kFullQuadrants});
      if (mode != kFullQuadrants) codes.push_back({-1, mode == kFullRowPairs});
    }
    const uint32_t per = MorlaRun::ValuesPerBlock(run.type, mode);
    if (run.values.size() < per * n) std::abort();
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t b = done + i;
      if (run.type != kSkipRun) changed[b / 16] = 1;
      const uint32_t *v = run.values.data() + per * i;
      if (run.type == kFillRun) {
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) put(b, r, c, run.colour);
      } else if (run.type == kPatternRun) {
        codes.push_back({kColourTree, v[0]});
        codes.push_back({kPatternTree, v[1]});
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) put(b, r, c, (v[1] >> (4 * r + c) & 1) ? v[0] >> 8 : v[0] & 0xFF);
      } else if (run.type == kFullRun) {
        for (uint32_t k = 0; k < per; ++k) codes.push_back({kFullTree, v[k]});
        auto full_row = [&](int r, uint32_t f1, uint32_t f2) {
          const uint32_t px[4] = {f2 & 0xFF, f2 >> 8, f1 & 0xFF, f1 >> 8};
          for (int c = 0; c < 4; ++c) put(b, r, c, px[c]);
        };
        if (mode == kFullQuadrants) {
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) put(b, r, c, (r < 2 ? v[0] : v[1]) >> (c < 2 ? 0 : 8) & 0xFF);
        } else if (mode == kFullRowPairs) {
          for (int r = 0; r < 4; ++r) full_row(r, v[r / 2 * 2], v[r / 2 * 2 + 1]);
        } else {
          for (int r = 0; r < 4; ++r) full_row(r, v[2 * r], v[2 * r + 1]);
        }
      }
    }
    done += n;
  }
  model.changes = changed;
  return codes;
}

}  // namespace detail

inline MorlaWritten WriteMorla(const MorlaFilePlan &plan) {
  using namespace detail;
  MorlaWritten out;
  const size_t pixels = size_t{plan.width} * plan.height;
  MorlaModelFrame model;
  model.index.assign(pixels, -1);
  model.p555.assign(pixels, -1);
  model.p565.assign(pixels, -1);
  std::vector<std::vector<Code>> codes;
  for (const MorlaFramePlan &f : plan.frames) {
    model.palette_chunk = f.palette.has_value();
    if (f.palette) ModelPalette(model.palette, *f.palette);
    codes.push_back(f.video ? std::vector<Code>{} : FrameCodes(plan, f, model));
    if (f.video) model.changes.clear();
    out.frames.push_back(model);
  }

  // Pass 1: counts in decoding order, the recent values restarting with
  // every frame as the reader's cache does; the four trees as one stream.
  std::array<Huff *, 4> enc{};
  for (Huff *&h : enc) {
    h = HuffOpen(0);
    if (!h) std::abort();
    HuffInitStats(h);
  }
  for (const auto &frame : codes) {
    for (Huff *h : enc) HuffInitLasts(h);
    for (const Code &c : frame)
      if (c.tree >= 0) HuffAddStat(enc[c.tree], c.value);
  }
  out.tree_block = KYRFileBytes([&](KYRFile *f) {
    for (int t = 0; t < 4; ++t) {
      HuffSetOutput(enc[t], f);
      const int32_t size = HuffStartEncode(enc[t]);
      if (size < 0) std::abort();
      out.tree_sizes[t] = static_cast<uint32_t>(size);
    }
    KYRFileAlign(f, 4);
  });
  // Pass 2: the codes, with the mode bits between them.
  for (size_t i = 0; i < plan.frames.size(); ++i) {
    const MorlaFramePlan &f = plan.frames[i];
    std::vector<uint8_t> bytes;
    if (f.palette) bytes = *f.palette;
    for (const auto &s : f.sound)
      if (s) bytes.insert(bytes.end(), s->begin(), s->end());
    std::vector<uint8_t> video = f.video ? *f.video : KYRFileBytes([&](KYRFile *file) {
      for (Huff *h : enc) HuffSetOutput(h, file), HuffInitLasts(h);
      for (const Code &c : codes[i])
        if (c.tree < 0)
          KYRFilePutBits(file, c.value, 1);
        else
          HuffEncode(enc[c.tree], c.value);
      KYRFileAlign(file, 4);
    });
    bytes.insert(bytes.end(), video.begin(), video.end());
    bytes.insert(bytes.end(), f.padding.begin(), f.padding.end());
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    out.frame_bytes.push_back(std::move(bytes));
  }
  for (Huff *h : enc) HuffClose(h);

  std::vector<uint32_t> words(plan.frames.size());
  uint64_t masked = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint32_t>(out.frame_bytes[i].size()) | (plan.frames[i].size_flags & 3);
    masked += out.frame_bytes[i].size();
  }
  if (plan.raw_total && !words.empty()) {
    // Padding on the last frame, the rest as flag bits of the first.
    if (*plan.raw_total < masked) std::abort();
    const uint64_t extra = *plan.raw_total - masked;
    out.frame_bytes.back().resize(out.frame_bytes.back().size() + extra / 4 * 4, 0);
    words.back() = static_cast<uint32_t>(out.frame_bytes.back().size());
    words[0] = (words[0] & ~3u) | static_cast<uint32_t>(extra % 4);
    if (words.size() == 1) words[0] = static_cast<uint32_t>(out.frame_bytes[0].size() | extra % 4);
  }

  std::vector<uint8_t> &b = out.bytes;
  Put32(b, plan.magic), Put32(b, plan.width), Put32(b, plan.height);
  const uint32_t loop = plan.flags & 1;
  Put32(b, static_cast<uint32_t>(plan.frames.size()) - loop);
  Put32(b, static_cast<uint32_t>(plan.frame_rate)), Put32(b, plan.flags);
  for (int i = 0; i < 7; ++i) Put32(b, 0);
  Put32(b, static_cast<uint32_t>(out.tree_block.size()));
  for (uint32_t s : out.tree_sizes) Put32(b, s);
  for (uint32_t fmt : plan.formats) Put32(b, fmt);
  Put32(b, 0);
  for (uint32_t w : words) Put32(b, w);
  for (const MorlaFramePlan &f : plan.frames) {
    uint8_t type = f.palette ? 1 : 0;
    for (int k = 0; k < 7; ++k)
      if (f.sound[k]) type |= static_cast<uint8_t>(2u << k);
    b.push_back(type);
  }
  b.insert(b.end(), out.tree_block.begin(), out.tree_block.end());
  for (const auto &fb : out.frame_bytes) b.insert(b.end(), fb.begin(), fb.end());
  return out;
}

// Random runs that cover `blocks` blocks (the last may pass the end), with
// values from small sets so that the trees stay small; weights per type.
inline std::vector<MorlaRun> RandomRuns(std::mt19937 &rng, uint64_t blocks, std::array<int, 4> weight, bool mrl4,
                                        uint32_t palette_colours = 256) {
  std::vector<MorlaRun> runs;
  std::discrete_distribution<int> pick(weight.begin(), weight.end());
  auto colour = [&] { return static_cast<uint32_t>(rng() % palette_colours); };
  for (uint64_t done = 0; done < blocks;) {
    MorlaRun r;
    r.type = static_cast<uint32_t>(pick(rng));
    r.run_index = rng() % 8 == 0 ? static_cast<uint32_t>(rng() % 64) : static_cast<uint32_t>(rng() % 12);
    r.colour = colour();
    r.mode = mrl4 ? static_cast<int>(rng() % 3) : kFullRows;
    const uint64_t n = std::min<uint64_t>(RunBlocks(r.run_index), blocks - done);
    const uint32_t per = MorlaRun::ValuesPerBlock(r.type, r.mode);
    for (uint64_t i = 0; i < n * per; ++i) {
      if (r.type == kPatternRun)
        r.values.push_back(i % 2 ? static_cast<uint32_t>(rng() & 0xFFFF) : colour() | colour() << 8);
      else
        r.values.push_back(colour() | colour() << 8);
    }
    runs.push_back(std::move(r));
    done += n;
  }
  return runs;
}

// Expected destination bytes: `initial` with the model's written pixels
// placed as MorlaSetBuffer(left, top, pitch, height, type) places them.
struct MorlaPlace {
  uint32_t left = 0, top = 0, pitch = 0, height = 0, type = 0;
  bool interlaced = false, doubled = false;
  uint32_t Bpp() const { return type & 0x80000000u ? 2 : 1; }
};

inline void ModelInto(std::vector<uint8_t> &buffer, const MorlaModelFrame &m, uint32_t width, uint32_t coded,
                      const MorlaPlace &p) {
  const bool wide = p.Bpp() == 2, is565 = (p.type >> 30) == 3;
  for (uint32_t y = 0; y < coded; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = size_t{y} * width + x;
      const int32_t v = !wide ? m.index[at] : is565 ? m.p565[at] : m.p555[at];
      if (v < 0) continue;
      for (uint32_t rep = 0; rep < (p.doubled ? 2u : 1u); ++rep) {
        const uint32_t out_row = p.doubled ? 2 * y + rep : p.interlaced ? 2 * y : y;
        const uint32_t row = p.type & 1 ? p.height - p.top - 1 - out_row : p.top + out_row;
        const size_t o = size_t{row} * p.pitch + (p.left + x) * p.Bpp();
        buffer[o] = static_cast<uint8_t>(v);
        if (wide) buffer[o + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
}

}  // namespace kyrtest
