/* Sound input: the sound of a WAV or raw file, a list or numbered sequence,
   a Morlane, Vexo, AVI or QuickTime track or an embedded movie, trimmed and
   delivered as PCM at the caller's rate, sample size and channels.
   Includable from C. */
#ifndef KYRSOUND_H
#define KYRSOUND_H

#include "kyrcommon.h"
#include "kyrfile.h"

KYR_BEGIN_C

/* The media layer's report: code 0 progress (a nonzero answer cancels),
   1 sound progress, 2 error, 3 declined by the user, 4 warning shown once. */
typedef uint32_t (*MessageCallback)(const char *text, uint32_t code);

#define SFILE_WAVE 1u
#define SFILE_MORLANE 2u
#define SFILE_AVI 3u
#define SFILE_LIST 4u
#define SFILE_QUICKTIME 5u
#define SFILE_VEXO 6u

typedef struct SFile SFile;

/* Callers read the fields directly; the list fields are kept for their
   place only (the list state lives behind the record). */
struct SFile {
  char name[128];
  char kind_text[128];
  uint32_t done;
  uint32_t rate, bits, channels; /* what SFileGet delivers */
  uint32_t frame_bytes;
  uint32_t frames_produced;
  uint32_t source_rate, source_bits, source_channels;
  uint32_t source_frame_bytes;
  uint32_t frames_consumed;
  uint8_t *buffer;
  uint8_t *buffer_end, *read_position;
  uint32_t buffer_size;
  uint32_t morlane_track_bit;
  uint32_t kind;
  int32_t current[2];
  int32_t accumulators[2];
  int32_t steps[2];
  MessageCallback callback;
  uint64_t remaining;
  uint64_t total;
  KYRFile *file;
  uint64_t data_start;
  intptr_t executable; /* the descriptor of an embedded movie's executable, or -1 */
  void *morla;
  void *vexo;
  void *vexo_track;
  uint64_t skip;
  uint64_t skip_amount;
  KYRFile *list_file;
  SFile *item;
  char sequence_pattern[128];
  uint32_t sequence_counter;
  uint32_t sequence_end;
  void *avi_stream;
  int32_t avi_stream_start;
  int32_t avi_position;
  int32_t avi_start_position;
  void *quicktime;
  uint32_t quicktime_start;
  int32_t repeats_left;
  char remembered_line[256];
  int32_t remembered_start, remembered_end;
};

/* rate 0: the source's; bits 8 or 16, channels 1 or 2, else the source's.
   start and end: milliseconds, or -n for frame n of the source's video.
   A nonzero raw format reads the file as raw PCM from the 64-bit offset. */
KYR_API SFile *SFileOpen(const char *name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start,
                         int32_t end, uint32_t track, uint32_t raw_format, uint32_t raw_offset_low,
                         uint32_t raw_offset_high, MessageCallback callback);
/* At most bytes, in whole output frames; 0 at the end. */
KYR_API uint32_t SFileGet(SFile *sfile, void *buffer, uint32_t bytes);
KYR_API void SFileReset(SFile *sfile);
KYR_API void SFileClose(SFile *sfile);
/* Reads and removes /R /C /B /S /E /T /Y /D /K; every pointer may be null. */
KYR_API void SFileCommandLine(char *line, uint32_t *rate, uint32_t *bits, uint32_t *channels, int32_t *start,
                              int32_t *end, uint32_t *track, uint32_t *raw_format, uint32_t *raw_offset);

KYR_END_C

#endif
