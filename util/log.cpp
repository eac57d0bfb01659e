// The log: texts appended to a file.
#include "kyrstatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// O_APPEND makes every write land at the end, so tools logging to one file
// at once never write over each other.
KYR_API void LogString(const char *file, const char *text) {
  if (!file || !text) return;
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const char *p = text;
  size_t left = std::strlen(text);
  while (left) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}
