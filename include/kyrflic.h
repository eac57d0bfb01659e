/* FLIC animations of kyrutil: 8-bit FLI and FLC read frame by frame, FLC
   written with deltas, run-length frames and changed-colour palettes.
   Includable from C. */
#ifndef KYRFLIC_H
#define KYRFLIC_H

#include "kyrcommon.h"
#include "kyrfile.h"

KYR_BEGIN_C

/* A FLIC being read. Callers read these fields directly. */
typedef struct KYRFlic {
  uint32_t file_size;      /* as the header says */
  uint32_t pitch;          /* width rounded up to a multiple of 4 */
  uint32_t rows;           /* height rounded up to a multiple of 4 */
  uint32_t frames;         /* without the ring frame */
  int32_t frame_duration;  /* minus the duration in 1/100000 s */
  uint32_t width;
  uint32_t height;
  KYRFile *file;
  uint32_t frames_decoded; /* since the start of the ring */
  uint32_t frame_bytes;    /* data bytes of the last frame read */
  uint32_t frame1_offset;
  uint8_t palette[768];    /* red, green, blue per colour, 8-bit components */
} KYRFlic;

/* A FLC being written. */
typedef struct KYROFlic {
  KYRFile *file;
  uint32_t width;
  uint32_t height;
  int32_t error;           /* set once a frame could not be written */
  uint32_t frames;         /* frames written */
  uint8_t *previous;       /* width x height bytes each */
  uint8_t *first;
  uint8_t *work;
  uint32_t frame2_offset;
  uint8_t palette[768];    /* as last written */
} KYROFlic;

/* name: ".flc" is tried when it has no extension, then ".fli". Null when
   the file does not open, its 128-byte header is short or its magic unknown,
   or its size is not one the suite accepts. */
KYR_API KYRFlic *KYRFlicOpen(const char *name);
/* The next frame into buffer (rows x pitch bytes, kept between calls); after
   the last frame the ring starts again at frame 1. 0: no reader or buffer;
   1: a frame; 2: a frame that changed the palette. */
KYR_API int32_t KYRFlicGetNext(KYRFlic *flic, uint8_t *buffer);
/* buffer holds frame n afterwards (from 1, capped at the frame count; 0 only
   rewinds). 0 on failure, 2 when a frame decoded on the way changed the
   palette, else 1. */
KYR_API int32_t KYRFlicGoto(KYRFlic *flic, uint32_t n, uint8_t *buffer);
KYR_API uint8_t *KYRFlicGetPalette(KYRFlic *flic);
/* The name of the file opened, copied into out when it is given. */
KYR_API const char *KYRFlicGetName(KYRFlic *flic, char *out);
KYR_API void KYRFlicClose(KYRFlic *flic);

/* frame_duration: positive milliseconds or minus 1/100000 s. ".flc" is
   appended when name has no extension. Null for an odd width, a width or
   height of 0 or one the suite does not accept, no memory, or a file that
   cannot be created. */
KYR_API KYROFlic *KYROFlicCreate(const char *name, uint32_t width, uint32_t height, int32_t frame_duration);
/* frame: width x height indexes; palette: 768 bytes or null (unchanged).
   False, with the error flag set, after a write error or for a frame past
   the 65535 frames or the 4 GB a FLIC header can hold. */
KYR_API int32_t KYROFlicPutNext(KYROFlic *oflic, const uint8_t *frame, const uint8_t *palette);
/* Writes the ring frame, completes the header, closes and frees. The file's
   size, or 0 when any of that failed. */
KYR_API uint32_t KYROFlicClose(KYROFlic *oflic);

KYR_END_C

#endif
