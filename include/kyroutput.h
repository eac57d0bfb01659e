/* Output: the compressed sound-track writer, which turns any sound input
   into Morlane sound chunks (raw, DPCM with per-chunk Huffman trees, or
   Vexo-coded blocks). Includable from C. */
#ifndef KYROUTPUT_H
#define KYROUTPUT_H

#include "kyrcommon.h"
#include "kyrfile.h"
#include "kyrhuff.h"
#include "kyrsound.h"

KYR_BEGIN_C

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
