// Decodes of different files, and sound decompressions, run at the same
// time on their own contexts; the reader probe is taken once for all.
#include "morlane/audio.h"
#include "morlane/decoder.h"
#include "support/morla_unpack.h"
#include "support/morla_sound.h"
#include "support/morla_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

// Runs four threads at once, two decoding type codes and two decompressing sound, to check that
// contexts do not disturb each other. MakeFile builds a tree from random counts and writes codes
// with it, keeping the values as the expected output. Each type thread has its own File, while the
// sound threads share one chunk that they only read. Threads record their results in their own
// vector elements, and the main thread checks them after the joins.
struct File {
  std::unique_ptr<kyrtest::UnpackedTrees> trees;
  std::vector<uint8_t> frame;
  std::vector<uint32_t> values;  // what the frame's type codes stand for
};

File MakeFile(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint64_t> counts(65536);
  for (int i = 0; i < 500; ++i) counts[rng() % 5000] += 1 + rng() % 7;
  const auto tree = kyrtest::WordTree(kyrtest::TreeFromCounts(counts), {65533, 65534, 65535});
  const auto block = kyrtest::MakeTreeBlock({{tree, tree, tree, tree}});
  File f;
  f.trees = std::make_unique<kyrtest::UnpackedTrees>(block.bytes, block.size);
  kyrtest::BitWriter w;
  for (int i = 0; i < 5000; ++i) {
    uint32_t v;
    // Only values with a count may be drawn, since the tree is built from the counts and the frame
    // is written with its codes.
    do v = rng() % 5000;
    while (!counts[v]);
    tree.big.Code(w, v);
    f.values.push_back(v);
  }
  f.frame = w.Bytes();
  return f;
}

TEST(MorlaThreads, SeparateContextsDecodeAtOnce) {
  File files[2] = {MakeFile(1), MakeFile(2)};
  ASSERT_TRUE(files[0].trees->ok && files[1].trees->ok);
  std::vector<uint8_t> pcm(3000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * i / 97);
  const auto chunk = kyrtest::MakeDpcmChunk(true, true, pcm);

  std::vector<kyr::MorlaReader> probes(4);
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      probes[t] = MorlaTestMMX();
      for (int round = 0; round < 20; ++round) {
        if (t < 2) {
          File &f = files[t];
          kyr::MorlaDecoder d;
          MorlaFrameStart(d, *f.trees->Trees(), f.frame.data(), f.frame.size());
          bool same = true;
          for (uint32_t v : f.values) same &= MorlaDecodeType(d) == v;
          // A round scores only if all 5000 values match, so a final 20 means that no round
          // failed.
          good[t] += same;
        } else {
          std::vector<uint8_t> out(pcm.size());
          const uint32_t n = MorlaDecompressAudio(chunk.data() + 8, chunk.size() - 8, static_cast<uint32_t>(pcm.size()),
                                                  out.data(), out.data() + out.size(), out.data());
          good[t] += n == pcm.size() && out == pcm;
        }
      }
    });
  for (auto &th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(good[t], 20) << t;
    EXPECT_EQ(probes[t], probes[0]);
  }
}

}  // namespace
