/*
 * Builds complete test movies in memory together with the planes and sound packets a decoder
 * should give back. For each frame the movie builder makes the sound packets first, then the luma
 * and, unless the movie is grey, the chroma planes, and joins them into one record; the records
 * become the file bytes at the end. The plane buffers live across frames, because a delta frame
 * codes only part of a plane and the expected picture keeps the rest from the frame before. A
 * separate step decodes the stored packets to PCM, and another puts bytes into a temporary file.
 */
#include "support/movie_fixture.h"

#include "codec/audio/audio_decoder.h"
#include "support/audio_writer.h"
#include "support/plane_writer.h"
#include "support/vexo_builder.h"
#include "vexoaudio.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kyrtest {
namespace {

// Rounds up to a multiple of 8: 30 gives 37 & ~7 = 32, while 32 and 0 stay as they are.
uint32_t Round8(uint32_t v) { return (v + 7) & ~7u; }

// One plane of blocks. Key frames fill (or raw-fill) every block; delta
// frames keep every other square of `cells` x `cells` blocks and refill the
// rest.
std::vector<uint8_t> WritePlane(uint32_t w, uint32_t h, uint32_t frame, bool key, bool raw, uint32_t salt,
                                bool old_colours, uint32_t cells, std::vector<uint8_t> &pixels) {
  // `pixels` is both input and output: it must hold the previous frame's plane on entry, w x h
  // bytes with both sizes multiples of 8.
  PlaneWriter writer(w, old_colours);
  for (uint32_t by = 0; by < h / 8; ++by) {
    writer.BeginRow();
    for (uint32_t bx = 0; bx < w / 8; ++bx) {
      // The frame number flips the checkerboard, so a square kept in one delta frame is refilled
      // in the next. A skipped block leaves its pixels alone, which is the expected result of
      // keeping it.
      const bool keep = !key && ((bx / cells + by / cells + frame) % 2 == 0);
      if (keep) {
        writer.Skip();
        continue;
      }
      // The older colour form has no code for 0.
      const uint8_t colour = uint8_t(17 * frame + 3 * bx + 5 * by + salt) | (old_colours ? 1 : 0);
      uint8_t block[64];
      for (int i = 0; i < 64; ++i) block[i] = raw ? uint8_t(colour + i) | (old_colours ? 1 : 0) : colour;
      if (raw) {
        writer.Raw(block);
      } else {
        writer.Fill(colour);
      }
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pixels[(by * 8 + y) * w + bx * 8 + x] = block[y * 8 + x];
    }
  }
  return writer.Finish();
}

// A packet of constant-level blocks until `decoded` bytes come out.
std::vector<uint8_t> SoundPacket(uint32_t format, uint32_t frame, uint32_t decoded) {
  // Opened only to learn the format's block geometry, so the fields are copied out before the
  // free.
  VexoAudioDecoder *d = VexoAudioOpenFormat(format);
  const uint32_t n = d->transform_length;
  const bool dct = d->flags & 1;
  const uint32_t transforms = d->transforms_per_block;
  const uint32_t bands = d->band_count;
  const uint32_t per_block = d->block_bytes - d->overlap_bytes;
  VexoAudioFree(d);
  AudioBitWriter w;
  // Whole blocks only, so the last one may code more than `decoded` asks for.
  for (uint32_t out = 0; out < decoded; out += per_block) {
    std::vector<AudioTransformBits> ts(transforms);
    for (auto &t : ts) {
      // The level steps through 64, 128, 192, 256 and 320 and repeats every five frames, so
      // neighbouring packets differ.
      t.coefficient0 = PackedFloatOf(float(64 * ((frame % 5) + 1)));
      t.quantisers.assign(bands, 0);
      t.runs = SilentRuns(n);
    }
    WriteAudioBlock(w, dct, n, ts);
  }
  w.Align();
  return w.Bytes();
}

}  // namespace

FixtureMovie MakeFixtureMovie(const FixtureOptions &o) {
  FixtureMovie m;
  m.luma_width = Round8(o.width);
  m.luma_height = Round8(o.height);
  // Halved rounding up, then padded on its own: width 36 gives luma 40 but chroma 18, padded to
  // 24.
  m.chroma_width = Round8((o.width + 1) / 2);
  m.chroma_height = Round8((o.height + 1) / 2);
  std::vector<uint8_t> y(m.luma_width * m.luma_height), u(m.chroma_width * m.chroma_height), v = u;
  m.packets.resize(o.tracks.size());
  m.decoded_sizes.resize(o.tracks.size());
  VexoMovieSpec asked;
  asked.magic = o.magic;
  asked.width = o.width;
  asked.height = o.height;
  asked.rate_numerator = o.rate_numerator;
  asked.rate_denominator = o.rate_denominator;
  asked.flags = o.grey ? 0x20000 : 0;
  for (const auto &t : o.tracks) {
    const uint32_t channels = (t.format & 0x20000000) ? 2 : 1;
    // Enough room for a frame and a half of sound.
    const uint64_t per_frame =
        uint64_t(t.format & 0xFFFF) * o.rate_denominator / o.rate_numerator * channels * 2;
    // For 22050 Hz stereo at 30/1, a frame is 735 x 2 x 2 = 2940 bytes and the track asks for
    // 4474.
    asked.tracks.push_back({uint32_t(per_frame * 3 / 2 + 64), t.format, t.id});
  }
  const bool luma_word = o.magic == "VXOi";
  for (uint32_t f = 0; f < o.frames; ++f) {
    // Frame 0 is a key frame for any nonzero interval, so every block is written before a delta
    // frame can keep it.
    const bool key = f % o.key_interval == 0;
    VexoRecordSpec rec;
    for (size_t t = 0; t < o.tracks.size(); ++t) {
      const uint32_t format = o.tracks[t].format;
      const uint32_t channels = (format & 0x20000000) ? 2 : 1;
      // Samples of this frame from the running sound clock, whole stereo pairs.
      const uint64_t rate = format & 0xFFFF;
      // Differences of a running total keep rounding from piling up: 11025 Hz at 30/1 gives 367
      // samples, then 368, making 735 over two frames.
      const uint64_t before = rate * f * o.rate_denominator / o.rate_numerator;
      const uint64_t after = rate * (f + 1) * o.rate_denominator / o.rate_numerator;
      const uint32_t decoded = uint32_t((after - before) * channels * 2);
      VexoRecordSpec::Packet p;
      p.present = decoded > 0 && VexoAudioFormatFlags(format) >= 0;
      p.decoded = decoded;
      if (p.present) p.blocks = SoundPacket(format, f, decoded);
      // Pushed even when empty, so that index f stays the frame number in every track.
      m.packets[t].push_back(p.blocks);
      m.decoded_sizes[t].push_back(p.present ? decoded : 0);
      rec.packets.push_back(p);
    }
    const bool old = o.magic != "VXOi";
    // A chroma block lies over 16 x 16 luma pixels.
    const uint32_t luma_cells = o.keep_whole_blocks ? 2 : 1;
    // With cells of 2, luma blocks 2 and 3 fall in the same square as chroma block 1, so luma and
    // chroma are kept or refilled together.
    rec.luma = WritePlane(m.luma_width, m.luma_height, f, key, o.raw_blocks, 0, old, luma_cells, y);
    if (!o.grey) {
      std::vector<uint8_t> first = WritePlane(m.chroma_width, m.chroma_height, f, key, false, 100, old, 1, v);
      std::vector<uint8_t> second = WritePlane(m.chroma_width, m.chroma_height, f, key, false, 200, old, 1, u);
      rec.chroma = first;
      rec.chroma.insert(rec.chroma.end(), second.begin(), second.end());
    }
    m.luma.push_back(y);
    m.chroma1.push_back(v);
    m.chroma2.push_back(u);
    asked.records.push_back(BuildVexoRecord(rec, false, luma_word));
    asked.key.push_back(key);
  }
  m.bytes = BuildVexoMovie(asked);
  return m;
}

std::vector<uint8_t> FixturePCM(const FixtureMovie &m, const FixtureOptions &o, uint32_t t) {
  // One decoder serves the whole track, in frame order, since blocks overlap and state carries
  // from packet to packet.
  VexoAudioDecoder *d = VexoAudioOpenFormat(o.tracks[t].format);
  std::vector<uint8_t> pcm;
  for (size_t f = 0; f < m.packets[t].size(); ++f) {
    const uint32_t size = m.decoded_sizes[t][f];
    if (!size) continue;
    std::vector<uint8_t> out(size);
    const uint32_t got =
        VexoAudioDecodePacket(d, m.packets[t][f].data(), m.packets[t][f].size(), size, out.data(), out.size());
    // Only the bytes the decoder reports are taken, which may be fewer than the size asked for.
    pcm.insert(pcm.end(), out.begin(), out.begin() + got);
  }
  VexoAudioFree(d);
  return pcm;
}

std::string WriteTempFile(const std::vector<uint8_t> &bytes, const std::string &name, size_t prefix) {
  const char *dir = std::getenv("TMPDIR");
  // The process id separates test processes running at once; within one process, reusing a name
  // overwrites the earlier file.
  std::string path = std::string(dir ? dir : "/tmp") + "/kyrtest-" + std::to_string(getpid()) + "-" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> filler(prefix, 'x');
  out.write(filler.data(), std::streamsize(filler.size()));
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

}  // namespace kyrtest
