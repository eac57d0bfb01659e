// The state behind a QTFile or QTSFile, and the calls that may throw: the
// exported calls wrap them, the media layer's crash guards call them.
#pragma once

#include "kyrqt.h"
#include "platform/quicktime/qt_codecs.h"
#include "platform/quicktime/qt_movie.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kyr::media {

struct QtPictures {
  QTFile pub{};
  qt::Movie movie;
  int fd = -1;
  int visual = -1;
  uint64_t duration = 0, frames = 0;
  uint64_t current = 0;  // movie time of the sample last rendered
  std::vector<uint8_t> sample;
  qt::BgraImage image;
  ~QtPictures();
};

struct QtSound {
  QTSFile pub{};
  qt::Movie movie;
  int fd = -1;
  int track = -1;
  uint64_t position = 0, remaining = 0;
  std::vector<uint8_t> pending;
  size_t pending_at = 0;
  ~QtSound();
};

QtPictures *OpenQtPictures(const char *name, uint32_t rate_numerator, uint32_t rate_denominator);
void RenderNextQtFrame(QtPictures &q);
QtSound *OpenQtSound(const char *name, uint32_t track);
uint32_t ReadQtSound(QtSound &q, uint8_t *buffer, uint32_t bytes);
void SeekQtSound(QtSound &q, uint32_t milliseconds);

bool QtSoundCodingSupported(const qt::SampleDescription &d);

}  // namespace kyr::media
