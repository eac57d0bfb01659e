/*
 * Turns playback counters into text, and makes room for and draws the line that shows them during
 * play. PlayerSizeWindow reserves a strip above the video and stores its rectangle in the window
 * state. PlayerDrawStatsLine later reads that rectangle, so sizing has to come first. Both
 * formatters work in integers scaled to tenths, so no floating point is involved, and they guard
 * their divisions against a zero time or rate.
 */
#include "player/stats/stats.h"

#include <cstdarg>
#include <cstdio>

#include "platform/sdl/video/font.h"
#include "player/display/display.h"
#include "util/strings.h"

namespace {

// printf into a std::string of exactly the needed size.
__attribute__((format(printf, 1, 2))) std::string Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy, taken before the
  // first vsnprintf.
  va_list again;
  va_copy(again, args);
  // With a null buffer, vsnprintf only returns the length, without the terminator. An error gives
  // a negative value and so an empty string.
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (size > 0) {
    // One extra byte for the terminator vsnprintf writes; the last resize drops it again.
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(size));
  }
  va_end(again);
  return text;
}

// The record's words are printed as the signed values %i shows.
int I(uint32_t value) { return static_cast<int32_t>(value); }

// "integer.tenth" of a value counted in tenths; a zero divisor gives "0.0".
std::string Tenths(uint64_t numerator, uint64_t denominator) {
  if (denominator == 0) return "0.0";
  // Callers scale the numerator by 10 and the rest is cut off, not rounded: 30000/1001 arrives as
  // 300000/1001 = 299 and prints "29.9".
  const uint64_t tenths = numerator / denominator;
  return Format("%llu.%01llu", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10));
}

std::string Elapsed(uint32_t ms) {
  char out[KYR_ELAPSED_SIZE];
  kyr::GetElapsedTime(out, sizeof out, ms);
  return out;
}

}  // namespace

PlayerWindowPlace PlayerSizeWindow(PlayerWindowState &state, int32_t width, int32_t x, int32_t y,
                                   int32_t height) {
  // The strip takes the video's current top and the video moves down below it. The offsets are
  // changed in place, so each call with the line shown shifts them again.
  if (state.show_stats) {
    const int32_t line_width = kyr::video::TextWidth(kStatsSampleLine) + 8;
    const int32_t line_height = kyr::video::kGlyphHeight;
    state.stats_rect.left = 0;
    state.stats_rect.top = state.video_y;
    state.stats_rect.bottom = state.video_y + line_height;
    if (width < line_width) {
      // Half the added width goes left of the video, rounded down to a multiple of 4: widening 330
      // to 600 gives 135, so the video moves by 132.
      state.video_x += ((line_width - width) / 2) & ~3;
      width = line_width;
    }
    // Set after the widening, so the strip spans the final width.
    state.stats_rect.right = width;
    state.video_y += line_height;
    height += line_height;
  }
  const bool placed = kyr::video::CurrentBackend().PlaceWindow(state.window, x, y, width, height);
  return PlayerWindowPlace{x, y, width, height, placed};
}

std::string PlayerFormatStatsLine(const VexoRecentStats &s) {
  const uint32_t elapsed = s.elapsed_ms ? s.elapsed_ms : 1;  // the record promises at least 1
  // Frames per second in tenths: 30 frames in 1001 ms give 299, shown as 29.9.
  const uint32_t t = static_cast<uint32_t>(uint64_t{s.frames_covered} * 10000 / elapsed);
  // Per mille, then rounded to a whole percent. The added ones avoid a zero divisor and make 0 of
  // 0 bytes read as 100%.
  const uint32_t buffer =
      static_cast<uint32_t>((uint64_t{s.filled_bytes} + 1) * 1000 / (uint64_t{s.readable_bytes} + 1) + 5) / 10;
  auto percent = [&](uint32_t ms) { return I(ms * 100u / elapsed); };
  return Format(
      "Fr: %i, FPS: %i.%0i, Buf: %i%%, Vid: %i%%, Aud: %i%%, Blit: %i%%, Read: %i%%, Back: %i%%, "
      "Rate: %i",
      I(s.frame), I(t / 10), I(t % 10), I(buffer), percent(s.video_decode_ms),
      percent(s.audio_decode_ms), percent(s.copy_ms), percent(s.frame_read_ms + s.idle_read_ms),
      percent(s.background_read_ms), I(s.data_rate));
}

void PlayerDrawStatsLine(const PlayerWindowState &state, const VexoRecentStats &stats) {
  const PlayerStatsRect &r = state.stats_rect;
  // The strip is given as left, top, width and height. Half of right is its middle because
  // PlayerSizeWindow sets left to 0.
  const VexoRect strip{r.left, r.top, r.right - r.left, r.bottom - r.top};
  kyr::video::CurrentBackend().DrawStrip(state.window, strip, r.right / 2,
                                         PlayerFormatStatsLine(stats), 0xFFFF00, 0x000000);
}

void PlayerFormatSummary(std::string &text, bool &show_summary, const VexoSummary &s,
                         const VexoDisplay *display) {
  if (s.frames_decoded == 0) {
    show_summary = false;
    return;
  }
  // May be zero; Tenths then yields "0.0" for the obtained rate and the percentages.
  const uint64_t playback = s.playback_ms;
  const std::string header_rate = Tenths(uint64_t{s.header_rate_numerator} * 10, s.header_rate_denominator);
  const std::string played_rate =
      s.rate_numerator == 0 || s.rate_denominator == 0
          ? std::string("As fast as possible")
          : Tenths(uint64_t{s.rate_numerator} * 10, s.rate_denominator) + " frames/sec";
  const std::string obtained = Tenths(uint64_t{s.frames_decoded} * 10000, playback);
  // Tenths of a percent: 1500 ms of 60000 give 25, shown as "2.5".
  auto percent = [&](uint32_t ms) { return Tenths(uint64_t{ms} * 1000, playback); };
  // A time of 0 ms counts as 1; 40 ms give 250, shown as "25.0".
  auto frame_rate = [](uint32_t ms) { return Tenths(10000, ms ? ms : 1); };
  const std::string second_line =
      s.frames_decoded > 1 ? Format("Second slowest frame: %i (%s frames/sec)\n", I(s.second_slowest_frame),
                                    frame_rate(s.second_slowest_ms).c_str())
                           : std::string();
  // The summary record has no skipped-frames word of its own: it shows 0.
  const uint32_t skipped_frames = 0;
  // The arguments must follow the order of the format. The temporary strings behind c_str() live
  // until the whole call ends. Without a display, the video mode prints as zeros.
  text = Format(
      "Video: %i x %i at %s frames/sec\nTotal frames: %i\n\nTotal frames played: %i\n"
      "Frame rate played: %s\nFrame rate obtained: %s frames/sec\nSkipped frames: %i\n"
      "Skipped blits: %i\nSound skips: %i\n\nPercentage spent decompressing video: %s\n"
      "Percentage spent decompressing audio: %s\nPercentage spent blitting: %s\n"
      "Percentage spent reading: %s\nPercentage spent reading while idle: %s\n"
      "Percentage spent reading in background: %s\nSpeed of playback device: %i bytes/sec\n\n"
      "Total playback time: %s\nTotal open time: %s\nSlowest frame: %i (%s frames/sec)\n%s\n"
      "Average data rate: %i\nAverage frame size: %i\nPeak data rate: %i bytes/sec (frame: %i)\n\n"
      "Total memory used: %i\nTotal input memory: %i\nHighest input memory used: %i\n\n"
      "Blitting style: %s\nVideo mode: %i x %i at %i bits\n",
      I(s.display_width), I(s.display_height), header_rate.c_str(), I(s.frames), I(s.frames_decoded),
      played_rate.c_str(), obtained.c_str(), I(skipped_frames), I(s.skipped_copies), I(s.sound_skips),
      percent(s.video_decode_ms).c_str(), percent(s.audio_decode_ms).c_str(), percent(s.copy_ms).c_str(),
      percent(s.frame_read_ms).c_str(), percent(s.idle_read_ms).c_str(),
      percent(s.background_read_ms).c_str(), I(s.device_speed), Elapsed(s.playback_ms).c_str(),
      Elapsed(s.open_ms).c_str(), I(s.slowest_frame), frame_rate(s.slowest_ms).c_str(),
      second_line.c_str(), I(s.average_data_rate), I(s.average_frame_size), I(s.peak_rate),
      I(s.peak_frame), I(s.total_memory), I(s.input_memory), I(s.highest_input_memory),
      VexoDisplayStyleName(display), display ? I(display->screen_width) : 0,
      display ? I(display->screen_height) : 0, display ? I(display->screen_bits) : 0);
}
