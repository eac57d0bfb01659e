/* The two playback statistics records the decoding core fills for the
   player: the live line over the last second and the end-of-play summary.
   Includable from C. Every field is an unsigned 32-bit word; the order is
   the one callers read. */
#ifndef VEXOSTATS_H
#define VEXOSTATS_H

#include "kyrcommon.h"

KYR_BEGIN_C

typedef struct VexoRecentStats {
  uint32_t frame;                /* the previous frame: after a decode, the decoded one */
  uint32_t rate_numerator;       /* playback rate */
  uint32_t rate_denominator;
  uint32_t frames_covered;       /* n */
  uint32_t elapsed_ms;           /* over those frames, at least 1 */
  uint32_t video_decode_ms;
  uint32_t audio_decode_ms;
  uint32_t frame_read_ms;
  uint32_t idle_read_ms;
  uint32_t background_read_ms;
  uint32_t copy_ms;
  uint32_t readable_bytes;       /* of the read-ahead */
  uint32_t filled_bytes;         /* of the read-ahead */
  uint32_t data_rate;            /* bytes per second over those frames */
} VexoRecentStats;

typedef struct VexoSummary {
  uint32_t display_width;
  uint32_t display_height;
  uint32_t playback_ms;          /* now - first decode */
  uint32_t header_rate_numerator;
  uint32_t header_rate_denominator;
  uint32_t rate_numerator;       /* playback rate */
  uint32_t rate_denominator;
  uint32_t open_ms;
  uint32_t frames;
  uint32_t frames_decoded;
  uint32_t skipped_copies;
  uint32_t sound_skips;
  uint32_t copy_ms;
  uint32_t frame_read_ms;
  uint32_t video_decode_ms;
  uint32_t audio_decode_ms;
  uint32_t idle_read_ms;
  uint32_t background_read_ms;
  uint32_t device_speed;         /* bytes read x 1000 / (device ms + 1) */
  uint32_t slowest_ms;
  uint32_t second_slowest_ms;
  uint32_t slowest_frame;
  uint32_t second_slowest_frame;
  uint32_t average_data_rate;    /* bytes per second */
  uint32_t average_frame_size;
  uint32_t total_memory;         /* bytes the movie record allocated */
  uint32_t input_memory;         /* read-ahead ring capacity */
  uint32_t highest_input_memory; /* highest ring fill */
  uint32_t peak_rate;            /* bytes per second */
  uint32_t peak_frame;           /* counted from 1 */
} VexoSummary;

KYR_END_C

#endif
