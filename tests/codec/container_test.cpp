/*
 * Tests the reading of Vexo files at two levels. For a whole movie, built images are damaged, cut
 * short or left unfinished, and the header and index checks must give the right error text and the
 * number of frames that can still be played. For a single frame record, WalkVexoFrame must find
 * the audio packets and the alpha, luma and chroma parts, refuse packets that leave the record,
 * and clamp a luma length that does.
 */
#include "codec/container/vexo_container.h"
#include "support/vexo_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using kyrtest::BuildVexoMovie;
using kyrtest::BuildVexoRecord;
using kyrtest::VexoMovieSpec;
using kyrtest::VexoRecordSpec;

// The offsets in the tests below rest on these sizes: a 44-byte header, an index of four 4-byte
// entries, then frames at 60, 68 and 80, for 84 bytes in all.
VexoMovieSpec ThreeFrames() {
  VexoMovieSpec s;
  s.records = {std::vector<uint8_t>(8, 1), std::vector<uint8_t>(12, 2), std::vector<uint8_t>(4, 3)};
  s.key = {true, false, false};
  return s;
}

// Header and index checks of a whole movie image.
std::string Check(const std::vector<uint8_t> &movie, uint64_t length, uint32_t *playable) {
  *playable = 0;
  if (length < kyr::kVexoHeaderBytes) return "short";
  const kyr::VexoHeader h = kyr::ParseVexoHeader(movie.data());
  if (const char *e = kyr::CheckVexoHeader(h, length)) return e;
  // The count comes from the file, so it sizes memory only after CheckVexoHeader has passed; the
  // case with 0x40000000 total frames has to be refused before this allocation. There is one entry
  // more than frames, because a frame ends where the next entry starts.
  std::vector<uint32_t> index(h.total_frames + 1);
  std::memcpy(index.data(), movie.data() + kyr::VexoIndexOffset(h.tracks), index.size() * 4);
  if (const char *e = kyr::CheckVexoIndex(h, index.data(), length, playable)) return e;
  return "";
}

void SetWord(std::vector<uint8_t> &m, size_t at, uint32_t v) { kyr::StoreLE32(m.data() + at, v); }

TEST(VexoContainer, HeaderRoundTripAndRevisions) {
  const auto movie = BuildVexoMovie(ThreeFrames());
  kyr::VexoHeader h = kyr::ParseVexoHeader(movie.data());
  EXPECT_EQ(h.frames, 3u);
  EXPECT_EQ(h.largest_frame, 12u);
  // The size word leaves out the first 8 bytes: 76 for this 84-byte movie.
  EXPECT_EQ(h.size + 8, movie.size());
  uint8_t again[44];
  kyr::WriteVexoHeader(h, again);
  EXPECT_EQ(0, std::memcmp(again, movie.data(), 44));
  struct Rev {
    const char *magic;
    char revision;
    uint32_t flags;
  } revs[] = {{"VXOf", 'f', 0x18000}, {"VXOg", 'g', 0x18000}, {"VXOh", 'h', 0x8000},
              {"VXOi", 'i', 0},       {"VXOe", 0, 0},         {"VXOj", 0, 0},
              {"MRL2", 0, 0},         {"vxoi", 0, 0}};
  // Only the magic changes between rounds. Revision 0 means an unknown magic, which includes the
  // right letters in lower case, and flags are asked only for known revisions.
  for (const Rev &r : revs) {
    std::memcpy(h.magic, r.magic, 4);
    EXPECT_EQ(kyr::VexoRevision(h), r.revision) << r.magic;
    if (r.revision) {
      EXPECT_EQ(kyr::VexoRevisionFlags(r.revision), r.flags) << r.magic;
    }
  }
}

TEST(VexoContainer, DamagedHeadersAndIndexes) {
  // An empty error with playable below 3 is a movie that opens but stops before its first bad
  // frame.
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> damage;
    std::string error;
    uint32_t playable;
  };
  const size_t index = 44;  // no tracks
  // Entry n lies at index + 4n. Setting entry 2 to 60 ends frame 1 before its start at 68, so only
  // frame 0 plays. A largest-frame word of 11 stops at the 12-byte frame 1, and a bad entry 3
  // costs only frame 2.
  const Case cases[] = {
      {"intact", [](auto &) {}, "", 3},
      {"bad magic", [](auto &m) { m[3] = 'z'; }, "Not a Vexo file.", 0},
      {"no frames yet", [](auto &m) { SetWord(m, 8, 0); },
       "The file doesn't contain any compressed frames yet.", 0},
      {"frames above total", [](auto &m) { SetWord(m, 8, 4); }, "The Vexo file is damaged.", 0},
      {"width 0", [](auto &m) { SetWord(m, 20, 0); }, "The Vexo file is damaged.", 0},
      {"height too large", [](auto &m) { SetWord(m, 24, 16385); }, "The Vexo file is damaged.", 0},
      {"rate numerator 0", [](auto &m) { SetWord(m, 28, 0); }, "The Vexo file is damaged.", 0},
      {"rate denominator 0", [](auto &m) { SetWord(m, 32, 0); }, "The Vexo file is damaged.", 0},
      {"tables past the end", [](auto &m) { SetWord(m, 40, 0x10000000); },
       "The Vexo file is damaged.", 0},
      {"total frames past the end", [](auto &m) { SetWord(m, 16, 0x40000000); },
       "The Vexo file is damaged.", 0},
      {"frame 0 inside the index", [&](auto &m) { SetWord(m, index, 44 | 1); },
       "The Vexo file is damaged.", 0},
      {"frame 0 past the end", [&](auto &m) { SetWord(m, index, 0xFFFFFF01); },
       "The Vexo file is damaged.", 0},
      {"index falls", [&](auto &m) { SetWord(m, index + 8, 60); }, "", 1},
      {"frame longer than the largest-frame word", [](auto &m) { SetWord(m, 12, 11); }, "", 1},
      {"last entry past the end", [&](auto &m) { SetWord(m, index + 12, 0x7FFFFFF0); }, "", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto movie = BuildVexoMovie(ThreeFrames());
    c.damage(movie);
    uint32_t playable = 0;
    EXPECT_EQ(Check(movie, movie.size(), &playable), c.error);
    EXPECT_EQ(playable, c.playable);
  }
}

TEST(VexoContainer, MovieCutShortPlaysUpToTheDamage) {
  const auto movie = BuildVexoMovie(ThreeFrames());
  // Frames end at 60+8=68, 80, 84 (first frame right after 44 + 16 bytes of index).
  struct Cut {
    // The length the checks are told; the buffer itself stays whole. At 72 frame 0 is complete and
    // frame 1 is cut, while at 67 even frame 0 lacks its last byte.
    uint64_t length;
    std::string error;
    uint32_t playable;
  } cuts[] = {{movie.size(), "", 3}, {movie.size() - 1, "", 2}, {72, "", 1},
              {67, "The Vexo file is damaged.", 0}, {50, "The Vexo file is damaged.", 0}};
  for (const Cut &c : cuts) {
    uint32_t playable;
    EXPECT_EQ(Check(movie, c.length, &playable), c.error) << c.length;
    EXPECT_EQ(playable, c.playable) << c.length;
  }
}

TEST(VexoContainer, FileStillBeingWrittenOpens) {
  VexoMovieSpec s = ThreeFrames();
  // The index now has 11 entries. Unlike the falling entry in the damage cases, the zeros at its
  // end must not count as an error.
  s.total_frames = 10;  // entries past frame 3 are 0
  const auto movie = BuildVexoMovie(s);
  uint32_t playable;
  EXPECT_EQ(Check(movie, movie.size(), &playable), "");
  EXPECT_EQ(playable, 3u);
}

TEST(VexoContainer, WalkFindsPacketsAndPlanes) {
  VexoRecordSpec r;
  r.packets.resize(3);
  // A packet is a length word, which also counts the decoded-size word after it, then that word
  // and the data. Hence the data starts at 8, and its five bytes are padded to 8.
  r.packets[0] = {1000, {1, 2, 3, 4, 5}, true};
  r.packets[2] = {9999, {7, 7, 7, 7}, true};  // above the track's largest: capped
  r.alpha = {9, 9, 9};
  r.luma = {5, 5, 5, 5, 5, 5};
  r.chroma = {6, 6, 6, 6};
  const uint32_t largest[3] = {4096, 4096, 2048};
  kyr::VexoHeader h{};
  h.tracks = 3;
  h.flags = kyr::kVexoAlpha;
  // The 'h' record is built without a separate luma length, so its luma part runs to the record's
  // end and the chroma offset is 0.
  for (char rev : {'i', 'h'}) {
    SCOPED_TRACE(rev);
    const auto rec = BuildVexoRecord(r, true, rev == 'i');
    kyr::VexoPacketView packets[3];
    kyr::VexoFrameLayout layout;
    ASSERT_TRUE(kyr::WalkVexoFrame(rec.data(), uint32_t(rec.size()), h, rev, largest, packets, &layout));
    EXPECT_EQ(packets[0].offset, 8u);
    EXPECT_EQ(packets[0].length, 8u);  // padded to 4
    EXPECT_EQ(packets[0].decoded, 1000u);
    EXPECT_EQ(packets[1].length, 0u);
    EXPECT_EQ(packets[1].decoded, 0u);
    EXPECT_EQ(packets[2].decoded, 2048u);
    EXPECT_EQ(rec[packets[2].offset], 7);
    ASSERT_TRUE(layout.has_alpha);
    EXPECT_EQ(rec[layout.alpha_offset], 9);
    EXPECT_EQ(layout.alpha_length, 4u);
    EXPECT_EQ(rec[layout.luma_offset], 5);
    if (rev == 'i') {
      EXPECT_EQ(layout.luma_length, 8u);
      EXPECT_EQ(rec[layout.chroma_offset], 6);
    } else {
      EXPECT_EQ(layout.chroma_offset, 0u);
      EXPECT_EQ(layout.luma_offset + layout.luma_length, rec.size());
    }
  }
}

TEST(VexoContainer, WalkRefusesPacketsOutsideTheRecordAndClampsPlanes) {
  kyr::VexoHeader h{};
  h.tracks = 1;
  kyr::VexoFrameLayout layout;
  kyr::VexoPacketView packet;
  std::vector<uint8_t> rec;
  kyrtest::PutLE32(rec, 100);  // L past the record
  kyrtest::PutLE32(rec, 4);
  EXPECT_FALSE(kyr::WalkVexoFrame(rec.data(), uint32_t(rec.size()), h, 'i', nullptr, &packet, &layout));
  rec.clear();
  kyrtest::PutLE32(rec, 2);  // L too small to hold D
  kyrtest::PutLE32(rec, 0);
  EXPECT_FALSE(kyr::WalkVexoFrame(rec.data(), uint32_t(rec.size()), h, 'i', nullptr, &packet, &layout));
  EXPECT_FALSE(kyr::WalkVexoFrame(rec.data(), 3, h, 'i', nullptr, &packet, &layout));
  rec.clear();
  kyrtest::PutLE32(rec, 0);           // empty packet
  kyrtest::PutLE32(rec, 0x7FFFFFFF);  // luma word past the record
  kyrtest::PutLE32(rec, 0xAAAAAAAA);
  ASSERT_TRUE(kyr::WalkVexoFrame(rec.data(), uint32_t(rec.size()), h, 'i', nullptr, &packet, &layout));
  // The record has 12 bytes and two words come before the luma data, so the huge length is clamped
  // to the 4 bytes left.
  EXPECT_EQ(layout.luma_offset, 8u);
  EXPECT_EQ(layout.luma_length, 4u);
  EXPECT_EQ(layout.chroma_offset, 12u);  // at the end: an empty chroma part
  // The same bytes without tracks: there is no packet to report, so the packet array may be null.
  h.tracks = 0;
  h.flags = kyr::kVexoGrey;
  ASSERT_TRUE(kyr::WalkVexoFrame(rec.data(), uint32_t(rec.size()), h, 'i', nullptr, nullptr, &layout));
  EXPECT_EQ(layout.chroma_offset, 0u);  // grey: no chroma
}

}  // namespace
