/* The Vexo decoding core: the open movie record, the frame clock, the frame
   copy and the sound output protocol. Includable from C. */
#ifndef VEXO_H
#define VEXO_H

#include "kyrcommon.h"

KYR_BEGIN_C

typedef struct VexoRect {
  int32_t x, y, width, height;
} VexoRect;

typedef struct VexoReader VexoReader;     /* the buffered file reader */
typedef struct VexoPlayback VexoPlayback; /* the core's private playback state */
typedef struct VexoAudioDecoder VexoAudioDecoder;

/* One open Vexo movie. Callers read the fields directly; the player writes
   width, height and the scaling bits of flags once, right after the open. */
typedef struct Vexo {
  uint32_t width;  /* display size: doubled by the scaling modes */
  uint32_t height;
  uint32_t frames; /* frames present */
  int32_t current_frame; /* counted from 1 */
  int32_t previous_frame;
  uint32_t rate_numerator; /* playback frame rate */
  uint32_t rate_denominator;
  uint32_t read_error;
  uint32_t flags; /* effective open flags */
  uint32_t header_flags;
  uint32_t size; /* movie bytes - 8 */
  uint32_t frame_bytes; /* reserved, always 0 */
  VexoRect rectangles[8]; /* changed rectangles of the last frame copy */
  int32_t rectangle_count; /* -1 until built for the current frame */
  uint32_t current_plane_set;
  uint8_t *plane_sets[2]; /* luma, then the two chroma planes */
  uint8_t *alpha_planes[2];
  uint32_t luma_width; /* pitch of the luma plane */
  uint32_t luma_height;
  uint32_t chroma_width;
  uint32_t chroma_height;
  uint8_t *change_map; /* a byte per 16x16 block, then a 0 byte */
  uint32_t blocks_across;
  uint32_t block_count;
  uint32_t largest_frame;
  uint32_t total_frames;
  uint32_t tracks;
  uint32_t peak_rate;
  uint32_t peak_frame;
  uint32_t paused;
  const uint8_t *frame_data;
  const uint8_t *image;
  const uint32_t *frame_index;
  VexoReader *reader;
  uint8_t *ring;
  uint32_t ring_size;
  uint32_t header_width;
  uint32_t header_height;
  uint32_t *opened_tracks; /* indexes into the track tables */
  const uint32_t *track_sizes;
  const uint32_t *track_formats;
  const uint32_t *track_ids;
  VexoPlayback *playback;
} Vexo;

typedef struct VexoSoundOutput VexoSoundOutput;

/* One opened track's sound output. The opener zeroes the record and fills
   the slots and the output's fields; the core owns the ring fields. The
   underrun word is written by the device's thread: both sides access it
   with atomic operations. */
struct VexoSoundOutput {
  int32_t (*Ready)(VexoSoundOutput *out);
  int32_t (*Lock)(VexoSoundOutput *out, void **buffer, uint32_t *bytes);
  void (*Unlock)(VexoSoundOutput *out, uint32_t bytes);
  void (*SetVolume)(VexoSoundOutput *out, uint32_t volume); /* 0..0x7fff */
  void (*SetPan)(VexoSoundOutput *out, uint32_t pan);       /* 0..0x10000 */
  void (*Pause)(VexoSoundOutput *out, int32_t on);
  int32_t (*OnOff)(VexoSoundOutput *out, int32_t on);
  void (*Close)(VexoSoundOutput *out);
  /* The secondary-buffer output's own two slots; the core never calls them. */
  int32_t (*SetSpeakers)(VexoSoundOutput *out, uint32_t count, const uint32_t *ids);
  int32_t (*SetSpeakerVolumes)(VexoSoundOutput *out, uint32_t count, const uint32_t *ids,
                               const int32_t *volumes);
  /* Core's fields. */
  uint32_t ring_size;
  uint8_t *ring;
  uint8_t *ring_end;
  uint8_t *write_position;
  uint8_t *read_position;
  VexoAudioDecoder *decoder;
  uint32_t fill;
  uint32_t eight_bit;
  int32_t end_region_frame;
  uint32_t prefill;
  /* Output's fields. */
  uint32_t chunk;          /* write chunk in ring bytes (16-bit samples) */
  uint32_t alignment_mask; /* ANDed with every transfer outside the end region */
  int32_t underrun;        /* set by the output when the device ran dry */
  int32_t on;
  uint32_t latency;     /* milliseconds */
  uint32_t clock_scale; /* 16.16 factor on the frame clock */
  uint32_t rate, bits, channels;
  void *output_state; /* the output's own state */
};

typedef int32_t (*VexoSoundOpener)(VexoSoundOutput *out, uint32_t rate, uint32_t bits,
                                   uint32_t channels, uint32_t flags, Vexo *vexo);
typedef VexoSoundOpener (*VexoSoundProvider)(uintptr_t value);

KYR_END_C

#endif
