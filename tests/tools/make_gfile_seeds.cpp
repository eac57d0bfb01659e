// Writes the seed corpus of fuzz_gfile: make_gfile_seeds CORPUS_FOLDER.
// Each seed is the target's four choice bytes and a small file from our
// writers and builders: a BMP, a raw movie, a WAV, a FLIC, a list, and a
// command text.
#include "kyrflic.h"
#include "platform/imaging/imaging.h"
#include "support/avi_builder.h"
#include "support/media_builders.h"
#include "support/morla_file.h"
#include "support/wav_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kyrtest::MediaBytes;

// The four choice bytes come first, in the order mode, options, sizes, place, and the payload
// follows with no length field, so it runs to the end of the seed. Swapping two parameters here
// would change what the stored bytes select.
void Save(const std::string &path, uint8_t mode, uint8_t options, uint8_t sizes, uint8_t place,
          const MediaBytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const char head[4] = {char(mode), char(options), char(sizes), char(place)};
  out.write(head, 4);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

MediaBytes Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return MediaBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// writebmp takes a path, so the picture goes out to the scratch file and is read back as bytes.
// The scratch file is left for main to delete.
MediaBytes Bmp(const std::string &scratch, int32_t depth) {
  ImageDescriptor im{};
  allocimage(&im, 12, 7, depth);
  // The pattern covers the full rowbytes, row padding included, so no byte of the picture depends
  // on what the allocation held. Values wrap at 256: x = 10, y = 6 gives 90 + 186 = 276, stored as
  // 20.
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < im.rowbytes; ++x) im.bits[y * im.rowbytes + x] = uint8_t(x * 9 + y * 31);
  for (int i = 0; i < 1024; ++i) im.palette[i] = uint8_t(i * 3);
  // The last argument is 1 for depth 8 and 0 for depth 24, so one helper gives both the run-length
  // coded seed and the plain one.
  writebmp(scratch.c_str(), &im, depth == 8);
  freeimage(&im);
  return Slurp(scratch);
}

// Three frames of 8 by 4 need 32 pixel bytes each, which must agree with the header. One palette
// precedes the first frame, and the frames are flat fills of 0, 40 and 80.
MediaBytes Raw() {
  MediaBytes b = kyrtest::RawHeader(3, 8, 4, -40);
  MediaBytes palette(768);
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i);
  kyrtest::RawPalette(b, palette);
  for (int f = 0; f < 3; ++f) kyrtest::RawPixels(b, MediaBytes(32, uint8_t(f * 40)));
  return b;
}

MediaBytes Flic(const std::string &scratch) {
  KYROFlic *o = KYROFlicCreate(scratch.c_str(), 8, 4, -5000);
  MediaBytes palette(768);
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(255 - i);
  // The pixel buffer is a temporary that lives only until the call returns.
  for (int f = 0; f < 3; ++f) KYROFlicPutNext(o, MediaBytes(32, uint8_t(f * 3)).data(), palette.data());
  // The file must be closed before Slurp reads it, or the last output may be missing.
  KYROFlicClose(o);
  return Slurp(scratch);
}

MediaBytes Avi() {
  kyrtest::AviStreamPlan video;
  std::vector<uint8_t> table;
  for (int i = 0; i < 16; ++i) table.insert(table.end(), {uint8_t(i * 16), uint8_t(i), uint8_t(255 - i), 0});
  video.format = kyrtest::BitmapFormat(6, 4, 4, 0, table);
  video.frame = {0, 0, 6, 4};
  // A row of six 4-bit pixels takes 3 bytes and is padded to 4, so four rows make 16 bytes. Frame
  // 0 repeats 0x12, which is pixels 1 and 2 in turn, and frame 1 repeats 0x24.
  for (int f = 0; f < 2; ++f) video.chunks.push_back(std::vector<uint8_t>(16, uint8_t(0x12 * (f + 1))));
  kyrtest::AviStreamPlan sound;
  sound.type = "auds", sound.kind = "wb", sound.format = kyrtest::PcmFormat(1, 8000, 8), sound.sample_size = 1;
  // 128 is the middle of unsigned 8-bit PCM, so these 64 samples are silence.
  sound.chunks = {std::vector<uint8_t>(64, 128)};
  return kyrtest::BuildAvi({{video, sound}});
}

MediaBytes Morlane() {
  kyrtest::MorlaFilePlan plan;
  for (uint32_t f = 0; f < 3; ++f) {
    kyrtest::MorlaFramePlan frame;
    kyrtest::MorlaRun run;
    run.type = kyrtest::kFillRun, run.run_index = 15, run.colour = 40 * f;
    frame.runs = {run};
    plan.frames.push_back(frame);
  }
  return kyrtest::WriteMorla(plan).bytes;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_gfile_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const std::string root = std::string(argv[1]) + "/fuzz_gfile";
  std::filesystem::create_directories(root);
  const std::string scratch = std::filesystem::temp_directory_path() / "make_gfile_seeds";
  Save(root + "/bmp24_half", 1, 0x10, 0x40, 0, Bmp(scratch + ".bmp", 24));
  Save(root + "/bmp8_rle_dat", 14, 0x02, 0x60, 0x83, Bmp(scratch + ".bmp", 8));
  Save(root + "/raw_noext", 0, 0x01, 0, 0x40, Raw());
  // The same clip as the seed above; only the choice bytes differ.
  Save(root + "/raw_list", 17, 0x03, 0x09, 0, Raw());
  Save(root + "/flic", 9, 0x20, 0x04, 0x41, Flic(scratch + ".flc"));
  Save(root + "/wav", 13, 0, 0, 0, kyrtest::WavBytes(8000, 8, 1, MediaBytes(400, 128)));
  Save(root + "/avi4_sound", 15, 0x01, 0x04, 0x40, Avi());
  Save(root + "/morlane", 16, 0x01, 0, 0x80, Morlane());
  const std::string text = "/S2 /E3 /X-2 /W6 /(-2 /)-1 /Z1102 /;9 /Q40 /I300 /U0 /F-40 /A30000;1001 /$30 /&pal";
  // The iterators cover just the characters, so no terminating zero ends up in the seed.
  Save(root + "/command", 250, 0, 0, 0, MediaBytes(text.begin(), text.end()));
  std::remove((scratch + ".bmp").c_str());
  std::remove((scratch + ".flc").c_str());
  return 0;
}
