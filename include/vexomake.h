/* vexomake: the Vexo encoder library. Includable from C. */
#ifndef VEXOMAKE_H
#define VEXOMAKE_H

#include "kyrcommon.h"

KYR_BEGIN_C

/* Sound pull: write up to `bytes` of interleaved signed 16-bit PCM into
   buffer and answer how many were written. `handle` is the encoder's
   VexoMakeHandle, or the mixer's VexoMixProgress. */
typedef int32_t (*VexoMakeAudioCallback)(void *handle, uintptr_t user, void *buffer, uint32_t bytes);

/* Status: type 1 progress (a non-zero answer asks to stop), type 2 an error
   text (the answer is ignored). `handle` as for the sound callback; null
   when the encoder could not be built. */
typedef int32_t (*VexoMakeStatusCallback)(int32_t type, void *handle, const char *text);

/* One sound track. bits (16 or 8) only sets the format word's 16-bit bit;
   channels 2 is stereo, anything else mono; level below 100 codes with the
   DCT coder, 100 and above with the Fourier coder, level % 100 is the
   quality. */
typedef struct VexoMakeTrack {
  uint32_t id;
  uint32_t rate;
  uint32_t bits;
  uint32_t channels;
  uint32_t level;
  uintptr_t user;
  VexoMakeAudioCallback callback;
} VexoMakeTrack;

/* The caller-visible head of the encoder record; the encoder's private
   state follows it in the same block. */
typedef struct VexoMakeHandle {
  uint32_t error;          /* a frame failed or the file reported an error */
  uint32_t total_frames;
  uint32_t frames_written;
  uint32_t output_size;    /* bytes after the last frame written */
  int32_t report_frame;    /* frame of the current progress text, -1 inside a frame */
} VexoMakeHandle;

/* options: value % 100 scaling mode (0..6), hundreds digit non-zero grey,
   value / 1000 non-zero alpha. Pixels are B, G, R, A bytes. */
KYR_API VexoMakeHandle *VexoMake(const char *output_name, int32_t input_pitch, uint32_t width,
                                 uint32_t height, uint32_t total_frames, uint32_t key_interval,
                                 uint32_t options, uint32_t rate_numerator, uint32_t rate_denominator,
                                 uint32_t track_count, const VexoMakeTrack *tracks,
                                 uint32_t frames_to_buffer, VexoMakeStatusCallback status);
KYR_API void VexoMakePutVideo(VexoMakeHandle *handle, uint32_t target_bytes, uint32_t maximum_bytes,
                              int32_t key, const void *pixels);
/* 1, or 0 when the file could not be made consistent within 250 ms. Any thread. */
KYR_API int32_t VexoMakeFlush(VexoMakeHandle *handle);
/* Bytes of the finished file; 0 for a null handle or when the file could
   not be written. */
KYR_API uint64_t VexoMakeClose(VexoMakeHandle *handle, int32_t abort);
/* 1..32 sets the threads the analysis uses; anything else only asks.
   Answers the previous count. */
KYR_API int32_t VexoMakeSetMaxCPUs(int32_t count);

/* What the mixer hands its callbacks as the handle. */
struct VexoMakeTrackState;
typedef struct VexoMixProgress {
  uint32_t frame;
  uint32_t output_position;
  uint32_t input_size;
  uint32_t width;
  uint32_t height;
  struct VexoMakeTrackState *first_coded_track;
  uint32_t frames;
  uint32_t rate_numerator;
  uint32_t rate_denominator;
} VexoMixProgress;

/* Copies a Vexo file while replacing, dropping or adding sound tracks.
   Descriptors the mixer takes get their rate set to 0. Answers the output's
   size, or 0 on failure. */
KYR_API uint32_t VexoMix(const char *input_name, const char *output_name, uint32_t input_start,
                         uint32_t rate_numerator, uint32_t rate_denominator, int32_t audio_offset,
                         uint32_t track_count, VexoMakeTrack *tracks, VexoMakeStatusCallback status);

KYR_END_C

#endif
