/* The Vexo decoding core: the open movie record, the frame clock, the frame
   copy and the sound output protocol. Includable from C. */
#ifndef VEXO_H
#define VEXO_H

#include "kyrcommon.h"
#include "vexoreader.h"
#include "vexostats.h"

KYR_BEGIN_C

typedef struct VexoRect {
  int32_t x, y, width, height;
} VexoRect;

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
  VexoReader reader;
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

/* Open flags (the scaling mode rides in bits 28-30). */
#define VEXO_OPEN_RATE_OVERRIDE 0x1000u
#define VEXO_OPEN_PRELOAD 0x2000u
#define VEXO_OPEN_TRACK_LIST 0x4000u
#define VEXO_OPEN_GREY 0x20000u
#define VEXO_OPEN_NO_MMX 0x40000u
#define VEXO_OPEN_NEVER_SKIP 0x80000u
#define VEXO_OPEN_ALPHA 0x100000u
#define VEXO_OPEN_NO_FILL 0x200000u
#define VEXO_OPEN_READ_SPEED 0x400000u
/* VEXO_OPEN_FILE_HANDLE (0x800000) is in vexoreader.h */
#define VEXO_OPEN_READ_SIZE 0x1000000u
#define VEXO_OPEN_CUSTOM_READER 0x2000000u
#define VEXO_OPEN_MEMORY 0x4000000u
#define VEXO_OPEN_NO_BACKGROUND 0x8000000u

/* source: a file name; with VEXO_OPEN_FILE_HANDLE a file descriptor (cast
   to a pointer) positioned at the movie; with VEXO_OPEN_MEMORY the whole
   movie in memory, trusted to be as long as its header says. Null on
   failure, with the reason in VexoLastError. */
Vexo *VexoOpen(const void *source, uint32_t flags);
/* The memory form that knows how many bytes the caller has. */
Vexo *VexoOpenMemory(const void *movie, uint64_t bytes, uint32_t flags);
void VexoClose(Vexo *vexo);
const char *VexoLastError(void);

/* One-shot settings for the next open that asks for them by flag. */
void VexoSetFrameRate(int32_t numerator, int32_t denominator);
void VexoSetReadBufferSize(int32_t bytes);
void VexoSetReadSpeed(int32_t bytes_per_second);
void VexoSetReader(VexoReaderConstructor constructor);
/* The track ids the next open with VEXO_OPEN_TRACK_LIST selects (at most 8). */
void VexoSetTrackList(const uint32_t *ids, uint32_t count);

/* Frame clock and sound. */
int32_t VexoSetSoundOutput(VexoSoundProvider provider, uintptr_t value);
void VexoLoadFrame(Vexo *vexo, int32_t frame);
int32_t VexoDecodeFrame(Vexo *vexo);
void VexoAdvanceFrame(Vexo *vexo);
int32_t VexoShouldWait(Vexo *vexo);
int32_t VexoPause(Vexo *vexo, int32_t on);
int32_t VexoSoundEnable(Vexo *vexo, int32_t on);

/* Copies a rectangle of the current frame (display pixels) to dst at
   (dst_x, dst_y); flags carry the surface code in the low bits, the scaling
   mode, grey, never-skip and whole-rectangle bits. Answers 1 when the frame
   was late (copied or not), else 0. */
int32_t VexoBlitRect(Vexo *vexo, uint8_t *dst, int32_t pitch, int32_t dst_height, int32_t dst_x, int32_t dst_y,
                     int32_t src_x, int32_t src_y, int32_t src_width, int32_t src_height, uint32_t flags);

/* Changed rectangles of the last frame copy (at most 8, stored in the
   record) and the statistics records. */
int32_t VexoChangedRects(Vexo *vexo, uint32_t caller_flags);
int32_t VexoRectTrim(const uint8_t *change_map, uint32_t blocks_across, VexoRect *rect);
int64_t VexoRectSplit(const VexoRect *rect, VexoRect *first, VexoRect *second, const uint8_t *change_map,
                      uint32_t blocks_across);
void VexoNoteFrameTime(Vexo *vexo, uint32_t now);
void VexoFillRecentStats(Vexo *vexo, uint32_t frames, VexoRecentStats *stats);
void VexoFillSummary(Vexo *vexo, VexoSummary *summary);

/* The media layer's calls (kyrutil): track choice, whole-frame copies, key
   frames, positioning and per-track sound extraction. */

/* One sound track opened for extraction. Callers read the first four fields. */
typedef struct VexoTrack {
  uint32_t rate;
  uint32_t bits;     /* 8 or 16 */
  uint32_t channels; /* 1 or 2 */
  uint32_t buffer_bytes; /* the most one VexoTrackRead writes */
  Vexo *vexo;
  VexoAudioDecoder *decoder;
  uint32_t index;
} VexoTrack;

/* Keeps at most 8 ids for the next open with VEXO_OPEN_TRACK_LIST; 0 ids
   opens no track. Answers the count kept. */
uint32_t VexoSelectTracks(uint32_t count, const uint32_t *ids);
/* The whole frame into a 32-bit buffer: surface codes 3 and 5 only (5 as 3
   without an alpha plane); other codes write nothing and answer 0. */
int32_t VexoBlit(Vexo *vexo, uint8_t *dst, int32_t pitch, int32_t dst_height, int32_t dst_x, int32_t dst_y,
                 uint32_t flags);
/* mode 0 at or before, 1 at or after, 2 nearest; | 0x80: not frame itself.
   Answers a frame number from 1, or 0 for none. */
#define VEXO_KEY_NOT_SELF 0x80u
int32_t VexoFindKeyFrame(Vexo *vexo, int32_t frame, uint32_t mode);
/* Makes frame current and not yet decoded; flags bit 1: only load it. */
#define VEXO_GOTO_LOAD_ONLY 1u
void VexoGotoFrame(Vexo *vexo, int32_t frame, uint32_t flags);
uint32_t VexoTrackFormat(Vexo *vexo, uint32_t i);
uint32_t VexoTrackId(Vexo *vexo, uint32_t i);
VexoTrack *VexoTrackOpen(Vexo *vexo, uint32_t i);
void VexoTrackClose(VexoTrack *track);
/* The current frame's sound of the track; answers the bytes written. */
uint32_t VexoTrackRead(VexoTrack *track, void *dst);
/* With 0, VexoDecodeFrame decodes sound packets only. Answers on. */
int32_t VexoVideoEnable(Vexo *vexo, int32_t on);

KYR_END_C

#endif
