// JPEG through libjpeg-turbo: grey and colour (CMYK refused). libjpeg
// reports errors through a function that must not return, so it longjmps
// back into small C-style functions whose frames hold nothing with a
// destructor; a warning (damaged or cut-short data) counts as an error.
#include "platform/imaging/imaging.h"
#include "platform/imaging/kit.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

using namespace kyr::imaging;

namespace {

// Each scan of a progressive file goes over the picture again, so a small file could otherwise buy
// a very long decode.
constexpr int kMaxScans = 1000;  // a progressive file of more scans is a hostile one

// mgr must stay the first member: libjpeg hands back only a pointer to it, and the handlers cast
// that to the whole struct.
struct JpegErrors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  int warnings;
};

void Fail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->jump, 1); }
// libjpeg passes -1 for a warning and 0 or more for a trace message, so only warnings are counted.
void Message(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<JpegErrors *>(cinfo->err)->warnings;
}
void Quiet(j_common_ptr) {}
// libjpeg calls this as it works through the data. The is_decompressor test has to come before the
// cast, since a j_common_ptr may also stand for a compressor.
void CountScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) Fail(cinfo);
}

// jpeg_std_error fills the whole table, so the replacements must come after it.
void SetErrors(JpegErrors *errors) {
  jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = Fail;
  errors->mgr.emit_message = Message;
  errors->mgr.output_message = Quiet;
  errors->warnings = 0;
}

// Lives in the caller's frame, not in Read's, so the status and libjpeg's state stay readable
// after a longjmp.
struct JpegRead {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  jpeg_progress_mgr progress;
  const uint8_t *data;
  unsigned long size;
  ImageDescriptor *image;  // null: header only
  int status;
};

// CMYK, and anything but grey or three colour components, is refused.
bool Refused(const jpeg_decompress_struct *cinfo) {
  // YCCK is CMYK in another coding. The component count also stops files whose colour space
  // libjpeg could not name.
  return cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK ||
         (cinfo->num_components != 1 && cinfo->num_components != 3);
}

// Reads the header and, with an image, the picture; the result is in
// job->status.
void Read(JpegRead *job) {
  jpeg_decompress_struct *cinfo = &job->cinfo;
  // Error handling has to be in place before jpeg_create_decompress, which can itself fail.
  cinfo->err = &job->errors.mgr;
  SetErrors(&job->errors);
  // Errors up to the end of the header return this value; it becomes KYRIMAGE_ERR_DATA once the
  // pixels are being read.
  job->status = KYRIMAGE_ERR_FORMAT;
  // Reached again by Fail. The job starts zeroed, so destroying is harmless even when creation
  // failed early.
  if (setjmp(job->errors.jump)) {
    jpeg_destroy_decompress(cinfo);
    return;
  }
  jpeg_create_decompress(cinfo);
  // Creation builds cinfo->mem and clears the struct except for err, so this limit and the
  // progress hook can only be set after it.
  cinfo->mem->max_memory_to_use = long(*kyr::CheckedImageBytes(kyr::kMaxImageSide, kyr::kMaxImageSide, 48));
  job->progress.progress_monitor = CountScans;
  cinfo->progress = &job->progress;
  jpeg_mem_src(cinfo, job->data, job->size);
  jpeg_read_header(cinfo, TRUE);
  if (!kyr::ImageSizeOk(cinfo->image_width, cinfo->image_height)) {
    job->status = KYRIMAGE_ERR_TOO_BIG;
  } else if (Refused(cinfo)) {
    job->status = KYRIMAGE_ERR_UNSUPPORTED;
  } else if (!job->image) {
    job->status = job->errors.warnings ? KYRIMAGE_ERR_FORMAT : KYRIMAGE_OK;
  } else {
    const bool grey = cinfo->num_components == 1;
    // A one-component file needs an 8-bit image and a three-component one a 24-bit image. Nothing
    // in the image is changed until this check passes.
    job->status = CheckTarget(job->image, cinfo->image_width, cinfo->image_height, grey ? 8 : 24);
    if (job->status == KYRIMAGE_OK) {
      job->status = KYRIMAGE_ERR_DATA;
      ResetPalette(job->image);
      if (grey) SetGreyPalette(job->image, 256);
      // Must be set between reading the header and starting the decode. The image keeps blue
      // first, so libjpeg writes BGR straight into its rows.
      cinfo->out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
      jpeg_start_decompress(cinfo);
      while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = RowFromTop(job->image, cinfo->output_scanline);
        jpeg_read_scanlines(cinfo, &row, 1);
      }
      jpeg_finish_decompress(cinfo);
      // Read after jpeg_finish_decompress, because reading on to the end of the data can still
      // raise warnings.
      job->status = job->errors.warnings ? KYRIMAGE_ERR_DATA : KYRIMAGE_OK;
    }
  }
  jpeg_destroy_decompress(cinfo);
}

int32_t ReadFile(const char *name, ImageDescriptor *image, ImageInfo *info) {
  MappedFile file(name, image ? Reading::kWhole : Reading::kOnDemand);
  if (!file.Opened()) return KYRIMAGE_ERR_OPEN;
  // A JPEG starts with the bytes FF D8. The size is tested first because an empty file has no data
  // pointer.
  if (file.Size() < 3 || file.Data()[0] != 0xFF || file.Data()[1] != 0xD8) return KYRIMAGE_ERR_FORMAT;
  JpegRead job = {};
  job.data = file.Data();
  job.size = static_cast<unsigned long>(file.Size());
  job.image = image;
  Read(&job);
  // jpeg_destroy_decompress frees libjpeg's pools but leaves the plain fields of cinfo, so size
  // and colour space can still be read here.
  if (job.status == KYRIMAGE_OK && info) {
    const bool grey = job.cinfo.num_components == 1;
    *info = ImageInfo{int32_t(job.cinfo.image_width), int32_t(job.cinfo.image_height), grey ? 8 : 24, 0,
                      job.cinfo.progressive_mode ? 2 : 0, job.cinfo.num_components,
                      grey ? 1 : job.cinfo.jpeg_color_space == JCS_YCbCr ? 6 : 2};
  }
  return job.status;
}

// Holds what Write needs, with the row buffer and the file owned by WriteJpeg, which releases them
// whether or not Write jumped.
struct JpegWrite {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  FILE *file;
  const ImageDescriptor *image;
  uint8_t *expanded;  // one row of 24-bit pixels for palette images
  int quality;
};

int Write(JpegWrite *job) {
  jpeg_compress_struct *cinfo = &job->cinfo;
  cinfo->err = &job->errors.mgr;
  SetErrors(&job->errors);
  if (setjmp(job->errors.jump)) {
    jpeg_destroy_compress(cinfo);
    return KYRIMAGE_ERR_WRITE;
  }
  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, job->file);
  const ImageDescriptor *image = job->image;
  const bool grey = IsGrey(image);
  cinfo->image_width = JDIMENSION(image->width);
  cinfo->image_height = JDIMENSION(image->height);
  cinfo->input_components = grey ? 1 : 3;
  cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // The defaults depend on in_color_space, so the input format is set before this and the quality
  // after it.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, job->quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = RowFromTop(image, cinfo->next_scanline);
    if (job->expanded) {
      // Index 5 at x = 2 copies palette bytes 20 to 22 into expanded bytes 6 to 8; the fourth byte
      // of a palette entry is not used.
      for (int32_t x = 0; x < image->width; ++x) std::memcpy(job->expanded + 3 * x, image->palette + row[x] * 4, 3);
      row = job->expanded;
    }
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return KYRIMAGE_OK;
}

int32_t WriteJpeg(const char *name, const ImageDescriptor *image, int32_t quality) {
  if (const int32_t e = CheckSource(image)) return e;
  if (!name) return KYRIMAGE_ERR_ARGUMENT;
  // Tested before fopen, which would already have emptied an existing file.
  if (image->width > JPEG_MAX_DIMENSION || image->height > JPEG_MAX_DIMENSION) return KYRIMAGE_ERR_TOO_BIG;
  // Stays empty for grey and 24-bit images, whose rows go to libjpeg as they are.
  std::vector<uint8_t> expanded(image->depth == 8 && !IsGrey(image) ? size_t(image->width) * 3 : 0);
  FILE *f = std::fopen(name, "wb");
  if (!f) return KYRIMAGE_ERR_OPEN;
  JpegWrite job = {};
  job.file = f;
  job.image = image;
  job.expanded = expanded.empty() ? nullptr : expanded.data();
  // Out-of-range quality is clamped, not refused: 0 becomes 1 and 150 becomes 100.
  job.quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  const int status = Write(&job);
  // Closing writes out the last buffered bytes, so a full disk may show only here. An earlier
  // error from Write takes precedence.
  const bool closed = std::fclose(f) == 0;
  return status ? status : closed ? KYRIMAGE_OK : KYRIMAGE_ERR_WRITE;
}

}  // namespace

KYR_API int32_t jpeginfo(const char *name, ImageInfo *info) noexcept {
  if (!info) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] { return ReadFile(name, nullptr, info); });
}

KYR_API int32_t loadjpg(const char *name, ImageDescriptor *image) noexcept {
  if (!image) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] { return ReadFile(name, image, nullptr); });
}

int32_t writejpg(const char *name, const ImageDescriptor *image, int32_t quality) noexcept {
  return Guarded([&] { return WriteJpeg(name, image, quality); });
}
