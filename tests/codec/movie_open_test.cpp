#include "codec/movie/playback.h"
#include "codec/movie/sound.h"
#include "codec/service/worker.h"
#include "support/fake_timer.h"
#include "support/movie_fixture.h"
#include "vexo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyrtest::FixtureMovie;
using kyrtest::FixtureOptions;

constexpr uint32_t kStereo22k = 22050 | 0x80000000u | 0x20000000u | 0x40000000u;
constexpr uint32_t kMonoDct11k = 11025 | 0x10000000u | 0x40000000u;

// A sound output that takes everything it is given, in chunks, and checks
// that the core holds the sound task's lock on every call that needs it.
struct Capture {
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  int unlocked_calls = 0;
  int pauses = 0;
  bool running = true;
};
std::vector<Capture> *g_captures = nullptr;
Vexo *g_vexo = nullptr;

bool SoundLockHeld() {
  if (!g_vexo) return true;
  VexoTask *task = &g_vexo->playback->sound_task;
  if (!task->lock) return true;  // no worker: nothing to hold
  bool other_got_it = false;
  std::thread([&] {
    other_got_it = VexoTaskTryLock(task);
    if (other_got_it) VexoTaskUnlock(task);
  }).join();
  return !other_got_it;
}

Capture &Of(VexoSoundOutput *o) { return (*g_captures)[reinterpret_cast<uintptr_t>(o->output_state)]; }

int32_t Ready(VexoSoundOutput *o) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  return Of(o).running ? 1 : 0;
}
int32_t Lock(VexoSoundOutput *o, void **buffer, uint32_t *bytes) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  *buffer = Of(o).buffer;
  *bytes = sizeof Of(o).buffer;
  return 1;
}
void Unlock(VexoSoundOutput *o, uint32_t bytes) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  Of(o).bytes.insert(Of(o).bytes.end(), Of(o).buffer, Of(o).buffer + bytes);
}
void Pause(VexoSoundOutput *o, int32_t) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  Of(o).pauses++;
}
int32_t OnOff(VexoSoundOutput *o, int32_t on) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  Of(o).running = on != 0;
  return on;
}
void Close(VexoSoundOutput *) {}

int32_t Open(VexoSoundOutput *o, uint32_t, uint32_t, uint32_t, uint32_t, Vexo *) {
  g_captures->emplace_back();
  o->output_state = reinterpret_cast<void *>(uintptr_t(g_captures->size() - 1));
  o->Ready = Ready;
  o->Lock = Lock;
  o->Unlock = Unlock;
  o->Pause = Pause;
  o->OnOff = OnOff;
  o->Close = Close;
  o->chunk = 1024;
  o->on = 1;
  return 1;
}
VexoSoundOpener Provider(uintptr_t) { return Open; }

class MovieOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kyr::ResetSoundProvider();
    g_captures = &captures_;
    VexoSetSoundOutput(Provider, 0);
  }
  void TearDown() override {
    g_vexo = nullptr;
    g_captures = nullptr;
    kyr::ResetSoundProvider();
    for (const auto &p : files_) unlink(p.c_str());
  }
  std::string File(const std::vector<uint8_t> &bytes, size_t prefix = 0) {
    files_.push_back(kyrtest::WriteTempFile(bytes, std::to_string(files_.size()) + ".vxo", prefix));
    return files_.back();
  }
  std::vector<Capture> captures_;
  std::vector<std::string> files_;
};

// Plays the whole movie (decode, advance), checking every frame's planes.
void PlayAndCheck(Vexo *v, const FixtureMovie &m, const FixtureOptions &o) {
  ASSERT_NE(v, nullptr) << VexoLastError();
  for (uint32_t f = 0; f < o.frames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f + 1);
    ASSERT_EQ(v->current_frame, int32_t(f + 1));
    ASSERT_EQ(VexoDecodeFrame(v), 0);
    const uint8_t *luma = v->plane_sets[v->current_plane_set];
    for (uint32_t y = 0; y < m.luma_height; ++y)
      ASSERT_EQ(0, std::memcmp(luma + y * v->luma_width, m.luma[f].data() + y * m.luma_width, m.luma_width))
          << "luma row " << y;
    if (!o.grey) {
      const uint8_t *c1 = luma + v->luma_width * v->luma_height;
      const uint8_t *c2 = c1 + v->chroma_width * v->chroma_height;
      for (uint32_t y = 0; y < m.chroma_height; ++y) {
        ASSERT_EQ(0, std::memcmp(c1 + y * v->chroma_width, m.chroma1[f].data() + y * m.chroma_width, m.chroma_width));
        ASSERT_EQ(0, std::memcmp(c2 + y * v->chroma_width, m.chroma2[f].data() + y * m.chroma_width, m.chroma_width));
      }
    }
    VexoAdvanceFrame(v);
  }
  EXPECT_EQ(v->current_frame, 1);  // wrapped to the first frame
}

TEST_F(MovieOpenTest, NameDescriptorAndMemoryGiveTheSameMovie) {
  FixtureOptions o;
  o.frames = 12;
  o.tracks = {{kStereo22k, 0}};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  const std::string by_name = File(m.bytes);
  const std::string with_prefix = File(m.bytes, 5000);
  std::vector<Vexo> fields;
  for (int source = 0; source < 3; ++source) {
    SCOPED_TRACE(source);
    Vexo *v = nullptr;
    int fd = -1;
    if (source == 0) v = VexoOpen(by_name.c_str(), 0);
    if (source == 1) {
      fd = open(with_prefix.c_str(), O_RDONLY);
      lseek(fd, 5000, SEEK_SET);
      v = VexoOpen(reinterpret_cast<void *>(intptr_t(fd)), VEXO_OPEN_FILE_HANDLE);
    }
    if (source == 2) v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0);
    g_vexo = v;
    PlayAndCheck(v, m, o);
    if (!v) continue;
    fields.push_back(*v);
    VexoClose(v);
    g_vexo = nullptr;
    if (fd >= 0) close(fd);
  }
  ASSERT_EQ(fields.size(), 3u);
  for (const Vexo &f : fields) {
    EXPECT_EQ(f.width, 32u);
    EXPECT_EQ(f.height, 16u);
    EXPECT_EQ(f.frames, 12u);
    EXPECT_EQ(f.rate_numerator, 30u);
    EXPECT_EQ(f.luma_width, fields[0].luma_width);
    EXPECT_EQ(f.tracks, 1u);
    EXPECT_EQ(f.peak_rate, fields[0].peak_rate);
  }
  // Every source delivered the same sound, and it is the packets' sound.
  ASSERT_EQ(captures_.size(), 3u);
  const std::vector<uint8_t> pcm = kyrtest::FixturePCM(m, o, 0);
  ASSERT_GT(pcm.size(), 10000u);
  for (const Capture &c : captures_) {
    EXPECT_EQ(c.unlocked_calls, 0);
    // The open puts in no silence: what came out is the packets' sound, in
    // order, all but what was still in the ring at the end.
    ASSERT_LE(c.bytes.size(), pcm.size());
    EXPECT_GT(c.bytes.size() + 2 * 4096, pcm.size());
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), pcm.begin()));
  }
}

TEST_F(MovieOpenTest, DamagedHeadersGiveTheirTexts) {
  FixtureOptions o;
  o.frames = 2;
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  struct Case {
    const char *name;
    size_t at;
    uint32_t value;
    const char *text;
  } cases[] = {
      {"magic", 0, 0x6A4F5856, "Not a Vexo file."},  // "VXOj"
      {"no frames", 8, 0, "The file doesn't contain any compressed frames yet."},
      {"width", 20, 0, "The Vexo file is damaged."},
      {"tracks", 40, 0x7FFFFFFF, "The Vexo file is damaged."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = m.bytes;
    for (int i = 0; i < 4; ++i) bytes[c.at + i] = uint8_t(c.value >> (8 * i));
    EXPECT_EQ(VexoOpenMemory(bytes.data(), bytes.size(), 0), nullptr);
    EXPECT_STREQ(VexoLastError(), c.text);
    const std::string path = File(bytes);
    EXPECT_EQ(VexoOpen(path.c_str(), 0), nullptr);
    EXPECT_STREQ(VexoLastError(), c.text);
  }
  EXPECT_EQ(VexoOpen("/nonexistent/movie.vxo", 0), nullptr);
  EXPECT_STREQ(VexoLastError(), "Error opening file.");
  // Cut anywhere: opens and plays up to the damage, or refuses; never crashes.
  for (size_t cut = 0; cut < m.bytes.size(); cut += 7) {
    Vexo *v = VexoOpenMemory(m.bytes.data(), cut, 0);
    if (!v) continue;
    for (uint32_t f = 0; f < v->frames; ++f) {
      VexoDecodeFrame(v);
      VexoAdvanceFrame(v);
    }
    VexoClose(v);
  }
}

}  // namespace
