// Writes the seed inputs of the Morlane fuzz targets (tree blocks with
// frames, sound chunks, whole files) into DIR/fuzz_morla_trees,
// DIR/fuzz_morla_audio and DIR/fuzz_morla_file.
// Usage: make_morla_seeds DIR (the committed seeds are tests/fuzz/corpus).
#include "support/morla_file.h"
#include "support/morla_sound.h"
#include "support/morla_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using kyrtest::MorlaWordTree;

// Opening the stream for output empties an existing file, so a rerun replaces the seed.
void Save(const std::filesystem::path &dir, const std::string &name, const std::vector<uint8_t> &bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Writes the low bytes of v, lowest first, and drops the rest: Put(out, 1000, 2) appends E8 03.
void Put(std::vector<uint8_t> &out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Mode 0: each size as (size - 12) / 4, then the block and the frame.
std::vector<uint8_t> TreeInput(const kyrtest::MorlaTreeBlock &block, const std::vector<uint8_t> &frame) {
  std::vector<uint8_t> out{0};
  // A size of 52 is stored as 10. Each size has to be 12 plus a multiple of 4; a smaller one would
  // wrap round in unsigned arithmetic.
  for (uint32_t s : block.size) Put(out, (s - 12) / 4, 4);
  // The length has two bytes, so a block must stay under 65536 bytes. The frame needs no length
  // because it takes the rest of the input.
  Put(out, static_cast<uint32_t>(block.bytes.size()), 2);
  out.insert(out.end(), block.bytes.begin(), block.bytes.end());
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

std::vector<uint8_t> AudioInput(uint32_t format, uint32_t ring, uint32_t write, const std::vector<uint8_t> &chunk) {
  std::vector<uint8_t> out;
  Put(out, format, 4);
  // Storing ring - 1 lets two bytes cover sizes 1 to 65536; 1024 is written as FF 03.
  Put(out, ring - 1, 2);
  Put(out, write, 2);
  out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// Whole files for fuzz_morla_file: the control byte, then the file.
std::vector<uint8_t> FileInput(uint8_t control, const kyrtest::MorlaFilePlan &plan) {
  std::vector<uint8_t> out{control};
  const auto file = kyrtest::WriteMorla(plan).bytes;
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

// Draws from the caller's generator, so each call also changes what later seeds contain.
kyrtest::MorlaFilePlan SeedClip(std::mt19937 &rng, uint32_t magic, uint32_t flags, uint32_t frames) {
  kyrtest::MorlaFilePlan s;
  s.magic = magic;
  s.width = 16, s.height = 12, s.flags = flags;
  // Bit 0 of flags adds one frame: flags 3 with 3 frames builds 4, while flags 4 with 2 frames
  // builds 2.
  for (uint32_t i = 0; i < frames + (flags & 1); ++i) {
    kyrtest::MorlaFramePlan f;
    // Only the first frame carries a palette chunk. Its 20 triples run from 0, 63, 7 to 19, 44, 7,
    // and four closing bytes follow.
    if (i == 0) {
      std::vector<uint8_t> codes;
      for (int e = 0; e < 20; ++e) codes.insert(codes.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(63 - e), 7});
      codes.insert(codes.end(), {0x45, 3, 0xFF, 0xFF});
      f.palette = kyrtest::PaletteChunk(codes);
    }
    f.runs = kyrtest::RandomRuns(rng, 12, {2, 2, 1, 1}, magic == kyrtest::kMRL4, 16);
    s.frames.push_back(std::move(f));
  }
  return s;
}

MorlaWordTree CountedTree(std::mt19937 &rng, uint32_t leaves, uint32_t spread) {
  std::vector<uint64_t> counts(65536);
  // Repeated draws of one value add up, so the tree may have fewer distinct values than leaves
  // says. spread must be 1 to 65536 to keep the index inside counts. The weight, 1 to 20, is drawn
  // before the index, as C++17 orders assignments; splitting the line the other way round would
  // alter the seeds.
  for (uint32_t i = 0; i < leaves; ++i) counts[rng() % spread] += 1 + rng() % 20;
  return kyrtest::WordTree(kyrtest::TreeFromCounts(counts), {static_cast<uint32_t>(rng() % spread), 1, 65535});
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_morla_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // A fixed start value and the standard's exact definition of mt19937 make the seeds repeatable.
  // All of them share this generator, so an added, removed or moved draw changes those that come
  // after it.
  std::mt19937 rng(19);
  std::vector<uint8_t> frame(512);
  for (auto &b : frame) b = static_cast<uint8_t>(rng());

  const auto trees = root / "fuzz_morla_trees";
  // Braced lists are evaluated left to right, so the four trees draw from rng in a fixed order.
  // Turning them into plain function arguments would lose that.
  Save(trees, "four_trees", TreeInput(kyrtest::MakeTreeBlock({{CountedTree(rng, 60, 4000), CountedTree(rng, 60, 300),
                                                              CountedTree(rng, 40, 65536), CountedTree(rng, 20, 50)}}),
                                      frame));
  // Three trees stay empty and only the fourth is filled. Its codes are complete, three of 2 bits
  // and two of 3 bits, and the values 7, 8 and 9 passed beside the tree are also leaves in it.
  Save(trees, "escapes_only_type", TreeInput(kyrtest::MakeTreeBlock({{{}, {}, {}, kyrtest::WordTree(
      kyrtest::TreeFromCodes({{"00", 0x1201}, {"01", 0x3403}, {"10", 7}, {"110", 8}, {"111", 9}}), {7, 8, 9})}}),
      std::vector<uint8_t>(frame.begin(), frame.begin() + 64)));
  std::vector<std::pair<std::string, uint32_t>> deep;
  // Builds a tree that leans to one side: "0" is 0x300, "10" is 0x301, "110" is 0x302, up to 39
  // ones and a zero.
  for (uint32_t i = 0; i < 40; ++i) deep.push_back({std::string(i, '1') + "0", 0x300 + i});
  // Forty ones close the last open branch, making 41 leaves with a longest code of 40 bits, more
  // than a 32-bit word holds.
  deep.push_back({std::string(40, '1'), 0x4000});
  Save(trees, "deep_full", TreeInput(kyrtest::MakeTreeBlock({{{}, {}, kyrtest::WordTree(kyrtest::TreeFromCodes(deep), {0, 0, 5}), {}}}),
                                     std::vector<uint8_t>(frame.begin(), frame.begin() + 128)));
  Save(trees, "single_leaves", TreeInput(kyrtest::MakeTreeBlock({{kyrtest::WordTree(kyrtest::TreeFromCodes({{"", 77}}), {1, 2, 3}), {},
                                         kyrtest::WordTree(kyrtest::TreeFromCodes({{"", 0}}), {0, 1, 2}), {}}}),
                                         std::vector<uint8_t>(frame.begin(), frame.begin() + 16)));

  const auto audio = root / "fuzz_morla_audio";
  std::vector<uint8_t> pcm(400);
  int walk = 0;
  // A random walk with steps of -4 to 4, so neighbouring bytes are close, as suits difference
  // coding. The cast to int comes before the - 4 because the generator's result is unsigned. The
  // stored byte wraps, so a walk of -1 becomes 255.
  for (auto &b : pcm) b = static_cast<uint8_t>(walk += static_cast<int>(rng() % 9) - 4);
  const char *names[4] = {"dpcm_8_mono", "dpcm_8_stereo", "dpcm_16_mono", "dpcm_16_stereo"};
  for (int m = 0; m < 4; ++m) {
    // Bit 0 of m picks stereo and bit 1 picks 16-bit samples, which must match the order of names:
    // m = 2 is dpcm_16_mono.
    const bool stereo = m & 1, wide = m & 2;
    // The sample rate sits in the low bits under the flags. For m = 3 the word is 0xB0000000 |
    // 22050 = 0xB0005622.
    const uint32_t format = 0x80000000u | (stereo ? 1u << 28 : 0) | (wide ? 1u << 29 : 0) | 22050;
    // The write position 1000 is 24 short of the ring size 1024, so it starts near the end.
    Save(audio, names[m], AudioInput(format, 1024, 1000, kyrtest::MakeDpcmChunk(stereo, wide, pcm)));
  }
  // The explicit count of 397 is no multiple of the 4 bytes that a 16-bit stereo sample pair
  // takes: 99 pairs use 396 and leave one over.
  Save(audio, "dpcm_odd_count", AudioInput(0xB0000000u | 44100, 512, 0, kyrtest::MakeDpcmChunk(true, true, pcm, 397)));
  Save(audio, "raw", AudioInput(0x40000000u | 11025, 64, 0, kyrtest::MakeRawChunk({1, 2, 3, 4, 5})));

  const auto files = root / "fuzz_morla_file";
  // The lambda is called on the spot, so its draws from rng happen here, in step with the other
  // seeds.
  Save(files, "mrl2_raw_sound", [&] {
    auto s = SeedClip(rng, kyrtest::kMRL2, 0, 3);
    s.formats[0] = 11025;
    for (auto &f : s.frames) f.sound[0] = kyrtest::MakeRawChunk(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 30));
    return FileInput(0, s);
  }());
  Save(files, "mrl4_interlaced_loop", FileInput(1, SeedClip(rng, kyrtest::kMRL4, 3, 3)));
  Save(files, "mrl4_doubled_dpcm", [&] {
    auto s = SeedClip(rng, kyrtest::kMRL4, 4, 2);
    // The sound index in formats and in each frame must be the same, here 2, or the chunks would
    // not belong to the declared format.
    s.formats[2] = 0x80000000u | 22050;
    for (auto &f : s.frames) f.sound[2] = kyrtest::MakeDpcmChunk(false, false, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 90));
    return FileInput(2, s);
  }());
  Save(files, "vexo_sound", [&] {
    auto s = SeedClip(rng, kyrtest::kMRL2, 0, 2);
    s.formats[1] = 0x80000000u | 1u << 29 | 1u << 26 | 11025;
    std::vector<int16_t> tone(1500);
    // Gives a jagged tone between 0 and 7960, well inside int16_t: i = 5 gives 185 * 40 = 7400,
    // and i = 6 wraps to 22 * 40 = 880.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i * 37 % 200) * 40);
    const auto chunks = kyrtest::MakeVexoChunks(11025, 1, true, tone, 1);
    // Stops at the shorter of the two lists: spare chunks are dropped, and frames without a chunk
    // stay silent.
    for (size_t i = 0; i < s.frames.size() && i < chunks.size(); ++i) s.frames[i].sound[1] = chunks[i];
    return FileInput(0x10, s);
  }());
  // Buffered reading: size words adding up past what one read takes.
  Save(files, "buffered", [&] {
    auto s = SeedClip(rng, kyrtest::kMRL2, 0, 3);
    s.raw_total = 10242;
    return FileInput(0x18, s);
  }());
  return 0;
}
