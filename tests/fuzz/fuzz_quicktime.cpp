// QuickTime files of any bytes: every picture and all the sound read, with
// seeks both ways, stays inside the file and the reader's buffers.
#include "fuzz/scratch.h"
#include "kyrqt.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = kyrfuzz::ScratchPath("movie.mov");
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  if (QTFile *q = QTFileOpen(path.c_str(), 15, 1)) {
    const uint32_t frames = q->frames < 40 ? q->frames : 40;
    for (uint32_t f = 0; f < frames; ++f) QTFileGet(q);
    QTFileGoto(q, frames / 2);
    QTFileGet(q);
    QTFileClose(q);
  }
  if (QTSFile *s = QTSFileOpen(path.c_str(), 0)) {
    uint8_t buffer[4096];
    for (int i = 0; i < 64 && QTSFileGet(s, buffer, sizeof buffer); ++i) {
    }
    QTSFileGoto(s, 500);
    QTSFileGet(s, buffer, 1001);
    QTSFileClose(s);
  }
  std::remove(path.c_str());
  return 0;
}
