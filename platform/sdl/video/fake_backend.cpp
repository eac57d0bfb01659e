/*
 * Stands in for a real window system by answering from public fields and writing down what it was
 * asked to do. Calls that draw, upload or present only append to logs or keep the text, and no
 * pixel is ever copied. Textures are never freed before the backend itself goes: closing the
 * renderer or destroying a texture merely clears its live flag, and uploads and shows are refused
 * from then on. The window geometry and the surface bytes are separate state, so moving the window
 * leaves the surface as it was.
 */
#include "platform/sdl/video/fake_backend.h"

#include <algorithm>

namespace kyr::video {

FakeBackend::FakeBackend() {
  geometry.visible = true;
  geometry.width = geometry.client_width = 640;
  geometry.height = geometry.client_height = 480;
  ResizeSurface(640, 480);
}

FakeBackend::~FakeBackend() {
  for (FakeTexture *t : textures) delete t;
}

// Replaces the surface with zeroed bytes, so earlier contents are lost and pointers from an
// earlier lock may dangle. Rows are padded to four bytes as in a DIB: 5 pixels at 24 bits take 15
// bytes, and (15 + 3) & ~3 gives a pitch of 16. The pixel size is read from window_format at this
// moment, so a test that changes the format has to call this again.
void FakeBackend::ResizeSurface(int32_t width, int32_t height) {
  const int32_t bytes = std::max<int32_t>(int32_t(window_format.bits / 8), 1);
  surface_width = width;
  surface_height = height;
  surface_pitch = (width * bytes + 3) & ~3;
  surface.assign(size_t(surface_pitch) * size_t(height), 0);
}

bool FakeBackend::SetMode(WindowHandle, uint32_t width, uint32_t height, uint32_t bits) {
  // Logged before the search, so refused requests show up in mode_attempts too.
  mode_attempts.push_back(Mode{width, height, bits});
  for (const Mode &m : modes) {
    if (m.width == width && m.height == height && (bits == 0 || m.bits == bits)) {
      // Only the screen before the first successful change is kept; a second change must not
      // overwrite it with the first mode.
      if (mode_restores == 0 && original_screen_.width == 0) original_screen_ = screen;
      screen = ScreenInfo{m.width, m.height, m.bits};
      return true;
    }
  }
  return false;
}

void FakeBackend::RestoreMode(WindowHandle) {
  ++mode_restores;
  if (original_screen_.width != 0) screen = original_screen_;
}

bool FakeBackend::Geometry(WindowHandle window, WindowGeometry *out) {
  if (!window) return false;
  *out = geometry;
  return true;
}

bool FakeBackend::PlaceWindow(WindowHandle, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (placing_fails || width > kMaxWindowSide || height > kMaxWindowSide) return false;
  // The border sizes are taken from the old geometry before any field is overwritten. With an
  // outer width of 648 around a client width of 640, extra_w is 8, and a new outer width of 808
  // gives a client width of 800.
  const int32_t left = geometry.client_x - geometry.x, top = geometry.client_y - geometry.y;
  const int32_t extra_w = geometry.width - geometry.client_width;
  const int32_t extra_h = geometry.height - geometry.client_height;
  geometry.x = x;
  geometry.y = y;
  geometry.client_x = x + left;
  geometry.client_y = y + top;
  geometry.width = width;
  geometry.height = height;
  geometry.client_width = width - extra_w;
  geometry.client_height = height - extra_h;
  return true;
}

bool FakeBackend::LockWindowSurface(WindowHandle, Pixels *out) {
  if (surface.empty()) return false;
  *out = Pixels{surface.data(), surface_pitch, surface_width, surface_height, window_format};
  return true;
}

void FakeBackend::UpdateWindowSurface(WindowHandle, const VexoRect *rects, int count) {
  if (count <= 0) surface_updates.push_back(VexoRect{0, 0, surface_width, surface_height});
  for (int i = 0; i < count; ++i) surface_updates.push_back(rects[i]);
}

bool FakeBackend::BlitToWindow(WindowHandle, const Pixels &, const VexoRect &from,
                               const VexoRect &to) {
  blits.emplace_back(from, to);
  return true;
}

bool FakeBackend::OpenRenderer(WindowHandle) {
  if (!renderer) return false;
  ++renderers_opened;
  return true;
}

void FakeBackend::CloseRenderer(WindowHandle) {
  ++renderers_closed;
  for (FakeTexture *t : textures) t->live = false;  // gone with the renderer
}

Texture *FakeBackend::CreateTexture(WindowHandle, const PixelFormat &format, int32_t width,
                                    int32_t height) {
  if (textures_fail) return nullptr;
  auto *t = new FakeTexture;
  t->format = format;
  t->width = width;
  t->height = height;
  textures.push_back(t);
  return t;
}

void FakeBackend::DestroyTexture(Texture *texture) {
  if (auto *t = static_cast<FakeTexture *>(texture)) t->live = false;  // kept for the test to read
}

bool FakeBackend::UploadTexture(Texture *texture, const Pixels &, const VexoRect &rect) {
  auto *t = static_cast<FakeTexture *>(texture);
  if (!t || !t->live) return false;
  t->uploads.push_back(rect);
  return true;
}

bool FakeBackend::ShowTexture(WindowHandle, Texture *texture, const VexoRect &from,
                              const VexoRect &to) {
  auto *t = static_cast<FakeTexture *>(texture);
  if (!t || !t->live) return false;
  shows.emplace_back(from, to);
  return true;
}

void FakeBackend::DrawStrip(WindowHandle, const VexoRect &, int32_t, std::string_view text,
                            uint32_t, uint32_t) {
  last_strip = std::string(text);
}

}  // namespace kyr::video
