/*
 * Keeps process-wide values that the setters store for the next open, together with the text of
 * the last error. The setters only record what they are given, and the open reads the values
 * through PendingOpenSettings and resets them there.
 */
#include "codec/movie/settings.h"

#include <cstring>

namespace kyr {
namespace {
OpenSettings g_settings = {-1, -1, -1, -1, nullptr, {0}, 1};
char g_last_error[128];
}  // namespace

OpenSettings &PendingOpenSettings() { return g_settings; }

void ResetTrackList() {
  g_settings.track_ids[0] = 0;
  g_settings.track_count = 1;
}

void SetLastError(const char *text) {
  // strncpy writes no terminator when the text fills the 127 bytes, so the last byte is set by
  // hand.
  std::strncpy(g_last_error, text ? text : "", sizeof g_last_error - 1);
  g_last_error[sizeof g_last_error - 1] = 0;
}

}  // namespace kyr

const char *VexoLastError(void) { return kyr::g_last_error; }

void VexoSetFrameRate(int32_t numerator, int32_t denominator) {
  kyr::g_settings.rate_numerator = numerator;
  kyr::g_settings.rate_denominator = denominator;
}
void VexoSetReadBufferSize(int32_t bytes) { kyr::g_settings.read_size = bytes; }
void VexoSetReadSpeed(int32_t bytes_per_second) { kyr::g_settings.read_speed = bytes_per_second; }
void VexoSetReader(VexoReaderConstructor constructor) { kyr::g_settings.reader = constructor; }

void VexoSetTrackList(const uint32_t *ids, uint32_t count) {
  if (count > 8) count = 8;
  // The stored list never becomes empty here: a null or empty one turns into the single id 0.
  if (!ids || count == 0) {
    kyr::ResetTrackList();
    return;
  }
  std::memcpy(kyr::g_settings.track_ids, ids, count * sizeof *ids);
  kyr::g_settings.track_count = count;
}
