// VexoMake and friends: buffering, batch coding, file writing, checkpoints
// and the atomic replace of the target on close.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "codec/container/vexo_container.h"
#include "encoder/make/make_encoder.h"
#include "include/kyrstring.h"
#include "encoder/rate/rate_plan.h"
#include "encoder/writer/writer.h"
#include "util/kyrmem.h"

namespace kyr {
namespace {

constexpr int32_t kFileBuffer = 128 * 1024;
// CompressBatch tries to refresh the tables and header once either bound is passed, whichever
// comes first. Larger values mean that an interrupted run leaves more written frames uncounted in
// the header.
constexpr uint64_t kCheckpointBytes = 200000;
constexpr uint32_t kCheckpointMs = 60000;
constexpr auto kRewriteWait = std::chrono::milliseconds(250);

const char kCreateFailed[] =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
    "  1) compressing to a read-only drive (like a CD-ROM),\n"
    "  2) compressing to a drive that is full (out of disk space), or\n"
    "  3) compressing multiple files to the same Vexo output filename.";

// Errors go out as kind 2, progress as kind 1 in VexoMakeReportStatus. The callback's answer is
// dropped here, so it can't cancel through an error. The handle is null while VexoMake has none to
// give.
void ReportError(VexoMakeStatusCallback status, void *handle, const char *text) {
  if (status) status(2, handle, text);
}

// The header, track tables and index as they stand; the caller holds the lock.
void PutHeaderWords(MakeEncoder &e, uint64_t size) {
  VexoHeader h{};
  std::memcpy(h.magic, "VXOi", 4);
  // The size word leaves out the first eight bytes, the magic and the word itself, which is why
  // VexoMake passes 8 to store 0 before there are frames.
  h.size = uint32_t(size - 8);
  h.frames = e.pub.frames_written;
  h.largest_frame = e.largest_frame;
  h.total_frames = e.pub.total_frames;
  h.width = e.geometry.width;
  h.height = e.geometry.height;
  h.rate_numerator = e.rate_numerator;
  h.rate_denominator = e.rate_denominator;
  // The scale mode sits in the top four bits, so mode 2 gives 0x20000000. CheckMakeArguments keeps
  // it at 6 or below.
  h.flags = (e.scale_mode << 28) | (e.grey ? kVexoGrey : 0) | (e.alpha ? kVexoAlpha : 0);
  h.tracks = e.track_count;
  uint8_t bytes[kVexoHeaderBytes];
  WriteVexoHeader(h, bytes);
  KYRFilePutNB(e.file, bytes, kVexoHeaderBytes);
}

// Writes at the current position, which must be straight after the header; the order of the loops
// is the file layout. The index has total_frames + 1 entries, the extra one for the end of the
// last frame. Entries past the last written frame go out as zeros, so a rewrite always covers the
// same bytes.
void PutTablesAndIndex(MakeEncoder &e, const uint32_t *largest_decoded) {
  for (uint32_t t = 0; t < e.track_count; ++t) KYRFilePut32(e.file, largest_decoded ? largest_decoded[t] : 0);
  for (uint32_t t = 0; t < e.track_count; ++t) KYRFilePut32(e.file, e.tracks[t].format);
  for (uint32_t t = 0; t < e.track_count; ++t) KYRFilePut32(e.file, e.tracks[t].id);
  for (uint64_t k = 0; k <= e.pub.total_frames; ++k) KYRFilePut32(e.file, e.index[k]);
}

// The tables and index go out before the words that say how much of them
// counts, so a reader that sees the new frames word finds them in place.
// The caller holds the lock.
void RewriteLocked(MakeEncoder &e) {
  // Both are taken before any seek: the size goes into the header, and the position is where the
  // next frame must be appended.
  const uint64_t size = KYRFileSize(e.file);
  const uint64_t pos = KYRFileGetPos(e.file);
  KYRFileSetPos(e.file, kVexoHeaderBytes);
  // The tracks' own largest_decoded can't be used here: it already moves while a frame is being
  // put together, before that frame is in the file.
  PutTablesAndIndex(e, e.published_largest);
  KYRFileFlush(e.file, 1);
  // Offset 4 skips the magic. The three writes rely on size, frames and largest frame lying in a
  // row.
  KYRFileSetPos(e.file, 4);
  KYRFilePut32(e.file, uint32_t(size - 8));
  KYRFilePut32(e.file, e.pub.frames_written);
  KYRFilePut32(e.file, e.largest_frame);
  KYRFileSetPos(e.file, pos);
  KYRFileFlush(e.file, 1);
}

// Answers false, with the file untouched, when the lock could not be had in time. The calling
// thread must not hold output_lock already, because std::mutex is not recursive.
bool Rewrite(MakeEncoder &e) {
  // Tries for 250 ms, a millisecond at a time, so a flush never waits long
  // behind a frame being written.
  std::unique_lock lock(e.output_lock, std::try_to_lock);
  const auto give_up = std::chrono::steady_clock::now() + kRewriteWait;
  while (!lock.owns_lock()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  RewriteLocked(e);
  return true;
}

// Codes the oldest buffered frames. A full buffer gives up just one, and the others stay as
// look-ahead for dividing the bytes; with `last` it drains them all. Each frame gets a budget, is
// compressed, has its record built in memory, and is then written and published under output_lock.
void CompressBatch(MakeEncoder &e, bool last) {
  const uint32_t buffered = e.buffered;
  const uint32_t to_code = last ? buffered : std::min<uint32_t>(1, buffered);
  uint64_t complexity = 0, targets = 0;
  for (uint32_t i = 0; i < buffered; ++i) {
    complexity += e.slots[i].complexity;
    targets += e.slots[i].target;
  }
  // What the whole buffer may spend: its targets plus what earlier frames saved or overspent.
  // Three targets of 10000 and a surplus of -2000 give 28000. It is signed because overspending
  // can take it below zero.
  int64_t pool = e.surplus + int64_t(targets);
  const uint64_t picture_bytes = uint64_t(e.plane_bytes[0]) + e.plane_bytes[1] + e.plane_bytes[2] + e.plane_bytes[3];
  uint32_t coded = 0;
  for (uint32_t j = 0; j < to_code; ++j) {
    MakeSlot &slot = e.slots[j];
    const uint32_t frame = e.pub.frames_written;
    uint64_t start;
    {
      std::lock_guard lock(e.output_lock);
      // The position is read under the lock because RewriteLocked seeks to the header and back,
      // possibly on another thread.
      start = KYRFileGetPos(e.file);
    }
    VexoMakeReportStatus(e, int32_t(frame), "Compressing");

    uint64_t sound = 0;
    for (uint32_t t = 0; t < e.track_count; ++t) {
      const VexoMakeTrackState &ts = e.tracks[t];
      // The estimate spans the frames still waiting, this one included, since sound is paid from
      // the same targets as the pictures.
      sound += SoundEstimate({ts.bytes_per_second, ts.still_to_produce, ts.coded, ts.received}, buffered - j,
                             e.rate_numerator, e.rate_denominator);
    }
    const uint64_t share = FrameShare(pool, sound, slot.complexity, complexity, buffered);
    uint32_t type_cost[4];
    for (int p = 0; p < kPlaneKinds; ++p) {
      // Each model must be updated before its type_cost is read, as the floor below is built from
      // those costs.
      VexoMakeUpdateRateModel(e.frame.models[p]);
      type_cost[p] = e.frame.models[p].type_cost;
    }
    const uint32_t type_floor = BlockTypeFloor(type_cost, e.plane_bytes[kPlaneY],
                                               e.geometry.chroma_width * e.geometry.chroma_height, e.grey, e.alpha);
    const uint64_t budget = FrameBudget(share, slot.target, type_floor, slot.maximum);
    uint32_t sizes[4], errors[4];
    if (!MakeCompressFrame(e, j, ClampBudget(budget, picture_bytes), sizes, errors)) {
      // Its scratch could not be had (or it was told to give up).
      e.pub.error = 1;
      // A cancel word of 2 means the frame was given up on request, so only a lack of memory is
      // reported. The error is set either way and stops later frames from being taken or coded.
      if (e.cancel.load() != 2) ReportError(e.status, &e.pub, kOutOfMemory);
      return;
    }

    // The whole record is put together first, so the file only ever takes
    // whole frames.
    e.record.Clear();
    // This advances the tracks' own counters, so it must run once per frame and in frame order.
    for (uint32_t t = 0; t < e.track_count; ++t)
      VexoMakeWriteAudio(e.tracks[t], &e.pub, frame, e.rate_numerator, e.rate_denominator, e.record);
    const size_t sound_bytes = e.record.Size();
    for (int p : {kPlaneAlpha, kPlaneY, kPlaneCr, kPlaneCb}) {
      if (!e.plane_bytes[p]) continue;
      const bool worded = p == kPlaneAlpha || p == kPlaneY;
      // Alpha and luma are padded to four bytes behind a word holding the padded size plus 4: 13
      // bytes give a word of 20, the data and three zeros.
      const uint32_t padded = worded ? (sizes[p] + 3) & ~3u : sizes[p];
      if (worded) e.record.Append32(padded + 4);
      e.record.Append(e.frame.output[p], sizes[p]);
      e.record.AppendZeros(padded - sizes[p]);
    }
    // Chroma planes carry no length words: the record is padded at its end.
    e.record.AppendZeros((4 - e.record.Size() % 4) % 4);
    if (e.record.Failed()) {
      e.pub.error = 1;
      ReportError(e.status, &e.pub, kOutOfMemory);
      return;
    }
    // Checked before the write, so the record that would pass the limit is dropped whole. The
    // error stays clear, and a close without abort still finishes the movie with the frames
    // written so far.
    if (start + e.record.Size() > MakeSizeLimit()) {
      ReportError(e.status, &e.pub, kReached4GB);
      e.cancel.store(1);
      break;
    }

    uint64_t end;
    bool failed;
    {
      std::lock_guard lock(e.output_lock);
      KYRFilePutNB(e.file, e.record.Data(), uint32_t(e.record.Size()));
      end = KYRFileGetPos(e.file);
      failed = KYRFileWriteError(e.file) != 0;
      // The bookkeeping moves only after a good write and under the same lock, so a concurrent
      // flush describes either the whole frame or nothing of it.
      if (!failed) {
        e.errors[frame] = errors[0] + errors[1] + errors[2] + errors[3];
        for (uint32_t t = 0; t < e.track_count; ++t) e.published_largest[t] = e.tracks[t].largest_decoded;
        e.largest_frame = std::max<uint32_t>(e.largest_frame, uint32_t(end - start));
        e.index[frame] = uint32_t(start) | (slot.key ? 1 : 0);
        // The next entry holds this frame's end for now; the next frame replaces it with its start
        // and key flag. After the last frame it stays as the end mark.
        e.index[frame + 1] = uint32_t(end);
        e.pub.output_size = uint32_t(std::max(KYRFileSize(e.file), end));
        e.pub.frames_written = frame + 1;
      }
    }
    if (failed) {
      e.pub.error = 1;
      // Nothing is reported here: this flag makes VexoMakeClose report the write error.
      e.write_failed = true;
      break;
    }
    ++coded;
    // The first record also carries the sound lead-in, which is not charged. With a target of
    // 10000 and a record of 60000 holding 52000 of sound, frame 0 is charged 8000 and the surplus
    // grows by 2000. Later frames pay for their sound.
    const uint64_t charged = frame == 0 ? end - start - sound_bytes : end - start;
    pool -= int64_t(charged);
    e.surplus += int64_t(slot.target) - int64_t(charged);
    complexity -= slot.complexity;
    // A cancel word of 1 raised during a frame takes effect here, once that frame is written and
    // charged.
    if (e.cancel.load()) break;
  }

  if (coded) {
    // The last coded source is kept as the reference QueueFrame needs when the buffer is empty,
    // and the swap hands the old planes back to the slot. The rotation then puts freed slots
    // behind the waiting ones: with three buffered and one coded, 0 1 2 becomes 1 2 0. Pointers
    // are exchanged, not copied, so no two slots share a plane.
    for (int p = 0; p < 4; ++p) std::swap(e.previous[p], e.slots[coded - 1].plane[p]);
    std::rotate(e.slots, e.slots + coded, e.slots + buffered);
    e.buffered -= coded;
  }
  e.surplus = ClampSurplus(e.surplus, targets);
  if (e.pub.error) return;

  const uint32_t now = KYRTimerRead();
  // The signed difference copes with the timer wrapping: a time of 5 against a due time of
  // 0xFFFFFFF0 gives 21, so the checkpoint is due.
  if (e.pub.output_size > e.next_checkpoint_size || int32_t(now - e.next_checkpoint_time) > 0) {
    e.next_checkpoint_size = uint64_t(e.pub.output_size) + kCheckpointBytes;
    e.next_checkpoint_time = now + kCheckpointMs;
    // The bounds have already moved on, so a rewrite that misses the lock is left to the next
    // checkpoint.
    Rewrite(e);
  }
}

// Expects the planes of slot `buffered` to be filled already and that slot to be free, both of
// which VexoMakePutVideo sees to.
void QueueFrame(MakeEncoder &e, uint32_t target, uint32_t maximum, bool key) {
  MakeSlot &s = e.slots[e.buffered];
  s.target = target;
  s.maximum = maximum;
  if (e.key_interval) {
    // Any key frame, asked for or forced, restarts the countdown. With an interval of 3 and a key
    // at frame 0, the next forced key is frame 3; an interval of 0 forces none.
    if (--e.key_countdown <= 0) key = true;
  }
  if (key) e.key_countdown = e.key_interval;
  s.key = key;
  // The reference is the source frame just before this one, wherever it now lies. For the first
  // frame of the movie it is the zeroed planes.
  const uint8_t *const *reference = e.buffered ? e.slots[e.buffered - 1].plane : e.previous;
  s.complexity = VexoMakeFrameComplexity(e.plane_bytes, s.plane, reference, key, e.workers);
  ++e.buffered;
  const bool last = uint64_t(e.pub.frames_written) + e.buffered == e.pub.total_frames;
  // The movie's last frame drains the buffer even when it isn't full, since no later call would.
  if (e.buffered == e.buffer_frames || last) CompressBatch(e, last);
}

// The record was made with placement new at the head of one block, hence the explicit destructor
// call. Planes, index and track states lie in the same block and go with it, so the tracks must be
// closed first.
void DestroyRecord(MakeEncoder *e) {
  const uint64_t bytes = sizeof(MakeEncoder);
  e->~MakeEncoder();
  std::memset(static_cast<void *>(e), 0, bytes);
  kyrfree(e);
}

}  // namespace

void VexoMakeReportStatus(MakeEncoder &e, int32_t frame, const char *text) {
  // Set before the call so that the callback can read the frame number through the handle.
  e.pub.report_frame = frame;
  if (e.status && e.status(1, &e.pub, text) != 0) {
    uint32_t none = 0;
    // Only a 0 becomes 1, so a stronger cancel of 2 is not weakened.
    e.cancel.compare_exchange_strong(none, 1);
  }
}

std::mutex &MakeOutputLock(VexoMakeHandle *h) { return FromHandle(h)->output_lock; }

}  // namespace kyr

using namespace kyr;

KYR_API VexoMakeHandle *VexoMake(const char *output_name, int32_t input_pitch, uint32_t width,
                                 uint32_t height, uint32_t total_frames, uint32_t key_interval,
                                 uint32_t options, uint32_t rate_numerator, uint32_t rate_denominator,
                                 uint32_t track_count, const VexoMakeTrack *tracks,
                                 uint32_t frames_to_buffer, VexoMakeStatusCallback status) {
  MakeWorkerCount();
  const bool named = output_name && *output_name;
  if (const char *refusal = named ? CheckMakeArguments(width, height, total_frames, options, rate_numerator,
                                                       rate_denominator, track_count, tracks)
                                  : kCreateFailed) {
    ReportError(status, nullptr, refusal);
    return nullptr;
  }
  // The arguments are settled before this point, so a refusal leaves no file behind. From here
  // each failure must also close and erase the temporary.
  const std::string target = ResolveMovieTarget(output_name);
  const std::string temporary = target + ".tmp";
  KYRFile *file = target.empty() ? nullptr : CreateMovieTemporary(target, temporary, kFileBuffer, true);
  if (!file) {
    ReportError(status, nullptr, kCreateFailed);
    return nullptr;
  }

  const PlaneGeometry g = MakePlaneGeometry(width, height);
  // The options are read as decimal digits: 1102 is scale mode 2 with grey and alpha both on.
  const bool grey = (options / 100) % 10 != 0, alpha = options / 1000 != 0;
  const uint32_t luma = g.luma_width * g.luma_height, chroma = g.chroma_width * g.chroma_height;
  const uint32_t plane_bytes[4] = {luma, grey ? 0 : chroma, grey ? 0 : chroma, alpha ? luma : 0};
  const uint32_t buffer_frames = std::clamp<uint32_t>(frames_to_buffer, 2, kMaxBuffered);

  // A local builder: two encoders on two threads never share a registry.
  struct Pieces {
    uint32_t *index, *errors, *published;
    uint8_t *slot[kMaxBuffered][4], *previous[4], *recon[4][2], *output[4];
    VexoMakeTrackState *tracks;
  } pc{};
  struct Piece {
    void **where;
    uint32_t bytes;
  };
  // Besides four planes per slot there are 20 entries: two tables, four previous planes, eight
  // reconstructions, four outputs, the tracks and the published sizes. A new kind of piece needs
  // more room here.
  Piece list[4 + kMaxBuffered * 4 + 16 + 1];
  uint32_t n = 0;
  // The index needs one entry more than there are frames. Saturating keeps an oversized table from
  // wrapping round to a small one.
  const uint32_t index_bytes = uint32_t(std::min<uint64_t>((uint64_t(total_frames) + 1) * 4, UINT32_MAX));
  list[n++] = {reinterpret_cast<void **>(&pc.index), index_bytes};
  list[n++] = {reinterpret_cast<void **>(&pc.errors), index_bytes};
  for (uint32_t s = 0; s < buffer_frames; ++s)
    for (int p = 0; p < 4; ++p) list[n++] = {reinterpret_cast<void **>(&pc.slot[s][p]), plane_bytes[p]};
  for (int p = 0; p < 4; ++p) list[n++] = {reinterpret_cast<void **>(&pc.previous[p]), plane_bytes[p]};
  for (int p = 0; p < 4; ++p)
    for (int k = 0; k < 2; ++k) list[n++] = {reinterpret_cast<void **>(&pc.recon[p][k]), plane_bytes[p]};
  uint32_t output_bytes[4];
  for (int p = 0; p < 4; ++p) {
    const bool luma_like = p == kPlaneY || p == kPlaneAlpha;
    const uint64_t bound = plane_bytes[p] ? VexoEncPlaneBound(luma_like ? g.luma_width : g.chroma_width,
                                                               luma_like ? g.luma_height : g.chroma_height)
                                          : 0;
    output_bytes[p] = uint32_t(std::min<uint64_t>(bound, UINT32_MAX));
    list[n++] = {reinterpret_cast<void **>(&pc.output[p]), output_bytes[p]};
  }
  list[n++] = {reinterpret_cast<void **>(&pc.tracks), uint32_t(sizeof(VexoMakeTrackState) * track_count)};
  list[n++] = {reinterpret_cast<void **>(&pc.published), 4 * track_count};
  GroupAlloc builder;
  for (uint32_t i = 0; i < n; ++i) builder.Add(list[i].where, list[i].bytes);
  const uint64_t block_bytes = ((sizeof(MakeEncoder) + 31) & ~size_t{31}) + builder.Total();
  void *block = builder.Commit(sizeof(MakeEncoder));
  if (!block) {
    KYRFileClose(file);
    KYRFileErase(temporary.c_str());
    ReportError(status, nullptr, kOutOfMemory);
    return nullptr;
  }
  // Everything starts zeroed, so the output does not depend on old memory.
  std::memset(block, 0, block_bytes);

  auto *e = new (block) MakeEncoder();
  e->target = target;
  e->temporary = temporary;
  e->status = status;
  e->file = file;
  e->geometry = g;
  std::memcpy(e->plane_bytes, plane_bytes, sizeof plane_bytes);
  // The cast relies on CheckMakeArguments having refused numerators above INT32_MAX.
  int32_t numerator = int32_t(rate_numerator);
  uint32_t denominator = rate_denominator;
  GCDNums(&numerator, &denominator);
  e->rate_numerator = uint32_t(numerator);
  e->rate_denominator = denominator;
  e->grey = grey;
  e->alpha = alpha;
  e->scale_mode = options % 100;
  e->pitch = input_pitch;
  e->buffer_frames = buffer_frames;
  e->pub.total_frames = total_frames;
  e->key_interval = key_interval;
  e->key_countdown = key_interval;
  e->index = pc.index;
  e->errors = pc.errors;
  e->published_largest = pc.published;
  for (uint32_t s = 0; s < buffer_frames; ++s)
    for (int p = 0; p < 4; ++p) e->slots[s].plane[p] = pc.slot[s][p];
  for (int p = 0; p < 4; ++p) {
    e->previous[p] = pc.previous[p];
  }
  VexoEncFrameState &f = e->frame;
  f.luma_width = g.luma_width;
  f.luma_height = g.luma_height;
  f.chroma_width = g.chroma_width;
  f.chroma_height = g.chroma_height;
  f.grey = grey;
  f.alpha = alpha;
  for (int p = 0; p < kPlaneKinds; ++p) {
    f.reconstruction[p][0] = pc.recon[p][0];
    f.reconstruction[p][1] = pc.recon[p][1];
    f.output[p] = pc.output[p];
    f.output_capacity[p] = output_bytes[p];
    VexoMakeRateModelDefaults(f.models[p], p);
  }
  e->tracks = pc.tracks;
  e->track_count = track_count;

  bool ok = true;
  for (uint32_t t = 0; t < track_count && ok; ++t)
    ok = VexoMakeOpenTrack(e->tracks[t], tracks[t], total_frames, e->rate_numerator, e->rate_denominator);
  if (ok) {
    std::lock_guard lock(e->output_lock);
    // Puts placeholders down to fix the layout: a size of 0, no frames and a zeroed index. The
    // first frame is appended right behind them.
    PutHeaderWords(*e, 8);
    PutTablesAndIndex(*e, nullptr);
    e->pub.output_size = uint32_t(KYRFileGetPos(file));
    ok = KYRFileWriteError(file) == 0;
    if (!ok) ReportError(status, nullptr, kWriteError);
  } else {
    ReportError(status, nullptr, kOutOfMemory);
  }
  if (!ok) {
    // Tracks after the one that failed were not opened, but their encoder pointers are still null
    // from the cleared block, so closing them all works.
    for (uint32_t t = 0; t < track_count; ++t) VexoMakeCloseTrack(e->tracks[t]);
    KYRFileClose(file);
    KYRFileErase(temporary.c_str());
    DestroyRecord(e);
    return nullptr;
  }
  return &e->pub;
}

KYR_API void VexoMakePutVideo(VexoMakeHandle *handle, uint32_t target_bytes, uint32_t maximum_bytes,
                              int32_t key, const void *pixels) {
  if (!handle || !pixels) return;
  MakeEncoder &e = *FromHandle(handle);
  // After a cancel or a failed frame nothing more is taken; the buffer may
  // still be full from the batch that failed.
  if (e.cancel.load() || e.pub.error || e.buffered >= e.buffer_frames ||
      uint64_t(e.pub.frames_written) + e.buffered >= e.pub.total_frames)
    return;
  MakeSlot &s = e.slots[e.buffered];
  // Setting the count on each frame lets VexoMakeSetMaxCPUs take effect in the middle of a movie.
  e.workers.SetCount(int(MakeWorkerCount()));
  VexoMakeConvertFrame(e.geometry, static_cast<const uint8_t *>(pixels), e.pitch, s.plane[kPlaneY],
                       e.grey ? nullptr : s.plane[kPlaneCr], e.grey ? nullptr : s.plane[kPlaneCb],
                       e.alpha ? s.plane[kPlaneAlpha] : nullptr, &e.workers);
  QueueFrame(e, target_bytes, maximum_bytes, key != 0);
}

KYR_API int32_t VexoMakeFlush(VexoMakeHandle *handle) {
  if (!handle) return 0;
  return Rewrite(*FromHandle(handle)) ? 1 : 0;
}

KYR_API uint64_t VexoMakeClose(VexoMakeHandle *handle, int32_t abort) {
  if (!handle) return 0;
  MakeEncoder &e = *FromHandle(handle);
  // Only a clean run codes what is still buffered. After a cancel those frames are dropped, but
  // the written ones are still finished into a movie unless abort is set. The error is read
  // afterwards because this call may raise it.
  if (!e.pub.error && !abort && !e.cancel.load() && e.buffered) CompressBatch(e, true);
  bool failed = e.pub.error != 0;
  for (uint32_t t = 0; t < e.track_count; ++t) VexoMakeCloseTrack(e.tracks[t]);

  uint64_t size;
  {
    std::lock_guard lock(e.output_lock);
    if (!failed && !abort) RewriteLocked(e);  // ends with a sync of the data
    size = KYRFileSize(e.file);
    bool io_failed = e.write_failed || KYRFileWriteError(e.file) != 0;
    // KYRFileClose answers 0 on failure, and that counts as a write error too.
    io_failed |= KYRFileClose(e.file) == 0;
    e.file = nullptr;
    failed |= io_failed;
    if (failed || abort) {
      KYRFileErase(e.temporary.c_str());
      if (io_failed && !abort) ReportError(e.status, &e.pub, kWriteError);
      // Failure answers 0, while an abort without failure answers the size the erased file had
      // reached.
      if (failed) size = 0;
    } else if (ReplaceFile(e.temporary, e.target) != 0) {
      // The finished movie stays under its temporary name.
      ReportError(e.status, &e.pub, FormatOverwrite(e.target, e.temporary).c_str());
    }
  }
  // Must come after the block above, since the lock lives inside the record and has to be released
  // before it is destroyed.
  DestroyRecord(&e);
  return size;
}
