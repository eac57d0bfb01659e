// CSFile: the compressed sound-track writer. Pulls PCM from a sound input
// (lead-in, fixed length, looping, repetition) and writes one Morlane sound
// chunk per call: raw, DPCM with per-chunk trees, or Vexo-coded blocks.
#include "kyroutput.h"

#include "kyrstring.h"
#include "media/soundtrack/csfile.h"
#include "vexoaudioenc.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

// The build stops if these four CSFile fields move, so a change to the class layout must keep
// these offsets.
static_assert(offsetof(CSFile, output) == 64 && offsetof(CSFile, huff) == 72);
static_assert(offsetof(CSFile, last_decoded_bytes) == 104 && offsetof(CSFile, last_chunk_bytes) == 108);

namespace {

// Per row of q / 10: the delta masks, and the thresholds of rows 0 to 10.
constexpr uint32_t kMask8[10] = {0xFF, 0xFE, 0xFE, 0xFC, 0xFC, 0xF8, 0xF8, 0xF0, 0xF0, 0xE0};
// Both threshold tables have one entry more than the masks because CSFileOpen interpolates between
// row and row + 1, and row 9 needs an upper neighbour.
constexpr int32_t kThreshold8[11] = {0, 1, 2, 2, 3, 6, 8, 12, 16, 24, 32};
constexpr uint32_t kMask16[10] = {0xFFFF, 0xFFFC, 0xFFF8, 0xFFF0, 0xFFC0, 0xFF80, 0xFF00, 0xFE00, 0xFC00, 0xF800};
constexpr int32_t kThreshold16[11] = {0, 4, 8, 16, 64, 128, 256, 512, 1024, 2048, 3072};

uint32_t FrameBytes(const SFile *s) { return s->bits / 8 * s->channels; }

// Whole frames, below 2^32: the record keeps byte counts in 32 bits.
uint32_t WholeFrames(uint64_t bytes, uint32_t frame) {
  // The cap is the largest multiple of the frame that fits in 32 bits: for a 4-byte frame,
  // 0xFFFFFFFC.
  const uint64_t cap = 0xFFFFFFFFull / frame * frame;
  bytes = bytes / frame * frame;
  return static_cast<uint32_t>(bytes < cap ? bytes : cap);
}

// n must not exceed 4, the size of the zero array; FinishChunk passes at most 3.
void PutZeros(KYRFile *f, uint32_t n) {
  static const uint8_t kZeros[4] = {};
  if (n) KYRFilePut(f, kZeros, n);
}

// Zero bytes up to a whole number of words from `start`, then the chunk's
// length into its first word; the file is left at the chunk's end.
uint32_t FinishChunk(KYRFile *f, uint64_t start) {
  KYRFileByteAlign(f);
  // Padding is measured from the chunk's start, not from the start of the file. A chunk of 10
  // bytes gets 2 more and one of 8 gets none. The stored length includes the length word and this
  // padding.
  PutZeros(f, static_cast<uint32_t>((4 - (KYRFileGetPos(f) - start) % 4) % 4));
  const uint64_t end = KYRFileGetPos(f);
  const uint32_t length = static_cast<uint32_t>(end - start);
  KYRFileSetPos(f, start);
  KYRFilePut32(f, length);
  KYRFileSetPos(f, end);
  return length;
}

void Fill(uint8_t *buffer, uint32_t bytes, uint32_t pattern) {
  std::memset(buffer, static_cast<uint8_t>(pattern), bytes);
}

// The delta written for sample x after prev, both as stored (8-bit
// unsigned, 16-bit as its 16 bits).
template <bool kWide>
inline uint32_t ChooseDelta(uint32_t prev, uint32_t x, uint32_t mask, int32_t threshold) {
  // Masking clears low delta bits so that fewer distinct values reach the trees; the exact delta
  // is used when the result would be off by more than the threshold. With mask 0xFC and threshold
  // 2, going from 100 to 106 gives 4 (error 2), but going from 100 to 107 gives the exact 7. The
  // error is taken between sample values, so a masked delta that wraps is rejected too: from 1 to
  // 0, the masked 252 would land on 253.
  constexpr uint32_t kAll = kWide ? 0xFFFF : 0xFF;
  const uint32_t d = (x - prev) & kAll;
  const uint32_t m = d & mask;
  const uint32_t guess = (prev + m) & kAll;
  const int32_t e = kWide ? int32_t(int16_t(guess)) - int32_t(int16_t(x)) : int32_t(guess) - int32_t(x);
  return (e > threshold || -e > threshold) ? d : m;
}

// The DPCM stream of `units` frames: header, trees, first frame, deltas.
// False when a tree could not be coded.
template <int kChannels, bool kWide>
bool EncodeDpcm(CSFile *c, const uint8_t *pcm, uint32_t units) {
  // Each byte position in a frame has its own tree, so 16-bit stereo uses huff[0] to huff[3]: low
  // and high byte of channel 0, then of channel 1.
  constexpr int kBytes = kWide ? 2 : 1, kTrees = kChannels * kBytes, kUnit = kChannels * kBytes;
  KYRFile *f = c->output;
  auto sample = [&](uint32_t i, int ch) -> uint32_t {
    const uint8_t *p = pcm + size_t{i} * kUnit + ch * kBytes;
    return kWide ? p[0] | uint32_t{p[1]} << 8 : p[0];
  };
  // One pass chooses the deltas; the trees count them and then code them.
  const size_t steps = units ? units - 1 : 0;
  // The deltas are kept because the trees need complete counts before the first code can be
  // written.
  std::vector<uint8_t> deltas(steps * kTrees);
  uint32_t prev[kChannels];
  for (int ch = 0; ch < kChannels; ++ch) prev[ch] = units ? sample(0, ch) : 0;
  for (Huff *h : c->huff)
    if (h) HuffInitStats(h);
  for (size_t i = 0; i < steps; ++i) {
    uint8_t *out = deltas.data() + i * kTrees;
    for (int ch = 0; ch < kChannels; ++ch) {
      const uint32_t delta = ChooseDelta<kWide>(prev[ch], sample(static_cast<uint32_t>(i + 1), ch), c->delta_mask,
                                                c->threshold);
      // prev follows the value rebuilt from the written deltas, not the true sample, so masking
      // errors are corrected by later deltas instead of adding up.
      prev[ch] = (prev[ch] + delta) & (kWide ? 0xFFFF : 0xFF);
      out[ch * kBytes] = static_cast<uint8_t>(delta);
      if (kWide) out[ch * kBytes + 1] = static_cast<uint8_t>(delta >> 8);
    }
  }
  for (size_t i = 0; i < steps; ++i)
    for (int t = 0; t < kTrees; ++t) HuffAddStat(c->huff[t], deltas[i * kTrees + t]);
  // The three bits are data present, stereo and 16-bit; 16-bit stereo writes 7.
  KYRFilePutBits(f, 1u | (kChannels == 2 ? 2u : 0u) | (kWide ? 4u : 0u), 3);
  for (int t = 0; t < kTrees; ++t)
    if (HuffStartEncode(c->huff[t]) < 0) return false;
  // The first frame is stored with the last channel first and the high byte before the low one,
  // the reverse of the byte order used for the deltas below.
  for (int ch = kChannels - 1; ch >= 0; --ch) {
    const uint32_t s = units ? sample(0, ch) : 0;
    if (kWide) KYRFilePutBits(f, s >> 8, 8);
    KYRFilePutBits(f, s & 0xFF, 8);
  }
  // This must walk the bytes in the same order and with the same tree index as the counting pass,
  // since each tree only knows the values counted for it.
  for (size_t i = 0; i < steps; ++i)
    for (int t = 0; t < kTrees; ++t) HuffEncode(c->huff[t], deltas[i * kTrees + t]);
  return true;
}

bool EncodeDpcmAny(CSFile *c, const uint8_t *pcm, uint32_t units) {
  const SFile *s = c->source;
  if (s->bits == 16) return s->channels == 2 ? EncodeDpcm<2, true>(c, pcm, units) : EncodeDpcm<1, true>(c, pcm, units);
  return CSFileEncode8(c, pcm, units);
}

// Writes two header words, length and decoded count, then coded blocks until they decode to at
// least the requested bytes. Blocks are taken whole, so the count may pass the request: with 1000
// wanted and blocks of 600, two are written and 1200 is recorded.
void PutVexoChunk(CSFile *c, uint32_t bytes) {
  KYRFile *f = c->output;
  const uint64_t start = KYRFileGetPos(f);
  KYRFilePut32(f, 0);
  KYRFilePut32(f, 0);
  uint32_t wanted = bytes;
  for (;;) {
    void *input = nullptr;
    uint32_t room = 0;
    VexoAudioEncGetInput(c->vexo, &input, &room);
    // CSFileReadSource skips over silent stretches without writing them, so the block has to hold
    // silence beforehand. Zero is right here because this coder is only opened for 16-bit sound.
    std::memset(input, 0, room);
    const uint32_t pulled = CSFileReadSource(c, static_cast<uint8_t *>(input), room);
    const void *coded = nullptr;
    uint32_t coded_bytes = 0, decoded = 0;
    VexoAudioEncFrame(c->vexo, pulled, c->quality, &coded, &coded_bytes, &decoded);
    if (coded_bytes) KYRFilePut(f, coded, coded_bytes);
    c->last_decoded_bytes += decoded;
    // A block that decodes to nothing means the stream has ended.
    if (decoded == 0 || decoded >= wanted) break;
    wanted -= decoded;
  }
  c->last_chunk_bytes = FinishChunk(f, start);
  // The second word: the decoded count of this chunk.
  const uint64_t end = KYRFileGetPos(f);
  // The decoded count is known only after the last block, so it is patched in here and the
  // position then goes back to the end for the next chunk.
  KYRFileSetPos(f, start + 4);
  KYRFilePut32(f, c->last_decoded_bytes);
  KYRFileSetPos(f, end);
}

void PutPcmChunk(CSFile *c, uint32_t bytes) {
  KYRFile *f = c->output;
  const uint32_t carried = c->raw_copy ? c->carry_bytes : 0;
  std::vector<uint8_t> buffer(size_t{carried} + bytes);
  std::memcpy(buffer.data(), c->carry, carried);
  // Silence must be in place before the read, which leaves lead-in and trailing quiet bytes
  // untouched.
  Fill(buffer.data() + carried, bytes, c->fill);
  const uint32_t pulled = CSFileReadSource(c, buffer.data() + carried, bytes);
  uint32_t pcm = carried + pulled;
  if (c->raw_copy) {
    // Zero padding would be played as PCM: keep the odd bytes for later.
    const uint32_t rest = pcm % 4;
    // With 2 bytes carried in and 5 pulled, 4 are written and 3 wait in carry for the next call,
    // so carry never holds more than 3.
    pcm -= rest;
    std::memcpy(c->carry, buffer.data() + pcm, rest);
    c->carry_bytes = rest;
  }
  // With nothing to write no chunk is started, and both last counts stay at the zero set by
  // CSFilePut.
  if (pcm == 0) return;
  const uint64_t start = KYRFileGetPos(f);
  KYRFilePut32(f, 0);
  if (c->raw_copy) {
    KYRFilePut(f, buffer.data(), pcm);
  } else {
    KYRFilePut32(f, pcm);
    const uint32_t units = pcm / FrameBytes(c->source);
    if (!EncodeDpcmAny(c, buffer.data(), units)) {
      // No usable tree: the same chunk with its data-present bit clear,
      // which the reader plays as silence.
      KYRFileByteAlign(f);
      // Offset 8 is just past the length and PCM count words, so the new header replaces the
      // failed stream's first bits while the count still gives the length of the silence.
      // FinishChunk then measures from here, which makes the chunk 12 bytes.
      KYRFileSetPos(f, start + 8);
      KYRFilePutBits(f, (c->source->channels == 2 ? 2u : 0u) | (c->source->bits == 16 ? 4u : 0u), 3);
    }
  }
  c->last_decoded_bytes = pcm;
  c->last_chunk_bytes = FinishChunk(f, start);
}

}  // namespace

// Fills the buffer with lead-in, source sound and closing silence, and returns the bytes accounted
// for. Silent parts only advance the position, so the caller must prefill the buffer with silence.
uint32_t CSFileReadSource(CSFile *c, uint8_t *buffer, uint32_t want) {
  const uint32_t frame = FrameBytes(c->source);
  want = want / frame * frame;
  uint32_t delivered = 0;
  for (;;) {
    const uint32_t lead = std::min(c->lead_in_left, want - delivered);
    delivered += lead;
    c->lead_in_left -= lead;
    // Lead-in uses up the length as well: with a lead-in of 400 and a length of 1000, 600 bytes
    // are left for the source. The min keeps length_left from wrapping below zero when the lead-in
    // is the longer.
    c->length_left -= std::min(lead, c->length_left);
    bool source_ended = false;
    while (delivered < want && c->length_left) {
      const uint32_t ask = std::min(want - delivered, c->length_left);
      const uint32_t got = source_ended ? 0 : SFileGet(c->source, buffer + delivered, ask);
      delivered += got;
      c->length_left -= got;
      if (got) continue;
      if (c->loop_source && !source_ended) {
        SFileReset(c->source);
        const uint32_t again = SFileGet(c->source, buffer + delivered, ask);
        delivered += again;
        c->length_left -= again;
        // A source that gives nothing from its start would loop forever.
        if (again == 0) source_ended = true;
        continue;
      }
      // Silence for the rest, counted against the length.
      const uint32_t quiet = std::min(want - delivered, c->length_left);
      delivered += quiet;
      c->length_left -= quiet;
    }
    // A short count comes back when the length is used up without repetition. The zero-length test
    // also stops a repeat that could never deliver anything.
    if (delivered >= want || !c->repeat_all || c->length == 0) return delivered;
    SFileReset(c->source);
    c->lead_in_left = c->lead_in;
    c->length_left = c->length;
    // One call restarts at most once: with 1000 wanted, 100 left and a length of 400, it returns
    // 500. Callers must therefore use the returned count even when repeating.
    const uint32_t more = std::min((want - delivered) / frame * frame, c->length);
    want = delivered + more;
  }
}

bool CSFileEncode8(CSFile *c, const uint8_t *pcm, uint32_t units) {
  return c->source->channels == 2 ? EncodeDpcm<2, false>(c, pcm, units) : EncodeDpcm<1, false>(c, pcm, units);
}

KYR_API CSFile *CSFileOpen(const char *name, uint32_t level, uint32_t loop_source, uint32_t repeat_all,
                           uint32_t lead_in_ms, uint32_t length_ms, uint32_t rate, uint32_t bits,
                           uint32_t channels, int32_t start, int32_t end, uint32_t track, uint32_t raw_format,
                           uint32_t raw_offset, MessageCallback callback) {
  auto *c = static_cast<CSFile *>(kyrmalloc(sizeof(CSFile)));
  if (!c) return nullptr;
  // CSFileClose is also the cleanup for a half-built object, so members not yet opened have to be
  // null.
  std::memset(c, 0, sizeof *c);
  c->loop_source = loop_source ? 1 : 0;
  c->repeat_all = repeat_all ? 1 : 0;
  if (raw_format) {
    // Bit 2 of raw_format selects raw copying and the bits above it carry the rate: 352804 gives a
    // rate of 44100 with raw copying on.
    c->raw_copy = (raw_format & 4) ? 1 : 0;
    rate = raw_format >> 3;
    bits = channels = 0;
  }
  c->source = SFileOpen(name, rate, bits, channels, start, end, track, raw_format, raw_offset, 0, callback);
  if (!c->source) {
    kyrfree(c);
    return nullptr;
  }
  const SFile *s = c->source;
  const bool wide = s->bits == 16;
  const uint32_t frame = FrameBytes(s);
  // A level of 100 or more falls back to DPCM when the opened sound is 8-bit or below 16000 Hz;
  // its last two digits still set the quality.
  if (!c->raw_copy && level >= 100 && wide && s->rate >= 16000) {
    c->vexo = VexoAudioEncOpen(s->rate, s->channels, level < 200 ? VEXO_AUDIO_ENC_DCT : 0);
    if (!c->vexo) {
      CSFileClose(c);
      return nullptr;
    }
  }
  c->fill = wide ? 0 : 0x80808080u;
  // Adding frame - 1 rounds a partial frame up: 5 ms at 22050 Hz with 4-byte frames is 441 bytes,
  // which becomes 444.
  c->lead_in = WholeFrames(uint64_t{frame} * s->rate * lead_in_ms / 1000 + frame - 1, frame);
  uint64_t length;
  if (length_ms && !c->raw_copy) {
    length = uint64_t{s->rate} * frame * length_ms / 1000 + frame - 1;
  } else {
    const uint64_t per = uint64_t{s->source_frame_bytes} * s->source_rate;
    // Converts the source's size to output bytes by way of its duration: 1764000 bytes at 176400
    // per second, written as 22050 Hz 16-bit mono, give 441000. The product of three factors can
    // exceed 64 bits, hence the wider type.
    const unsigned __int128 whole = static_cast<unsigned __int128>(s->rate) * s->total * frame;
    length = per ? static_cast<uint64_t>(std::min<unsigned __int128>(whole / per, UINT64_MAX)) : 0;
  }
  c->length = WholeFrames(length, frame);
  c->lead_in_left = c->lead_in;
  c->length_left = c->length;
  c->quality = level % 100;
  const uint32_t row = c->quality / 10, step = c->quality % 10;
  const int32_t *t = wide ? kThreshold16 : kThreshold8;
  c->delta_mask = wide ? kMask16[row] : kMask8[row];
  // Interpolates between rows: quality 57 uses row 5 and step 7, giving 7 for 8-bit and 217 for
  // 16-bit. The tables never decrease, so the unsigned difference cannot wrap.
  c->threshold = t[row] + static_cast<int32_t>(static_cast<uint32_t>(t[row + 1] - t[row]) * step / 10);
  if (!c->vexo)
    for (Huff *&h : c->huff)
      if (!(h = HuffOpen(1))) {
        CSFileClose(c);
        return nullptr;
      }
  return c;
}

// The trees get the file separately from CSFile, so assigning the output field alone would not
// redirect them.
KYR_API void CSFileSetOutput(CSFile *c, KYRFile *file) {
  if (!c) return;
  c->output = file;
  for (Huff *h : c->huff)
    if (h) HuffSetOutput(h, file);
}

KYR_API void CSFilePut(CSFile *c, uint32_t bytes) {
  if (!c) return;
  // Stale counts would describe a chunk that was not written.
  c->last_decoded_bytes = 0;
  c->last_chunk_bytes = 0;
  if (!c->output) return;
  const uint32_t frame = FrameBytes(c->source);
  bytes = bytes / frame * frame;
  // Without repetition a request stops at the remaining length, so calls after the end write
  // nothing. With repetition the limit is left to CSFileReadSource, which restarts the sound.
  if (!c->repeat_all) bytes = std::min(bytes, c->length_left);
  if (bytes == 0) return;
  if (c->vexo)
    PutVexoChunk(c, bytes);
  else
    PutPcmChunk(c, bytes);
  c->total_decoded_bytes += c->last_decoded_bytes;
  c->total_chunk_bytes += c->last_chunk_bytes;
}

// The output file is not closed here and remains the caller's to close.
KYR_API void CSFileClose(CSFile *c) {
  if (!c) return;
  SFileClose(c->source);
  if (c->vexo) kyrfree(c->vexo);
  for (Huff *h : c->huff) HuffClose(h);
  std::memset(c, 0, sizeof *c);
  kyrfree(c);
}

KYR_API void CSFileCommandline(char *line, uint32_t *level, uint32_t *p_flag, uint32_t *rate, uint32_t *bits,
                               uint32_t *channels, int32_t *start, int32_t *end, uint32_t *track,
                               uint32_t *raw_format, uint32_t *raw_offset) {
  if (!line) return;
  // Level 104 means the Vexo coder in DCT mode at quality 4, where the sound allows it.
  const int32_t l = GetSwitchNum(line, 'L', 104);
  if (level) *level = static_cast<uint32_t>(l);
  const int32_t p = GetSwitch(line, 'P');
  if (p_flag) *p_flag = p ? 1 : 0;
  SFileCommandLine(line, rate, bits, channels, start, end, track, raw_format, raw_offset);
}
