// VexoMix: copies a Vexo file while replacing, dropping or adding sound
// tracks. The input is checked against its real size before anything is
// written, read only, and replaced only by an atomic rename of a complete,
// synced temporary file.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "codec/container/vexo_container.h"
#include "encoder/make/make_encoder.h"
#include "util/kyrmem.h"

namespace kyr {
namespace {

constexpr int32_t kMixBuffer = 256 * 1024;

const char kNoTracks[] = "No sound tracks were given to mix.";
const char kCannotOpen[] = "Couldn't open input Vexo file.";
const char kNotVexoInput[] = "Input file isn't a Vexo file.";
const char kDamagedInput[] = "The input Vexo file is damaged.";
const char kBadTrackRate[] = "A sound track's rate must be 1 to 65535 samples per second.";
const char kTooLarge[] = "The mixed Vexo file would pass 4 GB.";
const char kCreateFailed[] =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
    "  1) mixing to a read-only drive (like a CD-ROM),\n"
    "  2) mixing to a drive that is full (out of disk space), or\n"
    "  3) mixing multiple files to the same Vexo output filename.";

enum class TrackForm : uint8_t { kKept, kCoded, kDropped };

// Compares device and inode, not names, so hard links, symlinks and other spellings of one file
// count as the same. A name that cannot be looked up matches nothing.
bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The output's temporary: its name with ".tmp", unless that is the input
// itself, which must never be truncated.
std::string MixTemporary(const std::string &output, const std::string &input) {
  std::string temporary = output + ".tmp";
  // With output "a" and input "a.tmp" the first name is refused and "a.mix1.tmp" is tried next.
  // The loop ends at the first name that is missing or belongs to another file.
  for (int k = 1; SameFile(temporary, input); ++k) temporary = output + ".mix" + std::to_string(k) + ".tmp";
  return temporary;
}

// The callback that open_coded gives each coded track; user is the track's state. It hands out the
// lead-in silence first and asks the caller only for the rest: with 1000 bytes of silence left and
// 4096 wanted, it writes 1000 zeros and asks for 3096 bytes at buffer + 1000.
int32_t MixReadAudio(void *handle, uintptr_t user, void *buffer, uint32_t bytes) {
  auto *t = reinterpret_cast<VexoMakeTrackState *>(user);
  const uint32_t silence = uint32_t(std::min<uint64_t>(t->lead_in_silence, bytes));
  std::memset(buffer, 0, silence);
  t->lead_in_silence -= silence;
  uint32_t got = 0;
  if (bytes > silence && t->caller_callback) {
    const int32_t answer = t->caller_callback(handle, t->caller_user, static_cast<uint8_t *>(buffer) + silence,
                                              bytes - silence);
    // A negative answer counts as no sound, and one larger than the request is cut to it, so the
    // total cannot pass bytes.
    got = answer < 0 ? 0 : std::min<uint32_t>(uint32_t(answer), bytes - silence);
  }
  return int32_t(silence + got);
}

// A positive offset is a frame number counted from 1, a negative one is milliseconds, and 0 gives
// no silence. At 176400 bytes per second and 30/1 frames per second, offset 31 gives 30 frames or
// 176400 bytes, and offset -500 gives 88200.
uint64_t LeadInBytes(uint32_t bytes_per_second, int32_t audio_offset, uint32_t numerator, uint32_t denominator) {
  uint64_t bytes = 0;
  if (audio_offset > 0)
    bytes = uint64_t(bytes_per_second) * uint64_t(audio_offset - 1) * denominator / numerator;
  else if (audio_offset < 0)
    bytes = uint64_t(bytes_per_second) * (0 - int64_t(audio_offset)) / 1000;
  // Rounding down to a multiple of 4 keeps a 16-bit stereo sample, which takes 4 bytes, from being
  // split between silence and sound.
  return bytes & ~uint64_t{3};
}

// Everything one mix holds, released on every way out.
struct Mix {
  VexoMixProgress progress{};
  VexoMakeStatusCallback status = nullptr;
  KYRFile *input = nullptr, *output = nullptr;
  std::string temporary;
  void *block = nullptr;
  VexoMakeTrackState *states = nullptr;
  uint32_t state_count = 0;

  // Reports the text as type 2 while progress and the track states still exist, then releases
  // everything and erases the temporary. It answers 0, which VexoMix returns as its own failure
  // answer.
  uint32_t Fail(const char *text) {
    if (status) status(2, &progress, text);
    Release(true);
    return 0;
  }
  // The track states lie inside block, so the tracks are closed before it is freed, and the files
  // are closed before the temporary is erased. Handles and counts are cleared on the way.
  void Release(bool erase) {
    for (uint32_t i = 0; i < state_count; ++i) VexoMakeCloseTrack(states[i]);
    state_count = 0;
    if (input) KYRFileClose(input);
    if (output) KYRFileClose(output);
    input = output = nullptr;
    if (erase && !temporary.empty()) KYRFileErase(temporary.c_str());
    kyrfree(block);
    block = nullptr;
  }
};

bool ReadExactly(KYRFile *f, void *dest, uint32_t bytes) { return KYRFileGetNB(f, dest, bytes) == bytes; }

// Decodes each word from little-endian bytes, so the result doesn't depend on the host's byte
// order. A short read answers false and leaves the remaining words unset.
bool ReadWords(KYRFile *f, uint32_t *dest, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t b[4];
    if (!ReadExactly(f, b, 4)) return false;
    dest[i] = LoadLE32(b);
  }
  return true;
}

// With null words it writes zeros, which reserves the space of tables whose values aren't known
// yet.
void PutWords(KYRFile *f, const uint32_t *words, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) KYRFilePut32(f, words ? words[i] : 0);
}

}  // namespace
}  // namespace kyr

using namespace kyr;

KYR_API uint32_t VexoMix(const char *input_name, const char *output_name, uint32_t input_start,
                         uint32_t rate_numerator, uint32_t rate_denominator, int32_t audio_offset,
                         uint32_t track_count, VexoMakeTrack *tracks, VexoMakeStatusCallback status) {
  Mix mix;
  mix.status = status;
  if (track_count == 0 || !tracks) return mix.Fail(kNoTracks);
  // Called for its side effect: the worker count is set on first use.
  MakeWorkerCount();
  if (!input_name || !*input_name) return mix.Fail(kCannotOpen);
  // Links are resolved first, so the temporary lies beside the real file and the final rename
  // replaces that file, not the link.
  const std::string target = output_name ? ResolveMovieTarget(output_name) : std::string();
  if (target.empty()) return mix.Fail(kCreateFailed);
  // Only descriptors with a callback are coded; one without a callback asks for a drop, so its
  // rate doesn't matter.
  for (uint32_t i = 0; i < track_count; ++i)
    if (tracks[i].callback && !TrackRateFits(tracks[i].rate)) return mix.Fail(kBadTrackRate);

  // The input, checked whole before anything is written.
  mix.input = KYRFileOpen(kMixBuffer, input_name, KYRFILE_READ);
  if (!mix.input) return mix.Fail(kCannotOpen);
  const uint64_t file_bytes = KYRFileSize(mix.input);
  // The movie may start behind other data at input_start. This test also keeps the subtraction
  // below from wrapping around.
  if (file_bytes < uint64_t(input_start) + kVexoHeaderBytes) return mix.Fail(kNotVexoInput);
  const uint64_t movie_bytes = file_bytes - input_start;
  uint8_t head[kVexoHeaderBytes];
  KYRFileSetPos(mix.input, input_start);
  if (!ReadExactly(mix.input, head, kVexoHeaderBytes)) return mix.Fail(kNotVexoInput);
  const VexoHeader in = ParseVexoHeader(head);
  const char revision = VexoRevision(in);
  if (!revision) return mix.Fail(kNotVexoInput);
  // largest_frame sizes the frame buffer below, so a value beyond the real file is refused before
  // memory is asked for.
  if (CheckVexoHeader(in, movie_bytes) || in.largest_frame > movie_bytes) return mix.Fail(kDamagedInput);

  mix.progress.input_size = uint32_t(file_bytes);
  mix.progress.width = in.width;
  mix.progress.height = in.height;
  mix.progress.frames = in.frames;
  // The caller's rate counts only when both halves are non-zero; otherwise the input's rate is
  // kept.
  const bool new_rate = rate_numerator && rate_denominator;
  const uint32_t out_numerator = new_rate ? rate_numerator : in.rate_numerator;
  const uint32_t out_denominator = new_rate ? rate_denominator : in.rate_denominator;
  mix.progress.rate_numerator = out_numerator;
  mix.progress.rate_denominator = out_denominator;
  // This check has to wait for the header, since the output rate may come from the input.
  for (uint32_t i = 0; i < track_count; ++i)
    if (tracks[i].callback && !FrameSoundFits(tracks[i], out_numerator, out_denominator))
      return mix.Fail(kFrameRateTooLow);

  // Working memory, from a local builder.
  const uint32_t in_tracks = in.tracks;
  // The extra word is the end of the last frame, so the size of frame n is entry n + 1 less entry
  // n.
  const uint64_t index_words = uint64_t(in.total_frames) + 1;
  uint32_t *in_tables = nullptr, *in_index = nullptr, *out_index = nullptr, *out_tables = nullptr;
  uint8_t *frame = nullptr;
  TrackForm *forms = nullptr;
  bool *taken = nullptr;
  GroupAlloc builder;
  builder.Add(&in_tables, uint32_t(12ull * in_tracks));
  builder.Add(&in_index, uint32_t(4 * index_words));
  builder.Add(&out_index, uint32_t(4 * index_words));
  builder.Add(&frame, in.largest_frame);
  // States, forms and output tables have room for the case where no descriptor matches an input
  // track and all are added.
  builder.Add(&mix.states, uint32_t(sizeof(VexoMakeTrackState) * (uint64_t(in_tracks) + track_count)));
  builder.Add(&forms, in_tracks + track_count);
  builder.Add(&taken, track_count);
  builder.Add(&out_tables, uint32_t(12ull * (uint64_t(in_tracks) + track_count)));
  const uint64_t total = builder.Total();
  mix.block = builder.Commit(0);
  if (!mix.block) return mix.Fail(kOutOfMemory);
  // Later steps count on the zeros: taken starts false, unopened states hold no encoder or
  // callback, and index words past the last copied frame are written as 0.
  std::memset(mix.block, 0, total);

  if (!ReadWords(mix.input, in_tables, 3ull * in_tracks) || !ReadWords(mix.input, in_index, index_words))
    return mix.Fail(kDamagedInput);
  uint32_t playable = 0;
  if (CheckVexoIndex(in, in_index, movie_bytes, &playable) || playable != in.frames) return mix.Fail(kDamagedInput);
  // The tables are three runs of one word per track. With 2 tracks, words 0-1 are the largest
  // sizes, 2-3 the formats and 4-5 the ids.
  const uint32_t *in_largest = in_tables, *in_formats = in_tables + in_tracks, *in_ids = in_tables + 2 * in_tracks;

  // Which input tracks are kept, replaced or dropped; then the added ones.
  // A coded state holds its descriptor's number in its rate until opened.
  for (uint32_t t = 0; t < in_tracks; ++t) {
    mix.states[t].id = in_ids[t];
    forms[t] = TrackForm::kKept;
    // The first descriptor with the track's id decides. A later one with the same id stays
    // untaken, so the next loop adds it as a new track if it has a callback.
    for (uint32_t d = 0; d < track_count; ++d) {
      if (tracks[d].id != in_ids[t]) continue;
      forms[t] = tracks[d].callback ? TrackForm::kCoded : TrackForm::kDropped;
      mix.states[t].rate = d;
      taken[d] = true;
      break;
    }
  }
  uint32_t added_count = 0;
  // A descriptor that matches no input track and has no callback asks to drop something that isn't
  // there, and is passed over.
  for (uint32_t d = 0; d < track_count; ++d)
    if (!taken[d] && tracks[d].callback) {
      taken[d] = true;
      // Added tracks take the places after all input tracks, dropped ones included, so index i
      // below in_tracks still means input track i.
      forms[in_tracks + added_count] = TrackForm::kCoded;
      mix.states[in_tracks + added_count++].rate = d;
    }

  mix.temporary = MixTemporary(target, input_name);
  // Created only after the header, tables and index have passed their checks, so a bad input found
  // by then leaves no temporary behind.
  mix.output = CreateMovieTemporary(target, mix.temporary, kMixBuffer, false);
  if (!mix.output) {
    mix.temporary.clear();  // not ours: never erase it
    return mix.Fail(kCreateFailed);
  }

  // Opens a coded track with MixReadAudio in place of the caller's callback, which moves to
  // caller_callback. The change is made on a copy, so the caller's descriptor keeps its own. d
  // comes by value because opening overwrites the rate field that held it, and the caller's fields
  // are stored after opening, once the state has been set up.
  auto open_coded = [&](VexoMakeTrackState &s, uint32_t d) {
    VexoMakeTrack desc = tracks[d];
    desc.callback = MixReadAudio;
    desc.user = reinterpret_cast<uintptr_t>(&s);
    if (!VexoMakeOpenTrack(s, desc, in.frames, out_numerator, out_denominator)) return false;
    s.caller_callback = tracks[d].callback;
    s.caller_user = tracks[d].user;
    s.lead_in_silence = LeadInBytes(s.bytes_per_second, audio_offset, out_numerator, out_denominator);
    if (!mix.progress.first_coded_track) mix.progress.first_coded_track = &s;
    return true;
  };
  // Set before the first track is opened, so that if one fails, Release also closes those opened
  // before it.
  mix.state_count = in_tracks + added_count;
  for (uint32_t i = 0; i < mix.state_count; ++i)
    if (forms[i] == TrackForm::kCoded && !open_coded(mix.states[i], mix.states[i].rate)) return mix.Fail(kOutOfMemory);
  // Tells the caller which descriptors were used: their rate becomes 0. It waits until all tracks
  // are open, because open_coded reads the rate, and two input tracks with the same id share a
  // descriptor.
  for (uint32_t d = 0; d < track_count; ++d)
    if (taken[d]) tracks[d].rate = 0;

  uint32_t out_tracks = 0;
  for (uint32_t t = 0; t < in_tracks; ++t) out_tracks += forms[t] != TrackForm::kDropped;
  out_tracks += added_count;

  // Provisional header (magic 0, so nobody takes it for a movie), tables, index.
  VexoHeader out = in;
  std::memset(out.magic, 0, 4);
  out.largest_frame = 0;
  out.rate_numerator = out_numerator;
  out.rate_denominator = out_denominator;
  out.tracks = out_tracks;
  uint8_t out_head[kVexoHeaderBytes];
  WriteVexoHeader(out, out_head);
  KYRFilePutNB(mix.output, out_head, kVexoHeaderBytes);
  // Zeros hold the place of the tables and index. They take the same room as the final ones, so
  // the frames needn't move when those are written.
  PutWords(mix.output, nullptr, 3ull * out_tracks + index_words);
  uint64_t position = VexoFirstFrameOffset(out_tracks, in.total_frames);
  if (position > MakeSizeLimit()) return mix.Fail(kTooLarge);

  ByteSink record;
  bool cancelled = false;
  uint32_t copied = 0, largest = 0;
  VexoPacketView views[1];
  for (uint32_t n = 0; n < in.frames; ++n) {
    mix.progress.frame = n;
    mix.progress.output_position = uint32_t(position);
    // A cancel doesn't stop at once: the current frame is still copied and the loop ends after it,
    // so the frame count and index agree with what was written.
    if (status && status(1, &mix.progress, "") != 0) cancelled = true;

    // Bit 0 of an index word is the key flag and not part of the offset: 0x1235 means a key frame
    // at 0x1234.
    const uint64_t at = in_index[n] & ~1u, end = in_index[n + 1] & ~1u;
    const uint32_t bytes = uint32_t(end - at);
    KYRFileSetPos(mix.input, input_start + at);
    if (!ReadExactly(mix.input, frame, bytes)) return mix.Fail(kDamagedInput);
    VexoFrameLayout layout;
    if (!WalkVexoFrame(frame, bytes, in, revision, in_largest, nullptr, &layout)) return mix.Fail(kDamagedInput);

    record.Clear();
    uint64_t cursor = 0;
    // Packets follow the order of the track tables: input tracks first, then added ones. A
    // replaced track's new packet thus lands where the old one stood.
    for (uint32_t i = 0; i < mix.state_count; ++i) {
      const TrackForm form = forms[i];
      if (i < in_tracks) {
        const uint64_t packet_start = cursor;
        // Packets of dropped and replaced tracks are stepped over too, because the cursor has to
        // pass each one to reach the next.
        if (!NextVexoPacket(frame, bytes, &cursor, UINT32_MAX, views)) return mix.Fail(kDamagedInput);
        if (form == TrackForm::kKept) record.Append(frame + packet_start, cursor - packet_start);
      }
      if (form == TrackForm::kCoded)
        VexoMakeWriteAudio(mix.states[i], &mix.progress, n, out_numerator, out_denominator, record);
    }
    // After the last input track the cursor stands behind the sound, so the rest of the frame is
    // copied unchanged.
    record.Append(frame + cursor, bytes - cursor);
    // One test covers all the appends above, including those of VexoMakeWriteAudio, because a
    // failed sink stays failed.
    if (record.Failed()) return mix.Fail(kOutOfMemory);
    // Tested before the record is written, so that position still fits the 32-bit index and size
    // words.
    if (position + record.Size() > MakeSizeLimit()) return mix.Fail(kTooLarge);

    out_index[n] = uint32_t(position) | (in_index[n] & 1);
    KYRFilePutNB(mix.output, record.Data(), uint32_t(record.Size()));
    position += record.Size();
    // The next entry is filled in at once as this frame's end, so the index is closed wherever the
    // loop stops. If the loop goes on, the next pass writes the same offset again.
    out_index[n + 1] = uint32_t(position) | (n + 1 < in.frames ? in_index[n + 1] & 1 : 0);
    largest = std::max<uint32_t>(largest, uint32_t(record.Size()));
    if (KYRFileWriteError(mix.output)) return mix.Fail(kWriteError);
    copied = n + 1;
    if (cancelled) break;
  }
  KYRFileClose(mix.input);
  mix.input = nullptr;

  // The real header goes in last.
  std::memcpy(out.magic, in.magic, 4);
  // The size word leaves out the first 8 bytes of the file: a file of 1000 bytes stores 992.
  out.size = uint32_t(position - 8);
  out.frames = copied;
  out.largest_frame = largest;
  WriteVexoHeader(out, out_head);
  KYRFileSetPos(mix.output, 0);
  KYRFilePutNB(mix.output, out_head, kVexoHeaderBytes);
  uint32_t *largest_out = out_tables, *formats_out = out_tables + out_tracks, *ids_out = out_tables + 2 * out_tracks;
  // i runs over all states and k over output tracks. With 3 input tracks, the second dropped, and
  // 1 added, i = 0, 2, 3 fill k = 0, 1, 2. Kept tracks were never opened, so their values come
  // from the input's tables.
  for (uint32_t i = 0, k = 0; i < mix.state_count; ++i) {
    const TrackForm form = forms[i];
    if (form == TrackForm::kDropped) continue;
    const bool kept = form == TrackForm::kKept;
    largest_out[k] = kept ? in_largest[i] : mix.states[i].largest_decoded;
    formats_out[k] = kept ? in_formats[i] : mix.states[i].format;
    ids_out[k] = kept ? in_ids[i] : mix.states[i].id;
    ++k;
  }
  // The header was just rewritten at position 0, so these words land right behind it, over the
  // zeros.
  PutWords(mix.output, out_tables, 3ull * out_tracks);
  PutWords(mix.output, out_index, index_words);
  // The data has to be synced before ReplaceFile renames it; otherwise a crash could leave the
  // target's name on an incomplete file.
  KYRFileFlush(mix.output, 1);
  // The error state is read while the file is still open; closing can fail as well, so both
  // answers count.
  const bool written = KYRFileWriteError(mix.output) == 0;
  const bool closed = KYRFileClose(mix.output) != 0;
  mix.output = nullptr;
  if (!written || !closed) return mix.Fail(kWriteError);

  const uint32_t size = uint32_t(position);
  // A cancelled mix leaves the target untouched and erases the temporary, yet still answers the
  // size reached.
  if (cancelled) {
    mix.Release(true);
    return size;
  }
  // If the rename fails, the finished movie stays under its temporary name, the status text tells
  // the caller that name, and the size is still returned.
  if (ReplaceFile(mix.temporary, target) != 0) {
    if (status) status(2, &mix.progress, FormatOverwrite(target, mix.temporary).c_str());
    mix.Release(false);
    return size;
  }
  mix.Release(false);
  return size;
}
