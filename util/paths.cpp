// Path helpers. Paths are POSIX paths: '/' separates names and there are no
// drive letters, so the drive pieces answer the POSIX equivalent (the root,
// or nothing). No helper changes the current folder unless asked to.
#include "util/strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace kyr {

namespace {

bool Store(char *path, size_t size, const std::string &s) {
  if (s.size() >= size) return false;
  std::memcpy(path, s.c_str(), s.size() + 1);
  return true;
}

// The full, lexically normalised form of path (links are not followed, the
// path need not exist); false when there is none.
bool FullPath(const char *path, std::string *out) {
  if (!*path) return false;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return false;
  *out = full.lexically_normal().string();
  return !out->empty();
}

// A full path as a folder name: without its trailing slash, except the root.
std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool NamesFolder(const std::string &path) {
  struct stat st;
  // Like changing into it: a folder we may search.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Index where the last name of path starts.
size_t NameStart(const char *path, size_t length) {
  size_t start = length;
  while (start > 0 && path[start - 1] != '/') --start;
  return start;
}

}  // namespace

bool AddBackslash(char *path, size_t size) {
  Trim(path);
  const size_t n = std::strlen(path);
  if (n == 0 || path[n - 1] == '/') return true;
  if (n + 1 >= size) return false;
  path[n] = '/';
  path[n + 1] = 0;
  return true;
}

bool ExpandFileName(char *path, size_t size) {
  std::string full;
  return FullPath(path, &full) && Store(path, size, full);
}

bool IsDirectory(char *path, size_t size, bool change_into) {
  Trim(path);
  std::string full;
  if (!FullPath(path, &full)) return false;
  full = WithoutTrailingSlash(full);
  if (!Store(path, size, full)) return false;
  if (!NamesFolder(full)) return false;
  return !change_into || ::chdir(full.c_str()) == 0;
}

void GetFilePieces(char *path, size_t size, bool drive, bool folder, bool name, bool extension) {
  Trim(path);
  std::string full;
  if (!FullPath(path, &full)) return;
  full = WithoutTrailingSlash(full);
  (void)drive;  // no drive letters: the drive piece is always empty
  std::string result;
  if (NamesFolder(full)) {
    if (folder) result = full == "/" ? full : full + '/';
  } else {
    const size_t start = NameStart(full.c_str(), full.size());
    const char *dot = HasExtension(full.c_str());
    const size_t ext_at = dot ? static_cast<size_t>(dot - full.c_str()) : full.size();
    if (folder) result += full.substr(0, start);
    if (name) result += full.substr(start, ext_at - start);
    if (extension) result += full.substr(ext_at);
  }
  Store(path, size, result);
}

// The POSIX "drive" of a full path is its root: the answer is '/'.
int GetDrive(char *path, size_t size) {
  ExpandFileName(path, size);
  return std::toupper(static_cast<unsigned char>(path[0]));
}

char *GetTempName(char *out, size_t size, const char *folder, const char *prefix, uint32_t value) {
  char name[13];
  for (int i = 0; i < 12; ++i) {
    // Only eight 4-bit groups exist in 32 bits; the rest are 'A'.
    const uint32_t group = i < 8 ? (value >> (4 * i)) & 15 : 0;
    name[i] = static_cast<char>('A' + group);
  }
  for (int i = 0; i < 8 && prefix[i]; ++i) name[i] = prefix[i];
  name[8] = '.';
  name[12] = 0;
  const std::string result = std::string(folder) + name;
  if (!Store(out, size, result) && size) out[0] = 0;
  return out;
}

}  // namespace kyr

KYR_API void AddBackslash(char *path) { kyr::AddBackslash(path, KYR_PATH_SIZE); }

KYR_API char *HasExtension(const char *path) {
  const size_t length = std::strlen(path);
  const size_t start = kyr::NameStart(path, length);
  const char *dot = nullptr;
  bool only_dots = true;
  for (size_t i = start; i < length; ++i) {
    if (path[i] == '.') dot = path + i;
    else only_dots = false;
  }
  // "." and ".." are names; so is a dot-file's leading dot.
  if (!dot || only_dots || dot == path + start) return nullptr;
  return const_cast<char *>(dot);
}

KYR_API void ExpandFileName(char *path) { kyr::ExpandFileName(path, KYR_PATH_SIZE); }

KYR_API int32_t IsDirectory(char *path, uint8_t change_into) {
  return kyr::IsDirectory(path, KYR_PATH_SIZE, change_into != 0);
}

KYR_API void GetFilePieces(char *path, uint8_t want_drive, uint8_t want_folder, uint8_t want_name,
                           uint8_t want_extension) {
  kyr::GetFilePieces(path, KYR_PATH_SIZE, want_drive, want_folder, want_name, want_extension);
}

KYR_API int32_t GetDrive(char *path) { return kyr::GetDrive(path, KYR_PATH_SIZE); }

KYR_API char *GetTempName(char *out, const char *folder, const char *prefix, uint32_t value) {
  return kyr::GetTempName(out, KYR_PATH_SIZE, folder, prefix, value);
}

// Regular files only: a folder or a device has no size to report, and a
// FIFO is opened without waiting for a writer.
KYR_API uint64_t kyrfilesize(const char *name) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok ? static_cast<uint64_t>(st.st_size) : 0;
}
