// VexoMix: track matching, lead-in, rate, revisions, and the safety of the
// user's file: validated input, atomic replace, cancel and failures that
// leave the input as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "include/vexomake.h"
#include "support/vexo_builder.h"
#include "tests/encoder/make_clip.h"
#include "tests/encoder/make_files.h"

using namespace maketest;
using kyrtest::VexoMovieSpec;
using kyrtest::VexoRecordSpec;

namespace {

// An input movie whose tracks carry recognisable packets and whose video
// bytes differ per frame.
std::vector<uint8_t> InputMovie(std::vector<uint32_t> ids, uint32_t frames = 12, std::string magic = "VXOi",
                                uint32_t flags = 0) {
  VexoMovieSpec asked;
  asked.magic = magic;
  asked.flags = flags;
  // The format word stands for 16-bit mono at 22050 Hz with a level below 100. It matches what Add
  // asks for in rate, bits and channels, so a replaced track differs in its packets rather than
  // its kind.
  for (uint32_t id : ids) asked.tracks.push_back({4000, 0x50000000u | 22050, id});
  for (uint32_t n = 0; n < frames; ++n) {
    VexoRecordSpec r;
    for (size_t t = 0; t < ids.size(); ++t) {
      VexoRecordSpec::Packet p;
      // Frames 2, 5, 8 and so on carry no packet, so the copying of kept tracks also meets empty
      // ones.
      p.present = n % 3 != 2;
      p.decoded = 1000 + uint32_t(t);
      // Length and fill both depend on the track, and the fill on the frame too: track 1 in frame
      // 3 has 12 bytes of 0x53. A packet copied to the wrong frame or track therefore shows.
      p.blocks.assign(8 + 4 * t, uint8_t(0x40 + n + 16 * t));
      r.packets.push_back(p);
    }
    if (flags & 0x100000) r.alpha.assign(12, uint8_t(0xA0 + n));
    // The luma grows by 4 bytes per frame, so the records differ in length and a wrong offset
    // cannot go unnoticed.
    r.luma.assign(40 + 4 * n, uint8_t(n));
    r.chroma.assign(16, uint8_t(0x80 + n));
    asked.records.push_back(BuildVexoRecord(r, flags & 0x100000, magic == "VXOi"));
    asked.key.push_back(n % 4 == 0);
  }
  return kyrtest::BuildVexoMovie(asked);
}

// Cuts out the part of a record behind its sound packets. Its position shifts when tracks change
// but its content must not, so the tests compare these bytes rather than offsets.
std::vector<uint8_t> VideoBytes(const std::vector<uint8_t> &file, const ParsedMovie &m, uint32_t k) {
  return std::vector<uint8_t>(file.begin() + long(m.records[k].video_start), file.begin() + long(m.records[k].end));
}

// One sound source per descriptor, at fixed addresses for the whole run. RunMix indexes them by
// descriptor, so a run can have at most eight.
struct MixRun {
  uint32_t size = 0;
  StatusLog log;
  std::vector<SoundSource> sources{8};
};

uint32_t RunMix(MixRun &run, const std::string &in, const std::string &out, std::vector<VexoMakeTrack> tracks,
                int32_t audio_offset = 0, uint32_t num = 0, uint32_t den = 0, uint32_t start = 0) {
  // The descriptors are a copy, so what VexoMix writes into them does not reach the caller; a test
  // that looks at them afterwards has to call VexoMix itself. Descriptors without a callback are
  // drops and need no source.
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].callback) tracks[i].user = reinterpret_cast<uintptr_t>(&run.sources[i]);
  g_status = &run.log;
  run.size = VexoMix(in.c_str(), out.c_str(), start, num, den, audio_offset, uint32_t(tracks.size()), tracks.data(),
                     RecordStatus);
  g_status = nullptr;
  return run.size;
}

// A descriptor with a callback supplies a new track: it replaces an input track of the same id, or
// is appended if there is none.
VexoMakeTrack Add(uint32_t id, uint32_t level = 40) { return {id, 22050, 16, 1, level, 0, SawCallback}; }
// A null callback asks for the input track with this id to be left out.
VexoMakeTrack Drop(uint32_t id) { return {id, 0, 0, 0, 0, 0, nullptr}; }

// Kept tracks come first in their input order and new ones follow, so dropping 5 from {5, 7} and
// adding 9 gives {7, 9}.
TEST(MixTracks, MatchingCases) {
  struct Case {
    const char *what;
    std::vector<uint32_t> input;
    std::vector<VexoMakeTrack> tracks;
    std::vector<uint32_t> out_ids;
    std::vector<bool> kept;  // per output track: copied from the input
  } cases[] = {
      {"replace", {5}, {Add(5)}, {5}, {false}},
      {"drop", {5, 7}, {Drop(5)}, {7}, {true}},
      {"drop and add", {5, 7}, {Drop(5), Add(9, 150)}, {7, 9}, {true, false}},
      {"drop of a missing id", {5, 7}, {Drop(8)}, {5, 7}, {true, true}},
      {"add to a silent movie", {}, {Add(3), Add(4)}, {3, 4}, {false, false}},
  };
  for (const Case &c : cases) {
    ScratchFolder dir;
    const auto input = InputMovie(c.input);
    WriteAll(dir / "in.vxo", input);
    MixRun run;
    auto tracks = c.tracks;
    ASSERT_GT(RunMix(run, dir / "in.vxo", dir / "out.vxo", tracks), 0u) << c.what;
    EXPECT_TRUE(run.log.Errors().empty()) << c.what;
    const auto out = ReadAll(dir / "out.vxo");
    EXPECT_EQ(run.size, out.size());
    ParsedMovie mi = ParseMovie(input), mo = ParseMovie(out);
    ASSERT_EQ(mo.ids, c.out_ids) << c.what;
    ASSERT_EQ(mo.frames, mi.frames);
    for (uint32_t k = 0; k < mo.frames; ++k) {
      EXPECT_EQ(VideoBytes(out, mo, k), VideoBytes(input, mi, k)) << c.what << " frame " << k;
      EXPECT_EQ(mo.records[k].key, mi.records[k].key);
    }
    for (size_t t = 0; t < c.out_ids.size(); ++t) {
      if (!c.kept[t]) {
        EXPECT_EQ(mo.formats[t] & 0xFFFF, 22050u);
        // A new track has to last as long as the movie, whatever the length of the sound it
        // replaces.
        EXPECT_EQ(DecodedTotal(mo, uint32_t(t)), TrackBudget(22050, 1, mi.frames, 30, 1)) << c.what;
        continue;
      }
      // The track's position may change when others are dropped, so it is looked up by id before
      // its table entries and packets are compared.
      const size_t ti = std::find(c.input.begin(), c.input.end(), c.out_ids[t]) - c.input.begin();
      EXPECT_EQ(mo.formats[t], mi.formats[ti]);
      EXPECT_EQ(mo.largest_decoded[t], mi.largest_decoded[ti]);
      for (uint32_t k = 0; k < mo.frames; ++k) {
        const auto &po = mo.records[k].packets[t], &pi = mi.records[k].packets[ti];
        // The range takes in the 4-byte length word, so a frame without a packet is compared too,
        // as a single zero word.
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(po.offset), out.begin() + long(po.offset + 4 + po.length)),
                  std::vector<uint8_t>(input.begin() + long(pi.offset), input.begin() + long(pi.offset + 4 + pi.length)));
      }
    }
    if (std::string(c.what) == "drop of a missing id") {
      EXPECT_EQ(out, input);  // nothing to change
    }
    for (auto &d : tracks)
      if (d.id == 8) {
        EXPECT_EQ(d.rate, 0u);
      }
  }
}

TEST(MixTracks, TakenDescriptorsLoseTheirRate) {
  ScratchFolder dir;
  WriteAll(dir / "in.vxo", InputMovie({5, 7}));
  std::vector<VexoMakeTrack> tracks = {Add(7), Drop(99), Add(12)};
  MixRun run;
  // VexoMix is called directly, since RunMix would hide the changed descriptors behind its copy. A
  // rate set to 0 marks a descriptor as used, both for the replaced track 7 and the new track 12.
  for (size_t i = 0; i < tracks.size(); ++i) tracks[i].user = reinterpret_cast<uintptr_t>(&run.sources[i]);
  ASSERT_GT(VexoMix((dir / "in.vxo").c_str(), (dir / "out.vxo").c_str(), 0, 0, 0, 0, 3, tracks.data(), nullptr), 0u);
  EXPECT_EQ(tracks[0].rate, 0u);
  EXPECT_EQ(tracks[1].rate, 0u);  // a drop of a missing id is ignored, never taken
  EXPECT_EQ(tracks[2].rate, 0u);
  EXPECT_EQ(VexoMix("x", "y", 0, 0, 0, 0, 0, tracks.data(), nullptr), 0u);  // no descriptors: refused
}

// A positive offset is a frame number counted from 1, a negative one is milliseconds. At 44100
// bytes per second, offset 3 waits two frames, 2940 bytes, and -500 waits half a second, 22050
// rounded down to whole groups of 4, 22048. Offsets 0 and 1 both start at once.
TEST(MixTracks, LeadInSilence) {
  struct Case {
    int32_t offset;
    uint64_t silence;
  } cases[] = {{0, 0}, {1, 0}, {3, 2 * 44100 / 30 / 4 * 4}, {-500, 22048}};
  // Filled by the case with offset 0, which therefore has to stay first in the table.
  uint64_t undelayed = 0;
  for (const Case &c : cases) {
    ScratchFolder dir;
    WriteAll(dir / "in.vxo", InputMovie({}, 30));
    MixRun run;
    ASSERT_GT(RunMix(run, dir / "in.vxo", dir / "out.vxo", {Add(1)}, c.offset), 0u);
    ParsedMovie m = ParseMovie(ReadAll(dir / "out.vxo"));
    EXPECT_EQ(DecodedTotal(m, 0), TrackBudget(22050, 1, 30, 30, 1));
    // The silence comes out of the track's budget: the caller is asked for that much less.
    if (c.offset == 0) undelayed = run.sources[0].delivered;
    EXPECT_EQ(undelayed - run.sources[0].delivered, c.silence) << c.offset;
  }
}

TEST(MixHeader, RateRevisionAndStartOffset) {
  ScratchFolder dir;
  const auto input = InputMovie({5}, 8, "VXOf", 0x100000);
  WriteAll(dir / "in.vxo", input);
  MixRun keep;
  // The denominator of 0 means that the input's rate is kept, although a numerator is given.
  ASSERT_GT(RunMix(keep, dir / "in.vxo", dir / "a.vxo", {Add(5)}, 0, 30, 0), 0u);
  ParsedMovie ma = ParseMovie(ReadAll(dir / "a.vxo")), mi = ParseMovie(input);
  EXPECT_EQ(ma.magic, "VXOf");
  EXPECT_EQ(ma.numerator, mi.numerator);
  EXPECT_EQ(ma.denominator, mi.denominator);
  for (uint32_t k = 0; k < mi.frames; ++k) EXPECT_EQ(VideoBytes(ReadAll(dir / "a.vxo"), ma, k), VideoBytes(input, mi, k));

  // A movie behind 5000 bytes of other data, given a new rate.
  std::vector<uint8_t> hosted(5000, 0x5A);
  hosted.insert(hosted.end(), input.begin(), input.end());
  WriteAll(dir / "host.bin", hosted);
  MixRun moved;
  // The start offset tells the mix where the movie begins in the host file. Dropping the single
  // track leaves a movie without sound.
  ASSERT_GT(RunMix(moved, dir / "host.bin", dir / "b.vxo", {Drop(5)}, 0, 25, 2, 5000), 0u);
  ParsedMovie mb = ParseMovie(ReadAll(dir / "b.vxo"));
  EXPECT_EQ(mb.tracks, 0u);
  EXPECT_EQ(mb.numerator, 25u);
  EXPECT_EQ(mb.denominator, 2u);
}

// The input may be damaged in any way: the mix fails with a message and
// touches nothing.
TEST(MixSafety, DamagedInputsAreRefused) {
  const auto good = InputMovie({5}, 6);
  ParsedMovie m = ParseMovie(good);
  // The frame index lies behind the 44-byte header and the 12 bytes of tables that one track
  // takes.
  const uint64_t index = 44 + 12;
  // Takes the file by value and overwrites one little-endian word, so each case damages its own
  // copy of the good movie. The value 0x6A4F5856 is stored as 56 58 4F 6A, which differs from the
  // right magic in its last letter.
  auto put = [](std::vector<uint8_t> b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> 8 * i);
    return b;
  };
  // Each case spoils a single field or cuts the file short. The index case sets the third entry 8
  // below the second, the count claims 7 frames of 6, and the packet case writes 4096 into the
  // length word of frame 2, whose whole record is far shorter.
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 9)},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 44)},
      {"not vexo", put(good, 0, 0x6A4F5856)},
      {"index falls", put(good, index + 8, m.index[1] - 8)},
      {"frames past total", put(good, 8, 7)},
      {"frame longer than the largest", put(good, 12, 8)},
      {"packet past its frame", put(good, m.records[2].start, 0x1000)},
      {"huge track count", put(good, 40, 0x40000000)},
      {"huge total", put(good, 16, 0xFFFFFFFF)},
  };
  for (const Case &c : cases) {
    ScratchFolder dir;
    WriteAll(dir / "in.vxo", c.bytes);
    // An older output is put in place first, because a refused mix must not cost the user that
    // file either.
    WriteAll(dir / "out.vxo", {9, 9, 9});
    MixRun run;
    EXPECT_EQ(RunMix(run, dir / "in.vxo", dir / "out.vxo", {Add(5)}), 0u) << c.what;
    EXPECT_EQ(run.log.Errors().size(), 1u) << c.what;
    EXPECT_EQ(ReadAll(dir / "in.vxo"), c.bytes) << c.what;
    EXPECT_EQ(ReadAll(dir / "out.vxo"), (std::vector<uint8_t>{9, 9, 9})) << c.what;
    EXPECT_FALSE(Exists(dir / "out.vxo.tmp")) << c.what;
  }
  MixRun missing;
  EXPECT_EQ(RunMix(missing, "/nonexistent/in.vxo", "/nonexistent/out.vxo", {Add(5)}), 0u);
  EXPECT_EQ(missing.log.Errors(), std::vector<std::string>{"Couldn't open input Vexo file."});
}

TEST(MixSafety, CancelLeavesEverythingAsItWas) {
  for (bool into_itself : {false, true}) {
    ScratchFolder dir;
    const auto input = InputMovie({5}, 20);
    WriteAll(dir / "in.vxo", input);
    const std::string out = into_itself ? dir / "in.vxo" : dir / "out.vxo";
    MixRun run;
    run.log.cancel_at_frame = -2;  // any frame: the mixer's record is not a VexoMakeHandle
    // The callback must be a plain function, so a static member of a local struct serves. For type
    // 1 the mixer passes a VexoMixProgress; a nonzero answer at frame 10 of 20 cancels halfway.
    struct Cancel {
      static int32_t At10(int32_t type, void *handle, const char *) {
        return type == 1 && static_cast<VexoMixProgress *>(handle)->frame == 10;
      }
    };
    std::vector<VexoMakeTrack> tracks = {Add(5)};
    tracks[0].user = reinterpret_cast<uintptr_t>(&run.sources[0]);
    const uint32_t size = VexoMix((dir / "in.vxo").c_str(), out.c_str(), 0, 0, 0, 0, 1, tracks.data(), Cancel::At10);
    // A cancelled mix still answers with a size, here more than the bare header, whereas a failed
    // one answers 0.
    EXPECT_GT(size, 44u);
    EXPECT_EQ(ReadAll(dir / "in.vxo"), input);
    EXPECT_FALSE(Exists(out + ".tmp"));
    if (!into_itself) {
      EXPECT_FALSE(Exists(out));
    }
  }
}

TEST(MixSafety, IntoItselfAndFromItsOwnTemporaryName) {
  ScratchFolder dir;
  const auto input = InputMovie({5, 7}, 10);
  WriteAll(dir / "m.vxo", input);
  MixRun self;
  ASSERT_GT(RunMix(self, dir / "m.vxo", dir / "m.vxo", {Drop(5)}), 0u);
  ParsedMovie ms = ParseMovie(ReadAll(dir / "m.vxo"));
  EXPECT_EQ(ms.ids, std::vector<uint32_t>{7});
  EXPECT_FALSE(Exists(dir / "m.vxo.tmp"));

  // The input carries the name the output's temporary would take.
  WriteAll(dir / "n.vxo.tmp", input);
  MixRun tmp;
  ASSERT_GT(RunMix(tmp, dir / "n.vxo.tmp", dir / "n.vxo", {Drop(7)}), 0u);
  // The mix must neither write over its own source nor remove it while clearing up.
  EXPECT_EQ(ReadAll(dir / "n.vxo.tmp"), input);
  EXPECT_EQ(ParseMovie(ReadAll(dir / "n.vxo")).ids, std::vector<uint32_t>{5});
}

// Runs `body` in a child process and answers its wait status.
template <typename F>
int InChild(F body) {
  // Flushed first, because output still buffered at the fork would exist in both processes and
  // could be printed twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // Ends the child at once. Returning instead would let it carry on with the rest of the tests,
    // and a normal exit would run the parent's exit handlers a second time.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(MixSafety, WriteFailureLeavesInputAndOutput) {
  for (bool into_itself : {false, true}) {
    ScratchFolder dir;
    const auto input = InputMovie({5}, 40);
    WriteAll(dir / "in.vxo", input);
    WriteAll(dir / "out.vxo", {1, 2, 3});
    const std::string out = into_itself ? dir / "in.vxo" : dir / "out.vxo";
    const int status = InChild([&] {
      // Crossing the size limit normally kills the process with this signal. Ignored, it turns
      // into a failed write, which the mix has to report. Both settings apply to the child alone.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{300, 300};  // files may not grow past 300 bytes
      setrlimit(RLIMIT_FSIZE, &limit);
      MixRun run;
      const uint32_t size = RunMix(run, dir / "in.vxo", out, {Add(5)});
      // Test failures recorded in the child do not reach the parent, so the outcome travels in the
      // exit status: 0 when the mix returned 0 with exactly this message.
      _exit(size == 0 && run.log.Errors() == std::vector<std::string>{"Error writing the Vexo file."} ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << into_itself;
    EXPECT_EQ(ReadAll(dir / "in.vxo"), input);
    EXPECT_EQ(ReadAll(dir / "out.vxo"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(Exists(out + ".tmp"));
  }
}

// SIGKILL cannot be caught, so no cleanup runs and the files stay as they were at frame 20 of 30.
// The input must be intact even when it is also the target, which holds as long as the target is
// replaced at the very end.
TEST(MixSafety, KilledMidwayLeavesTheInput) {
  for (bool into_itself : {false, true}) {
    ScratchFolder dir;
    const auto input = InputMovie({5}, 30);
    WriteAll(dir / "in.vxo", input);
    const std::string out = into_itself ? dir / "in.vxo" : dir / "out.vxo";
    const int status = InChild([&] {
      struct Stop {
        static int32_t At(int32_t type, void *handle, const char *) {
          if (type == 1 && static_cast<VexoMixProgress *>(handle)->frame == 20) raise(SIGKILL);
          return 0;
        }
      };
      SoundSource s;
      VexoMakeTrack t = Add(5);
      t.user = reinterpret_cast<uintptr_t>(&s);
      VexoMix((dir / "in.vxo").c_str(), out.c_str(), 0, 0, 0, 0, 1, &t, Stop::At);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(ReadAll(dir / "in.vxo"), input);
    if (!into_itself) {
      EXPECT_FALSE(Exists(out));
    }
    // Whatever the temporary holds, its magic is 0 until the end: no reader takes it.
    if (Exists(out + ".tmp") && ReadAll(out + ".tmp").size() >= 4) {
      EXPECT_EQ(Word(ReadAll(out + ".tmp"), 0), 0u);
    }
  }
}

}  // namespace
