/* The Morlane file layer inside kyrutil: opening a Morlane file, stepping
   and seeking its frames, decoding their video into 8-bit or 16-bit
   buffers, the palette and the sound chunks. Nothing here is exported: the
   media layer is its only user. Includable from C. */
#ifndef MORLANE_H
#define MORLANE_H

#include "kyrcommon.h"

KYR_BEGIN_C

/* The 104-byte header, 26 little-endian words. */
typedef struct MorlaHeader {
  uint32_t magic;            /* "MRL2" or "MRL4" */
  uint32_t width;            /* a multiple of 4 */
  uint32_t height;           /* coded height in the file; displayed height in a Morla */
  uint32_t frames;
  int32_t frame_rate;        /* > 0 ms per frame, < 0 minus 1/100000 s units, 0 none */
  uint32_t flags;            /* MORLA_FLAG_* */
  uint32_t track_words[7];
  uint32_t tree_block_size;
  uint32_t pattern_tree_size;
  uint32_t colour_tree_size;
  uint32_t full_tree_size;
  uint32_t type_tree_size;
  uint32_t track_formats[7]; /* 0: no such track */
  uint32_t reserved;
} MorlaHeader;

#define MORLA_FLAG_LOOP_FRAME 1u
#define MORLA_FLAG_INTERLACED 2u
#define MORLA_FLAG_DOUBLED 4u

/* MorlaOpen flags: the source is a file descriptor cast to a pointer,
   positioned at the movie's start; the layer never closes it. */
#define MORLA_OPEN_DESCRIPTOR 0x1000u

/* MorlaSetBuffer type bits. */
#define MORLA_BUFFER_BOTTOM_UP 1u
#define MORLA_BUFFER_555 0x80000000u
#define MORLA_BUFFER_565 0xC0000000u

/* MorlaGetTrackAudio: the bit of track k (0 to 6). */
#define MORLA_TRACK_BIT(k) (0x2000u << (k))

/* The record of one open file. The media layer reads these fields; the
   layer's own state follows them in the same allocation. */
typedef struct Morla {
  MorlaHeader header;       /* height: the displayed height */
  uint32_t palette_changed; /* 1 while the current frame's palette change is unreported */
  uint8_t palette[256 * 3]; /* red, green, blue */
  uint32_t current_frame;   /* counted from 0 */
  uint32_t frame_bytes;     /* byte length of the current frame */
} Morla;

/* A file name (flags 0) or a descriptor (MORLA_OPEN_DESCRIPTOR); null on
   failure. read_buffer_size 0 asks for the smallest read buffer. */
Morla *MorlaOpen(const void *source, uint32_t flags, uint32_t read_buffer_size);
void MorlaClose(Morla *morla);
/* The destination of all later decodes; a null buffer, a type with top bits
   01, or an image that does not fit leaves none. */
void MorlaSetBuffer(Morla *morla, uint32_t left, uint32_t top, uint32_t pitch, uint32_t height, void *buffer,
                    uint32_t type);
void MorlaDecodeFrame(Morla *morla);
void MorlaAdvanceFrame(Morla *morla);
/* Frame numbers count from 1 (0 also means the first); numbers above the
   frame count go to the last frame. */
void MorlaGotoFrame(Morla *morla, uint32_t frame);
/* The current frame's sound of the track whose bit is the lowest set in
   track_bit, at most capacity bytes; a null output answers what the chunk
   gives without writing. */
uint32_t MorlaGetTrackAudio(Morla *morla, void *output, uint32_t track_bit, uint32_t capacity);

/* (width x coded height) / 256 + 32: the change map's byte size. */
uint32_t MorlaChangeMapSize(uint32_t width, uint32_t coded_height);
/* 256 red-green-blue triples to 256 words of 5-5-5 or 5-6-5. */
void MorlaPaletteTo555(uint16_t *table, const uint8_t *palette);
void MorlaPaletteTo565(uint16_t *table, const uint8_t *palette);

KYR_END_C

#endif
