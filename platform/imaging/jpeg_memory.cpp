// libjpeg reports errors through a function that must not return: it jumps
// back into these C-style functions, whose frames hold nothing with a
// destructor.
#include "platform/imaging/jpeg_memory.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace kyr::imaging {
namespace {

// mgr comes first so that Fail can cast libjpeg's err pointer back to this struct and find the
// jump buffer.
struct Errors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void Fail(j_common_ptr c) { longjmp(reinterpret_cast<Errors *>(c->err)->jump, 1); }
// Warnings and trace messages are dropped here; only error_exit abandons an image.
void Quiet(j_common_ptr, int) {}

void SetErrors(Errors *errors) {
  jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = Fail;
  errors->mgr.emit_message = Quiet;
}

J_COLOR_SPACE Space(JpegPixels pixels) {
  return pixels == JpegPixels::kBgr ? JCS_EXT_BGR : pixels == JpegPixels::kBgra ? JCS_EXT_BGRA : JCS_RGB;
}

// Both directions build a small array of row pointers per call, so no row is copied on its way to
// or from the library.
constexpr int kBatch = 16;      // rows handed to the library at once
constexpr int kMaxScans = 1000;  // a progressive image of more scans is a hostile one

// The cast needs no check because this hook is installed only on decompressors.
void CountScans(j_common_ptr c) {
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans) Fail(c);
}

}  // namespace

bool DecodeJpegMemory(const uint8_t *data, size_t size, JpegPixels pixels, JpegPlace place, void *context,
                      size_t *end) {
  jpeg_decompress_struct c;
  Errors errors;
  c.err = &errors.mgr;
  SetErrors(&errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  // Creation clears the struct except for err, so the progress hook is attached after it.
  jpeg_create_decompress(&c);
  jpeg_progress_mgr progress;
  progress.progress_monitor = CountScans;
  c.progress = &progress;
  jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
  JpegRows rows;
  // The tests run left to right: place is called only for an accepted colour space, and its rows
  // are used only when it answers true.
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.jpeg_color_space == JCS_CMYK ||
      c.jpeg_color_space == JCS_YCCK || !place(context, c.image_width, c.image_height, &rows)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  c.out_color_space = Space(pixels);
  jpeg_start_decompress(&c);
  // Rows without a place are read into a row of the library's.
  JSAMPARRAY spare = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                            c.output_width * c.output_components, 1);
  JSAMPROW batch[kBatch];
  while (c.output_scanline < c.output_height) {
    const uint32_t first = c.output_scanline;
    // The last batch is cut to what is left: 1080 rows make 67 batches of 16 and one of 8.
    const uint32_t n = c.output_height - first < kBatch ? c.output_height - first : kBatch;
    for (uint32_t i = 0; i < n; ++i)
      batch[i] = first + i < rows.rows ? rows.top + ptrdiff_t(first + i) * rows.stride : spare[0];
    // The library may deliver fewer than n rows. The loop restarts from output_scanline, so the
    // pointers are rebuilt for the rows still due.
    jpeg_read_scanlines(&c, batch, n);
  }
  jpeg_finish_decompress(&c);
  // Finishing has read up to the end marker, so what is left in the buffer lies behind the image:
  // 1000 bytes given and 200 left makes 800. The source is freed by the destroy below, so this
  // comes first.
  if (end) *end = size - c.src->bytes_in_buffer;
  jpeg_destroy_decompress(&c);
  return true;
}

namespace {

// Kept apart from EncodeJpegMemory so that the vector is never touched between setjmp and a
// longjmp.
bool Encode(jpeg_compress_struct *c, Errors *errors, const JpegSource &source, int quality, bool chroma_422,
            unsigned char **buffer, unsigned long *bytes) {
  c->err = &errors->mgr;
  SetErrors(errors);
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(c);
    return false;
  }
  jpeg_create_compress(c);
  jpeg_mem_dest(c, buffer, bytes);
  c->image_width = source.width;
  c->image_height = source.height;
  c->input_components = 3;
  c->in_color_space = Space(source.pixels);
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  // jpeg_set_defaults creates comp_info, so the factors are set after it. With the chroma
  // components at 1x1, luma at 2x1 halves chroma across only, and 2x2 halves it both ways.
  c->comp_info[0].h_samp_factor = 2;
  c->comp_info[0].v_samp_factor = chroma_422 ? 1 : 2;
  jpeg_start_compress(c, TRUE);
  JSAMPROW batch[kBatch];
  while (c->next_scanline < c->image_height) {
    const uint32_t first = c->next_scanline;
    const uint32_t n = c->image_height - first < kBatch ? c->image_height - first : kBatch;
    for (uint32_t i = 0; i < n; ++i)
      batch[i] = const_cast<uint8_t *>(source.top + ptrdiff_t(first + i) * source.stride);
    jpeg_write_scanlines(c, batch, n);
  }
  // Finishing stores the final buffer address and length through buffer and bytes; they are not
  // complete before this.
  jpeg_finish_compress(c);
  jpeg_destroy_compress(c);
  return true;
}

}  // namespace

bool EncodeJpegMemory(const JpegSource &source, int quality, bool chroma_422, std::vector<uint8_t> *out) {
  // Encode passes three bytes per pixel, so the four-byte order is refused, as are sizes libjpeg
  // cannot code.
  if (source.pixels == JpegPixels::kBgra || source.width == 0 || source.height == 0 ||
      source.width > JPEG_MAX_DIMENSION || source.height > JPEG_MAX_DIMENSION)
    return false;
  jpeg_compress_struct c;
  Errors errors;
  // A null buffer with zero bytes makes jpeg_mem_dest allocate its own with malloc, hence
  // std::free and not delete.
  unsigned char *buffer = nullptr;
  unsigned long bytes = 0;
  const bool ok = Encode(&c, &errors, source, quality, chroma_422, &buffer, &bytes);
  if (ok) out->assign(buffer, buffer + bytes);
  std::free(buffer);
  return ok;
}

}  // namespace kyr::imaging
