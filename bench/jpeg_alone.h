// libjpeg-turbo decoding a picture into a buffer with nothing around it: the
// yardstick the JPEG readers' benchmarks measure themselves against.
#pragma once

#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline void DecodeJpegAlone(const std::vector<uint8_t> &jpeg, uint8_t *out, size_t row_bytes,
                            J_COLOR_SPACE space) {
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), jpeg.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = space;
  jpeg_start_decompress(&c);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out + size_t{c.output_scanline} * row_bytes;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
}
