// The window system as the player's display layer sees it: the screen, the
// player window, its surface (the primary and the DIB section's target) and a
// renderer whose streaming textures play the overlays and off-screen
// surfaces. The SDL backend is the real one; tests use FakeBackend.
//
// Parts of the original window system that have no counterpart here, and
// the answer the display layer gets for them:
// - overlay colour keys and hardware overlay planes: textures are composed
//   by the renderer, so no key is ever painted and an overlay is "shown" by
//   presenting its texture;
// - the clipper: the renderer and the window surface only ever draw inside
//   the window, so nothing is clipped by hand;
// - the software-cursor probe: the cursor is the window system's and never
//   drawn into our surfaces, so the probe answers "not a software cursor".
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "vexo.h"

namespace kyr::video {

using WindowHandle = void *;  // SDL_Window * for the SDL backend

// The largest window side (and so at most 2^28 pixels a window).
inline constexpr int32_t kMaxWindowSide = 16384;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFourccYV12 = FourCC('Y', 'V', '1', '2');
inline constexpr uint32_t kFourccYUY2 = FourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourccUYVY = FourCC('U', 'Y', 'V', 'Y');

// A pixel layout: a FOURCC, or bits per pixel with channel masks (little
// endian words, as the pixels sit in memory).
struct PixelFormat {
  uint32_t fourcc = 0;
  uint32_t bits = 0;
  uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

struct ScreenInfo {
  uint32_t width = 0, height = 0, bits = 0;
};

struct WindowGeometry {
  int32_t x = 0, y = 0, width = 0, height = 0;  // outer frame on the screen
  int32_t client_x = 0, client_y = 0;           // client origin on the screen
  int32_t client_width = 0, client_height = 0;
  bool visible = false, minimised = false;
};

// A locked piece of memory: the window surface, or one of our own buffers.
struct Pixels {
  uint8_t *memory = nullptr;
  int32_t pitch = 0;
  int32_t width = 0, height = 0;
  PixelFormat format;
};

// Renderer scale caps, in the display layer's scale-request bits.
struct ScaleCaps {
  uint32_t overlay = 0, offscreen = 0;
};

// What a display holds on its window: the window surface or the renderer.
// SDL cannot have both on one window at once.
enum class OutputKind { kSurface, kRenderer };

// A backend's texture record.
struct Texture {
  virtual ~Texture() = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual bool RendererAvailable() = 0;
  virtual ScaleCaps Caps() = 0;
  virtual ScreenInfo Screen() = 0;
  // The format of the window's surface (the primary's format).
  virtual PixelFormat WindowFormat(WindowHandle window) = 0;
  virtual bool PrimaryLockable(WindowHandle window) = 0;
  // Full-screen mode of exactly width x height at bits per pixel (0: any
  // depth); false when the screen has no such mode.
  virtual bool SetMode(WindowHandle window, uint32_t width, uint32_t height, uint32_t bits) = 0;
  virtual void RestoreMode(WindowHandle window) = 0;
  virtual bool Geometry(WindowHandle window, WindowGeometry *out) = 0;
  // Moves and sizes the window by its outer frame. False when the window
  // cannot have that size: beyond kMaxWindowSide, or its surface could not
  // be made.
  virtual bool PlaceWindow(WindowHandle window, int32_t x, int32_t y, int32_t width,
                           int32_t height) = 0;

  // Sharing rule: every display opened on a window holds one attachment. All
  // attachments of a window share its kind (and so its one renderer). An
  // attach of the other kind takes the window over: the older attachments
  // become stale (Attached answers false; their textures are gone) and are
  // only detached, which the player does at once since it closes the
  // previous movie's display right after opening the next. Answers a token,
  // 0 when the kind cannot be set up.
  uint64_t Attach(WindowHandle window, OutputKind kind);
  void Detach(WindowHandle window, uint64_t token);
  bool Attached(WindowHandle window, uint64_t token) const;
  // The kind the window holds now; false when no display is attached.
  bool KindOf(WindowHandle window, OutputKind *kind) const;

  // The window surface, fetched afresh on every lock (a resize replaces it).
  virtual bool LockWindowSurface(WindowHandle window, Pixels *out) = 0;
  virtual void UnlockWindowSurface(WindowHandle window) = 0;
  // Shows the given client rectangles of the window surface (count 0: all).
  virtual void UpdateWindowSurface(WindowHandle window, const VexoRect *rects, int count) = 0;
  // Nearest-pixel scaled copy of a rectangle of our buffer to a client
  // rectangle of the window surface (converting the format when needed).
  virtual bool BlitToWindow(WindowHandle window, const Pixels &source, const VexoRect &from,
                            const VexoRect &to) = 0;

  // Streaming textures on the window's renderer.
  virtual Texture *CreateTexture(WindowHandle window, const PixelFormat &format, int32_t width,
                                 int32_t height) = 0;
  virtual void DestroyTexture(Texture *texture) = 0;
  // Uploads a rectangle of our persistent buffer (same size as the texture).
  virtual bool UploadTexture(Texture *texture, const Pixels &buffer, const VexoRect &rect) = 0;
  // Renders the whole window: black, the texture's source rectangle scaled
  // into the client rectangle, the statistics strip; then presents.
  virtual bool ShowTexture(WindowHandle window, Texture *texture, const VexoRect &from,
                           const VexoRect &to) = 0;

  // A line of text on a strip of the window (client coordinates): glyphs in
  // fg on bg (0xRRGGBB), centred on centre_x. On the surface it is drawn at
  // once; on the renderer it is kept and drawn with every composed frame.
  virtual void DrawStrip(WindowHandle window, const VexoRect &strip, int32_t centre_x,
                         std::string_view text, uint32_t fg, uint32_t bg) = 0;

 protected:
  // Sets up the window surface for the first surface attachment.
  virtual bool OpenSurface(WindowHandle window) = 0;
  virtual bool OpenRenderer(WindowHandle window) = 0;
  virtual void CloseRenderer(WindowHandle window) = 0;

 private:
  struct Attachment {
    OutputKind kind;
    int users;
    uint64_t token;
  };
  std::map<WindowHandle, Attachment> attachments_;
  uint64_t next_token_ = 1;
};

// The backend the display layer uses: the SDL one unless a test set another.
Backend &CurrentBackend();
void SetBackend(Backend *backend);  // null: back to the SDL backend

// Converts a 0xRRGGBB colour and a text line into the glyph pixels of a
// 32-bit canvas: shared by the backends so the strip looks the same.
void RenderStrip(uint32_t *pixels, int32_t pitch, int32_t width, int32_t height,
                 int32_t centre_x, std::string_view text, uint32_t fg, uint32_t bg);

}  // namespace kyr::video
