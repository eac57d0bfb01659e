/*
 * Keeps one process-wide block: a request that fits only moves the second-row pointer, while a
 * larger one frees the block before allocating anew.
 */
#include "codec/rowscratch.h"

#include "kyrcommon.h"

namespace kyr {
namespace {
RowScratch g_scratch;
}

const RowScratch &CurrentRowScratch() { return g_scratch; }

void RowScratchFree() {
  kyrfree(g_scratch.block);
  g_scratch = RowScratch{};
}

}  // namespace kyr

bool VexoRowScratch(uint32_t row_bytes) {
  kyr::RowScratch &s = kyr::g_scratch;
  // A row of 100 bytes rounds to 128, so 256 are wanted.
  const uint64_t rounded = (uint64_t{row_bytes} + 31) & ~uint64_t{31};
  const uint64_t wanted = rounded * 2;
  if (wanted <= s.capacity) {
    s.second_row = s.block + rounded;
    return true;
  }
  kyr::RowScratchFree();
  if (wanted > UINT32_MAX) return false;
  s.block = static_cast<uint8_t *>(kyrmalloc(static_cast<uint32_t>(wanted)));
  if (!s.block) return false;
  s.capacity = static_cast<uint32_t>(wanted);
  s.second_row = s.block + rounded;
  return true;
}
