/*
 * Builds a map of an AVI file from its descriptor: the stream headers and formats, and where each
 * stream's chunks lie, without loading the media data. Parser::Run walks the first RIFF list for
 * headers, movie lists and index, then follows any AVIX continuations. Chunk places come from the
 * index when it agrees with the file, and otherwise from scanning the movie lists. Streams have to
 * be known before chunks are recorded, because a chunk for an unknown stream is dropped. Lengths
 * and sample positions are worked out last, from the finished chunk lists.
 */
#include "platform/avi/avi_riff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kyr::avi {
namespace {

// The array type admits only four-letter literals, so a mistyped id of another length does not
// compile.
constexpr uint32_t Id(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }
constexpr uint64_t kMaxHeaderList = 16 << 20;  // an 'hdrl' larger than this is not a real one
constexpr uint32_t kIdxKeyFrame = 0x10;

struct Span {
  uint64_t begin, end;  // end cut to the file
};

// A chunk's header at `at` inside `within`: its id, its data span (cut to
// `within`) and where the next chunk starts. False when no header fits.
struct ChunkHeader {
  uint32_t id;
  // The size as written in the file, before the cut. The next chunk's place is worked out from
  // this.
  uint32_t declared;
  Span data;
  uint64_t next;
};
bool ReadChunkHeader(int fd, uint64_t at, const Span &within, ChunkHeader *h) {
  uint8_t b[8];
  // The 8 header bytes must lie wholly inside the enclosing span, while the data after them may be
  // cut.
  if (at + 8 > within.end || !ReadAt(fd, at, b, 8)) return false;
  h->id = Le32(b);
  h->declared = Le32(b + 4);
  h->data.begin = at + 8;
  h->data.end = std::min<uint64_t>(at + 8 + h->declared, within.end);
  // Chunks are padded to an even length: 5 data bytes at 108 end at 113, and the next header is at
  // 114. This may lie past the enclosing span, which ends the caller's loop.
  h->next = at + 8 + h->declared + (h->declared & 1);
  return true;
}

// Stream number and kind of a movie chunk id ("00dc"); -1 when it is not one.
int StreamOfChunk(uint32_t id) {
  // Ids are read little-endian, so the low byte is the first character: "01wb" gives digits 0 and
  // 1, stream 1.
  const int a = int(id & 0xFF) - '0', b = int((id >> 8) & 0xFF) - '0';
  if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
  return a * 10 + b;
}
uint32_t KindOfChunk(uint32_t id) { return id >> 16; }
constexpr uint32_t Kind(char a, char b) { return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8; }

// Null when the range runs past the end, for fields that shorter headers leave out.
const uint8_t *Field(const std::vector<uint8_t> &v, size_t at, size_t size) {
  return at + size <= v.size() ? v.data() + at : nullptr;
}

// Reads 48 bytes unchecked, so the caller must have tested the length. The frame rectangle behind
// them is optional, and Finish can supply one from the format.
void ParseStreamHeader(const std::vector<uint8_t> &h, AVISTREAMINFOA *info) {
  // fccType, fccHandler, flags, priority, language, initial frames, scale,
  // rate, start, length, buffer, quality, sample size, frame (4 x 16 bits).
  info->fccType = Le32(&h[0]);
  info->fccHandler = Le32(&h[4]);
  info->dwFlags = Le32(&h[8]);
  info->wPriority = uint16_t(Le16(&h[12]));
  info->wLanguage = uint16_t(Le16(&h[14]));
  info->dwInitialFrames = Le32(&h[16]);
  info->dwScale = Le32(&h[20]);
  info->dwRate = Le32(&h[24]);
  info->dwStart = Le32(&h[28]);
  info->dwLength = Le32(&h[32]);
  info->dwSuggestedBufferSize = Le32(&h[36]);
  info->dwQuality = Le32(&h[40]);
  info->dwSampleSize = Le32(&h[44]);
  if (const uint8_t *r = Field(h, 48, 8)) {
    info->rcFrame = {int16_t(Le16(r)), int16_t(Le16(r + 2)), int16_t(Le16(r + 4)), int16_t(Le16(r + 6))};
  }
}

// Good for one run, since Run moves the collected data out. It does not close the descriptor.
class Parser {
 public:
  Parser(int fd, uint64_t size) : fd_(fd) { data_->file_size = size; }

  std::unique_ptr<FileData> Run(std::string *error) {
    const Span file{0, data_->file_size};
    uint8_t head[12];
    if (!ReadAt(fd_, 0, head, 12) || Le32(head) != Id("RIFF") || Le32(head + 8) != Id("AVI ")) {
      *error = "not an AVI file";
      return nullptr;
    }
    // The RIFF size counts from byte 8, and is cut to the file so that a truncated recording can
    // still be walked.
    const Span riff{12, std::min<uint64_t>(8 + uint64_t{Le32(head + 4)}, file.end)};
    uint64_t index_at = 0, index_end = 0;
    bool headers = false;
    for (uint64_t at = riff.begin; at < riff.end;) {
      ChunkHeader h;
      if (!ReadChunkHeader(fd_, at, riff, &h)) break;
      if (h.id == Id("LIST")) {
        const uint32_t type = ListType(h);
        // The first header list wins. A second would append its streams again and shift the chunk
        // numbering.
        if (type == Id("hdrl") && !headers) {
          if (!ReadHeaders(h.data, error)) return nullptr;
          headers = true;
        } else if (type == Id("movi")) {
          movies_.push_back({h.data.begin, h.data.end});  // from the 'movi' type
        }
      } else if (h.id == Id("idx1")) {
        index_at = h.data.begin, index_end = h.data.end;
      }
      at = h.next;
    }
    if (!headers || data_->streams.empty()) {
      *error = "no stream headers";
      return nullptr;
    }
    // The index is used for the movie lists of the first RIFF only, so those found from here on
    // are scanned in either case.
    const size_t first_movies = movies_.size();
    // Continuations: RIFF 'AVIX' lists after the first, each with its 'movi'.
    for (uint64_t at = riff.begin + (riff.end - riff.begin) + ((riff.end - riff.begin) & 1);;) {
      ChunkHeader h;
      uint8_t type[4];
      if (!ReadChunkHeader(fd_, at, file, &h) || h.id != Id("RIFF") || h.data.end - h.data.begin < 4 ||
          !ReadAt(fd_, h.data.begin, type, 4) || Le32(type) != Id("AVIX"))
        break;
      const Span list{h.data.begin + 4, h.data.end};
      for (uint64_t in = list.begin; in < list.end;) {
        ChunkHeader m;
        if (!ReadChunkHeader(fd_, in, list, &m)) break;
        if (m.id == Id("LIST") && ListType(m) == Id("movi")) movies_.push_back({m.data.begin, m.data.end});
        in = m.next;
      }
      if (h.next <= at) break;
      at = h.next;
    }
    const bool indexed = first_movies > 0 && index_end > index_at && ReadIndex(index_at, index_end);
    // ReadIndex may have recorded chunks before it met a mismatch, and the scan would add them a
    // second time.
    if (!indexed) ClearChunks();
    // With one movie list in the first RIFF and two continuations, a good index leaves lists 1 and
    // 2 to scan, and a bad one all three.
    for (size_t i = indexed ? first_movies : 0; i < movies_.size(); ++i) ScanMovie(movies_[i]);
    for (StreamData &s : data_->streams) Finish(&s, indexed);
    return std::move(data_);
  }

 private:
  uint32_t ListType(const ChunkHeader &h) {
    uint8_t t[4];
    // Returns 0 for a list too short to hold a type, which equals none of the types asked for.
    if (h.data.end - h.data.begin < 4 || !ReadAt(fd_, h.data.begin, t, 4)) return 0;
    return Le32(t);
  }

  bool ReadBytes(const Span &s, std::vector<uint8_t> *out) {
    out->resize(s.end - s.begin);
    return out->empty() || ReadAt(fd_, s.begin, out->data(), out->size());
  }

  bool ReadHeaders(const Span &list, std::string *error) {
    if (list.end - list.begin > kMaxHeaderList) {
      *error = "header list too large";
      return false;
    }
    std::vector<uint8_t> bytes;
    // Skips the list type. ListType has already read those 4 bytes, so the span cannot turn
    // negative.
    if (!ReadBytes({list.begin + 4, list.end}, &bytes)) {
      *error = "header list cut short";
      return false;
    }
    // Chunks of the list in memory: avih and one 'strl' list per stream.
    for (size_t at = 0; at + 8 <= bytes.size();) {
      const uint32_t id = Le32(&bytes[at]);
      const uint64_t declared = Le32(&bytes[at + 4]);
      // A chunk that claims more than the list holds is cut to what is there, and the length tests
      // below decide whether that is enough.
      const size_t begin = at + 8, end = size_t(std::min<uint64_t>(begin + declared, bytes.size()));
      if (id == Id("avih") && end - begin >= 40) {
        const uint8_t *a = &bytes[begin];
        data_->micro_sec_per_frame = Le32(a);
        data_->max_bytes_per_sec = Le32(a + 4);
        data_->flags = Le32(a + 12);
        data_->suggested_buffer = Le32(a + 28);
        data_->width = Le32(a + 32);
        data_->height = Le32(a + 36);
      } else if (id == Id("LIST") && end - begin >= 4 && Le32(&bytes[begin]) == Id("strl")) {
        if (!ReadStreamList(bytes, begin + 4, end, error)) return false;
      }
      // The clamp keeps a huge declared size from carrying the position past the buffer.
      at = size_t(std::min<uint64_t>(begin + declared + (declared & 1), bytes.size()));
    }
    return true;
  }

  bool ReadStreamList(const std::vector<uint8_t> &bytes, size_t at, size_t list_end, std::string *error) {
    StreamData s;
    bool have_header = false;
    while (at + 8 <= list_end) {
      const uint32_t id = Le32(&bytes[at]);
      const uint64_t declared = Le32(&bytes[at + 4]);
      const size_t begin = at + 8, end = size_t(std::min<uint64_t>(begin + declared, list_end));
      const std::vector<uint8_t> chunk(bytes.begin() + ptrdiff_t(begin), bytes.begin() + ptrdiff_t(end));
      // 48 bytes is what ParseStreamHeader reads unchecked. A shorter header counts as missing and
      // fails the file.
      if (id == Id("strh") && chunk.size() >= 48) {
        ParseStreamHeader(chunk, &s.info);
        have_header = true;
      } else if (id == Id("strf")) {
        s.format = chunk;
      } else if (id == Id("strn")) {
        // Cut to leave room for the terminating zero.
        const size_t n = std::min<size_t>(chunk.size(), sizeof s.info.szName - 1);
        if (n) std::memcpy(s.info.szName, chunk.data(), n);
        s.info.szName[n] = 0;
      }
      at = size_t(std::min<uint64_t>(begin + declared + (declared & 1), list_end));
    }
    if (!have_header) {
      *error = "stream without a header";
      return false;
    }
    if (data_->streams.size() >= 100) return true;  // chunk ids name streams 00..99
    // The position in this vector is the stream number that chunk ids refer to, so the order of
    // the lists matters.
    data_->streams.push_back(std::move(s));
    return true;
  }

  // Records one chunk of the movie for its stream.
  void AddChunk(uint32_t id, uint64_t data_at, uint64_t size, bool key) {
    const int n = StreamOfChunk(id);
    if (n < 0 || size_t(n) >= data_->streams.size()) return;
    StreamData &s = data_->streams[size_t(n)];
    const uint32_t kind = KindOfChunk(id);
    // Cuts the size to the file: 50 bytes at 990 in a 1000-byte file become 10. The inner minimum
    // stops the subtraction from wrapping when the place is past the end.
    const uint32_t cut = uint32_t(std::min<uint64_t>(size, data_->file_size - std::min(data_at, data_->file_size)));
    if (kind == Kind('p', 'c')) {
      ReadPaletteChange(&s, data_at, cut);
    } else if (kind == Kind('d', 'c') || kind == Kind('d', 'b') || kind == Kind('w', 'b')) {
      // Empty chunks are recorded too, so they still count as frames and later frame numbers stay
      // in step.
      s.chunks.push_back({data_at, cut, key});
    }
  }

  void ReadPaletteChange(StreamData *s, uint64_t at, uint32_t size) {
    // First entry, entry count (0: 256), flags, then red, green, blue, flags.
    uint8_t b[4 + 256 * 4];
    const uint32_t n = std::min<uint32_t>(size, sizeof b);
    if (n < 4 || !ReadAt(fd_, at, b, n)) return;
    const uint32_t first = b[0];
    uint32_t count = b[1] ? b[1] : 256;
    // Bounded by the 256-entry palette and by the bytes present: 10 entries from 250 are cut to 6.
    count = std::min({count, 256 - first, (n - 4) / 4});
    // Tagged with the number of chunks recorded so far, which is the index of the next one.
    // Palette changes and frames must therefore be added in movie order.
    PaletteChange change{s->chunks.size(), first, {}};
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t *e = b + 4 + 4 * i;
      // The file has red first and RGBQUAD blue first, hence the reversed order.
      change.entries.push_back({e[2], e[1], e[0], 0});
    }
    s->palette_changes.push_back(std::move(change));
  }

  // The 'idx1' entries, relative to the first 'movi' list or absolute.
  // False when the index does not match the file.
  bool ReadIndex(uint64_t begin, uint64_t end) {
    // Each entry is 16 bytes: id, flags, offset, size. A partial entry at the end is ignored.
    const uint64_t count = (end - begin) / 16;
    if (count == 0) return false;
    std::vector<uint8_t> entries(count * 16);
    if (!ReadAt(fd_, begin, entries.data(), entries.size())) return false;
    // Needs at least one movie list, which Run checks before calling.
    const uint64_t movie = movies_[0].begin;  // the 'movi' type's place
    // The first entry for a real chunk tells the two forms apart.
    uint64_t base = UINT64_MAX;
    for (uint64_t i = 0; i < count && base == UINT64_MAX; ++i) {
      const uint8_t *e = &entries[i * 16];
      if (Le32(e) == Id("LIST")) continue;
      // The entry fits a form when its own id is found at the place it names. With the 'movi' type
      // at 2048, a relative offset of 4 means byte 2052, and an absolute one would be 2052 itself.
      if (ChunkAt(movie + Le32(e + 8)) == Le32(e)) base = movie;
      else if (ChunkAt(Le32(e + 8)) == Le32(e)) base = 0;
      else return false;
    }
    if (base == UINT64_MAX) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t *e = &entries[i * 16];
      const uint32_t id = Le32(e);
      if (id == Id("LIST") || StreamOfChunk(id) < 0) continue;
      const uint64_t at = base + Le32(e + 8);
      // One entry that misses its chunk rejects the whole index, and Run falls back to scanning.
      if (ChunkAt(at) != id) return false;
      // The offset names the chunk's header, so the data starts 8 bytes later.
      AddChunk(id, at + 8, Le32(e + 12), (Le32(e + 4) & kIdxKeyFrame) != 0);
    }
    return true;
  }

  uint32_t ChunkAt(uint64_t at) {
    uint8_t b[4];
    // Gives 0 when a whole chunk header would not fit in the file or the read fails.
    return at + 8 <= data_->file_size && ReadAt(fd_, at, b, 4) ? Le32(b) : 0;
  }

  void ClearChunks() {
    for (StreamData &s : data_->streams) s.chunks.clear(), s.palette_changes.clear();
  }

  void ScanMovie(const Span &movie) { ScanList({movie.begin + 4, movie.end}, true); }

  void ScanList(const Span &list, bool top) {
    for (uint64_t at = list.begin; at < list.end;) {
      ChunkHeader h;
      if (!ReadChunkHeader(fd_, at, list, &h)) break;
      if (h.id == Id("LIST")) {
        // Record lists are entered one level deep only, so nested lists in a damaged file cannot
        // drive the recursion further.
        if (top && ListType(h) == Id("rec ")) ScanList({h.data.begin + 4, h.data.end}, false);
      } else {
        // Chunk headers carry no key-frame mark, so a scan has nothing to report but false.
        AddChunk(h.id, h.data.begin, h.data.end - h.data.begin, false);
      }
      if (h.next <= at) break;
      at = h.next;
    }
  }

  // Runs once all chunks are recorded, because lengths and sample positions depend on the complete
  // list.
  void Finish(StreamData *s, bool indexed) {
    s->keys_known = indexed;
    uint64_t available = s->chunks.size();
    if (s->info.fccType == streamtypeAUDIO) {
      s->sample_size = s->info.dwSampleSize;
      if (s->sample_size == 0 && s->format.size() >= 14) s->sample_size = Le16(&s->format[12]);  // block align
      uint64_t total = 0;
      s->chunk_samples.reserve(s->chunks.size() + 1);
      for (const ChunkPlace &c : s->chunks) {
        // Holds the number of each chunk's first sample, with the total as one extra entry. Chunks
        // of 400 and 200 bytes at 4 bytes a sample give 0, 100, 150.
        s->chunk_samples.push_back(total);
        // Without a sample size each chunk counts as one sample, which also avoids dividing by
        // zero.
        total += s->sample_size ? c.size / s->sample_size : 1;
      }
      s->chunk_samples.push_back(total);
      available = total;
    }
    const uint64_t declared = s->info.dwLength;
    // A declared length is trusted only up to what was found: 500 declared with 480 chunks gives
    // 480. Zero means undeclared and takes all of them.
    s->info.dwLength = uint32_t(std::min<uint64_t>(declared ? std::min(declared, available) : available, UINT32_MAX));
    // An empty frame rectangle comes from the format.
    RECT &r = s->info.rcFrame;
    if (s->info.fccType == streamtypeVIDEO && (r.right <= r.left || r.bottom <= r.top) && s->format.size() >= 12) {
      const int32_t w = int32_t(Le32(&s->format[4])), h = int32_t(Le32(&s->format[8]));
      // A top-down format has a negative height. The lowest 32-bit value has no positive
      // counterpart, so it becomes the largest one.
      r = {0, 0, w, h < 0 ? (h == INT32_MIN ? INT32_MAX : -h) : h};
    }
  }

  int fd_;
  std::unique_ptr<FileData> data_ = std::make_unique<FileData>();
  // In file order, each beginning at its 'movi' type, so that index offsets can be added directly
  // to the first.
  std::vector<Span> movies_;
};

}  // namespace

bool ReadAt(int fd, uint64_t offset, void *buffer, size_t size) {
  auto *p = static_cast<uint8_t *>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, p, size, off_t(offset));
    // A signal may interrupt the read before any data arrives, which is no failure.
    if (n < 0 && errno == EINTR) continue;
    // End of file counts as failure as well: callers get all the bytes or false, and after false
    // the buffer may be partly filled.
    if (n <= 0) return false;
    p += n, offset += uint64_t(n), size -= size_t(n);
  }
  return true;
}

std::unique_ptr<FileData> ReadAviStructure(int fd, std::string *error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = "cannot read the file";
    return nullptr;
  }
  // The size taken here bounds the parsing, so data appended to the file later is not seen.
  return Parser(fd, uint64_t(st.st_size)).Run(error);
}

}  // namespace kyr::avi
