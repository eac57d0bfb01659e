// The Morlane file layer: open, frame tables, whole-file or buffered
// reading, stepping and seeking, the frame parse, the palette, and sound.
#include "morlane.h"

#include "codec/container/vexo_container.h"
#include "morlane/audio.h"
#include "morlane/file.h"
#include "morlane/frame.h"
#include "morlane/trees.h"
#include "platform/settings/settings.h"
#include "util/imagesize.h"
#include "vexoaudio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kyr {
namespace {

constexpr uint32_t kMagicMRL2 = 'M' | 'R' << 8 | 'L' << 16 | uint32_t{'2'} << 24;
constexpr uint32_t kMagicMRL4 = 'M' | 'R' << 8 | 'L' << 16 | uint32_t{'4'} << 24;
constexpr uint32_t kHeaderBytes = 104;
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kPiece = 16384;
constexpr uint32_t kSpare = 8;  // the readers' room after a frame
constexpr uint64_t kAudioRing = 16u << 20;

bool DebugOn() {
  // The setting is read once, at the first diagnostic, so a later change has no effect in a
  // running process. Only its low byte counts, and it must be 1.
  static const bool on = (GetProfileInt("Morlane", "Debug", 0) & 0xFF) == 1;
  return on;
}

void Diagnostic(const char *text, const std::string &more = {}) {
  if (DebugOn()) std::fprintf(stderr, "%s%s\r\n", text, more.c_str());
}

// Reads up to n bytes, through EINTR and short reads; answers what came.
size_t ReadFull(int fd, void *dest, size_t n) {
  auto *out = static_cast<uint8_t *>(dest);
  size_t got = 0;
  while (got < n) {
    const ssize_t k = read(fd, out + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    // End of file and a real error end the loop alike; callers learn of either only by comparing
    // the count with what they asked for.
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  return got;
}

}  // namespace

// Takes buffered bytes first, then whole pieces straight from the file
// while more than a block is needed, then the next block into the buffer.
void MorlaFile::BufferedRead(uint8_t *dest, uint64_t n) {
  // Between reads, read_offset is the file position of the next unconsumed byte and read_offset +
  // avail is where the descriptor stands. Seek relies on both, so every path here has to move them
  // together.
  for (;;) {
    const uint64_t take = std::min<uint64_t>(avail, n);
    std::memcpy(dest, read_buffer + read_at, take);
    read_at += static_cast<uint32_t>(take), avail -= static_cast<uint32_t>(take), read_offset += take;
    dest += take, n -= take;
    while (n > kBlock) {
      // Direct reads are whole blocks, so the next refill starts on a block boundary if this one
      // did. With an empty buffer and n = 40000 the pieces are 16384, 16384 and 4096; the last
      // 3136 bytes come from a refilled block, which keeps 960 for later.
      const uint64_t piece = std::min<uint64_t>(kPiece, n / kBlock * kBlock);
      const size_t got = ReadFull(fd, dest, piece);
      read_offset += got;
      if (got < piece) {
        read_failed = true;
        return;
      }
      dest += piece, n -= piece;
    }
    if (n == 0) return;
    const size_t got = ReadFull(fd, read_buffer, kBlock);
    read_at = 0;
    avail = static_cast<uint32_t>(got);
    // A short block is accepted as long as it covers the rest of the request, which is normal for
    // the last frame of a file.
    if (got < n) {
      read_failed = true;
      return;
    }
  }
}

void MorlaFile::ReadCurrent() {
  if (whole_file) return;
  // Reads from wherever the stream stands, so the caller must have consumed exactly the frames
  // before this one or have come through Seek.
  BufferedRead(frame_buffer, MaskedSize(current_frame));
}

void MorlaFile::Seek() {
  // Palette chunks are changes to the palette before them, and the first frame's chunk builds on
  // all zeros.
  if (current_frame == 0) std::memset(palette, 0, sizeof palette);
  if (whole_file) return;
  const uint64_t at = frame0 + offsets[current_frame];
  // A target ahead but still buffered, or exactly at the buffer's end, needs no system call. Going
  // backwards drops the buffer, even if the bytes are still in it.
  if (at >= read_offset && at <= read_offset + avail) {
    const uint32_t skip = static_cast<uint32_t>(at - read_offset);
    read_at += skip, avail -= skip, read_offset = at;
  } else {
    read_at = avail = 0;
    read_offset = at;
    if (lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
      read_failed = true;
      return;
    }
    // Reads just up to the next block boundary, so that later refills are aligned: for position
    // 10000 that is 2288 bytes, ending at 12288.
    if (at % kBlock) avail = static_cast<uint32_t>(ReadFull(fd, read_buffer, kBlock - at % kBlock));
  }
  ReadCurrent();
}

// Rebuilds the palette from the previous one by the chunk's codes, which
// stop at the chunk's end; a copy reads only up to entry 255.
void MorlaApplyPalette(uint8_t *palette, const uint8_t *codes, size_t size) {
  // Copy codes must see the colours as they were before this chunk, even where an earlier code has
  // already replaced them.
  uint8_t old[768];
  std::memcpy(old, palette, sizeof old);
  size_t at = 0;
  for (uint32_t entry = 0; entry < 256;) {
    if (at >= size) return;
    const uint8_t b = codes[at];
    if (b & 0x80) {
      // A skip leaves entries as they are: 0x82 passes over 3 of them.
      entry += (b & 0x7F) + 1u;
      at += 1;
    } else if (b & 0x40) {
      if (at + 2 > size) return;
      const uint32_t run = (b & 0x3F) + 1u, from = codes[at + 1];
      // The bytes 0x43 0x10 copy 4 entries from old entry 16 on. The run is clipped at the end of
      // both tables, but entry still advances by the full run, so the following codes keep their
      // places.
      const uint32_t n = std::min({run, 256 - entry, 256 - from});
      std::memcpy(palette + 3 * entry, old + 3 * from, 3 * n);
      entry += run;
      at += 2;
    } else {
      if (at + 3 > size) return;
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = codes[at + c] & 0x3F;
        // Widens 6 bits to 8 by repeating the top two below, so the range ends stay exact: 0 stays
        // 0, 32 becomes 130 and 63 becomes 255.
        palette[3 * entry + c] = static_cast<uint8_t>(v << 2 | v >> 4);
      }
      entry += 1;
      at += 3;
    }
  }
}

// Splits the current frame into its palette chunk, sound chunks and video.
// A chunk too short for its own fields or passing the frame's end makes it
// and everything after it absent.
void MorlaFile::Parse() {
  if (current_frame >= header.frames) {
    // With the loop flag, the table entry after the last frame stands in for frame 0, so the step
    // after it goes to frame 1. Ten frames run 0 to 9, then 10, then 1; without the flag 9 is
    // followed by 0.
    if (header.flags & MORLA_FLAG_LOOP_FRAME && current_frame == header.frames) {
      ReadCurrent();
    } else {
      current_frame = header.flags & MORLA_FLAG_LOOP_FRAME ? 1 : 0;
      Seek();
    }
  }
  frame_bytes = MaskedSize(current_frame);
  // Everything a frame offers is cleared before the first early return, so a damaged frame never
  // shows the previous frame's sound or video.
  for (auto &t : tracks) t = {};
  video = nullptr;
  video_size = 0;
  palette_changed = 0;
  if (read_failed) return;
  if (whole_file) {
    // The whole-file load may have come up short; frames that lie fully within the loaded bytes
    // still play, and the first one beyond them stops the file.
    if (offsets[current_frame] + frame_bytes > loaded) {
      read_failed = true;
      return;
    }
    frame = frames_data + offsets[current_frame];
  } else {
    frame = frame_buffer;
  }

  const uint8_t type = types[current_frame];
  uint64_t at = 0;
  if (type & 1) {
    // The first byte gives the chunk's size in 4-byte units, itself included: 5 means 20 bytes, 19
    // of them codes.
    const uint64_t length = 4u * uint64_t{frame[0]};
    if (frame_bytes == 0 || length == 0 || length > frame_bytes) return;
    MorlaApplyPalette(palette, frame + 1, length - 1);
    // The change is not announced again for the frame last decoded with one, such as the only
    // frame of a one-frame file when it comes round again.
    if (static_cast<int64_t>(current_frame) != last_reported) {
      palette_changed = 1;
      convert_table = true;
    }
    at = length;
  }
  for (int k = 0; k < 7; ++k) {
    // Bit 0 of the type byte is the palette, and bits 1 to 7 are tracks 0 to 6: 0x05 means a
    // palette chunk and a chunk for track 1. Chunks follow in that order, each found only through
    // the length of the one before.
    if (!(type >> (k + 1) & 1)) continue;
    MorlaAudioChunk chunk;
    if (!MorlaReadAudioChunk(frame + at, frame_bytes - at, header.track_formats[k], chunk)) return;
    tracks[k] = {frame + at, chunk.length};
    at += chunk.length;
  }
  video = frame + at;
  video_size = frame_bytes - at;
}

void MorlaFile::ResetVexo() {
  for (auto &d : vexo) {
    VexoAudioFree(d);
    // The null makes the next MorlaGetTrackAudio call open a fresh decoder for the track.
    d = nullptr;
  }
}

MorlaFile::~MorlaFile() {
  ResetVexo();
  // A whole-file open has already closed its descriptor and set fd to -1; a descriptor passed in
  // by the caller stays open.
  if (own_fd && fd >= 0) close(fd);
  kyrfree(destination);
  kyrfree(trees);
  kyrfree(tables);
  kyrfree(offsets);
  kyrfree(frames_data);
  kyrfree(frame_buffer);
  kyrfree(read_buffer);
}

}  // namespace kyr

using namespace kyr;

// These pin the layout of the public record: 768 palette bytes at 108 end at 876, where
// current_frame follows. Reordering or resizing a field stops the build.
static_assert(sizeof(MorlaHeader) == 104);
static_assert(offsetof(Morla, header) == 0);
static_assert(offsetof(Morla, palette_changed) == 104);
static_assert(offsetof(Morla, palette) == 108);
static_assert(offsetof(Morla, current_frame) == 876);
static_assert(offsetof(Morla, frame_bytes) == 880);

namespace {

// The open's steps after the record exists; false after a diagnostic.
bool OpenFile(MorlaFile &m, uint32_t read_buffer_size) {
  // The parts are read strictly in file order, with no seek: header, sizes, types, trees, frames.
  // Each step must consume exactly its own bytes. On failure whatever has been allocated stays in
  // m, for its destructor to free.
  uint8_t raw[kHeaderBytes];
  if (ReadFull(m.fd, raw, sizeof raw) < sizeof raw) {
    Diagnostic("Wasn't a Morlane file");
    return false;
  }
  uint32_t words[26];
  for (int i = 0; i < 26; ++i) words[i] = LoadLE32(raw + 4 * i);
  std::memcpy(&m.header, words, sizeof words);
  MorlaHeader &h = m.header;
  if (h.magic != kMagicMRL2 && h.magic != kMagicMRL4) {
    Diagnostic("Wasn't a Morlane file");
    return false;
  }
  const uint32_t shape = h.flags & (MORLA_FLAG_INTERLACED | MORLA_FLAG_DOUBLED);
  // The two shapes exclude each other; a header with both flags set is treated as neither.
  m.interlaced = shape == MORLA_FLAG_INTERLACED;
  m.doubled = shape == MORLA_FLAG_DOUBLED;
  const uint64_t n = uint64_t{h.frames} + (h.flags & MORLA_FLAG_LOOP_FRAME);
  const uint64_t displayed = uint64_t{h.height} * (m.interlaced || m.doubled ? 2 : 1);
  const uint64_t tables_end = m.start + kHeaderBytes + 5 * n;
  m.frame0 = tables_end + h.tree_block_size;
  // Checking the table's end against the file comes before the allocations, so a huge frame count
  // is refused instead of reserved. The displayed height is checked too, because it replaces the
  // coded one at the end of the open.
  if (h.frames == 0 || h.width % 4 || h.height % 4 || !ImageSizeOk(h.width, h.height) ||
      !ImageSizeOk(h.width, displayed) || tables_end > m.file_end || m.frame0 > m.file_end ||
      !MorlaTreesBytes(h.pattern_tree_size, h.colour_tree_size, h.full_tree_size, h.type_tree_size) ||
      h.tree_block_size > UINT32_MAX - 2 * kBlock) {
    Diagnostic("Damaged Morlane file");
    return false;
  }
  m.entries = static_cast<uint32_t>(n);

  // Type bytes first, the size words after them.
  m.tables = static_cast<uint8_t *>(5 * n + 4 <= UINT32_MAX ? kyrmalloc(static_cast<uint32_t>(5 * n + 4)) : nullptr);
  m.offsets = static_cast<uint64_t *>(8 * (n + 1) <= UINT32_MAX ? kyrmalloc(static_cast<uint32_t>(8 * (n + 1))) : nullptr);
  if (!m.tables || !m.offsets) {
    Diagnostic("Couldn't allocate track table");
    return false;
  }
  m.types = m.tables;
  m.sizes = m.tables + n;
  // The file holds the size words first, while memory holds the type bytes first, so the two reads
  // fill the block back to front.
  if (ReadFull(m.fd, m.sizes, 4 * n) < 4 * n || ReadFull(m.fd, m.types, n) < n) {
    Diagnostic("Damaged Morlane file");
    return false;
  }
  uint64_t total = 0, largest = 0;
  m.offsets[0] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t size = m.RawSize(i);
    // Bounds each frame alone. If the frames together pass the file's end, the open can still
    // succeed, and the failure appears on reaching the first incomplete frame.
    if (m.MaskedSize(i) > m.file_end - m.frame0) {
      Diagnostic("Damaged Morlane file");
      return false;
    }
    // One entry more than there are frames, so the last also has an end: sizes 100 and 60 give 0,
    // 100, 160.
    m.offsets[i + 1] = m.offsets[i] + m.MaskedSize(i);
    total += size;
    largest = std::max<uint64_t>(largest, size);
  }

  const size_t tree_bytes = MorlaTreesBytes(h.pattern_tree_size, h.colour_tree_size, h.full_tree_size, h.type_tree_size);
  m.trees = static_cast<MorlaTrees *>(kyrmalloc(static_cast<uint32_t>(tree_bytes)));
  if (!m.trees) return false;
  // The limit on tree_block_size above keeps this sum from wrapping. A block of 10000 bytes gets
  // 14096.
  const uint32_t scratch_bytes = std::max<uint32_t>(8192, (h.tree_block_size + kBlock + 3) / 4 * 4);
  auto *scratch = static_cast<uint8_t *>(kyrmalloc(scratch_bytes));
  if (!scratch) {
    Diagnostic("Couldn't allocate input buffer");
    return false;
  }
  const bool trees_ok = ReadFull(m.fd, scratch + kMorlaTreeBlockOffset, h.tree_block_size) == h.tree_block_size &&
                        MorlaUnpackTrees(scratch, m.trees, h.pattern_tree_size, h.colour_tree_size,
                                         h.full_tree_size, h.type_tree_size, h.tree_block_size);
  kyrfree(scratch);
  if (!trees_ok) {
    Diagnostic("Damaged Morlane file");
    return false;
  }

  // Rounds the request up to whole blocks, with a floor of two: 0 gives 8192 and 10000 gives
  // 12288.
  const uint64_t buffer = std::max<uint64_t>(8192, (uint64_t{read_buffer_size} + kBlock - 1) / kBlock * kBlock);
  // Loads everything when four fifths of the frames fit the buffer: with 8192, a total of 10240 is
  // loaded whole and 12000 is read in pieces.
  if (total * 4 / 5 <= buffer) {
    m.whole_file = true;
    if (total + kSpare <= UINT32_MAX) m.frames_data = static_cast<uint8_t *>(kyrmalloc(static_cast<uint32_t>(total + kSpare)));
    if (!m.frames_data) {
      Diagnostic("Couldn't allocate I/O buffer");
      return false;
    }
    m.loaded = ReadFull(m.fd, m.frames_data, total);
    std::memset(m.frames_data + m.loaded, 0, total + kSpare - m.loaded);
    if (m.own_fd) close(m.fd);
    m.fd = -1;
  } else {
    if (largest + kSpare <= UINT32_MAX) m.frame_buffer = static_cast<uint8_t *>(kyrmalloc(static_cast<uint32_t>(largest + kSpare)));
    if (!m.frame_buffer) {
      Diagnostic("Couldn't allocate I/O buffer");
      return false;
    }
    if (buffer + kBlock <= UINT32_MAX) m.read_buffer = static_cast<uint8_t *>(kyrmalloc(static_cast<uint32_t>(buffer + kBlock)));
    if (!m.read_buffer) return false;
    m.read_offset = m.frame0;
    // The trees' read left the descriptor at frame0; taking only the rest of that block puts later
    // refills on block boundaries.
    if (m.frame0 % kBlock) m.avail = static_cast<uint32_t>(ReadFull(m.fd, m.read_buffer, kBlock - m.frame0 % kBlock));
    m.ReadCurrent();
  }
  m.current_frame = 0;
  // No frame index equals -1, so the first frame's palette counts as new. This has to be set
  // before Parse compares against it.
  m.last_reported = -1;
  m.Parse();
  // From here on the header gives the displayed height, 480 for a coded 240; code that needs the
  // coded one must ask CodedHeight.
  if (m.interlaced || m.doubled) h.height *= 2;
  return true;
}

// The cast is unchecked, so the pointer must be one that MorlaOpen returned.
MorlaFile *File(Morla *m) { return static_cast<MorlaFile *>(m); }

}  // namespace

Morla *MorlaOpen(const void *source, uint32_t flags, uint32_t read_buffer_size) {
  if (!source) return nullptr;
  int fd;
  uint64_t start = 0;
  const bool by_descriptor = (flags & MORLA_OPEN_DESCRIPTOR) != 0;
  if (by_descriptor) {
    fd = static_cast<int>(reinterpret_cast<intptr_t>(source));
    Diagnostic("MorlaOpen - file handle: ", std::to_string(fd));
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) {
      Diagnostic("Couldn't open the Morlane file");
      return nullptr;
    }
    // The Morlane data may begin in the middle of the descriptor's file; table and frame positions
    // are counted from here.
    start = static_cast<uint64_t>(at);
  } else {
    const char *name = static_cast<const char *>(source);
    Diagnostic("MorlaOpen - file: ", name);
    // Non-blocking, so that a FIFO or device is refused instead of waited on.
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      fd = -1;
    }
    if (fd < 0) {
      Diagnostic("Couldn't open the Morlane file");
      return nullptr;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  auto *m = new (std::nothrow) MorlaFile();
  if (!m) {
    Diagnostic("Couldn't allocate Morla structure");
    if (!by_descriptor) close(fd);
    return nullptr;
  }
  m->fd = fd;
  m->own_fd = !by_descriptor;
  m->start = start;
  struct stat st;
  // Without a regular file there is no size to check against, so the limit is set out of reach and
  // missing data shows up only as short reads.
  m->file_end = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
  if (!OpenFile(*m, read_buffer_size)) {
    delete m;
    return nullptr;
  }
  Diagnostic("MorlaOpen returned: ", std::to_string(reinterpret_cast<uintptr_t>(static_cast<Morla *>(m))));
  return m;
}

void MorlaClose(Morla *morla) {
  if (!morla) return;
  Diagnostic("MorlaClose: ", std::to_string(reinterpret_cast<uintptr_t>(morla)));
  delete File(morla);
}

void MorlaSetBuffer(Morla *morla, uint32_t left, uint32_t top, uint32_t pitch, uint32_t height, void *buffer,
                    uint32_t type) {
  if (!morla) return;
  MorlaFile &m = *File(morla);
  const MorlaPlacement p{left, top, pitch, height, static_cast<uint8_t *>(buffer), type, m.header.width,
                         m.CodedHeight(), m.interlaced, m.doubled, m.header.magic == kMagicMRL4};
  MorlaBuildDestination(&m.destination, p);
}

void MorlaDecodeFrame(Morla *morla) {
  if (!morla) return;
  MorlaFile &m = *File(morla);
  if (m.read_failed) return;
  // Recorded before the destination is looked at, so a decode call without a buffer also counts as
  // having seen the palette.
  if (m.palette_changed == 1) m.last_reported = m.current_frame;
  MorlaDestination *d = m.destination;
  if (!d) return;
  // The colour table must be current before the frame is decompressed, since that call receives
  // the destination but no palette.
  if (d->Wide() && m.convert_table) {
    if ((d->pixel_mode & 0xF0) == kMorlaMode565)
      MorlaPaletteTo565(d->ColourTable(), m.palette);
    else
      MorlaPaletteTo555(d->ColourTable(), m.palette);
  }
  if (m.video) MorlaDecompressFrame(m.video, m.video_size, m.trees, d);
}

void MorlaAdvanceFrame(Morla *morla) {
  if (!morla) return;
  MorlaFile &m = *File(morla);
  // The index moves before the failure test, so it keeps rising with each call after a failed
  // read.
  ++m.current_frame;
  if (m.read_failed) return;
  // Stepping past the last frame is left to Parse, which picks the next frame and does its reading
  // itself.
  if (m.current_frame < m.header.frames) m.ReadCurrent();
  m.Parse();
}

void MorlaGotoFrame(Morla *morla, uint32_t frame) {
  if (!morla) return;
  MorlaFile &m = *File(morla);
  if (m.read_failed) return;
  // Frames are numbered from 1 here and from 0 inside. With ten frames, 0 and 1 both mean index 0,
  // and 50 is held to index 9.
  const uint32_t target = std::min(frame ? frame - 1 : 0, m.header.frames - 1);
  if (target == m.current_frame) return;
  m.current_frame = target;
  // Lets the first frame's palette be announced again, even if it was the last one reported.
  if (target == 0) m.last_reported = -1;
  // Their saved overlap belongs to the place the sound came from before.
  m.ResetVexo();
  m.Seek();
  m.Parse();
}

uint32_t MorlaGetTrackAudio(Morla *morla, void *output, uint32_t track_bit, uint32_t capacity) {
  if (!morla) return 0;
  MorlaFile &m = *File(morla);
  if (m.read_failed) return 0;
  // The lowest set bit from 13 to 19 picks the track: 0x8000 is bit 15, hence track 2.
  int k = 0;
  while (k < 7 && !(track_bit >> (13 + k) & 1)) ++k;
  if (k == 7 || !m.tracks[k].data) return 0;
  const uint32_t format = m.header.track_formats[k];
  MorlaAudioChunk chunk;
  if (!MorlaReadAudioChunk(m.tracks[k].data, m.tracks[k].length, format, chunk)) return 0;
  auto *out = static_cast<uint8_t *>(output);
  if (chunk.kind == MorlaAudioKind::kRaw) {
    // A null output asks for the size only. With a buffer, each call starts again at the chunk's
    // first byte, so what exceeds the capacity is dropped, not kept for the next call.
    if (!out) return chunk.count;
    const uint32_t n = std::min(chunk.count, capacity);
    std::memcpy(out, chunk.payload, n);
    return n;
  }
  if (chunk.count == 0 || chunk.count == 0xFFFFFFFF) return 0;
  const uint8_t silence = format & (1u << 29) ? 0 : 0x80;
  uint32_t answer, written;
  if (chunk.kind == MorlaAudioKind::kVexo) {
    // The reference stores a new decoder in the track's slot, where it carries its overlap from
    // one frame's chunk to the next.
    VexoAudioDecoder *&d = m.vexo[k];
    if (!d) d = VexoAudioOpen(format & 0xFFFFFF, format & (1u << 28) ? 2 : 1, (format >> 26) & 1);
    if (!d) return 0;
    if (!out) return chunk.count;
    answer = std::min(chunk.count, capacity);
    written = VexoAudioDecodePacket(d, chunk.payload, chunk.payload_size, chunk.count, out, answer);
  } else {
    // The size query and the decode share this cap of 16 MiB, so a buffer of the size answered
    // holds all that a decode will write.
    const uint32_t whole = static_cast<uint32_t>(std::min<uint64_t>(chunk.count, kAudioRing));
    if (!out) return whole;
    answer = std::min(whole, capacity);
    // The ring is exactly the bytes to be written, starting at its first, so the output comes out
    // linear.
    written = MorlaDecompressAudio(chunk.payload, chunk.payload_size, answer, out, out + answer, out);
  }
  // Whatever the chunk did not give is silence, so every byte answered is defined.
  if (written < answer) std::memset(out + written, silence, answer - written);
  return answer;
}
