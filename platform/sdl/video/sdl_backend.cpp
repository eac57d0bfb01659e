/*
 * Puts pictures into SDL windows by two routes, the window surface or a renderer, and the kind of
 * attachment the window holds decides which one applies. On the renderer route each window has an
 * entry in renderers_ that remembers the last texture shown and the text strip, so a change to
 * either can redraw the complete frame through Compose. Every opened renderer gets a fresh serial
 * and each texture record carries the serial it was made under, which is how records that outlive
 * their renderer are recognised. A texture has to be created after the renderer is opened, and
 * uploading alone changes nothing on screen until a frame is shown.
 */
#include "platform/sdl/video/sdl_backend.h"

#include <algorithm>

namespace kyr::video {
namespace {

SDL_Window *AsWindow(WindowHandle window) { return static_cast<SDL_Window *>(window); }

SDL_Rect ToSdl(const VexoRect &r) { return SDL_Rect{r.x, r.y, r.width, r.height}; }

}  // namespace

namespace {
// The record handed out as a Texture. It can outlive the SDL texture it points to, because closing
// the renderer destroys that one but not this record, so the pointer may be used only after
// LiveRendererOf has accepted the record.
struct SdlTexture : Texture {
  SdlTexture(SDL_Texture *t, SDL_Window *w, uint64_t s, uint32_t f, int32_t wd, int32_t ht)
      : texture(t), window(w), serial(s), format(f), width(wd), height(ht) {}
  SDL_Texture *texture;
  SDL_Window *window;
  uint64_t serial;  // of the renderer it was made on
  uint32_t format;  // SDL pixel format
  int32_t width, height;
};
SdlTexture *AsSdl(Texture *t) { return static_cast<SdlTexture *>(t); }
}  // namespace

// Maps the three known FOURCCs directly and everything else by its channel masks. Another FOURCC,
// or a layout below 16 bits, is answered as unknown, and callers take that as a refusal.
uint32_t SdlFormatOf(const PixelFormat &format) {
  if (format.fourcc == kFourccYV12) return SDL_PIXELFORMAT_YV12;
  if (format.fourcc == kFourccYUY2) return SDL_PIXELFORMAT_YUY2;
  if (format.fourcc == kFourccUYVY) return SDL_PIXELFORMAT_UYVY;
  if (format.fourcc != 0 || format.bits < 16) return SDL_PIXELFORMAT_UNKNOWN;
  const uint32_t sdl = SDL_MasksToPixelFormatEnum(static_cast<int>(format.bits), format.red,
                                                  format.green, format.blue, format.alpha);
  // SDL calls 7C00/03E0/001F at 16 bits RGB555 only when asked with 15.
  if (sdl == SDL_PIXELFORMAT_UNKNOWN && format.bits == 16 && format.alpha == 0)
    return SDL_MasksToPixelFormatEnum(15, format.red, format.green, format.blue, 0);
  return sdl;
}

PixelFormat FormatOfSdl(uint32_t sdl_format) {
  PixelFormat f;
  // SDL builds these format values from the same four characters in the same byte order as FourCC,
  // so the value carries over unchanged and the bits and masks stay 0.
  if (SDL_ISPIXELFORMAT_FOURCC(sdl_format)) {
    f.fourcc = sdl_format;
    return f;
  }
  int bpp = 0;
  if (!SDL_PixelFormatEnumToMasks(sdl_format, &bpp, &f.red, &f.green, &f.blue, &f.alpha)) return f;
  // Bits per pixel as the screen counts them: whole bytes (XRGB8888 is 32).
  f.bits = SDL_ISPIXELFORMAT_INDEXED(sdl_format) ? 8 : SDL_BYTESPERPIXEL(sdl_format) * 8u;
  return f;
}

SdlBackend::~SdlBackend() = default;  // SDL may be shut down already: nothing freed here

bool SdlBackend::RendererAvailable() {
  // Asked of SDL once and then remembered; a driver count of zero or an error both become 0.
  if (renderer_available_ < 0) renderer_available_ = SDL_GetNumRenderDrivers() > 0 ? 1 : 0;
  return renderer_available_ == 1;
}

ScaleCaps SdlBackend::Caps() {
  // SDL_RenderCopy stretches and shrinks by any factor in both directions.
  return ScaleCaps{0xFF000000u, 0xFF000000u};
}

ScreenInfo SdlBackend::Screen() {
  SDL_DisplayMode mode;
  // Describes the first display, whichever one the window is on; a failed query gives all zeros.
  if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return ScreenInfo{};
  const PixelFormat f = FormatOfSdl(mode.format);
  return ScreenInfo{static_cast<uint32_t>(mode.w), static_cast<uint32_t>(mode.h), f.bits};
}

PixelFormat SdlBackend::WindowFormat(WindowHandle window) {
  return FormatOfSdl(SDL_GetWindowPixelFormat(AsWindow(window)));
}

bool SdlBackend::PrimaryLockable(WindowHandle) { return true; }

// Takes the first listed mode that fits the size and, unless bits is 0, the depth. Depths are
// compared after FormatOfSdl has rounded them to whole bytes, so a 15-bit RGB555 mode answers a
// request for 16.
bool SdlBackend::SetMode(WindowHandle window, uint32_t width, uint32_t height, uint32_t bits) {
  // SDL answers a negative index on failure, which falls back to display 0.
  const int display = std::max(SDL_GetWindowDisplayIndex(AsWindow(window)), 0);
  const int count = SDL_GetNumDisplayModes(display);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
    if (static_cast<uint32_t>(mode.w) != width || static_cast<uint32_t>(mode.h) != height) continue;
    if (bits != 0 && FormatOfSdl(mode.format).bits != bits) continue;
    // The mode has to be set on the window first, since real full-screen switches to whatever mode
    // the window holds at that moment.
    if (SDL_SetWindowDisplayMode(AsWindow(window), &mode) != 0) return false;
    return SDL_SetWindowFullscreen(AsWindow(window), SDL_WINDOW_FULLSCREEN) == 0;
  }
  return false;
}

void SdlBackend::RestoreMode(WindowHandle window) { SDL_SetWindowFullscreen(AsWindow(window), 0); }

bool SdlBackend::Geometry(WindowHandle window, WindowGeometry *out) {
  SDL_Window *w = AsWindow(window);
  if (!w) return false;
  int top = 0, left = 0, bottom = 0, right = 0;
  // Borders may be unavailable, and then the outer frame is taken to equal the client area.
  if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  SDL_GetWindowPosition(w, &out->client_x, &out->client_y);
  SDL_GetWindowSize(w, &out->client_width, &out->client_height);
  // SDL reports position and size of the client area, so the frame is built outwards from it. With
  // borders of 8 left, right and bottom and 30 on top, a 640x480 client at 108,130 gives a 656x518
  // frame at 100,100.
  out->x = out->client_x - left;
  out->y = out->client_y - top;
  out->width = out->client_width + left + right;
  out->height = out->client_height + top + bottom;
  const Uint32 flags = SDL_GetWindowFlags(w);
  out->visible = (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_HIDDEN);
  out->minimised = (flags & SDL_WINDOW_MINIMIZED) != 0;
  return true;
}

bool SdlBackend::PlaceWindow(WindowHandle window, int32_t x, int32_t y, int32_t width,
                             int32_t height) {
  SDL_Window *w = AsWindow(window);
  if (!w || width > kMaxWindowSide || height > kMaxWindowSide) return false;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  // The reverse of the sum in Geometry: borders are taken off the frame to get the client area SDL
  // expects. A frame smaller than its borders still leaves a client side of 1, because SDL refuses
  // sizes below that.
  SDL_SetWindowPosition(w, x + left, y + top);
  SDL_SetWindowSize(w, std::max(width - left - right, 1), std::max(height - top - bottom, 1));
  // The resize replaced the surface: without memory for the new one nothing
  // would ever be shown.
  OutputKind kind;
  // The tests run in this order so that the surface is requested only for a window attached as a
  // surface; a window on a renderer must not be asked for one.
  return !KindOf(window, &kind) || kind != OutputKind::kSurface || SDL_GetWindowSurface(w) != nullptr;
}

bool SdlBackend::LockWindowSurface(WindowHandle window, Pixels *out) {
  // The surface belongs to SDL and is not freed here. The filled Pixels points straight into it
  // and is valid only until the window is resized or the surface is otherwise replaced.
  SDL_Surface *surface = SDL_GetWindowSurface(AsWindow(window));
  if (!surface) return false;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  out->memory = static_cast<uint8_t *>(surface->pixels);
  out->pitch = surface->pitch;
  out->width = surface->w;
  out->height = surface->h;
  out->format = FormatOfSdl(surface->format->format);
  return out->memory != nullptr;
}

void SdlBackend::UnlockWindowSurface(WindowHandle window) {
  SDL_Surface *surface = SDL_GetWindowSurface(AsWindow(window));
  if (surface && SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

void SdlBackend::UpdateWindowSurface(WindowHandle window, const VexoRect *rects, int count) {
  if (count <= 0) {
    SDL_UpdateWindowSurface(AsWindow(window));
    return;
  }
  std::vector<SDL_Rect> list(static_cast<size_t>(count));
  std::transform(rects, rects + count, list.begin(), ToSdl);
  SDL_UpdateWindowSurfaceRects(AsWindow(window), list.data(), count);
}

bool SdlBackend::BlitToWindow(WindowHandle window, const Pixels &source, const VexoRect &from,
                              const VexoRect &to) {
  SDL_Surface *target = SDL_GetWindowSurface(AsWindow(window));
  const uint32_t format = SdlFormatOf(source.format);
  if (!target || format == SDL_PIXELFORMAT_UNKNOWN) return false;
  // Wraps the caller's memory without copying it, so freeing dib later releases only the wrapper
  // and the pixels stay with the caller.
  SDL_Surface *dib = SDL_CreateRGBSurfaceWithFormatFrom(source.memory, source.width, source.height,
                                                        SDL_BITSPERPIXEL(format), source.pitch, format);
  if (!dib) return false;
  // A format with alpha would otherwise be blended with what the window already shows; this makes
  // it a plain copy.
  SDL_SetSurfaceBlendMode(dib, SDL_BLENDMODE_NONE);
  SDL_Rect src = ToSdl(from), dst = ToSdl(to);
  // SDL_BlitSurface ignores the destination's size, so it serves only when both rectangles match,
  // and the scaling call takes the rest.
  const bool same_size = src.w == dst.w && src.h == dst.h;
  const int result = same_size ? SDL_BlitSurface(dib, &src, target, &dst)
                               : SDL_BlitScaled(dib, &src, target, &dst);
  SDL_FreeSurface(dib);
  return result == 0;
}

bool SdlBackend::OpenSurface(WindowHandle window) {
  // Made now, before the player places the window: SDL may back the first
  // window surface with a renderer of its own and build a new native window
  // for it, which it puts where SDL last saw the window move to. A move to
  // 0,0 is never reported as one, so a surface made after the placement
  // brought the window back to where it was created.
  return SDL_GetWindowSurface(AsWindow(window)) != nullptr;
}

// Reuses a renderer the window already has, then tries SDL's own choice of driver, and last the
// software one. The entry is reset in each case, so no strip or last texture carries over, and its
// new serial makes older texture records stale.
bool SdlBackend::OpenRenderer(WindowHandle window) {
  SDL_Window *w = AsWindow(window);
  SDL_Renderer *renderer = SDL_GetRenderer(w);
  if (!renderer) renderer = SDL_CreateRenderer(w, -1, 0);
  if (!renderer) renderer = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) return false;
  renderers_[w] = WindowRenderer{};
  renderers_[w].renderer = renderer;
  renderers_[w].serial = next_serial_++;
  return true;
}

// Texture records are left alone here; their owners still have to pass them to DestroyTexture,
// which then frees just the record.
void SdlBackend::CloseRenderer(WindowHandle window) {
  auto it = renderers_.find(AsWindow(window));
  if (it == renderers_.end()) return;
  if (it->second.strip_texture) SDL_DestroyTexture(it->second.strip_texture);
  SDL_DestroyRenderer(it->second.renderer);  // takes every texture made on it along
  renderers_.erase(it);
}

SDL_Renderer *SdlBackend::RendererOf(WindowHandle window) {
  auto it = renderers_.find(AsWindow(window));
  return it == renderers_.end() ? nullptr : it->second.renderer;
}

Texture *SdlBackend::CreateTexture(WindowHandle window, const PixelFormat &format, int32_t width,
                                   int32_t height) {
  SDL_Renderer *renderer = RendererOf(window);
  const uint32_t sdl_format = SdlFormatOf(format);
  if (!renderer || sdl_format == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
  SDL_Texture *texture =
      SDL_CreateTexture(renderer, sdl_format, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!texture) return nullptr;
  // The serial is copied from the live entry, which exists because RendererOf has just found it.
  // The caller owns the record until DestroyTexture.
  return new SdlTexture(texture, AsWindow(window), renderers_[AsWindow(window)].serial, sdl_format,
                        width, height);
}

// Answers the renderer entry a texture still belongs to, or null for a null texture, a closed
// renderer or a later one on the same window. A texture made under serial 1 is refused once the
// window's renderer has been reopened with serial 2.
SdlBackend::WindowRenderer *SdlBackend::LiveRendererOf(Texture *base) {
  SdlTexture *texture = AsSdl(base);
  if (!texture) return nullptr;
  auto it = renderers_.find(texture->window);
  if (it == renderers_.end() || it->second.serial != texture->serial) return nullptr;
  return &it->second;
}

void SdlBackend::DestroyTexture(Texture *base) {
  SdlTexture *texture = AsSdl(base);
  if (!texture) return;
  if (WindowRenderer *state = LiveRendererOf(base)) {
    // Compose reads the last texture on each redraw, even one caused by a new strip, so it must
    // not keep pointing at a record about to be deleted.
    if (state->last == base) state->last = nullptr;
    SDL_DestroyTexture(texture->texture);
  }
  // Without its renderer the texture went with it.
  delete texture;
}

// Copies the changed part of the buffer into the texture, with the rectangle first cut and then
// widened to whole chroma units. Stale textures are refused, while a rectangle that is empty after
// cutting counts as success.
bool SdlBackend::UploadTexture(Texture *base, const Pixels &buffer, const VexoRect &rect) {
  SdlTexture *texture = AsSdl(base);
  if (!LiveRendererOf(base)) return false;
  // Cut to the texture; YUV layouts move in pixel pairs (and YV12 in 2x2).
  const bool yuv = SDL_ISPIXELFORMAT_FOURCC(texture->format);
  const bool planar = texture->format == SDL_PIXELFORMAT_YV12;
  // Edges are worked out in 64 bits so that position plus size cannot overflow before it is
  // clamped.
  int64_t x0 = std::clamp<int64_t>(rect.x, 0, texture->width);
  int64_t y0 = std::clamp<int64_t>(rect.y, 0, texture->height);
  int64_t x1 = std::clamp<int64_t>(int64_t{rect.x} + rect.width, 0, texture->width);
  int64_t y1 = std::clamp<int64_t>(int64_t{rect.y} + rect.height, 0, texture->height);
  // Neighbouring pixels share chroma, so the left edge goes down and the right edge up to an even
  // column: x 3 with width 4 covers 3 to 7 and becomes 2 to 8. The right edge is held to the
  // texture width again in case that is odd.
  if (yuv) {
    x0 &= ~int64_t{1};
    x1 = std::min<int64_t>((x1 + 1) & ~int64_t{1}, texture->width);
  }
  if (planar) {
    y0 &= ~int64_t{1};
    y1 = std::min<int64_t>((y1 + 1) & ~int64_t{1}, texture->height);
  }
  if (x1 <= x0 || y1 <= y0) return true;
  const SDL_Rect r{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
  if (planar) {
    // The buffer holds the luma plane, then V, then U, the chroma planes having half the pitch and
    // half the rows. At 640x480 with a pitch of 640, V starts at byte 307200 and U at 384000. An
    // update from column 2, row 4 starts 2 * 320 + 1 = 641 bytes into each chroma plane.
    const int32_t half = buffer.pitch / 2;
    const uint8_t *luma = buffer.memory;
    const uint8_t *first = luma + int64_t{buffer.pitch} * buffer.height;  // V
    const uint8_t *second = first + int64_t{half} * (buffer.height / 2);   // U
    const int64_t chroma_at = (y0 / 2) * half + x0 / 2;
    // SDL wants the planes in the order Y, U, V, so the second chroma plane in memory is passed
    // first.
    return SDL_UpdateYUVTexture(texture->texture, &r, luma + y0 * buffer.pitch + x0, buffer.pitch,
                                second + chroma_at, half, first + chroma_at, half) == 0;
  }
  const int bpp = yuv ? 2 : SDL_BYTESPERPIXEL(texture->format);
  return SDL_UpdateTexture(texture->texture, &r, buffer.memory + y0 * buffer.pitch + x0 * bpp,
                           buffer.pitch) == 0;
}

// Redraws the strip into its own texture, which is kept while the size stays the same and made
// anew otherwise. The result becomes has_strip, so after a failure frames are composed without a
// strip.
bool SdlBackend::UpdateStripTexture(WindowRenderer &state) {
  const SDL_Rect &r = state.strip.rect;
  if (r.w <= 0 || r.h <= 0) return false;
  int tw = 0, th = 0;
  if (state.strip_texture) SDL_QueryTexture(state.strip_texture, nullptr, nullptr, &tw, &th);
  if (!state.strip_texture || tw != r.w || th != r.h) {
    if (state.strip_texture) SDL_DestroyTexture(state.strip_texture);
    state.strip_texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_XRGB8888,
                                            SDL_TEXTUREACCESS_STATIC, r.w, r.h);
    if (!state.strip_texture) return false;
  }
  std::vector<uint32_t> pixels(size_t(r.w) * size_t(r.h));
  // RenderStrip works in the strip's own coordinates: with the strip at x 100, a centre of 320 in
  // the window becomes 220.
  RenderStrip(pixels.data(), r.w * 4, r.w, r.h, state.strip.centre_x - r.x, state.strip.text,
              state.strip.fg, state.strip.bg);
  return SDL_UpdateTexture(state.strip_texture, nullptr, pixels.data(), r.w * 4) == 0;
}

// Builds the whole frame every time, because the back buffer's contents cannot be relied on after
// a present. The strip comes after the picture and so lies on top of it. The result tells only
// whether the picture was copied; the frame is presented either way.
bool SdlBackend::Compose(SDL_Window *, WindowRenderer &state) {
  SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
  SDL_RenderClear(state.renderer);
  bool ok = true;
  if (state.last)
    ok = SDL_RenderCopy(state.renderer, AsSdl(state.last)->texture, &state.last_from, &state.last_to) == 0;
  if (state.has_strip && state.strip_texture)
    SDL_RenderCopy(state.renderer, state.strip_texture, nullptr, &state.strip.rect);
  // Has to run before the present, since afterwards the renderer's pixels can no longer be read
  // back dependably.
  if (before_present_) before_present_(state.renderer);
  SDL_RenderPresent(state.renderer);
  return ok;
}

bool SdlBackend::ShowTexture(WindowHandle window, Texture *texture, const VexoRect &from,
                             const VexoRect &to) {
  auto it = renderers_.find(AsWindow(window));
  // Comparing the entries also refuses a null texture and one made on another window's renderer.
  if (it == renderers_.end() || LiveRendererOf(texture) != &it->second) return false;
  it->second.last = texture;
  it->second.last_from = ToSdl(from);
  it->second.last_to = ToSdl(to);
  return Compose(AsWindow(window), it->second);
}

// An unattached window or an empty rectangle is ignored, and a strip kept from before then stays
// in place.
void SdlBackend::DrawStrip(WindowHandle window, const VexoRect &strip, int32_t centre_x,
                           std::string_view text, uint32_t fg, uint32_t bg) {
  OutputKind kind;
  if (!KindOf(window, &kind) || strip.width <= 0 || strip.height <= 0) return;
  if (kind == OutputKind::kRenderer) {
    auto it = renderers_.find(AsWindow(window));
    if (it == renderers_.end()) return;
    // The text is copied into a string because the view may not outlive this call, while the strip
    // is kept for later.
    it->second.strip = Strip{ToSdl(strip), centre_x, std::string(text), fg, bg};
    it->second.has_strip = UpdateStripTexture(it->second);
    // Shows the new text at once over the last picture, or over black when no texture has been
    // shown yet.
    Compose(AsWindow(window), it->second);
    return;
  }
  SDL_Surface *target = SDL_GetWindowSurface(AsWindow(window));
  if (!target) return;
  // The line is drawn on a temporary 32-bit surface, as RenderStrip writes 32-bit pixels and the
  // window may have another format; the blit converts them.
  SDL_Surface *line = SDL_CreateRGBSurfaceWithFormat(0, strip.width, strip.height, 32,
                                                     SDL_PIXELFORMAT_XRGB8888);
  if (!line) return;
  RenderStrip(static_cast<uint32_t *>(line->pixels), line->pitch, strip.width, strip.height,
              centre_x - strip.x, text, fg, bg);
  SDL_Rect dst = ToSdl(strip);
  SDL_BlitSurface(line, nullptr, target, &dst);
  SDL_FreeSurface(line);
  // A fresh copy is needed because SDL_BlitSurface writes the clipped rectangle back into dst.
  SDL_Rect shown = ToSdl(strip);
  SDL_UpdateWindowSurfaceRects(AsWindow(window), &shown, 1);
}

}  // namespace kyr::video
