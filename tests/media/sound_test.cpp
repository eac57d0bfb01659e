// Sound input on files the tests make: conversions against a model of the
// arithmetic, trimming, lists and sequences, every source kind, rewinding
// and the failure texts.
#include "kyrsound.h"
#include "platform/exeslot/exeslot.h"
#include "kyrstring.h"
#include "support/morla_file.h"
#include "support/morla_writer.h"
#include "support/avi_builder.h"
#include "support/movie_fixture.h"
#include "support/qt_builder.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<std::pair<std::string, uint32_t>> g_messages;
uint32_t Record(const char *text, uint32_t code) {
  if (code == 2) g_messages.push_back({text, code});
  return 0;
}

// Source frames as 16-bit values (8-bit as (v - 128) x 256), left and right.
struct Frames {
  std::vector<int32_t> left, right;
};

Frames Decode(const Bytes &pcm, uint32_t bits, uint32_t channels) {
  Frames f;
  const size_t frame = bits * channels / 8;
  for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
    auto v = [&](size_t i) {
      return bits == 16 ? int32_t(int16_t(pcm[at + 2 * i] | pcm[at + 2 * i + 1] << 8)) : (int32_t(pcm[at + i]) - 128) * 256;
    };
    f.left.push_back(v(0));
    f.right.push_back(channels == 2 ? v(1) : v(0));
  }
  return f;
}

// The conversion as the sound input specifies it, frame by frame.
Bytes Model(const Frames &in, uint32_t src_rate, uint32_t rate, uint32_t bits, uint32_t channels) {
  Bytes out;
  auto put = [&](int32_t l, int32_t r) {
    if (channels == 1 && l != r) l = r = (l + r) / 2;
    for (uint32_t c = 0; c < channels; ++c) {
      const int32_t v = c ? r : l;
      if (bits == 16) out.insert(out.end(), {uint8_t(v), uint8_t(uint16_t(v) >> 8)});
      else out.push_back(uint8_t(v / 256 + 128));
    }
  };
  const size_t total = in.left.size();
  size_t next = 0;  // frames consumed
  uint64_t n = 0;
  if (rate == src_rate) {
    for (size_t i = 0; i < total; ++i) put(in.left[i], in.right[i]);
  } else if (rate < src_rate) {
    while (next < total) {
      ++n;
      int64_t sl = 0, sr = 0, count = 0;
      do {
        sl += in.left[next], sr += in.right[next], ++count, ++next;
      } while (next < total && uint64_t(rate) * next / src_rate < n);
      put(int32_t(sl / count), int32_t(sr / count));
    }
  } else {
    int32_t cur[2] = {in.left[0], in.right[0]}, acc[2] = {0, 0}, step[2] = {0, 0};
    next = 1;
    uint64_t consumed = 0;
    for (bool last = false; !last;) {
      ++n;
      const uint64_t k = uint64_t(rate) * consumed / src_rate;
      if (k > n) {
        acc[0] += step[0], acc[1] += step[1];
        put(acc[0] / 1024, acc[1] / 1024);
        continue;
      }
      const int32_t l = cur[0], r = cur[1];
      acc[0] = l * 1024, acc[1] = r * 1024;
      put(l, r);
      if (next >= total) break;
      cur[0] = in.left[next], cur[1] = in.right[next], ++next, ++consumed;
      const int64_t d = int64_t(uint64_t(rate) * consumed / src_rate - n);
      if (d) step[0] = int32_t(int64_t(cur[0] - l) * 1024 / d), step[1] = int32_t(int64_t(cur[1] - r) * 1024 / d);
      last = false;
    }
  }
  return out;
}

Bytes Pcm(uint32_t frames, uint32_t bits, uint32_t channels, uint32_t seed = 1) {
  Bytes b;
  uint32_t x = seed * 2654435761u;
  for (uint32_t i = 0; i < frames * channels; ++i) {
    x = x * 1664525u + 1013904223u;
    if (bits == 16) {
      const int16_t v = int16_t((x >> 16) - 32768);
      b.insert(b.end(), {uint8_t(v), uint8_t(uint16_t(v) >> 8)});
    } else {
      b.push_back(uint8_t(x >> 24));
    }
  }
  return b;
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrsndXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    g_messages.clear();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string &name, const Bytes &bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  static Bytes ReadAll(SFile *s, uint32_t step = 1000) {
    Bytes out;
    for (int guard = 0; guard < 1000000; ++guard) {
      Bytes piece(step);
      const uint32_t n = SFileGet(s, piece.data(), step);
      if (n == 0) break;
      out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
    return out;
  }
  SFile *Open(const std::string &name, uint32_t rate = 0, uint32_t bits = 0, uint32_t channels = 0,
              int32_t start = 0, int32_t end = 0, uint32_t track = 0, uint32_t raw = 0, uint64_t offset = 0) {
    return SFileOpen(name.c_str(), rate, bits, channels, start, end, track, raw, uint32_t(offset),
                     uint32_t(offset >> 32), Record);
  }
  std::string dir_;
};

TEST_F(SoundTest, ConversionsFollowTheModel) {
  struct Rates {
    uint32_t from, to;
  };
  const Rates rates[] = {{22050, 44100}, {44100, 11025}, {11025, 11025}, {8000, 22050}, {48000, 44100}};
  for (const Rates &r : rates)
    for (uint32_t in_bits : {8u, 16u})
      for (uint32_t in_ch : {1u, 2u})
        for (uint32_t out_bits : {8u, 16u})
          for (uint32_t out_ch : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(r.from) + "->" + std::to_string(r.to) + " " + std::to_string(in_bits) + "x" +
                         std::to_string(in_ch) + " -> " + std::to_string(out_bits) + "x" + std::to_string(out_ch));
            const Bytes pcm = Pcm(3001, in_bits, in_ch);
            const std::string path = Write("a.wav", kyrtest::WavBytes(r.from, in_bits, in_ch, pcm));
            SFile *s = Open(path, r.to, out_bits, out_ch);
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->kind_text, "Wave");
            EXPECT_EQ(s->frame_bytes, out_bits * out_ch / 8);
            EXPECT_EQ(ReadAll(s, 997), Model(Decode(pcm, in_bits, in_ch), r.from, r.to, out_bits, out_ch));
            SFileClose(s);
          }
}

TEST_F(SoundTest, EdgeCases) {
  const Bytes pcm = Pcm(4410, 16, 2);
  const std::string wav = Write("s.wav", kyrtest::WavBytes(44100, 16, 2, pcm));
  // A request smaller than one output frame gives nothing and reads nothing.
  SFile *s = Open(wav, 0, 16, 2);
  ASSERT_NE(s, nullptr);
  uint8_t small[3];
  EXPECT_EQ(SFileGet(s, small, 3), 0u);
  EXPECT_EQ(ReadAll(s), pcm);
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 999), pcm);
  SFileClose(s);
  // A start past the end plays the whole sound; without frames, -n counts
  // milliseconds.
  s = Open(wav, 0, 0, 0, 5000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), pcm);
  SFileClose(s);
  s = Open(wav, 0, 0, 0, -20);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), Bytes(pcm.begin() + 882 * 4, pcm.end()));
  SFileClose(s);
  // Start and end in milliseconds: 10 ms is 441 frames.
  s = Open(wav, 0, 0, 0, 10, 30);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), Bytes(pcm.begin() + 441 * 4, pcm.begin() + 3 * 441 * 4));
  SFileClose(s);
  // Without a name's extension the reader adds ".wav".
  s = Open(dir_ + "/s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s->name), wav);
  SFileClose(s);
}

TEST_F(SoundTest, RawFilesAndTheirSwitches) {
  char line[] = "/R8000 /C1 /B8 /S5 /E9 /T2 /Y4 /D22050 /K12 rest";
  uint32_t rate, bits, channels, track, raw, offset;
  int32_t start, end;
  SFileCommandLine(line, &rate, &bits, &channels, &start, &end, &track, &raw, &offset);
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(channels, 1u);
  EXPECT_EQ(bits, 8u);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(end, 9);
  EXPECT_EQ(track, 2u);
  EXPECT_EQ(raw, 3u + 8 * 22050);  // 16-bit stereo at 22050 Hz
  EXPECT_EQ(offset, 12u);
  Trim(line);
  EXPECT_STREQ(line, "rest");
  char other[] = "/Y9 /K5";
  SFileCommandLine(other, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &raw, &offset);
  EXPECT_EQ(raw, 9u);
  EXPECT_EQ(offset, 0u);

  const Bytes data = Pcm(1000, 16, 2);
  const std::string path = Write("r.raw", data);
  SFile *s = Open(path, 0, 0, 0, 0, 0, 0, 3 + 8 * 22050, 400);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rate, 22050u);
  EXPECT_EQ(s->channels, 2u);
  EXPECT_EQ(ReadAll(s), Bytes(data.begin() + 400, data.end()));
  SFileClose(s);
  // An offset past the end reads the last byte (no whole frame of 16-bit
  // stereo there); as 8-bit mono it is one frame.
  s = Open(path, 0, 0, 0, 0, 0, 0, 0 + 8 * 8000, 1u << 20);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), Bytes{data.back()});
  SFileClose(s);
  // An empty raw file opens with nothing to deliver.
  s = Open(Write("empty.raw", {}), 0, 0, 0, 0, 0, 0, 8 * 8000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->done, 1u);
  EXPECT_TRUE(ReadAll(s).empty());
  SFileClose(s);
}

TEST_F(SoundTest, ListsAndSequences) {
  std::vector<Bytes> parts;
  for (int i = 0; i < 6; ++i) {
    parts.push_back(Pcm(800 + 100 * i, 16, 1, i + 7));
    char name[32];
    std::snprintf(name, sizeof name, "snd%02d.wav", i);
    Write(name, kyrtest::WavBytes(8000, 16, 1, parts.back()));
  }
  auto join = [&](std::initializer_list<int> which) {
    Bytes b;
    for (int i : which) b.insert(b.end(), parts[size_t(i)].begin(), parts[size_t(i)].end());
    return b;
  };
  // A sequence named directly.
  SFile *s = Open(dir_ + "/snd??.wav*3-5");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->kind_text, "List");
  EXPECT_EQ(ReadAll(s, 333), join({3, 4, 5}));
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 4096), join({3, 4, 5}));
  SFileClose(s);
  // A list with a repeat, an item that gives nothing in the middle, and a
  // sequence line.
  const std::string list = Write("a.lst", Bytes{});
  std::ofstream(list) << dir_ << "/snd01.wav /L3\n" << dir_ << "/snd02.wav /S50 /E50\n" << dir_
                      << "/missing.wav\n" << dir_ << "/snd??.wav*4-5\n";
  s = Open(list);
  ASSERT_NE(s, nullptr);
  const Bytes want = join({1, 1, 1, 4, 5});
  EXPECT_EQ(ReadAll(s, 500), want);
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 500), want);
  SFileClose(s);
  // A start inside the list: the first item is skipped whole, the rest of
  // the skip dropped from the second.
  s = Open(list, 0, 0, 0, 150);  // 1200 frames of 8000 Hz
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), Bytes(want.begin() + 2400, want.end()));
  SFileClose(s);
  // A sequence ends at its first missing member, whatever range it claims,
  // and a missing entry is not tried again for its repeats.
  const std::string huge = Write("huge.lst", Bytes{});
  std::ofstream(huge) << dir_ << "/missing.wav /L2000000000\n" << dir_ << "/snd??.wav*4-99999999\n";
  s = Open(huge);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s, 4096), join({4, 5}));
  SFileClose(s);
  // A large repeat count is counted at the open, not opened again and again.
  const std::string many = Write("many.lst", Bytes{});
  std::ofstream(many) << dir_ << "/snd00.wav /L2000000000\n";
  s = Open(many);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->total, uint64_t{2000000000} * parts[0].size());
  SFileClose(s);
  // A list that names itself stops at the depth limit.
  const std::string self = Write("self.lst", Bytes{});
  std::ofstream(self) << self << "\n" << dir_ << "/snd00.wav\n";
  s = Open(self);
  ASSERT_NE(s, nullptr);
  const Bytes got = ReadAll(s, 4096);
  EXPECT_EQ(got.size() % parts[0].size(), 0u);
  EXPECT_FALSE(got.empty());
  SFileClose(s);
  // Nothing that opens.
  const std::string bad = Write("bad.lst", Bytes{});
  std::ofstream(bad) << "# nothing\n" << dir_ << "/missing.wav\n";
  EXPECT_EQ(Open(bad), nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].first, "No files in the list file.");
}

TEST_F(SoundTest, VexoQuickTimeAndEmbeddedMovies) {
  // A Vexo movie with a 16-bit stereo track.
  kyrtest::FixtureOptions o;
  o.frames = 12;
  o.rate_numerator = 10;
  o.tracks = {{22050 | 0x80000000u | 0x20000000u | 0x40000000u, 0}};
  const kyrtest::FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  const Bytes pcm = kyrtest::FixturePCM(m, o, 0);
  const std::string vexo = Write("clip.vxo", m.bytes);
  SFile *s = Open(vexo);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->kind_text, "Vexo");
  const Bytes first = ReadAll(s, 1234);
  EXPECT_EQ(first, Bytes(pcm.begin(), pcm.begin() + long(first.size())));
  EXPECT_GE(first.size() + 64, pcm.size());
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 999), first);
  SFileClose(s);
  // Frame 1 is the start itself.
  s = Open(vexo, 0, 0, 0, -1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), first);
  SFileClose(s);
  // Frame-based start: frame 3 of 10 frames a second is 200 ms.
  s = Open(vexo, 0, 0, 0, -3);
  ASSERT_NE(s, nullptr);
  const size_t skip = 22050 * 4 * 200 / 1000;
  const Bytes later = ReadAll(s);
  EXPECT_EQ(later, Bytes(first.begin() + long(skip), first.end()));
  SFileClose(s);
  // Converted: 22050 Hz 16-bit stereo to 8000 Hz 8-bit mono.
  s = Open(vexo, 8000, 8, 1);
  ASSERT_NE(s, nullptr);
  const Bytes converted = ReadAll(s, 500);
  const Bytes want_converted = Model(Decode(first, 16, 2), 22050, 8000, 8, 1);
  EXPECT_EQ(converted, Bytes(want_converted.begin(), want_converted.begin() + long(converted.size())));
  EXPECT_GE(converted.size() + 2, want_converted.size());
  SFileClose(s);
  // The same movie embedded in an executable, found through its slot.
  const std::string exe = dir_ + "/player";
  fs::copy_file(KYR_VEXOPLAY, exe);
  const uint64_t offset = fs::file_size(exe);
  std::ofstream(exe, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char *>(m.bytes.data()), std::streamsize(m.bytes.size()));
  ASSERT_TRUE(kyr::exeslot::WriteSlot(exe, ":" + std::to_string(offset) + " /L"));
  s = Open(exe);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->kind_text, "Vexo");
  EXPECT_EQ(ReadAll(s, 777), first);
  SFileClose(s);
  // Without sound.
  kyrtest::FixtureOptions silent = o;
  silent.tracks.clear();
  EXPECT_EQ(Open(Write("silent.vxo", kyrtest::MakeFixtureMovie(silent).bytes)), nullptr);
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back().first, "No sound found in the Vexo file.");

  // QuickTime sound.
  kyrtest::QtTrackPlan t;
  t.handler = "soun";
  t.format = "sowt";
  t.channels = 2;
  t.rate = t.media_scale = 11025;
  t.sound = Pcm(11025, 16, 2);
  t.samples_per_chunk = 1000;
  kyrtest::QtMoviePlan plan;
  plan.tracks = {t};
  s = Open(Write("clip.mov", kyrtest::BuildQtMovie(plan)));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->kind_text, "QuickTime");
  EXPECT_EQ(ReadAll(s, 4000), t.sound);
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 4000), t.sound);
  SFileClose(s);
  s = Open(dir_ + "/clip.mov", 44100, 8, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s, 4000), Model(Decode(t.sound, 16, 2), 11025, 44100, 8, 1));
  SFileClose(s);
}

TEST_F(SoundTest, MorlaneTracks) {
  // Ten frames of 100 ms, raw 8-bit mono sound at 8000 Hz on track 2 only.
  kyrtest::MorlaFilePlan plan;
  plan.frame_rate = -10000;
  plan.formats[1] = 8000;
  Bytes pcm;
  for (int f = 0; f < 10; ++f) {
    kyrtest::MorlaFramePlan frame;
    const Bytes chunk = Pcm(800, 8, 1, uint32_t(f + 1));
    frame.sound[1] = kyrtest::MakeRawChunk(chunk);
    pcm.insert(pcm.end(), chunk.begin(), chunk.end());
    plan.frames.push_back(frame);
  }
  const std::string path = Write("clip.mrl", kyrtest::WriteMorla(plan).bytes);
  SFile *s = Open(path);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->kind_text, "Morlane");
  EXPECT_EQ(s->rate, 8000u);
  EXPECT_EQ(ReadAll(s, 555), pcm);
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 4096), pcm);
  SFileClose(s);
  // Frame 3 starts 200 ms in; track 2 named by its number; as 16-bit stereo.
  s = Open(path, 0, 16, 2, -3, 0, 2);
  ASSERT_NE(s, nullptr);
  const Bytes tail(pcm.begin() + 1600, pcm.end());
  EXPECT_EQ(ReadAll(s), Model(Decode(tail, 8, 1), 8000, 8000, 16, 2));
  SFileClose(s);
  EXPECT_EQ(Open(path, 0, 0, 0, 0, 0, 1), nullptr);
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back().first, "No sound found in the specified Morlane track.");
  // A copy cut short delivers what its frames hold, then ends.
  Bytes cut = kyrtest::WriteMorla(plan).bytes;
  cut.resize(cut.size() * 2 / 3);
  s = Open(Write("cut.mrl", cut));
  if (s) {
    const Bytes got = ReadAll(s);
    EXPECT_LE(got.size(), pcm.size());
    SFileClose(s);
  }
  plan.formats[1] = 0;
  EXPECT_EQ(Open(Write("silent.mrl", kyrtest::WriteMorla(plan).bytes)), nullptr);
  EXPECT_EQ(g_messages.back().first, "No sound found in the Morlane file.");
}

TEST_F(SoundTest, AviSoundStreams) {
  // 10 frames a second of 2x2 pictures, and 16-bit stereo PCM at 8000 Hz.
  kyrtest::AviStreamPlan video;
  video.rate = 10;
  video.format = kyrtest::BitmapFormat(2, 2, 24, 0);
  for (int f = 0; f < 5; ++f) video.chunks.push_back(Bytes(16, uint8_t(f)));
  kyrtest::AviStreamPlan audio;
  audio.type = "auds";
  audio.kind = "wb";
  audio.scale = audio.sample_size = 4;
  audio.rate = 32000;
  audio.format = kyrtest::PcmFormat(2, 8000, 16);
  Bytes pcm;
  for (int c = 0; c < 4; ++c) {
    audio.chunks.push_back(Pcm(800, 16, 2, uint32_t(c + 3)));
    pcm.insert(pcm.end(), audio.chunks.back().begin(), audio.chunks.back().end());
  }
  kyrtest::AviFilePlan plan;
  plan.streams = {video, audio};
  const std::string path = Write("clip.avi", kyrtest::BuildAvi(plan));
  SFile *s = Open(path);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->kind_text, "AVI");
  EXPECT_EQ(s->rate, 8000u);
  EXPECT_EQ(ReadAll(s, 3000), pcm);
  SFileReset(s);
  EXPECT_EQ(ReadAll(s, 4096), pcm);
  SFileClose(s);
  s = Open(path, 22050, 16, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s, 3000), Model(Decode(pcm, 16, 2), 8000, 22050, 16, 1));
  SFileClose(s);
  // Frame 3 of the pictures starts 200 ms in.
  s = Open(path, 0, 0, 0, -3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), Bytes(pcm.begin() + 6400, pcm.end()));
  SFileClose(s);
  // Sound alone is taken when the file's rate is the sound's, else refused.
  plan.streams = {audio};
  s = Open(Write("sound.avi", kyrtest::BuildAvi(plan)));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), pcm);
  SFileClose(s);
  plan.streams[0].rate = 44100;
  EXPECT_EQ(Open(Write("odd.avi", kyrtest::BuildAvi(plan))), nullptr);
  // A truncated copy ends cleanly.
  Bytes cut = kyrtest::BuildAvi({{video, audio}});
  cut.resize(cut.size() * 2 / 3);
  s = Open(Write("cut.avi", cut));
  if (s) {
    const Bytes got = ReadAll(s);
    EXPECT_EQ(got, Bytes(pcm.begin(), pcm.begin() + long(got.size())));
    SFileClose(s);
  }
}

TEST_F(SoundTest, FailuresAndTruncatedFiles) {
  EXPECT_EQ(Open(dir_ + "/none.wav"), nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].first, "Error opening the audio input file.");
  EXPECT_EQ(Open(std::string(200, 'x')), nullptr);
  // A FIFO with no writer is refused at once, as a WAV or a list.
  for (const char *name : {"/pipe.wav", "/pipe.lst"}) {
    ASSERT_EQ(mkfifo((dir_ + name).c_str(), 0600), 0);
    EXPECT_EQ(Open(dir_ + name), nullptr) << name;
  }
  // A WAV whose data size passes the file's end delivers what is there.
  const Bytes pcm = Pcm(1000, 16, 1);
  Bytes wav = kyrtest::WavBytes(8000, 16, 1, pcm);
  wav.resize(wav.size() - 501);
  SFile *s = Open(Write("cut.wav", wav));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), Bytes(pcm.begin(), pcm.end() - 502));
  SFileClose(s);
  // Formats that cannot be converted are refused.
  for (uint32_t bits : {0u, 12u, 24u}) {
    EXPECT_EQ(Open(Write("odd.wav", kyrtest::WavBytes(8000, bits, 1, Pcm(10, 16, 1)))), nullptr) << bits;
  }
  EXPECT_EQ(Open(Write("rate0.wav", kyrtest::WavBytes(0, 16, 1, Pcm(10, 16, 1)))), nullptr);
  EXPECT_EQ(Open(Write("ch3.wav", kyrtest::WavBytes(8000, 16, 3, Pcm(10, 16, 3)))), nullptr);
}

TEST_F(SoundTest, LongTrimsUse64BitArithmetic) {
  // 30 s of 44.1 kHz stereo: 25 s is 4,410,000 bytes, whose product with
  // the byte rate passes 32 bits.
  const Bytes pcm = Pcm(44100 * 30, 16, 2, 3);
  const std::string wav = Write("long.wav", kyrtest::WavBytes(44100, 16, 2, pcm));
  SFile *s = Open(wav, 0, 0, 0, 25000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s, 16384), Bytes(pcm.begin() + 4410000, pcm.end()));
  SFileClose(s);
  s = Open(wav, 22050, 16, 2, 25000);
  ASSERT_NE(s, nullptr);
  const Bytes tail(pcm.begin() + 4410000, pcm.end());
  EXPECT_EQ(ReadAll(s, 16384), Model(Decode(tail, 16, 2), 44100, 22050, 16, 2));
  SFileClose(s);
}

}  // namespace
