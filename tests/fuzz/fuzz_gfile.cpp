// Graphics inputs of any bytes: the first byte names the file's extension
// (or none, or a list file naming the file beside it) or makes the rest a
// command text; the next bytes choose flags, size codes, a window and a
// range. Each input is opened, read through a few frames, reset and read
// again.
#include "fuzz/scratch.h"
#include "kyrgfile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The last choice is a list file naming the data as its entry.
const char *const kExtensions[] = {"",     ".bmp", ".pcx", ".tga", ".png", ".tif", ".jpg", ".gif", ".mov",
                                   ".flc", ".vxo", ".rla", ".raw", ".wav", ".dat", ".avi", ".mrl", ".lst"};
constexpr uint8_t kChoices = sizeof kExtensions / sizeof kExtensions[0];

void Write(const std::string &path, const void *data, size_t size) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void ReadSome(GFile *g) {
  // Huge outputs are the size check's business, not worth the fuzzer's time.
  if (uint64_t{g->output_width} * g->output_height > (1u << 20) ||
      uint64_t{g->source_width} * g->source_height > (1u << 20) ||
      uint64_t{g->scaled_width} * g->scaled_height > (1u << 20))
    return;
  for (uint32_t i = 0; i < 4 && i < g->output_frames; ++i)
    if (!GFileGet(g, 0, 0, 0, 100, 1.0f, 0)) break;
}

void Drive(GFile *g) {
  if (!g) return;
  ReadSome(g);
  GFileReset(g);
  ReadSome(g);
  GFileClose(g);
}

uint32_t Quiet(const char *, uint32_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0], options = data[1], sizes = data[2], place = data[3];
  data += 4, size -= 4;
  static const int32_t kCodes[] = {0, -1, -1500, -3000, 33, -1200, 0, 0};
  const uint32_t flags = (options & 7) | (options & 8 ? 0x100 : 0) | (options & 16 ? 0x400 : 0) |
                         (options & 32 ? 0x4000 : 0) | (options & 64 ? 0x8000 : 0);
  const int32_t x = int8_t(place) / 8, y = int8_t(place << 4) / 16;
  const uint32_t w = place & 1 ? 24 : 0, h = place & 2 ? 16 : 0;
  const uint32_t first = place >> 6;
  if (mode >= 240) {
    // The data as a command text, its results given to GFileOpen.
    std::string line(reinterpret_cast<const char *>(data), size);
    line.resize(std::strlen(line.c_str()));
    line.resize(line.size() + 64);
    uint32_t f = 0, rn, rd, on, od, dn, sm, co, br, cl, ww, wh, fi, la, up, ix, qc, ro;
    float ga;
    int32_t wc, hc, wx, wy;
    uint8_t sy, ht;
    char palette[128];
    GFileCommandLine(line.data(), &f, &rn, &rd, &on, &od, &dn, &sm, &co, &br, &ga, &cl, &wc, &hc, &wx, &wy, &ww,
                     &wh, &fi, &la, &up, &ix, &qc, &ro, &sy, &ht, palette);
    static const std::string raw = kyrfuzz::ScratchPath("cmd.raw");
    static const uint8_t clip[] = {'R', 'A', 'W', 'B', 2, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0xD8, 0xFF, 0xFF, 0xFF,
                                   1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    Write(raw, clip, sizeof clip);
    Drive(GFileOpen(raw.c_str(), f, rn, rd, on, od, wc, hc, wx, wy, ww, wh, fi, la, up, ix, qc, ro, sy, ht, "",
                    nullptr, Quiet));
    std::remove(raw.c_str());
    return 0;
  }
  const bool in_list = mode % kChoices == kChoices - 1;
  const char *extension = kExtensions[mode % kChoices];
  const std::string file = kyrfuzz::ScratchPath(std::string("input") + (in_list ? ".bin" : extension));
  std::string name = file;
  std::string list;
  if (in_list) {
    // A list naming the file: the first line holds the options of the entry.
    list = kyrfuzz::ScratchPath("input.lst");
    const std::string text = file + " /S" + std::to_string(sizes & 7) + "\n" + file + "\n";
    Write(list, text.data(), text.size());
    name = list;
  }
  Write(file, data, size);
  // A palette every 3 frames: an analysis of the whole input would read as
  // many frames as a header claims.
  Drive(GFileOpen(name.c_str(), flags, 0, 0, sizes & 8 ? 30 : 0, 1, kCodes[sizes >> 5], kCodes[(sizes >> 2) & 7],
                  x, y, w, h, first, 0, 3, 0, 256, 0, 0, 0, nullptr, nullptr, Quiet));
  std::remove(file.c_str());
  if (!list.empty()) std::remove(list.c_str());
  return 0;
}
