// Writes the seed corpora of the fuzz targets with the suite's own writers:
// encoder-made movies, their sound packets and planes, settings files from
// the settings writer, player command lines and executables with a movie
// slot.
//   make_fuzz_corpus FOLDER      (the tree's is tests/fuzz/corpus)
// Each target gets FOLDER/fuzz_NAME/, emptied first, with a handful of small
// files. Encoding runs on one thread, so the output is the same every time
// and the committed files change only when a writer does.
#include <elf.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/container/vexo_container.h"
#include "launcher/list_file.h"
#include "platform/avi/avi.h"
#include "platform/exeslot/exeslot.h"
#include "platform/settings/settings.h"
#include "support/avi_builder.h"
#include "support/qt_builder.h"
#include "support/wav_writer.h"
#include "vexomake.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Leaves through std::exit, which does not unwind the stack: a scratch file that the caller had
// not yet removed stays in the temporary folder.
[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "make_fuzz_corpus: %s\n", what.c_str());
  std::exit(1);
}

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

void PutLE32(Bytes &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The process id keeps two runs apart, but within a run the same name gives the same path. Callers
// therefore read and remove their file before the name is used again.
std::string Scratch(const std::string &name) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrcorpus-" + std::to_string(getpid()) + "-" + name;
}

// --- Movies from the encoder -------------------------------------------------

// A tone with some noise, so that the coders have every band to code.
struct Tone {
  // The phase and the noise state carry over from one callback to the next, so the tone has no
  // jump between buffers. The noise starts from a fixed value, which makes it the same in each
  // run.
  double phase = 0, step;
  uint32_t channels;
  uint32_t noise = 1;
};

int32_t ToneCallback(void *, uintptr_t user, void *buffer, uint32_t bytes) {
  Tone &t = *reinterpret_cast<Tone *>(user);
  auto *out = static_cast<int16_t *>(buffer);
  // Only whole sample frames are written, and the return value counts just those bytes: a 403-byte
  // stereo request gives 100 frames and returns 400.
  const uint32_t frames = bytes / (2 * t.channels);
  for (uint32_t i = 0; i < frames; ++i, t.phase += t.step)
    for (uint32_t c = 0; c < t.channels; ++c) {
      t.noise = t.noise * 1103515245u + 12345u;
      // The sum cannot leave the 16-bit range: the sine adds at most 9000 either way, and the top
      // 12 bits of the noise, less 2048, add -2048 to 2047. The second channel runs at twice the
      // phase, so the two differ.
      out[i * t.channels + c] = int16_t(9000 * std::sin(t.phase * (c + 1)) + int32_t(t.noise >> 20) - 2048);
    }
  return int32_t(frames * 2 * t.channels);
}

struct TrackPlan {
  uint32_t id, rate, bits, channels, level;
};

// The corpora fill this by position: width, height, frames, key interval, options, rate, tracks. A
// new field in the middle would shift the values in those lists without an error wherever the
// types still fit.
struct MoviePlan {
  uint32_t width, height, frames, key_interval = 3;
  uint32_t options = 0;  // scaling mode, grey, alpha as VexoMake reads them
  uint32_t rate = 15;
  std::vector<TrackPlan> tracks;
};

// A drifting gradient with a square crossing it, and a tone on each track.
Bytes EncodeMovie(const MoviePlan &m) {
  const std::string path = Scratch("movie.vxo");
  std::vector<Tone> tones;
  // The step is the phase advance per sample frame in radians, about 0.346 for 440 Hz at 8000 a
  // second. All tones are added before the next loop takes their addresses, because a growing
  // vector may move its elements; they must then stay in place until the encoder is closed.
  for (const TrackPlan &t : m.tracks) tones.push_back({0, 2 * M_PI * 440 / t.rate, t.channels == 2 ? 2u : 1u, 1});
  std::vector<VexoMakeTrack> tracks;
  for (size_t i = 0; i < m.tracks.size(); ++i) {
    const TrackPlan &t = m.tracks[i];
    tracks.push_back({t.id, t.rate, t.bits, t.channels, t.level, reinterpret_cast<uintptr_t>(&tones[i]), ToneCallback});
  }
  VexoMakeHandle *h = VexoMake(path.c_str(), int32_t(m.width * 4), m.width, m.height, m.frames, m.key_interval,
                               m.options, m.rate, 1, uint32_t(tracks.size()), tracks.data(), 0, nullptr);
  if (!h) Fail("the encoder refused a movie");
  std::vector<uint8_t> px(size_t(m.width) * m.height * 4);
  for (uint32_t n = 0; n < m.frames; ++n) {
    for (uint32_t y = 0; y < m.height; ++y)
      for (uint32_t x = 0; x < m.width; ++x) {
        uint8_t *p = &px[(size_t(y) * m.width + x) * 4];
        // The square is 6 pixels wide and moves 3 to the right with each frame: in frame 2 it
        // covers columns 6 to 11, in rows 2 to 7. Consecutive frames therefore differ both in this
        // patch and in the gradient.
        const bool square = x >= n * 3 && x < n * 3 + 6 && y >= 2 && y < 8;
        p[0] = uint8_t(x * 7 + n * 5), p[1] = uint8_t(y * 9), p[2] = square ? 230 : uint8_t(x * y + n);
        // The fourth byte rises from left to right: at width 24 it goes from 0 in the first column
        // to 244 in the last. It is filled in for every movie, whether or not the options ask for
        // alpha.
        p[3] = uint8_t(x * 255 / m.width);
      }
    VexoMakePutVideo(h, 250, 600, 0, px.data());
  }
  if (!VexoMakeClose(h, 0)) Fail("the encoder could not write a movie");
  Bytes bytes = ReadFile(path);
  std::remove(path.c_str());
  return bytes;
}

// One frame record of a movie: its sound packets and where its planes start.
struct Record {
  // Points into the movie bytes given to Records, so that vector must outlive the record and must
  // not be changed meanwhile. Packet offsets and video_at count from here, not from the start of
  // the movie.
  const uint8_t *data;
  uint32_t size;
  std::vector<kyr::VexoPacketView> packets;
  uint32_t video_at;
};

std::vector<Record> Records(const Bytes &movie) {
  const kyr::VexoHeader h = kyr::ParseVexoHeader(movie.data());
  if (kyr::CheckVexoHeader(h, movie.size())) Fail("the encoder wrote a bad header");
  const uint64_t index = kyr::VexoIndexOffset(h.tracks);
  std::vector<Record> records;
  for (uint32_t k = 0; k < h.frames; ++k) {
    // Bit 0 of an index word is not part of the offset and is masked off. A record ends where the
    // next entry points, so the last frame needs the extra entry behind it.
    const uint64_t start = kyr::LoadLE32(&movie[index + 4 * k]) & ~1u;
    const uint64_t end = kyr::LoadLE32(&movie[index + 4 * k + 4]) & ~1u;
    if (start >= end || end > movie.size()) Fail("the encoder wrote a bad index");
    Record r{movie.data() + start, uint32_t(end - start), {}, 0};
    uint64_t at = 0;
    for (uint32_t t = 0; t < h.tracks; ++t) {
      kyr::VexoPacketView view;
      if (!kyr::NextVexoPacket(r.data, r.size, &at, UINT32_MAX, &view)) Fail("the encoder wrote a bad packet");
      r.packets.push_back(view);
    }
    // After the last packet the running position stands at the first plane byte. In a movie
    // without tracks the loop never runs, and the planes start at 0.
    r.video_at = uint32_t(at);
    records.push_back(r);
  }
  return records;
}

// --- The corpora --------------------------------------------------------------

class Corpus {
 public:
  Corpus(const fs::path &root, const std::string &target) : folder_(root / target) {
    // Starting from an empty folder keeps a seed that was renamed or dropped here from living on
    // beside the new ones.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void Add(const std::string &name, const Bytes &bytes) const { WriteFile((folder_ / name).string(), bytes); }

 private:
  fs::path folder_;
};

// Lists of (offset, byte) changes, the other input form of the movie and
// mixer targets: here the header's frame count, track count and first index
// word, then a cut to half.
Bytes HeaderChanges() { return {8, 0, 9, 40, 0, 3, 44, 0, 0, 128}; }

// The movies differ in what they make a reader handle: mono and stereo tracks, 8 and 16 bits, no
// track at all, two tracks at different rates, and key intervals from 0 to 3. Options 1000 goes
// with the alpha movie, 100 with the grey one and 2 with the scaled one.
void MovieCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_movie");
  c.Add("sound.vxo", EncodeMovie({24, 16, 5, 3, 0, 30, {{0, 11025, 16, 1, 20}}}));
  c.Add("alpha-stereo.vxo", EncodeMovie({16, 16, 4, 2, 1000, 15, {{1, 8000, 16, 2, 150}}}));
  c.Add("grey.vxo", EncodeMovie({40, 8, 3, 3, 100, 15, {}}));
  c.Add("scaled-two-tracks.vxo",
        EncodeMovie({32, 24, 3, 0, 2, 30, {{4, 22050, 8, 1, 60}, {5, 11025, 16, 2, 199}}}));
  c.Add("changes", HeaderChanges());
}

void MixCorpus(const fs::path &root) {
  // The target drops track 9 and keeps the rest.
  const Corpus c(root, "fuzz_mix");
  // Track 9 appears beside a kept track here and alone in the next movie, where dropping it leaves
  // no sound. The silent movie has no track to begin with.
  c.Add("two-tracks.vxo", EncodeMovie({24, 16, 4, 2, 0, 15, {{7, 11025, 16, 1, 20}, {9, 11025, 16, 2, 150}}}));
  c.Add("track-9-only.vxo", EncodeMovie({16, 16, 3, 3, 0, 10, {{9, 8000, 8, 1, 40}}}));
  c.Add("alpha-silent.vxo", EncodeMovie({16, 16, 3, 3, 1000, 15, {}}));
  c.Add("changes", HeaderChanges());
}

// The target's form: rate choice, stereo and coder bits; capacity / 64;
// decoded size; the coded blocks.
void AudioCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_audio");
  struct Case {
    const char *name;
    // The index of the rate in this list. It goes into the seed while the encoder gets the rate
    // itself, so the two columns in the table below must agree.
    uint8_t rate_choice;  // 8000, 11025, 22050, 44100, 48000
    uint32_t rate, channels, level;
  };
  const Case cases[] = {{"mono-8000-fft", 0, 8000, 1, 150},     {"mono-11025-dct", 1, 11025, 1, 20},
                        {"stereo-22050-fft", 2, 22050, 2, 180}, {"stereo-44100-dct", 3, 44100, 2, 60},
                        {"mono-48000-dct", 4, 48000, 1, 90}};
  for (const Case &k : cases) {
    // At 30 frames a second, 45 frames give one and a half seconds of sound, and so a number of
    // later packets to choose from after the long first one.
    const Bytes movie = EncodeMovie({8, 8, 45, 15, 0, 30, {{1, k.rate, 16, k.channels, k.level}}});
    // The longest packet the target's capacity byte can hold (the first
    // frame carries sound ahead of the video and is too long).
    const std::vector<Record> records = Records(movie);
    // Points into records, which therefore stays untouched until the seed is written. Each movie
    // here has exactly one track, so packet 0 is always there.
    const Record *chosen = nullptr;
    for (const Record &r : records)
      if (r.packets[0].length && r.packets[0].decoded <= 255 * 64 &&
          (!chosen || r.packets[0].length > chosen->packets[0].length))
        chosen = &r;
    if (!chosen) Fail(std::string(k.name) + ": no sound packet suits the audio target");
    const Record &r = *chosen;
    const kyr::VexoPacketView &p = r.packets[0];
    // The low bits hold the rate choice, 8 marks stereo and 16 marks a level below 100. The stereo
    // case at 44100 with level 60 gives 3 + 8 + 16 = 27.
    Bytes seed{uint8_t(k.rate_choice | (k.channels == 2 ? 8 : 0) | (k.level < 100 ? 16 : 0)),
               uint8_t((p.decoded + 63) / 64)};
    PutLE32(seed, p.decoded);
    seed.insert(seed.end(), r.data + p.offset, r.data + p.offset + p.length);
    c.Add(k.name, seed);
  }
}

// The target's form: mode bits, width - 1, height - 1, then (mode bit 0
// clear) a frame's planes as a movie record holds them, or (bit 0 set) the
// block choices of a plane that the target writes itself.
void PlaneCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_plane");
  struct Case {
    const char *name;
    // Must describe the same kind of picture as the options of the movie beside it, because the
    // seed holds no header from which a reader could tell grey or alpha.
    uint8_t mode;  // 4 grey, 8 | 16 alpha
    MoviePlan movie;
  };
  const Case cases[] = {{"colour", 0, {32, 24, 2, 3, 0, 15, {}}},
                        {"alpha", 8 | 16, {24, 24, 2, 3, 1000, 15, {}}},
                        {"grey", 4, {40, 16, 2, 3, 100, 15, {}}}};
  for (const Case &k : cases) {
    const Bytes movie = EncodeMovie(k.movie);
    const std::vector<Record> records = Records(movie);
    const char *kind[] = {"-key", "-delta"};
    // With a key interval of 3, two frames are enough: the first is a key frame and the second is
    // coded against it.
    for (size_t f = 0; f < 2; ++f) {
      const Record &r = records[f];
      // One less than the size goes into the byte, so 1 to 256 can be expressed: a width of 40 is
      // stored as 39. The movies have no tracks, so the bytes added next are the whole record.
      Bytes seed{k.mode, uint8_t(k.movie.width - 1), uint8_t(k.movie.height - 1)};
      seed.insert(seed.end(), r.data + r.video_at, r.data + r.size);
      c.Add(std::string(k.name) + kind[f], seed);
    }
  }
  // Every block type in turn, then no bit flips and no cut.
  for (const uint8_t mode : {1, 1 | 8 | 16}) {
    Bytes seed{mode, 47, 31};
    // The sum is i itself, so the bytes run from 0 to 47 and their remainder by 11 goes through 0
    // to 10 again and again: 25 is 3 + 22.
    for (int i = 0; i < 48; ++i) seed.push_back(uint8_t(i % 11 + 11 * (i / 11)));
    seed.push_back(0);
    seed.push_back(255);
    c.Add(mode == 1 ? "made-colour" : "made-alpha", seed);
  }
}

void SettingsCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_settings");
  struct Entry {
    const char *section, *key, *value;  // a null value removes the key, a null key the section
  };
  // Entries are written in the order given. In the last file the keys are set first and then
  // removed, so the seed shows what the writer leaves behind after a key and a whole section are
  // deleted. The quotes around the padded value are part of it.
  const std::vector<std::pair<const char *, std::vector<Entry>>> files = {
      {"tools.ini",
       {{"KYR Video Tools", "VexoMake", "/Q80 /K30 /W320 /H240"},
        {"KYR Video Tools", "WindowPlacement", "10,20,640,480"},
        {"KYR Video Tools", "LastFolder", "/home/user/movies"},
        {"KYR Video Tools", "VexoQuickPlay", "/F /S"},
        {"Morlane", "Palette", "256"}}},
      {"update-check.ini",
       {{"KYR Video Tools", "LastVersionCheckDate", "2026-12-18"}, {"KYR Video Tools", "JPEGQuality", "85"}}},
      {"removed.ini",
       {{"Old", "Key", "1"},
        {"KYR Video Tools", "Gone", "x"},
        {"KYR Video Tools", "Kept", "\"  padded  \""},
        {"KYR Video Tools", "Gone", nullptr},
        {"Old", nullptr, nullptr}}},
  };
  for (const auto &[name, entries] : files) {
    const std::string path = Scratch(name);
    const kyr::SettingsFile file(path);
    for (const Entry &e : entries)
      if (!file.Write(e.section, e.key, e.value)) Fail(std::string("the settings writer refused ") + name);
    c.Add(name, ReadFile(path));
    std::remove(path.c_str());
    // The lock file beside the settings file is removed as well, so that nothing of this run stays
    // in the temporary folder.
    std::remove((path + ".lock").c_str());
  }
}

// The target's form: the switch letter, then the command text.
void SwitchCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_switches");
  // The first character is the switch letter and the command text starts right after it with no
  // separator: here the letter is W and the text begins with "/W2".
  c.Add("scale", Text("W/W2 /H-3 /R \"my movie.vxo\""));
  c.Add("memory", Text("M/M1.5 /S /Z -q demo.vxo"));
  c.Add("placement", Text("X/X0 /Y0 /I1 /F \"first clip.vxo\" \"second clip.vxo\""));
  c.Add("fraction", Text("L/L30000/1001 /! /#12345 -v clip.vxo"));
}

// A small 64-bit ELF file whose only contents are the ".vexoslot" section,
// as the player ships it.
Bytes SlotExecutable() {
  Bytes slot(kyr::exeslot::kMarker, kyr::exeslot::kMarker + kyr::exeslot::kMarkerBytes);
  slot.resize(slot.size() + kyr::exeslot::kSlotChars, '~');
  // Section names are found by their offset in this table: 1 is ".vexoslot" and 11 is ".shstrtab",
  // the numbers used in the section entries below. Renaming the first one moves the second. The
  // sizeof also counts the closing zero.
  const char names[] = "\0.vexoslot\0.shstrtab";
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  // Three entries: the empty one that ELF requires at index 0, the slot, and the name table, whose
  // index 2 is given next.
  eh.e_shnum = 3;
  eh.e_shstrndx = 2;
  const uint64_t slot_at = sizeof eh, names_at = slot_at + slot.size();
  // The section table starts at the next multiple of 8 after the names: if they end at 1013, it
  // starts at 1016. The resize further down fills that gap with zeros, so the table really lands
  // at this offset.
  eh.e_shoff = (names_at + sizeof names + 7) & ~7ull;
  Elf64_Shdr sections[3] = {};
  sections[1] = {1, SHT_PROGBITS, SHF_ALLOC, 0, slot_at, slot.size(), 0, 0, 1, 0};
  sections[2] = {11, SHT_STRTAB, 0, 0, names_at, sizeof names, 0, 0, 1, 0};
  Bytes file(reinterpret_cast<const uint8_t *>(&eh), reinterpret_cast<const uint8_t *>(&eh) + sizeof eh);
  file.insert(file.end(), slot.begin(), slot.end());
  file.insert(file.end(), names, names + sizeof names);
  file.resize(eh.e_shoff, 0);
  file.insert(file.end(), reinterpret_cast<const uint8_t *>(sections),
              reinterpret_cast<const uint8_t *>(sections) + sizeof sections);
  return file;
}

// The file with its slot text written by the slot writer.
Bytes WithSlot(const Bytes &file, const std::string &text) {
  // The slot writer works on a file, so the bytes take a round trip through a scratch file and the
  // input stays as it was. They must already hold a marker and slot space for the text to go into.
  const std::string path = Scratch("slot");
  WriteFile(path, file);
  if (!kyr::exeslot::WriteSlot(path, text)) Fail("the slot writer refused " + text);
  Bytes bytes = ReadFile(path);
  std::remove(path.c_str());
  return bytes;
}

void ExeslotCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_exeslot");
  const Bytes shipped = SlotExecutable();
  c.Add("shipped.elf", shipped);
  // A movie appended behind the slot that names its offset.
  Bytes carrying = WithSlot(shipped, ":" + std::to_string(shipped.size()) + " /F /S");
  const Bytes movie = EncodeMovie({8, 8, 1, 1, 0, 15, {}});
  // The movie's first byte must land at the offset named in the slot, which is the length of the
  // shipped file. This holds as long as writing the slot does not change that length.
  carrying.insert(carrying.end(), movie.begin(), movie.end());
  c.Add("carrying-movie.elf", carrying);
  // No section table: the slot is found by its marker alone.
  Bytes script = Text("#!/bin/sh\nexit 0\n");
  script.insert(script.end(), kyr::exeslot::kMarker, kyr::exeslot::kMarker + kyr::exeslot::kMarkerBytes);
  script.resize(script.size() + kyr::exeslot::kSlotChars, '~');
  c.Add("marker-only", WithSlot(script, "/R /X0 /Y0"));
}

}  // namespace

void ListCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_listfile");
  // This list ends its lines with CR LF and holds a comment, a blank line and a quoted name with a
  // space. The next one uses plain LF and stops without a line end.
  c.Add("launcher.lst", Text("a.avi /L3\r\n# old.avi /S5\r\n\r\n\"clips/my clip.avi\" /S10 /E20 /L2\r\n"
                             "pic???.tga*5-9 /S2 /E3\r\n"));
  c.Add("sequences.lst", Text("pic??.tga*98-102\ns?.wav*3-5\nlast.avi"));
  c.Add("direct_sequence", Text("img???.bmp*7-8"));
}

// Lists as the launcher's editor writes them: quoted names, switches,
// comments and blank lines kept.
void ListEditorCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_list_editor");
  // The same folder that the Corpus above has just emptied and created. The list writer saves
  // there itself, so nothing goes through Add, and the Corpus must be built first.
  const fs::path folder = root / "fuzz_list_editor";
  struct Seed {
    const char *name;
    std::vector<kyr::launcher::ListEntry> entries;
  } seeds[] = {
      {"switches.lst", {{"clip one.avi", "10", "", "3", false}, {"/data/s1/b.vxo", "-500", "20", "", false}}},
      {"kept.lst", {{"# old.avi /S5", "", "", "", true}, {"", "", "", "", true}, {"pic??.tga*98-102", "2", "", "", false}}},
  };
  for (const Seed &seed : seeds) {
    kyr::launcher::ListFileModel model;
    model.entries = seed.entries;
    model.list_name = (folder / seed.name).string();
    model.list_folder = "/v/";
    // A nonzero result means that the list was not saved. This is reported, and the run goes on
    // with the next seed.
    if (kyr::launcher::ListFileSave(model)) std::fprintf(stderr, "make_fuzz_corpus: %s not written\n", seed.name);
  }
}

void QuickTimeCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_quicktime");
  kyrtest::QtTrackPlan video;
  video.width = video.header_width = 4;
  video.height = video.header_height = 2;
  for (uint8_t f = 0; f < 3; ++f) {
    // A sample is 4 by 2 pixels of 3 bytes, 24 in all, filled with one value per frame: 0, 60 and
    // 120. Each gets its own duration, so the two lists stay equally long.
    video.samples.push_back(Bytes(4 * 2 * 3, uint8_t(f * 60)));
    video.durations.push_back(20);
  }
  kyrtest::QtTrackPlan sound;
  sound.handler = "soun";
  sound.format = "twos";
  sound.channels = 2;
  sound.rate = sound.media_scale = 4000;
  // 240 stereo frames of two 16-bit samples each. At 100 to a chunk they do not divide evenly,
  // which leaves a last chunk of 40.
  sound.sound = Bytes(4 * 240, 9);
  sound.samples_per_chunk = 100;
  kyrtest::QtMoviePlan plan;
  plan.tracks = {video, sound};
  c.Add("raw-and-twos.mov", kyrtest::BuildQtMovie(plan));
  plan.movie_first = true;
  plan.co64 = true;
  plan.tracks[0].samples_per_chunk = 2;
  c.Add("movie-first-co64.mov", kyrtest::BuildQtMovie(plan));
  // The plan is changed in place, so what is not reset carries over: this third movie still has
  // co64 set and two video samples to a chunk.
  plan.movie_first = false;
  plan.compressed = true;
  plan.tracks[0].empty_edit = 20;
  c.Add("compressed-edit.mov", kyrtest::BuildQtMovie(plan));
  kyrtest::QtMoviePlan uyvy;
  kyrtest::QtTrackPlan t = video;
  t.format = "2vuy";
  // This format takes 2 bytes a pixel, so the one sample is 16 bytes long. The copied samples and
  // durations are both replaced, to keep one duration per sample.
  t.samples = {Bytes(4 * 2 * 2, 128)};
  t.durations = {30};
  uyvy.tracks = {t};
  c.Add("2vuy.mov", kyrtest::BuildQtMovie(uyvy));
}

// The target's form: mode (0 WAV, 1 raw, 2 list), output rate / 200, bits
// and channels, start / 10; then the file.
void SoundCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_sound");
  auto with = [](std::initializer_list<uint8_t> head, const Bytes &file) {
    Bytes b(head);
    b.insert(b.end(), file.begin(), file.end());
    return b;
  };
  Bytes pcm;
  for (int i = 0; i < 600; ++i) pcm.push_back(uint8_t(i * 7));
  // The second byte times 200 is the output rate: 220 asks for 44000 from a file at 11025, and 40
  // in the next seed asks for 8000 from 44100. There the last byte, 2, also moves the start to 20.
  c.Add("wav-up", with({0, 220, 3, 0}, kyrtest::WavBytes(11025, 16, 2, pcm)));
  c.Add("wav-down-trimmed", with({0, 40, 0, 2}, kyrtest::WavBytes(44100, 8, 1, pcm)));
  c.Add("raw", with({1, 0, 1, 0}, with({0x1b, 0x2b}, pcm)));
  c.Add("list", with({2, 100, 1, 0}, Text("@ /L2\n# comment\n@ /S1 /E3\nnone.wav\n")));
}

// A small AVI through our own writer: 8-bit (coded as asked, a colour
// change every frame) or 24-bit frames, and PCM after each frame.
Bytes WrittenAvi(uint32_t coding, uint32_t bits, bool sound) {
  using namespace kyr::avi;
  const std::string path = Scratch("written.avi");
  const int32_t w = 12, h = 6;
  // Rows are padded to whole 32-bit words: 12 pixels take 12 bytes at 8 bits and 36 at 24 bits.
  const uint32_t row = (uint32_t(w) * bits + 31) / 32 * 4;
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr, video = nullptr, audio = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr)) Fail("cannot create " + path);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1, info.dwRate = 10;
  info.rcFrame = {0, 0, w, h};
  AVIFileCreateStreamA(file, &raw, &info);
  AVICOMPRESSOPTIONS options{};
  options.fccHandler = coding;
  options.dwQuality = 5000;
  // When the compressed stream cannot be made, the frames go to the raw stream. Both names then
  // mean one stream, which is why the release below compares them first and does not release it
  // twice.
  if (AVIMakeCompressedStream(&video, raw, &options, nullptr)) video = raw;
  for (uint32_t f = 0; f < 3; ++f) {
    Bytes format = kyrtest::BitmapFormat(w, h, uint16_t(bits), BI_RGB);
    if (bits == 8)
      for (uint32_t i = 0; i < 256; ++i) format.insert(format.end(), {uint8_t(i + f), uint8_t(i * 3), uint8_t(255 - i), 0});
    Bytes rows(size_t(row) * h);
    // Bytes come in runs of four equal values, 0, 40, 80, 120 and 160 in turn, which gives a
    // run-length coder something to shorten. Each frame moves the pattern on by one run.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i / 4 + f) % 5 * 40);
    AVIStreamSetFormat(video, int32_t(f), format.data(), int32_t(format.size()));
    AVIStreamWrite(video, int32_t(f), 1, rows.data(), int32_t(rows.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    if (!sound) continue;
    if (!audio) {
      AVISTREAMINFOA s{};
      s.fccType = streamtypeAUDIO;
      s.dwScale = s.dwSampleSize = 2;
      // The rate counts in units of the scale: 16000 over 2 is 8000 samples a second, in line with
      // the wave format below.
      s.dwRate = 8000 * 2;
      AVIFileCreateStreamA(file, &audio, &s);
    }
    const WAVEFORMATEX wf{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    // The wave format's fields take 18 bytes. The number is written out because sizeof could
    // include padding at the end of the struct.
    AVIStreamSetFormat(audio, 0, &wf, 18);
    const Bytes pcm(200, uint8_t(f * 30));
    AVIStreamWrite(audio, 0, 100, pcm.data(), int32_t(pcm.size()), 0, nullptr, nullptr);
  }
  if (video != raw) AVIStreamRelease(video);
  AVIStreamRelease(raw);
  if (audio) AVIStreamRelease(audio);
  if (AVIFileRelease(file) != 0) Fail("cannot write " + path);
  Bytes b = ReadFile(path);
  std::remove(path.c_str());
  return b;
}

void AviCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_avi");
  c.Add("full24-pcm.avi", WrittenAvi(kyr::avi::kCodingFullFrames, 24, true));
  c.Add("rle8-palette-pcm.avi", WrittenAvi(kyr::avi::kCodingRunLength, 8, true));
  c.Add("mjpeg.avi", WrittenAvi(kyr::avi::kCodingMotionJpeg, 24, false));
  // Layouts our writer does not make: no index, 'rec ' lists, 'AVIX', YUV.
  kyrtest::AviStreamPlan yuy2;
  yuy2.format = kyrtest::BitmapFormat(6, 4, 16, kyrtest::FourCc("YUY2"));
  // 6 by 4 pixels at 2 bytes each make 48. The last chunk is empty, so a reader also meets a frame
  // without data.
  yuy2.chunks = {Bytes(48, 90), Bytes(48, 160), {}};
  kyrtest::AviStreamPlan pcm;
  pcm.type = "auds";
  pcm.rate = 8000, pcm.scale = 1, pcm.sample_size = 1;
  pcm.format = kyrtest::PcmFormat(1, 8000, 8);
  pcm.kind = "wb";
  pcm.chunks = {Bytes(50, 128), Bytes(31, 140), Bytes(50, 120)};
  kyrtest::AviFilePlan plan;
  plan.streams = {yuy2, pcm};
  plan.index = kyrtest::AviIndex::kNone;
  plan.rec_lists = true;
  plan.avix_from_round = 2;
  c.Add("yuy2-rec-avix.avi", kyrtest::BuildAvi(plan));
  // The negative height marks rows stored from the top down, and 3 is BI_BITFIELDS, so three
  // 32-bit colour masks follow the header. Pixels still take 2 bytes, so the 48-byte chunks from
  // before fit this format too.
  plan.streams[0].format = kyrtest::BitmapFormat(6, -4, 16, 3, {0, 0xF8, 0, 0, 0xE0, 7, 0, 0, 0x1F, 0, 0, 0});
  plan.index = kyrtest::AviIndex::kAbsolute;
  plan.rec_lists = false;
  plan.avix_from_round = 0;
  c.Add("565-topdown-absolute.avi", kyrtest::BuildAvi(plan));
}

// fuzz_avi_frames inputs: a 16-bit format size, the format, one frame.
void AviFramesCorpus(const fs::path &root) {
  const Corpus c(root, "fuzz_avi_frames");
  auto seed = [](const Bytes &format, const Bytes &frame) {
    // The low byte of the size comes first: a format of 300 bytes would be stored as 44 and 1.
    Bytes b = {uint8_t(format.size()), uint8_t(format.size() >> 8)};
    b.insert(b.end(), format.begin(), format.end());
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
  };
  Bytes colours;
  for (uint32_t i = 0; i < 16; ++i) colours.insert(colours.end(), {uint8_t(i * 16), 0, uint8_t(255 - i * 16), 0});
  c.Add("rle8", seed(kyrtest::BitmapFormat(8, 4, 8, 1, colours), {4, 1, 4, 2, 0, 0, 0, 2, 3, 1, 0, 3, 5, 6, 7, 0, 0, 1}));
  c.Add("rle4", seed(kyrtest::BitmapFormat(8, 4, 4, 2, colours), {8, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1}));
  // A row of 5 pixels takes 15 bytes and is padded to 16, so three rows make 48. The I420 frame
  // below has 24 luma bytes and two chroma planes of 6, together 36.
  c.Add("bgr24", seed(kyrtest::BitmapFormat(5, 3, 24, 0), Bytes(48, 77)));
  c.Add("i420", seed(kyrtest::BitmapFormat(6, 4, 12, kyrtest::FourCc("I420")), Bytes(36, 100)));
  // The picture has 8 rows while the format beside it says 16, so the size in the JPEG and the
  // size in the header differ.
  const Bytes rgb(16 * 8 * 3, 120);
  c.Add("mjpg", seed(kyrtest::BitmapFormat(16, 16, 24, kyrtest::FourCc("MJPG")),
                     kyrtest::EncodeJpegRgb(rgb, 16, 8, 60)));
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
    return 2;
  }
  // Has to come before the first movie is encoded, since several of the corpora below call the
  // encoder.
  VexoMakeSetMaxCPUs(1);
  const fs::path root = argv[1];
  MovieCorpus(root);
  MixCorpus(root);
  AudioCorpus(root);
  PlaneCorpus(root);
  SettingsCorpus(root);
  SwitchCorpus(root);
  ExeslotCorpus(root);
  ListCorpus(root);
  ListEditorCorpus(root);
  QuickTimeCorpus(root);
  SoundCorpus(root);
  AviCorpus(root);
  AviFramesCorpus(root);
  return 0;
}
