/*
 * Cuts status lines to a byte limit, derives the window's class name and owns the one lock that
 * calls handed to the GUI thread share.
 */
#include "util/status.h"

namespace kyr {

std::string ShortenText(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  static constexpr std::string_view kMore = "...";
  // No room for all three dots: a max of 2 gives "..".
  if (max < kMore.size()) return std::string(kMore.substr(0, max));
  size_t keep = max - kMore.size();
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return std::string(text.substr(0, keep)) + std::string(kMore);
}

std::recursive_mutex &UiStateLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string StatusClassName(uintptr_t module) {
  std::string name = "KYRSTATUS";
  // For example 0x1A2F gives "KYRSTATUSBKCP".
  for (int shift = 12; shift >= 0; shift -= 4) name += static_cast<char>('A' + ((module >> shift) & 15));
  return name;
}

}  // namespace kyr
