// The converters' two-row scratch buffer, kept from the first height-doubling
// copy to the next VexoClose. Used on the caller's thread only.
#pragma once

#include <cstdint>

namespace kyr {

struct RowScratch {
  uint8_t *block = nullptr;       // kyrmalloc'd, 32-byte aligned
  uint32_t capacity = 0;          // bytes; 0 when there is no scratch
  uint8_t *second_row = nullptr;  // block + the rounded row size
};

const RowScratch &CurrentRowScratch();

// Frees the scratch (VexoClose does this).
void RowScratchFree();

}  // namespace kyr

// Makes the scratch hold two rows of row_bytes. Answers false (and keeps no
// scratch) when it cannot be allocated; the converters then must not use it.
bool VexoRowScratch(uint32_t row_bytes);
