/*
 * Reads and rewrites a fixed-width text field that follows a marker inside an existing file,
 * without changing the file's length. FindSlot looks for the marker through the ELF section table
 * and, when that gives nothing, by scanning the bytes; WriteSlot finds the place the same way
 * before it writes. MovieOffset is separate from the file work and takes a number out of a text.
 */
#include "platform/exeslot/exeslot.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kyr::exeslot {
namespace {

struct File {
  // Only regular files: a FIFO or device must not hold the caller up.
  explicit File(const std::string &path, int flags = O_RDONLY)
      : fd(open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      fd = -1;
    }
  }
  ~File() {
    if (fd >= 0) close(fd);
  }
  uint64_t Size() const {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  }
  // All or nothing: reaching the end of the file before n bytes counts as a failure.
  bool Read(uint64_t at, void *out, size_t n) const {
    auto *p = static_cast<char *>(out);
    while (n) {
      const ssize_t got = pread(fd, p, n, off_t(at));
      if (got <= 0) return false;
      p += got, at += uint64_t(got), n -= size_t(got);
    }
    return true;
  }
  int fd;
};

bool MarkerAt(const File &f, uint64_t at, uint64_t size) {
  char marker[kMarkerBytes];
  // The text field after the marker must fit in the file too, not just the marker.
  return at + kMarkerBytes + kSlotChars <= size && f.Read(at, marker, sizeof marker) &&
         std::memcmp(marker, kMarker, kMarkerBytes) == 0;
}

// The ".vexoslot" section of a 64-bit little-endian ELF file.
std::optional<uint64_t> FromSections(const File &f, uint64_t size) {
  Elf64_Ehdr eh;
  if (size < sizeof eh || !f.Read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr))
    return std::nullopt;
  const uint64_t count = eh.e_shnum;
  // e_shoff is compared with size first, so the subtraction cannot wrap below zero. The name
  // table's check further down keeps the same order.
  if (count == 0 || eh.e_shoff > size || count * sizeof(Elf64_Shdr) > size - eh.e_shoff || eh.e_shstrndx >= count)
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(count);
  if (!f.Read(eh.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) return std::nullopt;
  const Elf64_Shdr &names = sections[eh.e_shstrndx];
  if (names.sh_offset > size || names.sh_size > size - names.sh_offset || names.sh_size > (1u << 24))
    return std::nullopt;
  // The extra zero byte ends an unterminated last name, so strcmp stays inside the table.
  std::vector<char> table(names.sh_size + 1, 0);
  if (!f.Read(names.sh_offset, table.data(), names.sh_size)) return std::nullopt;
  for (const Elf64_Shdr &s : sections) {
    if (s.sh_name >= names.sh_size || std::strcmp(table.data() + s.sh_name, ".vexoslot") != 0) continue;
    // A NOBITS section has no bytes in the file. Returning nothing here sends FindSlot on to the
    // scan.
    if (s.sh_type == SHT_NOBITS || s.sh_size < kMarkerBytes + kSlotChars) return std::nullopt;
    if (MarkerAt(f, s.sh_offset, size)) return s.sh_offset;
  }
  return std::nullopt;
}

std::optional<uint64_t> FromScan(const File &f, uint64_t size) {
  constexpr size_t kChunk = 1 << 16;
  // Each read reaches a marker's length into the next one, so a marker lying across a 64 KiB
  // border is still seen whole.
  std::vector<char> buffer(kChunk + kMarkerBytes);
  for (uint64_t at = 0; at < size; at += kChunk) {
    const size_t n = size_t(std::min<uint64_t>(kChunk + kMarkerBytes, size - at));
    if (!f.Read(at, buffer.data(), n)) return std::nullopt;
    for (size_t i = 0; i + kMarkerBytes <= n; ++i)
      if (buffer[i] == 'V' && std::memcmp(buffer.data() + i, kMarker, kMarkerBytes) == 0 &&
          MarkerAt(f, at + i, size))
        return at + i;
  }
  return std::nullopt;
}

}  // namespace

bool IsExecutable(const std::string &path) {
  File f(path);
  char magic[SELFMAG];
  return f.fd >= 0 && f.Read(0, magic, SELFMAG) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

std::optional<Slot> FindSlot(const std::string &path) {
  File f(path);
  const uint64_t size = f.Size();
  if (!size) return std::nullopt;
  std::optional<uint64_t> marker = FromSections(f, size);
  if (!marker) marker = FromScan(f, size);
  if (!marker) return std::nullopt;
  Slot slot{*marker + kMarkerBytes, {}};
  char chars[kSlotChars];
  if (!f.Read(slot.file_offset, chars, sizeof chars)) return std::nullopt;
  // The text ends at the first '~', or fills the whole slot when there is none.
  slot.text.assign(chars, std::find(chars, chars + kSlotChars, '~'));
  return slot;
}

std::optional<uint64_t> MovieOffset(const std::string &text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    // A digit must follow the colon directly: "a:b:4096x" passes over the first colon and gives
    // 4096.
    if (text[i] != ':' || text[i + 1] < '0' || text[i + 1] > '9') continue;
    uint64_t v = 0;
    for (size_t k = i + 1; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
      v = v * 10 + uint64_t(text[k] - '0');
      // Tested after each digit, so v cannot overflow its 64 bits; ":4294967296" gives no result.
      if (v > UINT32_MAX) return std::nullopt;
    }
    return v;
  }
  return std::nullopt;
}

bool WriteSlot(const std::string &path, const std::string &text) {
  const std::optional<Slot> slot = FindSlot(path);
  if (!slot || text.size() > kSlotChars || text.find('~') != std::string::npos) return false;
  std::string chars = text;
  // Filling to the full width wipes what is left of a longer earlier text. A '~' within the text
  // is refused above because FindSlot would end the text there.
  chars.resize(kSlotChars, '~');
  File f(path, O_WRONLY);
  return f.fd >= 0 && pwrite(f.fd, chars.data(), chars.size(), off_t(slot->file_offset)) == ssize_t(chars.size());
}

}  // namespace kyr::exeslot
