/*
 * Tracks which kind of output holds a window, how many users share it, and the token that proves a
 * user's claim. Attaching with the same kind joins the existing output, while the other kind
 * replaces it. Detaching closes a renderer when its last user leaves. The file also selects the
 * current backend and draws a line of centred text into a pixel strip.
 */
#include "platform/sdl/video/backend.h"

#include "platform/sdl/video/font.h"
#include "platform/sdl/video/sdl_backend.h"

namespace kyr::video {

uint64_t Backend::Attach(WindowHandle window, OutputKind kind) {
  auto it = attachments_.find(window);
  if (it != attachments_.end()) {
    if (it->second.kind == kind) {
      ++it->second.users;
      // Users of one output share its token, so each successful Attach needs its own Detach.
      return it->second.token;
    }
    // Taking the window over from the other kind.
    if (it->second.kind == OutputKind::kRenderer) CloseRenderer(window);
    // Erasing drops all users of the old kind at once; their tokens no longer match, whatever the
    // count was.
    attachments_.erase(it);
  }
  // If opening fails after a takeover, the window is left with no attachment. The 0 returned is a
  // token Attached rejects.
  if (kind == OutputKind::kRenderer ? !OpenRenderer(window) : !OpenSurface(window)) return 0;
  const uint64_t token = next_token_++;
  attachments_[window] = Attachment{kind, 1, token};
  return token;
}

void Backend::Detach(WindowHandle window, uint64_t token) {
  auto it = attachments_.find(window);
  // A holder displaced by a takeover may still detach later; without the token check it would
  // lower the new output's user count.
  if (it == attachments_.end() || it->second.token != token) return;  // stale
  if (--it->second.users > 0) return;
  if (it->second.kind == OutputKind::kRenderer) CloseRenderer(window);
  attachments_.erase(it);
}

bool Backend::Attached(WindowHandle window, uint64_t token) const {
  auto it = attachments_.find(window);
  return token != 0 && it != attachments_.end() && it->second.token == token;
}

bool Backend::KindOf(WindowHandle window, OutputKind *kind) const {
  auto it = attachments_.find(window);
  if (it == attachments_.end()) return false;
  *kind = it->second.kind;
  return true;
}

namespace {
Backend *g_backend = nullptr;
}

Backend &CurrentBackend() {
  if (g_backend) return *g_backend;
  static SdlBackend sdl;
  return sdl;
}

void SetBackend(Backend *backend) { g_backend = backend; }

void RenderStrip(uint32_t *pixels, int32_t pitch, int32_t width, int32_t height,
                 int32_t centre_x, std::string_view text, uint32_t fg, uint32_t bg) {
  const TextCanvas canvas{pixels, pitch, width, height};
  FillRect(canvas, 0, 0, width, height, bg);
  // Half the text width is taken off the centre: 60 wide text centred on 100 starts at 70.
  DrawText(canvas, centre_x - TextWidth(text) / 2, 0, text, fg, bg);
}

}  // namespace kyr::video
