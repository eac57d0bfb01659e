// Settings files of any bytes: reading every section and key stays inside
// the file, and a write keeps every section that was there.
#include "platform/settings/settings.h"
#include "fuzz/scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = kyrfuzz::ScratchPath("settings.ini");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  const kyr::SettingsFile file(path);
  const auto sections = file.Sections();
  for (const std::string &s : sections) {
    for (const std::string &k : file.Keys(s)) {
      if (!file.Read(s, k)) std::abort();
    }
  }
  // One write in sixty-four, to keep the run quick.
  if (size && data[0] % 64 == 0 && file.Write("Fuzz", "Key", "value")) {
    if (file.Read("fuzz", "key") != "value") std::abort();
    if (file.Sections().size() < sections.size()) std::abort();
  }
  // Nothing stays behind: the fuzzer may end without running destructors.
  std::remove(path.c_str());
  std::remove((path + ".lock").c_str());
  return 0;
}
