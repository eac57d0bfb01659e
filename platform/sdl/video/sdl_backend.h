// The display layer's window system over SDL2: the window surface, one
// renderer per window and its streaming textures, display modes.
#pragma once

#include <SDL.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sdl/video/backend.h"

namespace kyr::video {

// SDL pixel format of a layout, SDL_PIXELFORMAT_UNKNOWN when SDL has none.
uint32_t SdlFormatOf(const PixelFormat &format);
PixelFormat FormatOfSdl(uint32_t sdl_format);

class SdlBackend : public Backend {
 public:
  SdlBackend() = default;
  ~SdlBackend() override;

  bool RendererAvailable() override;
  ScaleCaps Caps() override;
  ScreenInfo Screen() override;
  PixelFormat WindowFormat(WindowHandle window) override;
  bool PrimaryLockable(WindowHandle window) override;
  bool SetMode(WindowHandle window, uint32_t width, uint32_t height, uint32_t bits) override;
  void RestoreMode(WindowHandle window) override;
  bool Geometry(WindowHandle window, WindowGeometry *out) override;
  bool PlaceWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) override;

  bool LockWindowSurface(WindowHandle window, Pixels *out) override;
  void UnlockWindowSurface(WindowHandle window) override;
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

  // The window's renderer (null without one), for read-backs in tests.
  SDL_Renderer *RendererOf(WindowHandle window);
  // Called with the renderer after a frame is composed, before it is
  // presented (tests read the frame back there).
  void SetBeforePresent(std::function<void(SDL_Renderer *)> hook) { before_present_ = std::move(hook); }

 protected:
  bool OpenSurface(WindowHandle window) override;
  bool OpenRenderer(WindowHandle window) override;
  void CloseRenderer(WindowHandle window) override;

 private:
  struct Strip {
    SDL_Rect rect{};
    int32_t centre_x = 0;
    std::string text;
    uint32_t fg = 0, bg = 0;
  };
  struct WindowRenderer {
    SDL_Renderer *renderer = nullptr;
    uint64_t serial = 0;  // tells this renderer's textures from a former one's
    SDL_Texture *strip_texture = nullptr;
    bool has_strip = false;
    Strip strip;
    Texture *last = nullptr;  // the texture the last frame showed
    SDL_Rect last_from{}, last_to{};
  };
  bool Compose(SDL_Window *window, WindowRenderer &state);
  bool UpdateStripTexture(WindowRenderer &state);
  WindowRenderer *LiveRendererOf(Texture *texture);

  std::map<SDL_Window *, WindowRenderer> renderers_;
  std::function<void(SDL_Renderer *)> before_present_;
  uint64_t next_serial_ = 1;
  int renderer_available_ = -1;  // -1 not yet probed
};

}  // namespace kyr::video
