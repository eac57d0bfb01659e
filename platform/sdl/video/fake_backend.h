// An in-memory window system for unit tests of the display layer: every
// capability is a field the test sets, every surface is a byte vector the
// test reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sdl/video/backend.h"

namespace kyr::video {

class FakeBackend : public Backend {
 public:
  struct FakeTexture : Texture {
    PixelFormat format;
    int32_t width = 0, height = 0;
    std::vector<VexoRect> uploads;
    bool live = true;
  };
  struct Mode {
    uint32_t width, height, bits;
  };

  FakeBackend();

  // Capabilities.
  bool renderer = true;
  ScaleCaps caps{0xFF000000u, 0xFF000000u};
  ScreenInfo screen{1024, 768, 32};
  PixelFormat window_format{0, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0};
  bool lockable = true;
  bool textures_fail = false;
  bool placing_fails = false;
  std::vector<Mode> modes;  // the modes SetMode can set
  WindowGeometry geometry;

  // The window surface (resized with ResizeSurface).
  std::vector<uint8_t> surface;
  int32_t surface_width = 0, surface_height = 0, surface_pitch = 0;
  void ResizeSurface(int32_t width, int32_t height);

  // What happened.
  int renderers_opened = 0, renderers_closed = 0, mode_restores = 0;
  std::vector<Mode> mode_attempts;
  std::vector<VexoRect> surface_updates;  // count 0 is recorded as the whole surface
  std::vector<std::pair<VexoRect, VexoRect>> blits;
  std::vector<std::pair<VexoRect, VexoRect>> shows;
  std::vector<FakeTexture *> textures;  // every texture made, oldest first
  std::string last_strip;

  bool RendererAvailable() override { return renderer; }
  ScaleCaps Caps() override { return caps; }
  ScreenInfo Screen() override { return screen; }
  PixelFormat WindowFormat(WindowHandle) override { return window_format; }
  bool PrimaryLockable(WindowHandle) override { return lockable; }
  bool SetMode(WindowHandle window, uint32_t width, uint32_t height, uint32_t bits) override;
  void RestoreMode(WindowHandle window) override;
  bool Geometry(WindowHandle window, WindowGeometry *out) override;
  // Keeps the frame's borders: the client area follows the outer size.
  // Refused beyond kMaxWindowSide, or when placing_fails.
  bool PlaceWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) override;

  bool LockWindowSurface(WindowHandle window, Pixels *out) override;
  void UnlockWindowSurface(WindowHandle) override {}
  void UpdateWindowSurface(WindowHandle window, const VexoRect *rects, int count) override;
  bool BlitToWindow(WindowHandle window, const Pixels &source, const VexoRect &from,
                    const VexoRect &to) override;

  Texture *CreateTexture(WindowHandle window, const PixelFormat &format, int32_t width,
                         int32_t height) override;
  void DestroyTexture(Texture *texture) override;
  bool UploadTexture(Texture *texture, const Pixels &buffer, const VexoRect &rect) override;
  bool ShowTexture(WindowHandle window, Texture *texture, const VexoRect &from,
                   const VexoRect &to) override;
  void DrawStrip(WindowHandle window, const VexoRect &strip, int32_t centre_x,
                 std::string_view text, uint32_t fg, uint32_t bg) override;
  ~FakeBackend() override;

 protected:
  bool OpenSurface(WindowHandle) override { return true; }
  bool OpenRenderer(WindowHandle) override;
  void CloseRenderer(WindowHandle) override;

 private:
  ScreenInfo original_screen_;
};

}  // namespace kyr::video
