// The player's two diagnostic outputs: the statistics line above the video
// (/Q) and the playback summary box (/S).
#pragma once

#include <cstdint>
#include <string>

#include "platform/sdl/video/backend.h"
#include "vexostats.h"

struct VexoDisplay;

struct PlayerStatsRect {
  int32_t left, top, right, bottom;  // client coordinates
};

// The parts of the player's state that sizing the window reads and changes.
struct PlayerWindowState {
  kyr::video::WindowHandle window;
  bool show_stats;            // /Q
  int32_t video_x, video_y;   // the video's offset inside the client area
  PlayerStatsRect stats_rect; // where the line goes
};

struct PlayerWindowPlace {
  int32_t x, y, width, height;  // outer frame
  bool placed;                  // false: the window cannot have that size
};

// The line is measured on this text: the widest it gets.
inline constexpr const char *kStatsSampleLine =
    "Fre: 2000, FPS: 100.0, Buf: 100%, Vid: 55%, Aud: 55%, Blit: 55%, Read: 55%, Back: 55%, "
    "Rate: 1000000";

// Places and sizes the player window (outer size); with /Q it first makes
// room for the statistics line above the video. Answers the place it asked
// for and whether the window got it.
PlayerWindowPlace PlayerSizeWindow(PlayerWindowState &state, int32_t width, int32_t x, int32_t y,
                                   int32_t height);

// The statistics line for the frames of the last second.
std::string PlayerFormatStatsLine(const VexoRecentStats &stats);
// Draws it centred in the statistics rectangle: yellow on black.
void PlayerDrawStatsLine(const PlayerWindowState &state, const VexoRecentStats &stats);

// The summary box's text. With no frame decoded, show_summary (/S) is
// turned off and text is left alone.
void PlayerFormatSummary(std::string &text, bool &show_summary, const VexoSummary &summary,
                         const VexoDisplay *display);
