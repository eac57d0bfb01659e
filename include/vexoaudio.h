/* Vexo sound decoding: one decoder per sound track turns the coded blocks of
   the track's packets into signed 16-bit PCM, interleaved when stereo.
   Used by the player's sound feeding, the Morlane layer and the media layer.
   Includable from C. */
#ifndef VEXOAUDIO_H
#define VEXOAUDIO_H

#include "kyrcommon.h"

KYR_BEGIN_C

typedef struct VexoAudioDecoder VexoAudioDecoder;

/* Open flag bit 0: the DCT coder; clear: the FFT coder. */
#define VEXO_AUDIO_DCT 1u

/* Track format word: sample rate in the low 16 bits, and these bits. */
#define VEXO_AUDIO_FORMAT_DCT 0x10000000u
#define VEXO_AUDIO_FORMAT_STEREO 0x20000000u
#define VEXO_AUDIO_FORMAT_16BIT 0x40000000u
#define VEXO_AUDIO_FORMAT_FFT 0x80000000u

/* A decoder for one stream of 1 or 2 channels, or null when the allocation
   fails or the channel count is neither. One kyrmalloc block. */
KYR_API VexoAudioDecoder *VexoAudioOpen(uint32_t rate, uint32_t channels, uint32_t flags);

/* Decodes the one block that starts at input (a 32-bit word boundary) and
   reads no byte at or past input + input_bytes: bits beyond it read as 0.
   *pcm points into the decoder's buffer until the next call, *pcm_bytes is
   the block's output size, and *input_end is the end of the words the block
   took, never past input + input_bytes. Every out argument may be null. */
KYR_API void VexoAudioDecode(VexoAudioDecoder *decoder, const int16_t **pcm, uint32_t *pcm_bytes,
                             const void *input, size_t input_bytes, const void **input_end);

KYR_API void VexoAudioFree(VexoAudioDecoder *decoder);

/* Decodes the coded blocks of one packet (the bytes after its decoded-size
   word) until decoded_size bytes have come out or the packet's bytes are
   used up, and copies at most capacity of them to dest. Answers the bytes
   copied. */
KYR_API uint32_t VexoAudioDecodePacket(VexoAudioDecoder *decoder, const void *blocks, size_t bytes,
                                       uint32_t decoded_size, void *dest, size_t capacity);

/* The open flags for a track format word: VEXO_AUDIO_DCT or 0 (the FFT coder,
   also when both coder bits are set), or -1 when the track carries no
   decodable sound. */
KYR_API int VexoAudioFormatFlags(uint32_t format);

/* VexoAudioOpen with the rate, channels and coder of a format word; null for
   a track without decodable sound. */
KYR_API VexoAudioDecoder *VexoAudioOpenFormat(uint32_t format);

KYR_END_C

#endif
