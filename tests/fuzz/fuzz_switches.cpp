// Command texts of any bytes through every switch reader and word cutter:
// no reader may read or write outside the text, and none makes it longer.
#include "kyrstring.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int letter = data[0];
  std::vector<char> text(data + 1, data + size);
  text.push_back(0);
  char *t = text.data();
  const size_t length = std::strlen(t);
  std::vector<char> out(length + 8);

  RemoveMinusSwitches(t);
  GetSwitch(t, letter);
  GetSwitchNum(t, letter, 0);
  GetSwitchStr(t, letter, out.data(), "");
  int32_t n;
  uint32_t d;
  GetSwitchFractional(t, letter, &n, &d, 0, 1);
  if (d == 0) std::abort();
  atofr(t, &n, &d);
  if (d == 0) std::abort();
  if (std::strlen(t) > length) std::abort();
  while (*t) {
    const size_t before = std::strlen(t);
    GetAndRemoveFirstQuoted(out.data(), t);
    if (std::strlen(t) >= before) break;
  }
  return 0;
}
