/*
 * Builds an AVI file through positioned writes, with the chunk data going out first and the
 * headers last. Streams are added and given formats, WriteChunk appends at end_ and notes each
 * chunk in index_, and Finish turns those notes and the per-stream totals into the index and the
 * header block. The header block has fixed room below offset 4096, so added streams and formats
 * are measured before they are accepted. A failed write sets failed_, which stops later chunks and
 * keeps Finish from writing headers.
 */
#include "platform/avi/avi_writer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kyr::avi {
namespace {

// The list header takes 12 bytes (id, size, 'movi'), so it starts at 4084.
constexpr uint64_t kMovieAt = 4096 - 12;  // the 'movi' list: chunks start at 4096
constexpr uint32_t kHasIndex = 0x10, kInterleaved = 0x100;
constexpr uint32_t kIdxNoTime = 0x100;
std::atomic<uint64_t> file_limit{uint64_t{1} << 31};

void Put16(std::vector<uint8_t> &o, uint32_t v) {
  o.push_back(uint8_t(v)), o.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &o, uint32_t v) { Put16(o, v & 0xFFFF), Put16(o, v >> 16); }
void PutId(std::vector<uint8_t> &o, const char *id) { o.insert(o.end(), id, id + 4); }
void PutChunk(std::vector<uint8_t> &o, const char *id, const std::vector<uint8_t> &data) {
  PutId(o, id);
  Put32(o, uint32_t(data.size()));
  o.insert(o.end(), data.begin(), data.end());
  if (data.size() & 1) o.push_back(0);
}
// Patches the size of the list that starts at `at` to the end of `o`.
void CloseList(std::vector<uint8_t> &o, size_t at) {
  const uint32_t size = uint32_t(o.size() - at - 8);
  for (int i = 0; i < 4; ++i) o[at + 4 + size_t(i)] = uint8_t(size >> (8 * i));
}

// Two decimal digits and the kind: stream 3 with "wb" gives the id 03wb. AddStream stops at 99
// streams, which keeps the number within two digits.
uint32_t ChunkId(int stream, const char *kind) {
  return mmioFOURCC(char('0' + stream / 10), char('0' + stream % 10), kind[0], kind[1]);
}

}  // namespace

AviWriter::AviWriter(int fd) : fd_(fd), end_(kMovieAt + 12) {}

AviWriter::~AviWriter() {
  if (!finished_) Finish();
}

uint64_t AviWriter::SetLimit(uint64_t bytes) { return file_limit.exchange(bytes); }

// Must count exactly what Headers emits before JUNK: RIFF, the hdrl list and avih, then strl,
// strh, strf and an optional strn for each stream. Data is rounded up to even: a 4-character name
// with its NUL is 5 bytes and takes (4 + 2) / 2 * 2 = 6.
size_t AviWriter::HeaderBytes(const std::vector<Stream> &streams) const {
  size_t n = 12 + 12 + 8 + 56;
  for (const Stream &s : streams) {
    n += 12 + 8 + 56 + 8 + (s.format.size() + 1) / 2 * 2;
    const size_t name = strnlen(s.info.szName, sizeof s.info.szName);
    if (name) n += 8 + (name + 2) / 2 * 2;
  }
  return n;
}

int AviWriter::AddStream(const AVISTREAMINFOA &info) {
  // The change is tried on a copy, so a refusal leaves streams_ as it was. The extra 8 bytes in
  // the check are the JUNK chunk's header.
  std::vector<Stream> next = streams_;
  next.push_back({info, {}, 0, 0});
  if (next.size() > 99 || HeaderBytes(next) + 8 > kMovieAt) return -1;
  streams_ = std::move(next);
  return int(streams_.size() - 1);
}

HRESULT AviWriter::SetFormat(int stream, const void *format, size_t size) {
  std::vector<Stream> next = streams_;
  auto *p = static_cast<const uint8_t *>(format);
  next[size_t(stream)].format.assign(p, p + size);
  if (HeaderBytes(next) + 8 > kMovieAt) return AVIERR_UNSUPPORTED;
  streams_ = std::move(next);
  return AVIERR_OK;
}

bool AviWriter::Put(uint64_t at, const void *data, size_t size) {
  auto *p = static_cast<const uint8_t *>(data);
  while (size > 0) {
    // pwrite may take only part of the data, so the loop goes on from where it stopped.
    const ssize_t n = pwrite(fd_, p, size, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    p += n, at += uint64_t(n), size -= size_t(n);
  }
  return true;
}

HRESULT AviWriter::WriteChunk(int stream, const char *kind, const void *data, size_t size, uint32_t samples,
                              bool key) {
  if (failed_) return AVIERR_FILEWRITE;
  const uint64_t padded = size + (size & 1);
  // The finished file: this chunk, and the index with its entry.
  const uint64_t finished = end_ + 8 + padded + 8 + 16 * (uint64_t(index_.size()) + 1);
  // A refusal for size does not set failed_, so the file can still be finished or take a smaller
  // chunk. A first chunk of 1 byte gives 4096 + 8 + 2 + 8 + 16 = 4130.
  if (size > UINT32_MAX || finished > file_limit.load()) return AVIERR_FILETOOBIG;
  const uint32_t id = ChunkId(stream, kind);
  uint8_t head[8];
  std::memcpy(head, &id, 4);
  const uint32_t size32 = uint32_t(size);
  std::memcpy(head + 4, &size32, 4);
  const uint8_t pad = 0;
  if (!Put(end_, head, 8) || (size && !Put(end_ + 8, data, size)) || ((size & 1) && !Put(end_ + 8 + size, &pad, 1)))
    return AVIERR_FILEWRITE;
  const bool palette = kind[0] == 'p';
  // Noted only after the data is written, and before end_ moves on. Offsets count from the 'movi'
  // id at 4092, so the first chunk's is 4; the size leaves out the pad byte.
  index_.push_back({id, (key ? AVIIF_KEYFRAME : 0) | (palette ? kIdxNoTime : 0), uint32_t(end_ - (kMovieAt + 8)),
                    size32});
  end_ += 8 + padded;
  Stream &s = streams_[size_t(stream)];
  s.length += samples;
  s.largest = std::max(s.largest, size32);
  return AVIERR_OK;
}

std::vector<uint8_t> AviWriter::Headers() const {
  std::vector<uint8_t> o;
  PutId(o, "RIFF");
  Put32(o, 0);  // patched below
  PutId(o, "AVI ");
  const size_t header_list = o.size();
  PutId(o, "LIST");
  Put32(o, 0);
  PutId(o, "hdrl");
  // The first video stream gives the main header's timing and size.
  const Stream *video = nullptr;
  uint32_t largest = 0;
  for (const Stream &s : streams_) {
    if (!video && s.info.fccType == streamtypeVIDEO) video = &s;
    largest = std::max(largest, s.largest);
  }
  std::vector<uint8_t> main;
  // The product is taken in 64 bits: 1000000 * 1001 / 30000 gives 33366 microseconds a frame.
  const uint64_t micro = video && video->info.dwRate ? uint64_t{1000000} * video->info.dwScale / video->info.dwRate : 0;
  Put32(main, uint32_t(std::min<uint64_t>(micro, UINT32_MAX)));
  Put32(main, 0);  // max bytes per second
  Put32(main, 0);  // padding granularity
  Put32(main, kHasIndex | (streams_.size() > 1 ? kInterleaved : 0));
  Put32(main, video ? uint32_t(video->length) : 0);
  Put32(main, 0);
  Put32(main, uint32_t(streams_.size()));
  Put32(main, largest + 8);
  Put32(main, video ? uint32_t(video->info.rcFrame.right - video->info.rcFrame.left) : 0);
  Put32(main, video ? uint32_t(video->info.rcFrame.bottom - video->info.rcFrame.top) : 0);
  for (int i = 0; i < 4; ++i) Put32(main, 0);
  PutChunk(o, "avih", main);
  for (const Stream &s : streams_) {
    const size_t list = o.size();
    PutId(o, "LIST");
    Put32(o, 0);
    PutId(o, "strl");
    std::vector<uint8_t> h;
    const AVISTREAMINFOA &i = s.info;
    for (uint32_t v : {i.fccType, i.fccHandler, i.dwFlags}) Put32(h, v);
    Put16(h, i.wPriority), Put16(h, i.wLanguage);
    for (uint32_t v : {i.dwInitialFrames, i.dwScale, i.dwRate, i.dwStart, uint32_t(s.length), s.largest, i.dwQuality,
                       i.dwSampleSize})
      Put32(h, v);
    for (int32_t v : {i.rcFrame.left, i.rcFrame.top, i.rcFrame.right, i.rcFrame.bottom}) Put16(h, uint32_t(v));
    PutChunk(o, "strh", h);
    PutChunk(o, "strf", s.format);
    const size_t name = strnlen(i.szName, sizeof i.szName);
    if (name) PutChunk(o, "strn", std::vector<uint8_t>(i.szName, i.szName + name + 1));
    CloseList(o, list);
  }
  CloseList(o, header_list);
  // The rest of the room before the movie list is a JUNK chunk.
  PutId(o, "JUNK");
  // o already holds the JUNK id, so only the size field is left to subtract: without streams, 4084
  // - 92 - 4 = 3988, and 88 + 8 + 3988 ends at 4084.
  Put32(o, uint32_t(kMovieAt - o.size() - 4));
  o.resize(kMovieAt, 0);
  PutId(o, "LIST");
  Put32(o, uint32_t(end_ - kMovieAt - 8));
  PutId(o, "movi");
  return o;
}

bool AviWriter::Finish() {
  if (finished_) return !failed_;
  // Set first, so that the destructor or a second call does not close the descriptor again.
  finished_ = true;
  if (!failed_) {
    std::vector<uint8_t> index;
    PutId(index, "idx1");
    Put32(index, uint32_t(index_.size() * 16));
    for (const Entry &e : index_) {
      for (uint32_t v : {e.id, e.flags, e.offset, e.size}) Put32(index, v);
    }
    std::vector<uint8_t> headers = Headers();
    const uint64_t total = end_ + index.size();
    const uint32_t riff = uint32_t(total - 8);
    std::memcpy(&headers[4], &riff, 4);
    // The index goes where the next chunk would have gone, and the file is cut right after it.
    if (Put(end_, index.data(), index.size()) && Put(0, headers.data(), headers.size()) &&
        ftruncate(fd_, off_t(total)) != 0)
      failed_ = true;
  }
  if (close(fd_) != 0) failed_ = true;
  return !failed_;
}

}  // namespace kyr::avi
