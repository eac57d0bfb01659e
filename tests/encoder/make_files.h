// Helpers for the encoder and mixer tests: a scratch folder, whole-file
// reads, and a parser of Vexo files written from the file layout alone (it
// shares no code with the encoder or the decoder).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace maketest {

// Gives tests a temporary folder that is deleted with its contents, whole-file reads and writes,
// and a reader of the movie format. ParseMovie goes from the fixed header through the track tables
// and the frame index to the frames, filling a ParsedMovie and recording a gtest failure for each
// broken rule. It reads its numbers through Word, which never goes past the end of the bytes, so a
// damaged file ends in failed checks.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexomake-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    // With an error code remove_all reports trouble instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A missing file gives an empty vector, just as an empty one does; Exists tells them apart.
inline std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}
inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Words are little-endian: 2C 01 00 00 reads as 300.
inline uint32_t Word(const std::vector<uint8_t> &b, uint64_t at) {
  if (at + 4 > b.size()) return 0xDEADBEEF;
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The length leaves out its own word but counts the decoded-size word, so it is 0 or at least 4,
// and a packet takes 4 + length bytes. A silent track still has its zero word.
struct ParsedPacket {
  uint32_t length = 0;   // L
  uint32_t decoded = 0;  // D (0 when L is 0)
  uint64_t offset = 0;   // of the packet's first word, in the file
};

// The end is exclusive. The alpha and luma words count their own 4 bytes and stay 0 when the movie
// has no such part.
struct ParsedFrame {
  uint64_t start = 0, end = 0;
  bool key = false;
  std::vector<ParsedPacket> packets;
  uint64_t video_start = 0;  // first byte after the sound packets
  uint32_t alpha_word = 0, luma_word = 0;
  uint64_t chroma_bytes = 0;
};

struct ParsedMovie {
  std::string magic;
  uint32_t size = 0, frames = 0, largest = 0, total = 0, width = 0, height = 0, numerator = 0,
           denominator = 0, flags = 0, tracks = 0;
  std::vector<uint32_t> largest_decoded, formats, ids, index;
  std::vector<ParsedFrame> records;
};

// Checks everything the layout promises; failures are gtest failures with
// the reason. `whole` asks that the file end right after the last frame.
inline ParsedMovie ParseMovie(const std::vector<uint8_t> &b, bool whole = true) {
  ParsedMovie m;
  EXPECT_GE(b.size(), 44u);
  if (b.size() < 44) return m;
  m.magic.assign(reinterpret_cast<const char *>(b.data()), 4);
  // In file order: word i lies at 4 + 4 * i, so ten words after the magic end at byte 44.
  uint32_t *fields[] = {&m.size, &m.frames, &m.largest, &m.total, &m.width, &m.height,
                        &m.numerator, &m.denominator, &m.flags, &m.tracks};
  for (int i = 0; i < 10; ++i) *fields[i] = Word(b, 4 + 4 * i);
  EXPECT_EQ(m.magic.substr(0, 3), "VXO");
  EXPECT_LE(m.frames, m.total);
  EXPECT_EQ(m.flags & ~(0x70000000u | 0x20000u | 0x100000u), 0u);
  uint64_t at = 44;
  // Each table is complete before the next begins: with two tracks the largest sizes are at 44 and
  // 48, the formats at 52 and 56.
  for (auto *table : {&m.largest_decoded, &m.formats, &m.ids})
    for (uint32_t t = 0; t < m.tracks; ++t, at += 4) table->push_back(Word(b, at));
  // One entry more than the planned frames, because each frame ends where the next entry points.
  // With 1 track and 6 frames the index starts at 56 and the first frame at 84.
  for (uint64_t k = 0; k <= m.total; ++k, at += 4) m.index.push_back(Word(b, at));
  const uint64_t first = at;
  if (whole) EXPECT_EQ(uint64_t(m.size) + 8, b.size());
  if (m.frames == 0) {
    EXPECT_EQ(m.largest, 0u);
    return m;
  }
  EXPECT_EQ(m.index[0] & ~1u, first);
  const bool alpha = m.flags & 0x100000, grey = m.flags & 0x20000, luma_word = m.magic == "VXOi";
  uint32_t largest = 0;
  for (uint32_t k = 0; k < m.frames; ++k) {
    ParsedFrame f;
    f.start = m.index[k] & ~1u;
    f.end = m.index[k + 1] & ~1u;
    // Frames start on multiples of 4, which leaves the low bit free for the key flag: 85 is a key
    // frame at 84.
    f.key = m.index[k] & 1;
    // Only the last frame is really tested here: the entry that closes it must not carry a key
    // flag.
    EXPECT_EQ(m.index[k + 1] & 1, k + 1 == m.frames ? 0u : m.index[k + 1] & 1);
    EXPECT_LT(f.start, f.end) << "frame " << k;
    EXPECT_LE(f.end, b.size()) << "frame " << k;
    EXPECT_EQ(f.start % 4, 0u);
    EXPECT_EQ(f.end % 4, 0u);
    // An EXPECT doesn't stop the function, so bad bounds end the walk here with the frames read so
    // far.
    if (f.end > b.size() || f.start >= f.end) return m;
    largest = std::max<uint32_t>(largest, uint32_t(f.end - f.start));
    uint64_t p = f.start;
    for (uint32_t t = 0; t < m.tracks; ++t) {
      ParsedPacket pk;
      pk.offset = p;
      pk.length = Word(b, p);
      if (pk.length) {
        EXPECT_GE(pk.length, 4u);
        pk.decoded = Word(b, p + 4);
      }
      p += 4 + uint64_t(pk.length);
      EXPECT_LE(p, f.end) << "packet of track " << t << " in frame " << k;
      EXPECT_LE(pk.decoded, m.largest_decoded[t]) << "frame " << k;
      f.packets.push_back(pk);
    }
    f.video_start = p;
    if (alpha) {
      f.alpha_word = Word(b, p);
      EXPECT_GE(f.alpha_word, 4u);
      EXPECT_EQ(f.alpha_word % 4, 0u);
      p += f.alpha_word;
    }
    if (luma_word) {
      f.luma_word = Word(b, p);
      EXPECT_GE(f.luma_word, 4u);
      EXPECT_EQ(f.luma_word % 4, 0u);
      p += f.luma_word;
    }
    EXPECT_LE(p, f.end) << "frame " << k;
    // Chroma has no length of its own and takes what is left; the test keeps the unsigned
    // difference from wrapping.
    f.chroma_bytes = p <= f.end ? f.end - p : 0;
    if (grey && luma_word) EXPECT_EQ(f.chroma_bytes, 0u) << "frame " << k;
    m.records.push_back(f);
  }
  EXPECT_EQ(m.largest, largest);
  // Entries beyond the end of the last written frame must still be zero.
  for (uint64_t k = m.frames + 1; k <= m.total; ++k) EXPECT_EQ(m.index[k], 0u) << "entry " << k;
  if (whole) EXPECT_EQ(m.index[m.frames], b.size());
  return m;
}

// Sum of a track's decoded sizes over the movie.
inline uint64_t DecodedTotal(const ParsedMovie &m, uint32_t track) {
  uint64_t sum = 0;
  // The track must be below m.tracks; empty packets add 0.
  for (const auto &f : m.records) sum += f.packets[track].decoded;
  return sum;
}

}  // namespace maketest
