// Executables of any bytes: finding the embedded-movie slot reads only what
// the file holds, and whatever it finds has the slot's form.
#include "platform/exeslot/exeslot.h"
#include "fuzz/scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = kyrfuzz::ScratchPath("slot");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  kyr::exeslot::IsExecutable(path);
  const auto slot = kyr::exeslot::FindSlot(path);
  std::remove(path.c_str());
  if (slot) {
    if (slot->text.size() > kyr::exeslot::kSlotChars || slot->text.find('~') != std::string::npos) std::abort();
    if (slot->file_offset + kyr::exeslot::kSlotChars > size) std::abort();
    if (const auto offset = kyr::exeslot::MovieOffset(slot->text); offset && *offset > UINT32_MAX) std::abort();
  }
  return 0;
}
