/* Vexo sound encoding: one encoder per sound stream turns signed 16-bit PCM
   (interleaved when stereo) into the coded blocks that VexoAudioDecode reads
   back, one transform block per call. Used by the Vexo encoder's packet
   writer and by the media layer's compressed sound-track writer.
   Includable from C. */
#ifndef VEXOAUDIOENC_H
#define VEXOAUDIOENC_H

#include "kyrcommon.h"

KYR_BEGIN_C

typedef struct VexoAudioEncoder VexoAudioEncoder;

/* Open flag bit 0: the DCT coder; clear: the FFT coder (as VEXO_AUDIO_DCT). */
#define VEXO_AUDIO_ENC_DCT 1u

/* An encoder for one stream of 1 or 2 channels, or null when the allocation
   fails or the channel count is neither. One kyrmalloc block: the owner
   releases it with kyrfree. */
KYR_API VexoAudioEncoder *VexoAudioEncOpen(uint32_t rate, uint32_t channels, uint32_t flags);

/* Where the next PCM goes and how many bytes fit there: the whole input area
   for the first block, the part after the carried overlap for later ones.
   Either out argument may be null. */
KYR_API void VexoAudioEncGetInput(VexoAudioEncoder *encoder, void **input, uint32_t *bytes);

/* Codes one block from the input_bytes just placed (fewer than asked at the
   end of a stream; more than asked count as what fits). level runs from 0
   (best) to 99 (smallest); higher values act as 99. *coded points into the
   encoder until the next call and *coded_bytes is a multiple of 4;
   *decoded_bytes is what the decoder will produce from the block: B - O, or
   less for the block that ends the stream. Every out argument may be null.
   Once every input byte has been placed, calling on with 0 bytes flushes
   the carried overlap until the decoded total reaches the input total. */
KYR_API void VexoAudioEncFrame(VexoAudioEncoder *encoder, uint32_t input_bytes, uint32_t level, const void **coded,
                               uint32_t *coded_bytes, uint32_t *decoded_bytes);

KYR_END_C

#endif
