/* Graphics input: any supported input opened as one source of frames,
   resized and converted to 32-bit pixels or palette indexes.
   Includable from C. */
#ifndef KYRGFILE_H
#define KYRGFILE_H

#include "kyrcommon.h"
#include "kyrsound.h" /* MessageCallback */

KYR_BEGIN_C

/* Callback codes. */
#define GFILE_PROGRESS 0u
#define GFILE_PHASE 1u
#define GFILE_ERROR 2u
#define GFILE_CANCELLED 3u
#define GFILE_WARNING 4u

/* GFileKind: codes below 32 are still images. */
#define GFILE_BMP 3u
#define GFILE_GIF 4u
#define GFILE_TIFF 5u
#define GFILE_JPEG 6u
#define GFILE_TGA 7u
#define GFILE_PNG 8u
#define GFILE_PCX 9u
#define GFILE_AVI 32u
#define GFILE_QUICKTIME 33u
#define GFILE_FLIC 128u
#define GFILE_MORLANE 129u
#define GFILE_RAW 130u
#define GFILE_VEXO 131u
#define GFILE_RLA 132u
#define GFILE_LIST 256u
#define GFILE_SOUND_ONLY 512u

/* GFileOpenFlags. */
#define GFILE_PALETTE_MODE 7u
#define GFILE_KEEP_ALPHA 0x100u
#define GFILE_HALF_HEIGHT 0x200u
#define GFILE_HALF_WIDTH 0x400u
#define GFILE_EVEN_LINES 0x800u
#define GFILE_ODD_LINES 0x1000u
#define GFILE_BLEND_FIELDS 0x2000u
#define GFILE_TRIANGLE 0x4000u
#define GFILE_BOX 0x8000u

/* One open input. Callers read these fields directly; the reader state
   lives behind them in the same block. */
typedef struct GFile {
  char name[128];
  char kind_text[128];
  uint32_t true_colour;
  uint32_t keep_alpha;
  uint32_t kind;
  uint32_t output_width, output_height;
  uint32_t source_width, source_height;
  uint32_t has_sound;
  uint32_t has_alpha;
  uint32_t normalised_flags;
  int32_t frame_duration_code;
  uint32_t output_rate_numerator, output_rate_denominator;
  uint32_t read_rate_numerator, read_rate_denominator;
  uint32_t source_rate_numerator, source_rate_denominator;
  uint32_t frames;
  uint32_t current_frame;
  uint32_t output_frames;
  uint32_t output_frames_delivered;
  uint32_t scaled_width, scaled_height;
  int32_t width_code, height_code;
  void *resamplers[2];
  uint32_t filter;
  uint8_t *work_buffers[2];
  uint8_t *source_base;
  uint32_t source_depth;
  uint32_t current_depth;
  uint32_t unscaled_depth;
  uint8_t *output_buffer;
  uint32_t pitch;
  uint32_t frame_bytes;
  uint64_t file_size;
  uint32_t total_frames;
  uint8_t palette[768];
} GFile;

/* Reads and removes the input switches (S E X Y W H ( ) : { } [ ~ ] Z ; Q I
   U F A $ T D &); a null address leaves its switch in the line. */
KYR_API void GFileCommandLine(char *line, uint32_t *flags, uint32_t *read_rate_numerator,
                              uint32_t *read_rate_denominator, uint32_t *output_rate_numerator,
                              uint32_t *output_rate_denominator, uint32_t *denoise, uint32_t *smoothing,
                              uint32_t *contrast, uint32_t *brightness, float *gamma, uint32_t *black_clamp,
                              int32_t *width_code, int32_t *height_code, int32_t *window_x, int32_t *window_y,
                              uint32_t *window_width, uint32_t *window_height, uint32_t *first_frame,
                              uint32_t *last_frame, uint32_t *frames_per_palette, uint32_t *first_palette_index,
                              uint32_t *palette_colours, uint32_t *palette_rotation, uint8_t *system_colours,
                              uint8_t *halftone, char *palette_file);
KYR_API GFile *GFileOpen(const char *name, uint32_t flags, uint32_t read_rate_numerator,
                         uint32_t read_rate_denominator, uint32_t output_rate_numerator,
                         uint32_t output_rate_denominator, int32_t width_code, int32_t height_code,
                         int32_t window_x, int32_t window_y, uint32_t window_width, uint32_t window_height,
                         uint32_t first_frame, uint32_t last_frame, uint32_t frames_per_palette,
                         uint32_t first_palette_index, uint32_t palette_colours, uint32_t palette_rotation,
                         uint32_t system_colours, uint32_t halftone, const char *palette_file,
                         const char *label, MessageCallback callback);
/* The next output frame into output_buffer (and palette); 0 when the
   caller cancelled at the progress message or it could not be made. */
KYR_API uint8_t GFileGet(GFile *gfile, uint32_t denoise, uint32_t smoothing, uint32_t contrast,
                         uint32_t brightness, float gamma, uint32_t black_clamp);
/* Analyses the frames of a palette input (a GFile opened for the purpose)
   and builds its working range of palette (768 bytes) from them, matched to
   the usage of previous (window_width x window_height indexes at pitch,
   or null) so that used entries change little. Answers the frames
   analysed, 65536 when the input reached its end, 0 when the callback
   cancelled. */
KYR_API uint32_t GFileBestPalette(GFile *palette_input, uint8_t *palette, const uint8_t *previous,
                                  uint32_t window_width, uint32_t window_height, uint32_t pitch,
                                  int32_t left_offset, int32_t top_offset, uint32_t right_border,
                                  uint32_t bottom_border, uint32_t denoise, uint32_t smoothing,
                                  uint32_t contrast, uint32_t brightness, float gamma, uint32_t black_clamp);
KYR_API void GFileReset(GFile *gfile);
KYR_API void GFileClose(GFile *gfile);

KYR_END_C

#ifdef __cplusplus
#define KYRGFILE_LAYOUT(cond) static_assert(cond, "GFile layout")
#else
#define KYRGFILE_LAYOUT(cond) _Static_assert(cond, "GFile layout")
#endif
KYRGFILE_LAYOUT(offsetof(GFile, kind) == 264);
KYRGFILE_LAYOUT(offsetof(GFile, resamplers) == 360);
KYRGFILE_LAYOUT(offsetof(GFile, output_buffer) == 424);
KYRGFILE_LAYOUT(offsetof(GFile, pitch) == 432);
KYRGFILE_LAYOUT(offsetof(GFile, palette) == 452);

#endif
