/*
 * Maps input files into memory, writes finished ones, and checks images before a loader or writer
 * touches their pixels. A loader opens a MappedFile, parses its bytes, then calls CheckTarget
 * before it stores anything; a writer starts with CheckSource. The grey flag set by SetGreyPalette
 * is what IsGrey later reads to tell a grey image from a palette one.
 */
#include "platform/imaging/kit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace kyr::imaging {

MappedFile::MappedFile(const char *name, Reading reading) {
  if (!name) return;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // Directories, pipes and devices count as not opened, since their size says nothing about their
  // content.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    opened_ = true;
    size_ = uint64_t(st.st_size);
    // mmap refuses a zero length, so an empty file counts as opened with a null pointer and size
    // 0.
    if (size_ > 0) {
      void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | (reading == Reading::kWhole ? MAP_POPULATE : 0), fd, 0);
      if (p == MAP_FAILED) {
        opened_ = false;
        size_ = 0;
      } else {
        data_ = static_cast<const uint8_t *>(p);
        mapped_ = true;
      }
    }
  }
  // The mapping stays valid after the descriptor is closed.
  close(fd);
}

MappedFile::~MappedFile() {
  if (mapped_) munmap(const_cast<uint8_t *>(data_), size_);
}

int32_t WriteWholeFile(const char *name, const std::vector<uint8_t> &bytes) {
  if (!name) return KYRIMAGE_ERR_ARGUMENT;
  FILE *f = std::fopen(name, "wb");
  if (!f) return KYRIMAGE_ERR_OPEN;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write.
  return std::fclose(f) == 0 && written ? KYRIMAGE_OK : KYRIMAGE_ERR_WRITE;
}

namespace {
bool Allocated(const ImageDescriptor *image, int32_t depth) {
  return image && image->bits && image->depth == depth && image->width > 0 && image->height > 0 && image->rowbytes > 0 &&
         uint64_t(image->rowbytes) >= ImageRowBytes(uint64_t(image->width), uint64_t(depth));
}
}  // namespace

int32_t CheckTarget(const ImageDescriptor *image, uint64_t width, uint64_t height, uint32_t bits) {
  if (!ImageSizeOk(width, height)) return KYRIMAGE_ERR_TOO_BIG;
  if (!image) return KYRIMAGE_ERR_ARGUMENT;
  // The image may be larger than the picture, which then fills its top left corner; the depth must
  // match exactly.
  if (!Allocated(image, LoadDepth(bits)) || width > uint64_t(image->width) || height > uint64_t(image->height))
    return KYRIMAGE_ERR_FIT;
  return KYRIMAGE_OK;
}

int32_t CheckAlphaTarget(const ImageDescriptor *alpha, uint64_t width, uint64_t height) {
  if (!alpha) return KYRIMAGE_OK;
  return CheckTarget(alpha, width, height, 8);
}

void SetGreyPalette(ImageDescriptor *image, uint32_t levels) {
  for (uint32_t i = 0; i < levels; ++i) {
    // Spreads the levels over 0 to 255: with 4 levels the entries are 0, 85, 170 and 255. One
    // level would divide by zero.
    const uint8_t v = uint8_t(i * 255 / (levels - 1));
    image->palette[i * 4] = image->palette[i * 4 + 1] = image->palette[i * 4 + 2] = v;
  }
  image->type |= KYRIMAGE_GREY;
}

bool IsGrey(const ImageDescriptor *image) { return image->depth == 8 && (image->type & KYRIMAGE_GREY); }

int32_t CheckSource(const ImageDescriptor *image) {
  if (!image || !image->bits || (image->depth != 8 && image->depth != 24)) return KYRIMAGE_ERR_ARGUMENT;
  if (!ImageSizeOk(uint64_t(image->width), uint64_t(image->height))) return KYRIMAGE_ERR_TOO_BIG;
  if (image->rowbytes <= 0 || uint64_t(image->rowbytes) < ImageRowBytes(uint64_t(image->width), uint64_t(image->depth)))
    return KYRIMAGE_ERR_ARGUMENT;
  return KYRIMAGE_OK;
}

}  // namespace kyr::imaging
