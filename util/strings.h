// Internal side of the text, switch, path and number helpers: the forms that
// take their out buffer's size (the exported ones pass their documented
// sizes), and what stays inside kyrutil.
#pragma once

#include "kyrstring.h"

#include <cstddef>
#include <cstdint>

namespace kyr {

inline bool IsBlank(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
inline bool IsWordChar(char c) { return static_cast<unsigned char>(c) > 32; }

// Copies src into out (size bytes), cut to fit; answers false when cut.
bool CopyText(char *out, size_t size, const char *src, size_t length);

void GetAndRemoveFirst(char *word, size_t size, char *text);
void GetAndRemoveFirstQuoted(char *word, size_t size, char *text);
bool GetSwitchStr(char *text, int letter, char *value, size_t size, const char *default_value);

// C atol, saturated to the signed 32-bit range; *end (when given) is set
// behind the digits, or to text when there are none.
int32_t ParseLong(const char *text, const char **end);

uint32_t gcd(uint32_t a, uint32_t b);
uint64_t Gcd64(uint64_t a, uint64_t b);
int memcmpi(const void *a, const void *b, size_t count);

char *U32toa(char *out, size_t size, uint32_t value);
char *GetElapsedTime(char *out, size_t size, uint32_t milliseconds);
char *CommaNum(char *out, size_t size, uint64_t value);

// Paths: size is the buffer's size; a result that does not fit leaves the
// path as it was (and answers false).
bool AddBackslash(char *path, size_t size);
bool ExpandFileName(char *path, size_t size);
bool IsDirectory(char *path, size_t size, bool change_into);
void GetFilePieces(char *path, size_t size, bool drive, bool folder, bool name, bool extension);
int GetDrive(char *path, size_t size);
char *GetTempName(char *out, size_t size, const char *folder, const char *prefix, uint32_t value);

}  // namespace kyr
