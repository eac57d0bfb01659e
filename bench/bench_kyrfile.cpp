// KYRFile bit fields and byte blocks, beside plain read()/write() with the
// same buffer size. Files live in $TMPDIR (or /tmp) and cycle over a 16 MB
// region, so the page cache serves them and the figures show our own cost.
#include "kyrfile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Each KYRFile benchmark moves bit fields or blocks through a buffer whose size is an argument,
// and the plain and gathered versions do comparable work with system calls on the same sizes.
// Writers each make their own file and delete it at the end, while readers share one source file
// that lives until the process exits. All of them return to the start around kRegion, so a run of
// any length stays within a bounded file. Setup stays outside the timed loops, but the returns to
// the start are timed.
constexpr uint64_t kRegion = 16u << 20;
// Bit-field calls are so short that they are timed in batches; the item count multiplies this back
// in.
constexpr int kCallsPerIteration = 4096;

std::string ScratchPath(const char *what) {
  // An empty TMPDIR counts as unset. The process id keeps runs at the same time apart.
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_kyrfile_" + what + "_" + std::to_string(getpid());
}

// A file of kRegion bytes of varied content.
std::string MakeSourceFile() {
  std::string path = ScratchPath("source");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<uint8_t> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  // Sixteen chunks of 1 MB fill the region exactly. A short write aborts, since the readers count
  // on the full length.
  for (uint64_t done = 0; done < kRegion; done += chunk.size())
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
  close(fd);
  return path;
}

// As a function static in SourceFile, this makes the file on first use and deletes it when statics
// are destroyed at exit.
struct SourceHolder {
  std::string path = MakeSourceFile();
  ~SourceHolder() { unlink(path.c_str()); }
};

const std::string &SourceFile() {
  static const SourceHolder source;
  return source.path;
}

void PutBits(benchmark::State &state) {
  const uint32_t bits = static_cast<uint32_t>(state.range(0));
  const std::string path = ScratchPath("putbits");
  KYRFile *f = KYRFileCreate(static_cast<int32_t>(state.range(1)), path.c_str());
  if (!f) return state.SkipWithError("create failed");
  uint32_t value = 0x9E3779B9;
  for (auto _ : state) {
    // The step changes the value on each call and wraps modulo 2^32. The whole 32-bit value is
    // passed, whatever the field width.
    for (int i = 0; i < kCallsPerIteration; ++i) KYRFilePutBits(f, value += 0x61C88647, bits);
    if (KYRFileGetPos(f) >= kRegion) KYRFileSetPos(f, 0);
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
  KYRFileClose(f);
  unlink(path.c_str());
}

void GetBits(benchmark::State &state) {
  const uint32_t bits = static_cast<uint32_t>(state.range(0));
  KYRFile *f = KYRFileOpen(static_cast<int32_t>(state.range(1)), SourceFile().c_str(), KYRFILE_READ);
  if (!f) return state.SkipWithError("open failed");
  uint32_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) sum += KYRFileGetBits(f, bits);
    // Goes back early enough that the next batch cannot meet the end of the file. The widest batch
    // reads 4096 fields of 32 bits, which is 16384 bytes, well under the margin of 131072.
    if (KYRFileGetPos(f) + 32 * kCallsPerIteration >= kRegion) KYRFileSetPos(f, 0);
  }
  // Using the sum keeps the compiler from dropping the reads as unused.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
  KYRFileClose(f);
}

// Blocks smaller than every buffer, so they are gathered.
void PutBlocks(benchmark::State &state) {
  const uint32_t kBlock = static_cast<uint32_t>(state.range(0));
  const std::string path = ScratchPath("putblocks");
  KYRFile *f = KYRFileCreate(static_cast<int32_t>(state.range(1)), path.c_str());
  if (!f) return state.SkipWithError("create failed");
  std::vector<uint8_t> block(kBlock, 0x5A);
  for (auto _ : state) {
    KYRFilePutNB(f, block.data(), kBlock);
    if (KYRFileGetPos(f) >= kRegion) KYRFileSetPos(f, 0);
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  KYRFileClose(f);
  unlink(path.c_str());
}

void GetBlocks(benchmark::State &state) {
  const uint32_t kBlock = static_cast<uint32_t>(state.range(0));
  KYRFile *f = KYRFileOpen(static_cast<int32_t>(state.range(1)), SourceFile().c_str(), KYRFILE_READ);
  if (!f) return state.SkipWithError("open failed");
  std::vector<uint8_t> block(kBlock);
  for (auto _ : state) {
    // A short block marks the end of the file. With blocks of 1000 bytes, 16777 fit whole and the
    // next call gets the last 216; the following iteration starts at the front again.
    if (KYRFileGetNB(f, block.data(), kBlock) < kBlock) KYRFileSetPos(f, 0);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  KYRFileClose(f);
}

// The same byte rate through write()/read() of whole buffers.
void PlainWrite(benchmark::State &state) {
  const size_t buffer = static_cast<size_t>(state.range(0));
  const std::string path = ScratchPath("plainwrite");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<uint8_t> data(buffer, 0x5A);
  uint64_t pos = 0;
  for (auto _ : state) {
    if (write(fd, data.data(), buffer) != static_cast<ssize_t>(buffer)) return state.SkipWithError("write failed");
    // The buffer sizes in BufferArgs divide kRegion, so pos meets it exactly. lseek returns the
    // new offset, 0, which restarts the count.
    if ((pos += buffer) >= kRegion) pos = static_cast<uint64_t>(lseek(fd, 0, SEEK_SET));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer));
  close(fd);
  unlink(path.c_str());
}

void PlainRead(benchmark::State &state) {
  const size_t buffer = static_cast<size_t>(state.range(0));
  int fd = open(SourceFile().c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<uint8_t> data(buffer);
  for (auto _ : state) {
    // After 256 full reads of 65536 bytes the next one returns 0, and that iteration only seeks
    // back.
    if (read(fd, data.data(), buffer) < static_cast<ssize_t>(buffer)) lseek(fd, 0, SEEK_SET);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer));
  close(fd);
}

// What a caller writes by hand to move the same blocks through a buffer of
// the same size: copy each block into it, write() or read() it whole. This
// is the cost a buffered file cannot avoid; the whole-buffer figures above
// have no copy at all.
void GatheredWrite(benchmark::State &state) {
  const uint32_t kBlock = static_cast<uint32_t>(state.range(0));
  const size_t buffer = static_cast<size_t>(state.range(1));
  const std::string path = ScratchPath("gatheredwrite");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<uint8_t> block(kBlock, 0x5A), gathered(buffer);
  size_t fill = 0;
  uint64_t pos = 0;
  for (auto _ : state) {
    const uint8_t *s = block.data();
    for (size_t left = kBlock; left;) {
      // fill is below buffer here, so n is at least 1 and the loop ends. With 1000-byte blocks and
      // a 4096-byte buffer, the fifth block gives 96 bytes to complete the buffer, then 904 to the
      // next one.
      const size_t n = std::min(left, buffer - fill);
      std::memcpy(gathered.data() + fill, s, n);
      fill += n, s += n, left -= n;
      if (fill == buffer) {
        if (write(fd, gathered.data(), buffer) != static_cast<ssize_t>(buffer)) return state.SkipWithError("write failed");
        fill = 0;
        if ((pos += buffer) >= kRegion) pos = static_cast<uint64_t>(lseek(fd, 0, SEEK_SET));
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  close(fd);
  unlink(path.c_str());
}

void GatheredRead(benchmark::State &state) {
  const uint32_t kBlock = static_cast<uint32_t>(state.range(0));
  const size_t buffer = static_cast<size_t>(state.range(1));
  int fd = open(SourceFile().c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<uint8_t> block(kBlock), gathered(buffer);
  // Equal cursor and limit mean an empty buffer, so the first block starts with a read.
  size_t cursor = 0, limit = 0;
  for (auto _ : state) {
    uint8_t *d = block.data();
    for (size_t left = kBlock; left;) {
      if (cursor == limit) {
        ssize_t got = read(fd, gathered.data(), buffer);
        // At the end of the file it goes back and tries once more, so a block can take its tail
        // from the start of the file. A second failure ends the run.
        if (got <= 0) {
          lseek(fd, 0, SEEK_SET);
          got = read(fd, gathered.data(), buffer);
          if (got <= 0) return state.SkipWithError("read failed");
        }
        // limit is what read returned, not the buffer size, so a short read leaves no stale bytes
        // to be copied.
        cursor = 0, limit = static_cast<size_t>(got);
      }
      const size_t n = std::min(left, limit - cursor);
      std::memcpy(d, gathered.data() + cursor, n);
      cursor += n, d += n, left -= n;
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  close(fd);
}

// Reference for the machine: the cheapest call that keeps a bit count in
// memory, as every bit-field call must. Figures above are bounded by this.
struct BitCounter {
  uint32_t count;
};
// Without noinline the call itself could vanish. DoNotOptimize lets the pointer escape, which
// forces a real load and store of count each time. The mask keeps count between 0 and 7: adding 7
// from 0 gives 7, then 6, then 5.
__attribute__((noinline)) uint32_t CountBits(BitCounter *c, uint32_t bits) {
  benchmark::DoNotOptimize(c);
  c->count = (c->count + bits) & 7;
  return c->count;
}

void CallFloor(benchmark::State &state) {
  BitCounter counter{0};
  uint32_t sum = 0;
  for (auto _ : state)
    for (int i = 0; i < kCallsPerIteration; ++i) sum += CountBits(&counter, 7);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

// The order within Args is what the benchmarks read back: range(0) is the width and range(1) the
// buffer size. Nine combinations result, and the 7-bit fields are the ones that straddle byte
// boundaries.
void BitArgs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"bits", "buffer"});
  for (int64_t buffer : {4096, 65536, 131072})
    for (int64_t bits : {1, 7, 32}) b->Args({bits, buffer});
}

// Both block sizes stay below the smallest buffer, 4096, which PutBlocks relies on. GatheredWrite
// and GatheredRead take the same pairs, so their rows compare directly.
void BlockArgs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"block", "buffer"});
  for (int64_t buffer : {4096, 65536, 131072})
    for (int64_t block : {1000, 4000}) b->Args({block, buffer});
}

void BufferArgs(benchmark::internal::Benchmark *b) {
  b->ArgName("buffer");
  for (int64_t buffer : {4096, 65536, 131072}) b->Arg(buffer);
}

// Registration order is also the order of the report, so each KYRFile block benchmark is followed
// by its plain and gathered counterparts.
BENCHMARK(CallFloor);
BENCHMARK(PutBits)->Apply(BitArgs);
BENCHMARK(GetBits)->Apply(BitArgs);
BENCHMARK(PutBlocks)->Apply(BlockArgs);
BENCHMARK(PlainWrite)->Apply(BufferArgs);
BENCHMARK(GatheredWrite)->Apply(BlockArgs);
BENCHMARK(GetBlocks)->Apply(BlockArgs);
BENCHMARK(PlainRead)->Apply(BufferArgs);
BENCHMARK(GatheredRead)->Apply(BlockArgs);

}  // namespace
