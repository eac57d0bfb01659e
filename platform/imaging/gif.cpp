// GIF through giflib: the first image, placed on its logical screen (made
// large enough to hold it). Nothing past the first image is read.
#include "platform/imaging/imaging.h"
#include "platform/imaging/kit.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace kyr::imaging;

namespace {

// Read position in the mapped file. The bytes belong to the MappedFile, and `at` never passes
// `size`.
struct GifSource {
  const uint8_t *data;
  size_t size, at;
};

// Input callback for giflib. Near the end of the data it returns fewer bytes than asked, which
// giflib treats as a failed read, so a truncated file shows up as GIF_ERROR in the calls below.
int ReadBytes(GifFileType *gif, GifByteType *out, int n) {
  auto *src = static_cast<GifSource *>(gif->UserData);
  const size_t count = std::min(size_t(n < 0 ? 0 : n), src->size - src->at);
  std::memcpy(out, src->data + src->at, count);
  src->at += count;
  return int(count);
}

struct GifCloser {
  void operator()(GifFileType *gif) const {
    int error;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Member order matters: `gif` is destroyed before `source` and `file`, which giflib reads through.
// giflib also keeps the address of `source`, so a Gif must stay where it is once opened. `image`
// and `colours` point into the giflib handle and die with it.
struct Gif {
  MappedFile file;
  GifSource source{};
  GifHandle gif;
  uint64_t width = 0, height = 0;  // the screen
  const GifImageDesc *image = nullptr;
  const ColorMapObject *colours = nullptr;
  Gif(const char *name, Reading reading) : file(name, reading) {}
};

// Opens the file and reads up to the first image's descriptor.
int32_t OpenFirstImage(Gif &g) {
  if (!g.file.Opened()) return KYRIMAGE_ERR_OPEN;
  if (g.file.Size() < 6 || std::memcmp(g.file.Data(), "GIF", 3) != 0) return KYRIMAGE_ERR_FORMAT;
  g.source = GifSource{g.file.Data(), size_t(g.file.Size()), 0};
  int error = 0;
  g.gif.reset(DGifOpen(&g.source, ReadBytes, &error));
  // Running out of memory is told apart from a bad file; other open failures count as a format
  // error.
  if (!g.gif) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? KYRIMAGE_ERR_MEMORY : KYRIMAGE_ERR_FORMAT;
  GifFileType *gif = g.gif.get();
  // Passes over extension records until the first image descriptor. A file that ends before one is
  // a format error.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return KYRIMAGE_ERR_FORMAT;
    if (type == TERMINATE_RECORD_TYPE) return KYRIMAGE_ERR_FORMAT;  // no image at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType *block;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return KYRIMAGE_ERR_FORMAT;
      // An extension is a chain of blocks closed by a null one. It must be read to its end, or the
      // next record type would be taken from the middle of it.
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return KYRIMAGE_ERR_FORMAT;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) return KYRIMAGE_ERR_FORMAT;
    break;
  }
  g.image = &gif->Image;
  if (g.image->Width <= 0 || g.image->Height <= 0 || g.image->Left < 0 || g.image->Top < 0) return KYRIMAGE_ERR_FORMAT;
  // An image may reach past the declared screen: a 100-wide screen with a 90-wide image at Left 20
  // becomes 110 wide. LoadGif relies on this, since it copies whole lines at Left without
  // clipping.
  g.width = std::max<uint64_t>(uint64_t(gif->SWidth), uint64_t(g.image->Left) + uint64_t(g.image->Width));
  g.height = std::max<uint64_t>(uint64_t(gif->SHeight), uint64_t(g.image->Top) + uint64_t(g.image->Height));
  if (!kyr::ImageSizeOk(g.width, g.height)) return KYRIMAGE_ERR_TOO_BIG;
  // The image's own colour table goes before the screen's. With neither this stays null, and
  // LoadGif uses greys.
  g.colours = g.image->ColorMap ? g.image->ColorMap : gif->SColorMap;
  return KYRIMAGE_OK;
}

int32_t LoadGif(const char *name, ImageDescriptor *image) {
  Gif g(name, Reading::kWhole);
  if (const int32_t e = OpenFirstImage(g)) return e;
  if (const int32_t e = CheckTarget(image, g.width, g.height, 8)) return e;
  ResetPalette(image);
  if (g.colours) {
    const int count = std::min(g.colours->ColorCount, 256);
    for (int i = 0; i < count; ++i) {
      const GifColorType &c = g.colours->Colors[i];
      // giflib names the channels, while the image palette stores blue, green, red in entries 4
      // bytes apart.
      image->palette[i * 4] = c.Blue, image->palette[i * 4 + 1] = c.Green, image->palette[i * 4 + 2] = c.Red;
    }
  } else {
    SetGreyPalette(image, 256);
  }
  // The screen around the image shows the background colour.
  const uint8_t background = g.gif->SColorMap ? uint8_t(g.gif->SBackGroundColor) : 0;
  // The fill has to come before the lines, which then overwrite only the image's own rectangle.
  for (uint64_t y = 0; y < g.height; ++y) std::memset(RowFromTop(image, y), background, size_t(g.width));
  const GifImageDesc &d = *g.image;
  std::vector<GifPixelType> line(size_t(d.Width));
  // Interlaced rows come in four passes.
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    // Lines arrive in pass order, not from top to bottom: for a height of 10 the rows are 0, 8,
    // then 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (int y = d.Interlace ? kStart[pass] : 0; y < d.Height; y += d.Interlace ? kStep[pass] : 1) {
      // On failure the rows already decoded stay in the target, with the background in the others.
      if (DGifGetLine(g.gif.get(), line.data(), d.Width) == GIF_ERROR) return KYRIMAGE_ERR_DATA;
      std::memcpy(RowFromTop(image, uint64_t(d.Top) + uint64_t(y)) + d.Left, line.data(), line.size());
    }
  }
  return KYRIMAGE_OK;
}

int32_t WriteGif(const char *name, const ImageDescriptor *image) {
  if (const int32_t e = CheckSource(image)) return e;
  // The name goes straight to open() below, so null is refused first.
  if (!name) return KYRIMAGE_ERR_ARGUMENT;
  if (image->depth != 8) return KYRIMAGE_ERR_UNSUPPORTED;
  // GIF stores screen and image sizes in 16 bits.
  if (image->width > 65535 || image->height > 65535) return KYRIMAGE_ERR_TOO_BIG;
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = GifColorType{image->palette[i * 4 + 2], image->palette[i * 4 + 1], image->palette[i * 4]};
  // giflib copies the 256 colours into the map, and the unique_ptr frees it on every return path.
  std::unique_ptr<ColorMapObject, void (*)(ColorMapObject *)> map(GifMakeMapObject(256, colours), GifFreeMapObject);
  if (!map) return KYRIMAGE_ERR_MEMORY;
  // giflib's own open would make the file readable by its owner alone.
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return KYRIMAGE_ERR_OPEN;
  int error = 0;
  GifFileType *gif = EGifOpenFileHandle(fd, &error);
  // Without a giflib handle the descriptor is still ours to close; later EGifCloseFile closes it.
  if (!gif) {
    close(fd);
    return KYRIMAGE_ERR_OPEN;
  }
  // The null map in the image descriptor makes the image use the screen's colour table written
  // just before.
  bool ok = EGifPutScreenDesc(gif, image->width, image->height, 8, 0, map.get()) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, image->width, image->height, false, nullptr) != GIF_ERROR;
  // EGifPutLine takes a writable line, so each row goes through this copy and the const source
  // image stays unchanged.
  std::vector<GifPixelType> line(size_t(image->width));
  for (int32_t y = 0; ok && y < image->height; ++y) {
    std::memcpy(line.data(), RowFromTop(image, uint64_t(y)), line.size());
    ok = EGifPutLine(gif, line.data(), image->width) != GIF_ERROR;
  }
  // The close stands first in the condition so that it runs even after an earlier failure. Its own
  // failure counts too, because the end of the file is written there.
  ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
  return ok ? KYRIMAGE_OK : KYRIMAGE_ERR_WRITE;
}

}  // namespace

// Stops at the first image's descriptor and decodes no lines, so loadgif may still report damaged
// data for a file accepted here.
KYR_API int32_t gifinfo(const char *name, ImageInfo *info) noexcept {
  if (!info) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] {
    Gif g(name, Reading::kOnDemand);
    if (const int32_t e = OpenFirstImage(g)) return e;
    // Depth of the colour table, which can be below 8, whereas LoadGif always asks for an 8-bit
    // target.
    const int bits = g.colours ? g.colours->BitsPerPixel : 8;
    *info = ImageInfo{int32_t(g.width), int32_t(g.height), bits, 0, 0, 1, 3};
    return int32_t(KYRIMAGE_OK);
  });
}

KYR_API int32_t loadgif(const char *name, ImageDescriptor *image) noexcept {
  return Guarded([&] { return LoadGif(name, image); });
}

int32_t writegif(const char *name, const ImageDescriptor *image) noexcept {
  return Guarded([&] { return WriteGif(name, image); });
}
