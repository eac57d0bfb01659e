// KYRFile: one buffer that serves reading and writing, byte and bit-field
// transfers over a POSIX file descriptor.
//
// Every transfer goes through pread/pwrite at an offset we track ourselves, so
// the descriptor's own file pointer never matters and a move is never a
// system call. Bits are packed least significant first; a partly written byte
// is not part of the byte position, a partly read one counts as not read.
#include "util/kyrfile_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct KYRFile {
  int fd;
  int32_t write_error;  // sticky: a write came up short or a move was refused
  char name[KYRFILE_MAX_NAME + 1];
  uint8_t *buffer;      // null until first byte-level transfer
  uint32_t capacity;    // 0: every transfer goes straight to the system
  uint32_t limit;       // reading: valid bytes; writing: room (0 until the buffer exists)
  uint32_t cursor;      // reading: next unread byte; writing: bytes gathered
  uint64_t buffer_pos;  // reading: offset behind the valid bytes; writing: offset of byte 0
  uint64_t cached_size; // kUnknownSize until first asked
  // The bit state, held least significant first. Writing: bits not yet in
  // the buffer (whole bytes among them count as written). Reading: bits taken
  // from the buffer but not yet delivered (whole bytes among them count as
  // not read). The bit-field calls let whole bytes gather here so that most
  // calls never touch the buffer; every other call first settles them, after
  // which fewer than 8 bits are held: the partly written or read byte.
  uint64_t bit_acc;
  uint32_t bits_held;
  bool writing;
  bool position_lost;   // a move was refused: no transfer happens until the next good move
  bool buffer_tried;
};

namespace {

constexpr uint64_t kUnknownSize = ~uint64_t{0};
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// Two lock bytes far above any data. Every writer holds the first one
// exclusively, so there is one writer at a time; openers hold the second one
// shared and KYRFileCreate holds it exclusively, so a file created without
// sharing is neither read nor created over while it is being written.
// Open-file-description locks hold between two opens within one process too.
constexpr off_t kWriterLockByte = INT64_MAX - 1;
constexpr off_t kReaderLockByte = INT64_MAX - 2;

constexpr uint32_t kLowMask[33] = {
    0x0,       0x1,       0x3,       0x7,       0xF,        0x1F,       0x3F,       0x7F,       0xFF,
    0x1FF,     0x3FF,     0x7FF,     0xFFF,     0x1FFF,     0x3FFF,     0x7FFF,     0xFFFF,     0x1FFFF,
    0x3FFFF,   0x7FFFF,   0xFFFFF,   0x1FFFFF,  0x3FFFFF,   0x7FFFFF,   0xFFFFFF,   0x1FFFFFF,  0x3FFFFFF,
    0x7FFFFFF, 0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
inline uint32_t LowMask(uint32_t bits) { return kLowMask[bits]; }
inline uint32_t FieldBits(uint32_t bits) { return ((bits - 1) & 31) + 1; }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "values are stored little-endian with memcpy");
inline uint32_t LoadLE32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreLE32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

uint64_t LogicalPos(const KYRFile *f) {
  if (f->writing) return f->buffer_pos + f->cursor + (f->bits_held >> 3);
  return f->buffer_pos - f->limit + f->cursor - ((f->bits_held + 7) >> 3);
}

// Bits pending (writing) or taken from the current byte (reading).
uint32_t BitCount(const KYRFile *f) { return f->writing ? f->bits_held & 7 : (0 - f->bits_held) & 7; }

inline void DropBits(KYRFile *f) {
  f->bit_acc = 0;
  f->bits_held = 0;
}

// --- System transfers, looped over short counts and EINTR ---

uint32_t SysRead(KYRFile *f, uint64_t offset, void *dest, uint32_t bytes) {
  if (f->position_lost || offset > kMaxOffset - bytes) return 0;
  auto *d = static_cast<uint8_t *>(dest);
  uint32_t done = 0;
  while (done < bytes) {
    ssize_t r = pread(f->fd, d + done, bytes - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<uint32_t>(r);
  }
  return done;
}

uint32_t SysWrite(KYRFile *f, uint64_t offset, const void *src, uint32_t bytes) {
  if (f->position_lost || offset > kMaxOffset - bytes) {
    f->write_error = 1;
    return 0;
  }
  const auto *s = static_cast<const uint8_t *>(src);
  uint32_t done = 0;
  while (done < bytes) {
    ssize_t r = pwrite(f->fd, s + done, bytes - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      f->write_error = 1;
      break;
    }
    done += static_cast<uint32_t>(r);
  }
  if (f->cached_size != kUnknownSize && offset + done > f->cached_size) f->cached_size = offset + done;
  return done;
}

// --- Buffer and direction ---

__attribute__((noinline)) void AllocateBuffer(KYRFile *f) {
  f->buffer_tried = true;
  if (f->capacity) f->buffer = static_cast<uint8_t *>(kyrmalloc(f->capacity));
  if (!f->buffer) {
    f->capacity = f->limit = f->cursor = 0;  // works unbuffered
  } else if (f->writing) {
    f->limit = f->capacity;
  }
}

inline void EnsureBuffer(KYRFile *f) {
  if (!f->buffer_tried) AllocateBuffer(f);
}

// Positions follow the calls even when the system drops bytes: a failed write
// loses its own bytes (and sets the flag) without shifting everything after it.
void WriteGathered(KYRFile *f) {
  if (f->cursor == 0) return;
  SysWrite(f, f->buffer_pos, f->buffer, f->cursor);
  f->buffer_pos += f->cursor;
  f->cursor = 0;
}

uint32_t PutBytes(KYRFile *f, const uint8_t *src, uint32_t bytes) {
  uint32_t left = bytes;
  if (f->cursor > 0 || left < f->limit) {
    uint32_t take = left < f->limit - f->cursor ? left : f->limit - f->cursor;
    std::memcpy(f->buffer + f->cursor, src, take);
    f->cursor += take;
    src += take;
    left -= take;
    if (left == 0) return bytes;
    WriteGathered(f);
    if (left < f->limit) {
      std::memcpy(f->buffer, src, left);
      f->cursor = left;
      return bytes;
    }
  }
  // Too big for the buffer: straight from the source.
  uint32_t written = SysWrite(f, f->buffer_pos, src, left);
  f->buffer_pos += left;
  return bytes - left + written;
}

uint32_t GetBytes(KYRFile *f, uint8_t *dest, uint32_t bytes) {
  uint32_t avail = f->limit - f->cursor;
  uint32_t got = bytes < avail ? bytes : avail;
  if (got) std::memcpy(dest, f->buffer + f->cursor, got);
  f->cursor += got;
  if (got == bytes) return got;
  uint32_t left = bytes - got;
  if (left >= f->capacity) {
    uint32_t r = SysRead(f, f->buffer_pos, dest + got, left);
    f->buffer_pos += r;
    f->limit = f->cursor = 0;
    return got + r;
  }
  uint32_t r = SysRead(f, f->buffer_pos, f->buffer, f->capacity);
  f->buffer_pos += r;
  f->limit = r;
  uint32_t take = left < r ? left : r;
  std::memcpy(dest + got, f->buffer, take);
  f->cursor = take;
  return got + take;
}

// Leaves fewer than 8 bits held: whole bytes written go to the buffer, whole
// bytes read ahead go back to it (they are still there: the buffer is only
// refilled after settling).
__attribute__((noinline)) void SettleHeldBytes(KYRFile *f) {
  uint32_t whole = f->bits_held >> 3;
  f->bits_held &= 7;
  if (!f->writing) {
    f->cursor -= whole;
    f->bit_acc &= LowMask(f->bits_held);
    return;
  }
  uint8_t bytes[8];
  for (uint32_t i = 0; i < whole; ++i) bytes[i] = static_cast<uint8_t>(f->bit_acc >> (8 * i));
  f->bit_acc >>= 8 * whole;
  EnsureBuffer(f);
  PutBytes(f, bytes, whole);
}

inline void SettleBits(KYRFile *f) {
  if (f->bits_held >= 8) SettleHeldBytes(f);
}

// Completes a partly written byte with zero bits and gathers it.
void PadBits(KYRFile *f) {
  if (!f->writing) return;
  SettleBits(f);
  if (f->bits_held == 0) return;
  uint8_t byte = static_cast<uint8_t>(f->bit_acc);
  DropBits(f);
  EnsureBuffer(f);
  PutBytes(f, &byte, 1);
}

void MoveTo(KYRFile *f, uint64_t target) {
  DropBits(f);
  f->cursor = 0;
  if (!f->writing) f->limit = 0;
  if (target > kMaxOffset) {
    f->position_lost = true;
    f->write_error = 1;
    f->buffer_pos = ~uint64_t{0};
    return;
  }
  f->position_lost = false;
  f->buffer_pos = target;
}

// Reading from now on, at the position the writes reached. The partly
// written byte is padded and written, and is the first byte read.
void StartReading(KYRFile *f) {
  uint64_t pos = LogicalPos(f);
  PadBits(f);
  WriteGathered(f);
  f->writing = false;
  bool lost = f->position_lost;
  MoveTo(f, pos);
  f->position_lost = lost;
}

// Writing from now on, at the logical position; the partly read byte is
// dropped and is the first byte overwritten.
void StartWriting(KYRFile *f) {
  uint64_t pos = LogicalPos(f);
  f->writing = true;
  DropBits(f);
  f->cursor = 0;
  f->limit = f->buffer ? f->capacity : 0;
  f->buffer_pos = pos;
}

inline void PrepareRead(KYRFile *f) {
  if (f->writing) StartReading(f);
  SettleBits(f);
  EnsureBuffer(f);
}

inline void PrepareWrite(KYRFile *f) {
  EnsureBuffer(f);
  if (!f->writing) StartWriting(f);
  SettleBits(f);
}

uint64_t RefreshSize(KYRFile *f) {
  if (f->cached_size == kUnknownSize) {
    struct stat st;
    if (fstat(f->fd, &st) == 0 && st.st_size >= 0) f->cached_size = static_cast<uint64_t>(st.st_size);
  }
  return f->cached_size;
}

// The general bit reader: takes the untaken bits of the current byte, then
// fresh bytes. Bits beyond the end of the file read as zero, and held bits
// only ever come from bytes that were read.
__attribute__((noinline)) uint32_t GetBitsSlow(KYRFile *f, uint32_t bits) {
  PrepareRead(f);
  uint64_t value = 0;
  uint32_t got = 0;
  while (got < bits) {
    if (f->bits_held == 0) {
      uint8_t byte;
      if (GetBytes(f, &byte, 1) == 0) break;
      f->bit_acc = byte;
      f->bits_held = 8;
    }
    uint32_t take = f->bits_held < bits - got ? f->bits_held : bits - got;
    value |= (f->bit_acc & LowMask(take)) << got;
    f->bit_acc >>= take;
    f->bits_held -= take;
    got += take;
  }
  return static_cast<uint32_t>(value);
}

__attribute__((noinline)) void PutBitsSlow(KYRFile *f, uint32_t value, uint32_t bits) {
  PrepareWrite(f);
  uint64_t acc = f->bit_acc | uint64_t{value} << f->bits_held;
  uint32_t total = f->bits_held + bits;
  uint32_t whole = total >> 3;
  uint8_t bytes[5];
  for (uint32_t i = 0; i < whole; ++i) bytes[i] = static_cast<uint8_t>(acc >> (8 * i));
  f->bit_acc = acc >> (8 * whole);
  f->bits_held = total & 7;
  if (whole) PutBytes(f, bytes, whole);
}

// What a create that replaces another file asks beyond the plain create.
struct ReplacementRules {
  bool regular_only;  // refuse a symlink, device, pipe or socket in the name's place
  int32_t mode;       // permission bits the file takes once it is ours; -1 keeps them
};
constexpr ReplacementRules kPlainOpen = {false, -1};

int OpenAndLock(const char *name, int flags, short reader_lock, bool writer_lock, bool truncate,
                ReplacementRules rules = kPlainOpen) {
  // O_NONBLOCK only keeps a device or pipe from holding up the open before
  // it is refused; a regular file ignores it.
  if (rules.regular_only) flags |= O_NOFOLLOW | O_NONBLOCK;
  int fd;
  do {
    fd = open(name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (rules.regular_only && !S_ISREG(st.st_mode))) {
    close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode)) {
    // Only a lock held by someone else refuses the open; a file system
    // without locks still opens, just without the protection.
    auto take = [fd](short type, off_t byte) {
      struct flock lock = {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = byte;
      lock.l_len = 1;
      if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
      return errno != EAGAIN && errno != EACCES;
    };
    bool ok = (!writer_lock || take(F_WRLCK, kWriterLockByte)) &&
              (reader_lock == F_UNLCK || take(reader_lock, kReaderLockByte));
    if (ok && truncate && ftruncate(fd, 0) != 0) ok = false;
    // A stale file's mode must not pass on. Where modes cannot be set (some
    // file systems) a file of our own goes on as it is; someone else's is
    // not ours to replace with.
    if (ok && rules.mode >= 0 && fchmod(fd, static_cast<mode_t>(rules.mode)) != 0 && st.st_uid != geteuid())
      ok = false;
    if (!ok) {
      close(fd);
      return -1;
    }
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

KYRFile *NewRecord(int32_t buffer_size, const char *name) {
  if (!name) return nullptr;
  size_t length = std::strlen(name);
  if (length > KYRFILE_MAX_NAME) return nullptr;
  auto *f = static_cast<KYRFile *>(kyrmalloc(sizeof(KYRFile)));
  if (!f) return nullptr;
  std::memset(f, 0, sizeof *f);
  f->fd = -1;
  f->capacity = buffer_size < 0 ? 0u - static_cast<uint32_t>(buffer_size) : static_cast<uint32_t>(buffer_size);
  std::memcpy(f->name, name, length + 1);
  f->cached_size = kUnknownSize;
  return f;
}

KYRFile *CreateCommon(int32_t buffer_size, const char *name, bool share_read,
                      ReplacementRules rules = kPlainOpen) {
  KYRFile *f = NewRecord(buffer_size, name);
  if (!f) return nullptr;
  // Opened without truncating: the file is emptied only once it is ours.
  f->fd = OpenAndLock(name, O_RDWR | O_CREAT, share_read ? F_UNLCK : F_WRLCK, true, true, rules);
  if (f->fd < 0) {
    kyrfree(f);
    return nullptr;
  }
  f->writing = true;
  return f;
}

const uint8_t kZeros[4096] = {};

}  // namespace

// --- Open, create, close ---

KYR_API KYRFile *KYRFileOpen(int32_t buffer_size, const char *name, int32_t mode) {
  if (mode != KYRFILE_READ && mode != KYRFILE_READWRITE) return nullptr;
  KYRFile *f = NewRecord(buffer_size, name);
  if (!f) return nullptr;
  bool write = mode == KYRFILE_READWRITE;
  f->fd = OpenAndLock(name, write ? O_RDWR : O_RDONLY, F_RDLCK, write, false);
  if (f->fd < 0) {
    kyrfree(f);
    return nullptr;
  }
  return f;
}

KYR_API KYRFile *KYRFileCreate(int32_t buffer_size, const char *name) {
  return CreateCommon(buffer_size, name, false);
}

KYR_API KYRFile *KYRFileCreateWithRead(int32_t buffer_size, const char *name) {
  return CreateCommon(buffer_size, name, true);
}

KYR_API int32_t KYRFileClose(KYRFile *f) {
  if (!f) return 0;
  if (f->writing) {
    PadBits(f);
    WriteGathered(f);
  }
  int32_t ok = f->write_error ? 0 : 1;
  if (close(f->fd) != 0 && errno != EINTR) ok = 0;  // deferred write errors surface here
  kyrfree(f->buffer);
  kyrfree(f);
  return ok;
}

KYR_API int32_t KYRFileWriteError(KYRFile *f) { return f ? f->write_error : 0; }

// --- Positions ---

KYR_API uint32_t KYRFileBitPos(KYRFile *f) { return f ? BitCount(f) : 0; }

KYR_API uint64_t KYRFileSize(KYRFile *f) {
  if (!f) return 0;
  uint64_t size = RefreshSize(f);
  uint64_t pos = LogicalPos(f);
  if (size == kUnknownSize) return size;
  return size > pos ? size : pos;
}

KYR_API uint64_t KYRFileGetPos(KYRFile *f) { return f ? LogicalPos(f) : 0; }

KYR_API int32_t KYRFileIsInBuffer(KYRFile *f, uint64_t pos) {
  if (!f || f->writing) return 0;
  SettleBits(f);
  if (f->cursor >= f->limit) return 0;
  return pos >= f->buffer_pos - f->limit && pos < f->buffer_pos;
}

KYR_API uint64_t KYRFileSetPos(KYRFile *f, uint64_t pos) {
  if (!f) return 0;
  uint64_t old = LogicalPos(f);
  if (pos == old) return old;
  SettleBits(f);
  if (f->writing) {
    PadBits(f);
    WriteGathered(f);
  } else if (KYRFileIsInBuffer(f, pos)) {
    f->cursor = static_cast<uint32_t>(pos - (f->buffer_pos - f->limit));
    DropBits(f);
    return old;
  }
  MoveTo(f, pos);
  return old;
}

KYR_API int32_t KYRFileAtEnd(KYRFile *f) {
  if (!f) return 1;
  return LogicalPos(f) >= RefreshSize(f);
}

KYR_API int32_t KYRFileByteAlign(KYRFile *f) {
  if (!f) return 0;
  if (f->writing) PadBits(f);
  SettleBits(f);
  DropBits(f);
  return 0;
}

KYR_API void KYRFileAlign(KYRFile *f, uint32_t multiple) {
  if (!f) return;
  KYRFileByteAlign(f);
  if (multiple == 0) return;
  uint64_t pos = LogicalPos(f);
  uint64_t rest = pos % multiple;
  if (rest == 0) return;
  uint64_t target = pos + (multiple - rest);
  if (target < pos) return;
  uint64_t size = KYRFileSize(f);
  if (target <= size) {
    KYRFileSetPos(f, target);
    return;
  }
  // Beyond the end: extend the file with zero bytes.
  KYRFileSetPos(f, size);
  uint64_t left = target - size;
  while (left) {
    uint32_t n = left < sizeof kZeros ? static_cast<uint32_t>(left) : sizeof kZeros;
    KYRFilePutNB(f, kZeros, n);
    left -= n;
  }
}

KYR_API void KYRFileFlush(KYRFile *f, int32_t flush_system) {
  if (!f) return;
  if (!f->writing) {
    SettleBits(f);
    DropBits(f);
    return;
  }
  PadBits(f);
  WriteGathered(f);
  if (flush_system && fsync(f->fd) != 0 && errno != EINVAL) f->write_error = 1;
}

// --- Byte transfers ---

KYR_API uint32_t KYRFileGetNB(KYRFile *f, void *dest, uint32_t bytes) {
  if (!f || !dest || bytes == 0) return 0;
  if (!f->writing && f->bits_held < 8 && bytes <= f->limit - f->cursor) {
    std::memcpy(dest, f->buffer + f->cursor, bytes);
    f->cursor += bytes;
    return bytes;
  }
  PrepareRead(f);
  return GetBytes(f, static_cast<uint8_t *>(dest), bytes);
}

KYR_API uint32_t KYRFileGet(KYRFile *f, void *dest, uint32_t bytes) {
  if (!f || !dest || bytes == 0) return 0;
  PrepareRead(f);
  auto *d = static_cast<uint8_t *>(dest);
  uint32_t got = GetBytes(f, d, bytes);
  uint32_t have = f->bits_held;  // untaken bits of the current byte
  if (have == 0 || got == 0) return got;
  uint32_t rest = static_cast<uint32_t>(f->bit_acc);
  for (uint32_t i = 0; i < got; ++i) {
    uint32_t next = d[i];
    d[i] = static_cast<uint8_t>(rest | next << have);
    rest = next >> (8 - have);
  }
  f->bit_acc = rest;
  return got;
}

KYR_API uint32_t KYRFilePutNB(KYRFile *f, const void *src, uint32_t bytes) {
  if (!f || !src || bytes == 0) return 0;
  if (f->writing && f->bits_held < 8 && bytes < f->limit - f->cursor) {
    std::memcpy(f->buffer + f->cursor, src, bytes);
    f->cursor += bytes;
    return bytes;
  }
  PrepareWrite(f);
  return PutBytes(f, static_cast<const uint8_t *>(src), bytes);
}

KYR_API uint32_t KYRFilePut(KYRFile *f, const void *src, uint32_t bytes) {
  if (!f || !src || bytes == 0) return 0;
  PrepareWrite(f);
  const auto *s = static_cast<const uint8_t *>(src);
  uint32_t k = f->bits_held;
  if (k == 0) return PutBytes(f, s, bytes);
  uint8_t chunk[512];
  uint32_t done = 0, taken = 0;
  while (done < bytes) {
    uint32_t n = bytes - done < sizeof chunk ? bytes - done : static_cast<uint32_t>(sizeof chunk);
    uint32_t carry = static_cast<uint32_t>(f->bit_acc);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t v = carry | uint32_t{s[done + i]} << k;
      chunk[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
    f->bit_acc = carry;
    taken += PutBytes(f, chunk, n);
    done += n;
  }
  return taken;
}

// --- Values and bit fields; the direct paths serve them from the buffer ---

KYR_API uint32_t KYRFileGetBits(KYRFile *f, uint32_t bits) {
  if (bits - 1 >= 32) {  // 0 reads nothing; counts above 32 wrap
    if (bits == 0) return 0;
    bits = FieldBits(bits);
  }
  if (!f) return 0;
  if (!f->writing) {
    uint32_t held = f->bits_held;
    uint64_t acc = f->bit_acc;
    if (bits > held) {
      if (f->cursor + 4 > f->limit) return GetBitsSlow(f, bits);
      acc |= uint64_t{LoadLE32(f->buffer + f->cursor)} << held;  // held < 32 here
      f->cursor += 4;
      held += 32;
    }
    f->bit_acc = acc >> bits;
    f->bits_held = held - bits;
    return static_cast<uint32_t>(acc) & LowMask(bits);
  }
  return GetBitsSlow(f, bits);
}

KYR_API uint32_t KYRFileGet8(KYRFile *f) {
  if (f && !f->writing && f->bits_held == 0 && f->cursor < f->limit) return f->buffer[f->cursor++];
  return KYRFileGetBits(f, 8);
}

KYR_API uint32_t KYRFileGet16(KYRFile *f) {
  if (f && !f->writing && f->bits_held == 0 && f->cursor + 2 <= f->limit) {
    const uint8_t *p = f->buffer + f->cursor;
    f->cursor += 2;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
  }
  return KYRFileGetBits(f, 16);
}

KYR_API uint32_t KYRFileGet32(KYRFile *f) {
  if (f && !f->writing && f->bits_held == 0 && f->cursor + 4 <= f->limit) {
    uint32_t v = LoadLE32(f->buffer + f->cursor);
    f->cursor += 4;
    return v;
  }
  return KYRFileGetBits(f, 32);
}

KYR_API void KYRFilePutBits(KYRFile *f, uint32_t value, uint32_t bits) {
  if (bits - 1 >= 32) {  // 0 writes nothing; counts above 32 wrap
    if (bits == 0) return;
    bits = FieldBits(bits);
  }
  if (!f) return;
  value &= LowMask(bits);
  if (f->writing) {
    uint64_t acc = f->bit_acc | uint64_t{value} << f->bits_held;  // held < 32 here
    uint32_t total = f->bits_held + bits;
    if (total < 32) {
      f->bit_acc = acc;
      f->bits_held = total;
      return;
    }
    if (f->cursor + 4 <= f->limit) {
      StoreLE32(f->buffer + f->cursor, static_cast<uint32_t>(acc));
      f->cursor += 4;
      f->bit_acc = acc >> 32;
      f->bits_held = total - 32;
      return;
    }
  }
  PutBitsSlow(f, value, bits);
}

KYR_API uint32_t KYRFilePut8(KYRFile *f, uint32_t value) {
  if (f && f->writing && f->bits_held == 0 && f->cursor < f->limit) {
    f->buffer[f->cursor++] = static_cast<uint8_t>(value);
    return value;
  }
  KYRFilePutBits(f, value, 8);
  return f ? value : 0;
}

KYR_API uint32_t KYRFilePut16(KYRFile *f, uint32_t value) {
  if (f && f->writing && f->bits_held == 0 && f->cursor + 2 <= f->limit) {
    uint8_t *p = f->buffer + f->cursor;
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    f->cursor += 2;
    return value;
  }
  KYRFilePutBits(f, value, 16);
  return f ? value : 0;
}

KYR_API uint32_t KYRFilePut32(KYRFile *f, uint32_t value) {
  if (f && f->writing && f->bits_held == 0 && f->cursor + 4 <= f->limit) {
    StoreLE32(f->buffer + f->cursor, value);
    f->cursor += 4;
    return value;
  }
  KYRFilePutBits(f, value, 32);
  return f ? value : 0;
}

// --- Names, lines, times ---

KYR_API const char *KYRFileGetName(KYRFile *f, char *out) {
  if (!f) return nullptr;
  if (out) std::memcpy(out, f->name, std::strlen(f->name) + 1);
  return f->name;
}

KYR_API char *KYRFileGetLine(KYRFile *f, char *out, uint32_t size) {
  if (!f || !out) return nullptr;
  if (size == 0) return out;  // no room even for the nul
  uint32_t n = 0;
  while (n + 1 < size && !KYRFileAtEnd(f)) {
    char c = static_cast<char>(KYRFileGet8(f));
    out[n++] = c;
    if (c == '\n') break;
  }
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) --n;
  out[n] = '\0';
  return out;
}

namespace kyr {

KYRFile *CreateReplacement(int32_t buffer_size, const char *name, bool share_read, uint32_t mode) {
  return CreateCommon(buffer_size, name, share_read, {true, static_cast<int32_t>(mode & 07777)});
}

namespace {
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
}  // namespace

uint32_t StampFromPosixTime(const timespec &t) {
  if (t.tv_sec < -kSecondsFrom1601To1970) return 0;
  uint64_t seconds = static_cast<uint64_t>(t.tv_sec + kSecondsFrom1601To1970);
  if (seconds > UINT64_MAX / kTicksPerSecond - 1) return UINT32_MAX;
  uint64_t ticks = seconds * kTicksPerSecond + static_cast<uint64_t>(t.tv_nsec) / 100;
  return static_cast<uint32_t>(ticks >> 32);
}

timespec PosixTimeFromStamp(uint32_t stamp) {
  uint64_t ticks = uint64_t{stamp} << 32;
  timespec t;
  t.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
  t.tv_nsec = static_cast<long>(ticks % kTicksPerSecond) * 100;
  return t;
}

int32_t RenameByLink(const char *new_name, const char *old_name) {
  if (link(old_name, new_name) != 0) {
    if (errno == ENOENT && access(old_name, F_OK) != 0) return 1;
    return 2;
  }
  if (unlink(old_name) != 0) {
    unlink(new_name);
    return 2;
  }
  return 0;
}

}  // namespace kyr

KYR_API uint32_t KYRFileGetTime(KYRFile *f) {
  if (!f) return 0;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return 0;
  return kyr::StampFromPosixTime(st.st_mtim);
}

KYR_API void KYRFileSetTime(KYRFile *f, uint32_t stamp) {
  if (!f) return;
  KYRFileFlush(f, 0);
  // Access and last-write times take the stamp; Linux keeps no settable
  // creation time (birth time is read-only), so that one stays as it is.
  timespec times[2] = {kyr::PosixTimeFromStamp(stamp), kyr::PosixTimeFromStamp(stamp)};
  futimens(f->fd, times);
}

KYR_API int32_t KYRFileErase(const char *name) {
  if (!name) return 2;
  if (unlink(name) == 0) return 0;
  return errno == ENOENT ? 1 : 2;
}

KYR_API int32_t KYRFileRename(const char *new_name, const char *old_name) {
  if (!new_name || !old_name) return 2;
  if (renameat2(AT_FDCWD, old_name, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EINVAL || errno == ENOSYS) return kyr::RenameByLink(new_name, old_name);
  if (errno == ENOENT && access(old_name, F_OK) != 0) return 1;
  return 2;
}
