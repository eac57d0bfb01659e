#include "codec/reader/reader.h"

#include "codec/service/shared_workers.h"
#include "codec/service/sleep.h"
#include "codec/service/worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

static_assert(offsetof(VexoReader, ReadAt) == 0);
static_assert(offsetof(VexoReader, Close) == 5 * sizeof(void *));
static_assert(offsetof(VexoReader, owner) == 6 * sizeof(void *));
static_assert(offsetof(VexoReader, error) == 7 * sizeof(void *));
static_assert(offsetof(VexoReader, read_task) + sizeof(VexoTask) == sizeof(VexoReader));
static_assert(offsetof(VexoTask, next) == 0 && offsetof(VexoTask, lock) == sizeof(void *));

namespace {

constexpr uint32_t kChunk = VEXO_READ_CHUNK;
constexpr uint64_t kLargestOffset = uint64_t{INT64_MAX};

template <typename T>
T Load(T &field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
void Store(T &field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}
template <typename T>
void Add(T &field, T value) {
  std::atomic_ref<T>(field).fetch_add(value, std::memory_order_acq_rel);
}
template <typename T>
void Sub(T &field, T value) {
  std::atomic_ref<T>(field).fetch_sub(value, std::memory_order_acq_rel);
}

void Lock(VexoReader *r) {
  if (r->wait_lock) r->wait_lock(r);
}
int32_t TryLock(VexoReader *r) { return r->try_lock ? r->try_lock(r) : 1; }
int32_t Release(VexoReader *r) { return r->release_lock ? r->release_lock(r) : 0; }

int Descriptor(const VexoReader *r) { return static_cast<int>(r->file); }

// pread until n bytes came or the file ended or failed.
uint32_t ReadFully(int fd, uint8_t *destination, uint32_t n, uint64_t at) {
  uint32_t got = 0;
  while (got < n) {
    const uint64_t where = at + got;
    if (where < at || where > kLargestOffset) break;
    const ssize_t k = pread(fd, destination + got, n - got, static_cast<off_t>(where));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<uint32_t>(k);
  }
  return got;
}

// Reads n bytes at the file position; counts them, flags a short read,
// throttles, and adds the time to the device time. Under the lock.
uint32_t ReadFile(VexoReader *r, uint8_t *destination, uint32_t n) {
  const uint32_t start = KYRTimerRead();
  const uint64_t at = r->base + r->file_position;
  const uint32_t got = at < r->base ? 0 : ReadFully(Descriptor(r), destination, n, at);
  r->file_position += got;
  Add(r->bytes_read, uint64_t{got});
  if (got < n) Store(r->error, 1);
  if (r->speed) VexoReaderThrottle(r, got, start);
  Add(r->device_time, KYRTimerRead() - start);
  return got;
}

// min(capacity, what is left of the movie), or the fill when the ring could
// not take another chunk.
void RecomputeReadable(VexoReader *r) {
  const uint64_t left = r->movie_size > r->logical_position ? r->movie_size - r->logical_position : 0;
  uint64_t readable = std::min<uint64_t>(Load(r->ring_capacity), left);
  const uint32_t fill = Load(r->fill);
  if (readable < uint64_t{fill} + kChunk) readable = fill;
  Store(r->readable, static_cast<uint32_t>(readable));
}

// Drops what the ring holds; under the lock.
void EmptyRing(VexoReader *r) {
  r->ring_read = r->ring_write = r->ring_start;
  Store(r->fill, 0u);
  Store(r->free_bytes, Load(r->ring_capacity));
}

uint8_t *Advance(VexoReader *r, uint8_t *at, uint32_t n) {
  const size_t to_end = static_cast<size_t>(r->ring_end - at);
  return n < to_end ? at + n : r->ring_start + (n - to_end);
}

// Consumes up to `want` bytes from the front of the ring, copying them to
// destination unless it is null (a skip). Needs no lock: only the core's
// thread consumes, and the fill tells how much the worker has finished.
uint32_t TakeFromRing(VexoReader *r, uint8_t *destination, uint32_t want) {
  const uint32_t n = std::min(Load(r->fill), want);
  if (n == 0) return 0;
  if (destination) {
    const size_t to_end = static_cast<size_t>(r->ring_end - r->ring_read);
    const size_t first = std::min<size_t>(n, to_end);
    std::memcpy(destination, r->ring_read, first);
    std::memcpy(destination + first, r->ring_start, n - first);
  }
  r->ring_read = Advance(r, r->ring_read, n);
  r->logical_position += n;
  Sub(r->fill, n);
  Add(r->free_bytes, n);
  return n;
}

uint32_t DefaultReadAt(VexoReader *r, int64_t offset, void *destination, uint32_t bytes) {
  if (offset < -1) return 0;
  Lock(r);
  if (offset != -1) r->file_position = static_cast<uint64_t>(offset);
  // The file moves under the ring, so what it held no longer follows on.
  EmptyRing(r);
  const uint32_t got = ReadFile(r, static_cast<uint8_t *>(destination), bytes);
  r->logical_position = r->file_position;
  RecomputeReadable(r);
  Release(r);
  return got;
}

uint32_t DefaultReadFrame(VexoReader *r, int32_t, int64_t offset, void *destination, uint32_t bytes) {
  if (Load(r->error) || offset < -1) return 0;
  const uint32_t start = KYRTimerRead();
  auto *out = static_cast<uint8_t *>(destination);
  bool locked = false;
  if (offset != -1 && static_cast<uint64_t>(offset) != r->logical_position) {
    Lock(r);
    locked = true;
    const uint64_t target = static_cast<uint64_t>(offset);
    if (target < r->logical_position || target > r->file_position) {
      r->file_position = r->logical_position = target;
      EmptyRing(r);
    } else {
      // Everything between lies in the ring (file position - logical
      // position is the fill while the lock is held).
      TakeFromRing(r, nullptr, static_cast<uint32_t>(target - r->logical_position));
    }
  }
  uint32_t delivered = TakeFromRing(r, out, bytes);
  if (delivered < bytes && !locked) {
    Lock(r);
    locked = true;
    delivered += TakeFromRing(r, out + delivered, bytes - delivered);  // a chunk may just have come
  }
  if (delivered < bytes) {
    // The ring is empty, so the file delivers exactly the next bytes.
    const uint32_t got = ReadFile(r, out + delivered, bytes - delivered);
    r->logical_position += got;
    delivered += got;
  }
  Add(r->frame_read_time, KYRTimerRead() - start);
  RecomputeReadable(r);
  if (locked) Release(r);
  return delivered;
}

uint32_t DefaultBufferSize(VexoReader *, uint32_t wanted) {
  constexpr uint32_t kLargest = UINT32_MAX / kChunk * kChunk;
  return wanted >= kLargest ? kLargest : (wanted + kChunk - 1) / kChunk * kChunk;
}

int32_t DefaultSetBuffer(VexoReader *r, uint8_t *ring, uint32_t ring_bytes, uint64_t movie_size, uint32_t speed) {
  Lock(r);
  const uint32_t capacity = ring ? ring_bytes / kChunk * kChunk : 0;
  r->ring_start = ring;
  r->ring_end = ring ? ring + capacity : nullptr;
  Store(r->ring_capacity, capacity);
  EmptyRing(r);
  r->logical_position = r->file_position;
  r->movie_size = movie_size;
  r->speed = speed;
  RecomputeReadable(r);
  return Release(r);
}

int32_t DefaultIdle(VexoReader *r) {
  if (Load(r->error)) return 0;
  if (!TryLock(r)) {
    if (r->yield) r->yield(r);
    return -1;
  }
  int32_t answer = 0;
  const uint64_t left = r->movie_size > r->file_position ? r->movie_size - r->file_position : 0;
  if (Load(r->free_bytes) < kChunk || left < kChunk) {
    // Full, or only the movie's last partial chunk is left: frames take
    // that straight from the file.
    Store(r->readable, Load(r->fill));
  } else {
    const bool decoding_at_start = Load(r->decoding) != 0;
    const uint32_t start = KYRTimerRead();
    Store(r->ring_reading, 1);
    const uint32_t got = ReadFile(r, r->ring_write, kChunk);
    Store(r->ring_reading, 0);
    if (got == kChunk) {
      r->ring_write = Advance(r, r->ring_write, kChunk);
      Sub(r->free_bytes, kChunk);
      Add(r->fill, kChunk);
      const uint32_t fill = Load(r->fill);
      if (fill > Load(r->highest_fill)) Store(r->highest_fill, fill);
      answer = static_cast<int32_t>(kChunk);
    }
    const uint32_t elapsed = KYRTimerRead() - start;
    if (decoding_at_start || Load(r->decoding))
      Add(r->background_read_time, elapsed);
    else
      Add(r->idle_read_time, elapsed);
  }
  Release(r);
  return answer;
}

void DefaultClose(VexoReader *r) {
  Lock(r);
  if (r->file >= 0 && !r->callers_handle) close(Descriptor(r));
  r->file = -1;
  Release(r);
}

// Frames are read by offset: pipes, FIFOs and devices cannot serve them.
bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void HookWait(VexoReader *r) { VexoTaskLock(&r->read_task); }
int32_t HookTry(VexoReader *r) { return VexoTaskTryLock(&r->read_task); }
int32_t HookRelease(VexoReader *r) {
  VexoTaskUnlock(&r->read_task);
  return 1;
}
void HookYield(VexoReader *) { std::this_thread::yield(); }

}  // namespace

int32_t VexoReaderOpen(VexoReader *reader, const void *source, uint32_t open_flags) {
  if (!reader) return 0;
  std::memset(reader, 0, sizeof *reader);
  reader->file = -1;
  int fd;
  if (open_flags & VEXO_OPEN_FILE_HANDLE) {
    fd = static_cast<int>(reinterpret_cast<intptr_t>(source));
    const off_t at = fd >= 0 && IsRegularFile(fd) ? lseek(fd, 0, SEEK_CUR) : -1;
    if (at < 0) return 0;  // frames are read by offset, so it must seek
    reader->base = static_cast<uint64_t>(at);
    reader->callers_handle = 1;
  } else {
    if (!source) return 0;
    // Without blocking: a FIFO with no writer would wait for one for ever.
    fd = open(static_cast<const char *>(source), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    if (!IsRegularFile(fd) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      close(fd);
      return 0;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  reader->file = fd;
  reader->ReadAt = DefaultReadAt;
  reader->ReadFrame = DefaultReadFrame;
  reader->BufferSize = DefaultBufferSize;
  reader->SetBuffer = DefaultSetBuffer;
  reader->Idle = DefaultIdle;
  reader->Close = DefaultClose;
  return 1;
}

namespace {
std::atomic<bool> g_throttling_stopped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
bool ThrottlingStopped() { return g_throttling_stopped.load(std::memory_order_relaxed); }
}  // namespace

void kyr::ReaderStopThrottling(bool stop) { g_throttling_stopped.store(stop, std::memory_order_relaxed); }

void VexoReaderThrottle(VexoReader *reader, uint32_t bytes, uint32_t start_ms) {
  if (!reader || reader->speed == 0 || ThrottlingStopped()) return;
  const int64_t owed = int64_t{bytes} * 1000 / reader->speed;
  const int64_t spent = KYRTimerRead() - start_ms;
  int64_t balance = reader->throttle_balance + owed - spent;
  if (balance > 0) {
    const uint32_t wait_start = KYRTimerRead();
    int64_t waited = 0;
    int64_t asked = 0;
    // `asked` bounds the loop should the clock not follow the sleeps. A
    // worker asked to pause or quit stops waiting; the reads still owe the
    // rest, so the simulated speed holds.
    while (waited < balance && asked < balance + 2 * int64_t{kyr::kThrottleStepMs} &&
           !kyr::WorkerStopRequested() && !ThrottlingStopped()) {
      const uint32_t step = static_cast<uint32_t>(std::min<int64_t>(balance - waited, kyr::kThrottleStepMs));
      kyr::ServiceSleep(step);
      asked += step;
      waited = KYRTimerRead() - wait_start;
    }
    balance -= waited;
  }
  reader->throttle_balance = static_cast<int32_t>(std::clamp<int64_t>(balance, INT32_MIN, INT32_MAX));
}

namespace kyr {

VexoReader *ReaderOfTask(VexoTask *task) {
  return reinterpret_cast<VexoReader *>(reinterpret_cast<char *>(task) - offsetof(VexoReader, read_task));
}

uint32_t ReaderTaskPriority(VexoTask *task, uint32_t pass) {
  VexoReader *r = ReaderOfTask(task);
  // A failed reader never reads again: nothing to do, so no pass (and no
  // close waiting for one) keeps coming back to it.
  if (Load(r->error)) return 0;
  const uint64_t percent = (uint64_t{Load(r->fill)} + 1) * 100 / (uint64_t{Load(r->readable)} + 1);
  if (percent < 50) return UINT32_MAX - static_cast<uint32_t>(percent);  // the emptier, the more urgent
  if (task->last_pass == pass) return 0;
  return 0x80000000u - task->last_pass;  // the longest waiting first
}

int32_t ReaderTaskRun(VexoTask *task, uint32_t pass) {
  VexoReader *r = ReaderOfTask(task);
  task->last_pass = pass;
  return r->Idle && r->Idle(r) > 0 ? 1 : 0;
}

bool ReaderStartBackground(VexoReader *reader, bool background) {
  reader->wait_lock = HookWait;
  reader->try_lock = HookTry;
  reader->release_lock = HookRelease;
  reader->yield = HookYield;
  if (!background) return false;
  return SharedWorkerJoin(SharedWorkerKind::kRead, &reader->read_task, ReaderTaskPriority, ReaderTaskRun) !=
         nullptr;
}

}  // namespace kyr
