/* Output: the files the conversion tools write (a FLIC, an AVI with
   interleaved sound, or numbered still images), and the compressed
   sound-track writer, which turns any sound input into Morlane sound chunks
   (raw, DPCM with per-chunk Huffman trees, or Vexo-coded blocks).
   Includable from C. */
#ifndef KYROUTPUT_H
#define KYROUTPUT_H

#include "kyrcommon.h"
#include "kyrfile.h"
#include "kyrflic.h"
#include "kyrhuff.h"
#include "kyrimage.h"
#include "kyrsound.h"

KYR_BEGIN_C

/* OGFile kinds; every kind below 16 is a series of still images. */
#define OGFILE_FLIC 0u
#define OGFILE_BMP 1u
#define OGFILE_JPEG 2u
#define OGFILE_TGA 3u
#define OGFILE_TIFF 4u
#define OGFILE_PCX 5u
#define OGFILE_GIF 6u
#define OGFILE_PNG 7u
#define OGFILE_AVI 128u

/* OGFileCreate flags. */
#define OGFILE_IN_DIALOG 1u /* questions through the dialog shell; no unsupported-type report */
#define OGFILE_OVERWRITE 2u /* replace existing files without asking */

/* The 18-byte Windows wave format. */
#pragma pack(push, 2)
typedef struct OGFileSoundFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_second;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
} OGFileSoundFormat;
#pragma pack(pop)

typedef struct OGFile {
  char name[128]; /* the output, or the stills' pattern */
  char first_file[128];
  char description[256];
  uint32_t true_colour;
  uint32_t width, height, frames;
  uint32_t rate_numerator, rate_denominator;
  uint32_t source_pitch; /* pixels */
  uint32_t frame_number;
  uint32_t kind;
  uint32_t depth;
  uint64_t bytes_written;
  uint32_t error;
  uint32_t avi_open;
  MessageCallback callback;
  KYROFlic *flic;
  ImageDescriptor *image;
  int32_t row_step;
  uint8_t *first_row;
  void *avi_file;
  void *video_stream; /* the compressed one when a compressor was chosen */
  void *uncompressed_stream;
  int32_t bitmap_row_step;
  uint8_t *bitmap_top_row;
  uint8_t *colour_table;
  void *bitmap; /* header, colour table, bottom-up rows */
  void *sound_stream;
  uint32_t sound_total, sound_remaining, sound_submitted, sound_calls;
  uint32_t preload_bytes, sound_position;
  OGFileSoundFormat sound_format;
  uint32_t jpeg_quality;
  ImageDescriptor image_descriptor;
  /* The stills' pattern in pieces: prefix length and digits (0: one still). */
  uint32_t prefix_length;
  uint32_t digits;
} OGFile;

KYR_API OGFile *OGFileCreate(void *parent_window, const char *name, uint32_t frames, uint32_t rate_numerator,
                             uint32_t rate_denominator, uint32_t width, uint32_t height, uint32_t source_pitch,
                             MessageCallback callback, uint32_t flags, uint32_t colour_flags);
/* pixels: height rows of source-pitch pixels, top first, 0x00RRGGBB words
   for 24-bit output or indexes; palette: 256 red, green, blue triples. */
KYR_API void OGFilePut(OGFile *ogfile, const void *pixels, const uint8_t *palette);
/* The sound bytes to hand over now (0 for outputs other than AVI). */
KYR_API uint32_t OGFilePutSoundAmount(OGFile *ogfile, uint32_t rate, uint32_t bits, uint32_t channels);
KYR_API uint32_t OGFilePutSound(OGFile *ogfile, const void *sound, uint32_t bytes);
/* The bytes written. */
KYR_API uint64_t OGFileClose(OGFile *ogfile);

typedef struct VexoAudioEncoder VexoAudioEncoder;
typedef struct CSFile CSFile;

/* Callers read the last and total counts after each CSFilePut. */
struct CSFile {
  SFile *source;
  VexoAudioEncoder *vexo; /* null unless the chunks are Vexo-coded */
  uint32_t quality;       /* level modulo 100 */
  uint32_t raw_copy;      /* 1: chunks carry the PCM unchanged */
  uint32_t fill;          /* the silence pattern */
  uint32_t lead_in_left, lead_in;
  uint32_t length_left, length;
  uint32_t delta_mask;
  int32_t threshold;
  uint32_t loop_source;
  uint32_t repeat_all;
  KYRFile *output;
  Huff *huff[4];
  uint32_t last_decoded_bytes;
  uint32_t last_chunk_bytes;
  uint32_t total_decoded_bytes;
  uint32_t total_chunk_bytes;
  /* Raw chunks hold whole words of PCM: the rest waits for the next one. */
  uint8_t carry[4];
  uint32_t carry_bytes;
};

/* The last nine arguments go to SFileOpen; a nonzero raw format reads the
   file as raw PCM (bit 2 of its low bits: chunks copy it unchanged). */
KYR_API CSFile *CSFileOpen(const char *name, uint32_t level, uint32_t loop_source, uint32_t repeat_all,
                           uint32_t lead_in_ms, uint32_t length_ms, uint32_t rate, uint32_t bits,
                           uint32_t channels, int32_t start, int32_t end, uint32_t track, uint32_t raw_format,
                           uint32_t raw_offset, MessageCallback callback);
KYR_API void CSFileSetOutput(CSFile *csfile, KYRFile *file);
/* One chunk for the next bytes of PCM at the source's output format. */
KYR_API void CSFilePut(CSFile *csfile, uint32_t bytes);
/* The output file stays open. */
KYR_API void CSFileClose(CSFile *csfile);
/* Reads and removes /L (level, default 104) and /P, then the sound input's
   switches; every pointer may be null. */
KYR_API void CSFileCommandline(char *line, uint32_t *level, uint32_t *p_flag, uint32_t *rate, uint32_t *bits,
                               uint32_t *channels, int32_t *start, int32_t *end, uint32_t *track,
                               uint32_t *raw_format, uint32_t *raw_offset);

KYR_END_C

#endif
