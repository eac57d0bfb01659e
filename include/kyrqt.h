/* QuickTime movie reading: pictures (QTFile) and sound (QTSFile). Our own
   reader of the movie atom and of the codings 'raw ', '2vuy', 'jpeg', 'mjpa'
   and 'png ' (pictures), 'twos', 'sowt', 'raw ' and 'NONE' (sound).
   Includable from C. */
#ifndef KYRQT_H
#define KYRQT_H

#include "kyrcommon.h"

KYR_BEGIN_C

/* Callers read the fields up to the pixels directly. */
typedef struct QTFile {
  uint32_t width, height;
  uint32_t row_bytes;
  uint32_t depth; /* 32: blue, green, red, alpha */
  uint32_t frames;
  uint32_t rate_numerator, rate_denominator; /* frames per second = numerator / denominator */
  uint32_t frame_data_bytes; /* sample bytes of every track in the last frame's interval */
  uint32_t reserved;
  uint32_t has_sound;
  uint32_t has_alpha;
  uint8_t color_table[256][4];
  uint8_t *pixels; /* the first (top) row */
  void *movie, *visual_track, *offscreen_world, *saved_port, *saved_device;
  uint32_t duration;     /* movie time units */
  uint32_t current_time; /* of the sample last rendered */
  uint32_t next_frame;   /* from 0 */
  uint8_t *buffer;
} QTFile;

typedef struct QTSFile {
  uint32_t rate, bits, channels;
  uint32_t total_bytes;
  uint32_t video_frames_x_scale; /* 0 without an enabled video track */
  uint32_t video_duration;
  uint32_t frame_bytes;
  void *movie;
  uint32_t position; /* movie time units */
  void *sound_track;
  void *converter;
  void *piece_buffer;
  uint8_t *pending;
  uint32_t pending_bytes;
  uint32_t time_scale;
  uint32_t duration;
  uint32_t remaining;
} QTSFile;

/* The rate is used only for movies whose frame timing cannot be read. */
KYR_API QTFile *QTFileOpen(const char *name, uint32_t rate_numerator, uint32_t rate_denominator);
/* Renders the next frame into the pixels; answers 0. */
KYR_API int32_t QTFileGet(QTFile *qt);
/* The next QTFileGet renders frame (from 0). */
KYR_API void QTFileGoto(QTFile *qt, uint32_t frame);
KYR_API void QTFileClose(QTFile *qt);
/* track 0 or 1: the first sound track; n: the n-th. */
KYR_API QTSFile *QTSFileOpen(const char *name, uint32_t track);
/* PCM: 16-bit little-endian signed or 8-bit unsigned, interleaved. */
KYR_API uint32_t QTSFileGet(QTSFile *qts, void *buffer, uint32_t bytes);
KYR_API void QTSFileGoto(QTSFile *qts, uint32_t milliseconds);
KYR_API void QTSFileClose(QTSFile *qts);
/* There is no library to end: answers 0. */
KYR_API int32_t KYRQTShutdown(void);

KYR_END_C

#endif
