// Scratch files of the fuzz targets: under $TMPDIR (default /tmp), named by
// process so that parallel runs never meet. Each target removes what it made.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kyrfuzz {

inline std::string ScratchPath(const std::string &name) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrfuzz-" + std::to_string(getpid()) + "-" + name;
}

}  // namespace kyrfuzz
