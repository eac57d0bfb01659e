/*
 * Plays the movies named on the command line one after another in a single SDL window, then shows
 * a short logo and, if asked, a summary. Run takes one file token at a time through OpenMovie,
 * StartMovie, RunLoop and EndMovie. RunLoop empties the event queue before it lets Idle wait or
 * show a frame. Event handlers mostly leave flags behind, such as quit_, end_flag_ and
 * skip_request_, which RunLoop and Idle act on at their next turn. The remaining file text and the
 * pass counter decide whether another movie follows.
 */
#include "player/app/player.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "kyrcommon.h"
#include "platform/settings/settings.h"
#include "platform/spawn/spawn.h"
#include "platform/sdl/video/backend.h"
#include "platform/ui/frontend.h"
#include "player/app/options.h"
#include "player/app/stop_signals.h"
#include "player/display/display.h"
#include "player/logo/logo_data.h"
#include "player/sound/sound_outputs.h"
#include "player/stats/stats.h"
#include "vexo.h"

namespace kyr::player {
namespace {

constexpr const char *kLauncherName = "kyrvideo";
constexpr uint32_t kLogoMs = 2250;
// Covers both sides' requests from ResolveSize: the width uses the top four bits and the height
// the four below them.
constexpr uint32_t kScaleRequestBits = 0xFF000000u;
constexpr uint32_t kWholeFrame = 0x80000000u;
// Must equal the default of x and y in PlayerOptions, since StartMovie takes this value to mean
// that no position was chosen.
constexpr int32_t kCentre = -3000;

// The keys as the window's characters.
int KeyCharacter(const SDL_Keysym &key) {
  // OnCharacter switches on these same numbers; 0 stands for a key the player ignores.
  switch (key.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_SPACE: return 32;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD: return 46;
    case SDLK_ESCAPE: return 27;
    default: return 0;
  }
}

bool TextHoldsTokens(const std::string &text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 32) return true;
  return false;
}

void ShowBox(const std::string &text, const char *caption, ui::Icon icon) {
  // The wait object below is declared before the call so that it lives for as long as the box is
  // up.
  if (StopSignal()) return;  // asked to end: nobody waits for a box
  ui::Box box;
  box.text = text;
  box.caption = caption;
  box.icon = icon;
  const BoxWait wait;
  ui::Current().Show(box);
}

// Owns the window, the movie, up to two displays and the descriptor, and gives them back in
// Release, which the destructor also calls. The environment is held by reference and must outlive
// the object.
class Player {
 public:
  explicit Player(const PlayerEnvironment &env) : env_(env) {}
  ~Player() { Release(); }
  int Run();

 private:
  // kNextMovie also covers another pass over the list: Idle puts the saved text back, and Run
  // simply cuts the next token from it.
  enum class LoopEnd { kNextMovie, kQuit };

  bool OpenMovie(const FileToken &token);
  int StartMovie();
  LoopEnd RunLoop();
  void Dispatch(const SDL_Event &event);
  void OnCharacter(int c);
  void Idle(int32_t &counter, bool &leave);
  void ShowFrame();
  void Paint();
  void ShowEndLogo();
  bool CheckVersion();
  void StampCheckDate();
  void OpenPage(const std::string &url);
  void EndMovie();
  int EndProgram();
  void CloseFile();
  void Release();
  PlayerView View() const;

  const PlayerEnvironment &env_;
  StopSignals stop_signals_;
  PlayerOptions o_;
  // text_ holds the tokens not yet played, and saved_text_ the whole list, from which each further
  // pass starts.
  std::string text_, saved_text_;
  int32_t passes_ = 1;
  uint32_t base_surface_flags_ = 0;  // without the scale requests
  uint32_t surface_flags_ = 0;
  uint32_t screen_width_ = 0, screen_height_ = 0;
  SDL_Window *window_ = nullptr;
  uint32_t window_id_ = 0;
  bool video_started_ = false;
  Vexo *movie_ = nullptr;
  // previous_display_ is the last movie's display, kept from EndMovie until StartMovie has tried
  // to open the next one.
  VexoDisplay *display_ = nullptr, *previous_display_ = nullptr;
  int fd_ = -1;
  PlayerWindowState window_state_{};
  int32_t x_ = kCentre, y_ = kCentre;
  bool paused_ = false, focused_ = true, end_flag_ = false, closing_ = false;
  bool first_frame_pending_ = true, logo_running_ = false, quit_ = false;
  // 0 is no request, 1 leaves the movie and 2 leaves the logo.
  int skip_request_ = 0;
  uint32_t logo_deadline_ = 0;
  // Flags added to the next copy only; kWholeFrame stays set until a copy has really been made
  // with it.
  uint32_t extra_copy_flags_ = 0;
  VexoSummary summary_{};
  uint64_t frames_shown_ = 0;
  uint32_t movies_opened_ = 0;
};

PlayerView Player::View() const {
  PlayerView v;
  v.window = window_;
  v.movie = movie_;
  v.display = display_;
  v.frames_shown = frames_shown_;
  v.movies_opened = movies_opened_;
  v.paused = paused_;
  v.focused = focused_;
  v.logo_running = logo_running_;
  return v;
}

// Returns 1 for the help box, for a failure and when the user goes to the version page. The early
// returns leave the clean-up to the destructor.
int Player::Run() {
  std::optional<std::string> joined = JoinCommandText(env_.slot_text, env_.command_line);
  const std::function<std::string()> quick = env_.quick_play ? env_.quick_play : QuickPlaySetting;
  if (joined) o_ = ParseSwitches(*joined, quick);
  if (!joined || NeedsHelp(o_.text)) {
    ShowBox(HelpText(), "Vexo Video Player Help", ui::Icon::kInformation);
    return 1;
  }
  text_ = o_.text;

  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    ShowBox("Error creating window.", "Windows", ui::Icon::kError);
    return 1;
  }
  video_started_ = true;
  // The window starts hidden and tiny; StartMovie shows it once the movie's size and place are
  // known.
  uint32_t window_flags = SDL_WINDOW_HIDDEN;
  if (o_.window_style != 0) window_flags |= SDL_WINDOW_BORDERLESS;
  if (o_.topmost) window_flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  first_frame_pending_ = true;
  window_ = SDL_CreateWindow("Vexo Video Player", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 32, 32,
                             window_flags);
  if (!window_) {
    ShowBox("Error creating window.", "Windows", ui::Icon::kError);
    return 1;
  }
  window_id_ = SDL_GetWindowID(window_);
  window_state_.window = window_;
  window_state_.show_stats = o_.statistics;
  if (o_.hide_cursor) SDL_ShowCursor(SDL_DISABLE);

  const video::ScreenInfo screen = video::CurrentBackend().Screen();
  screen_width_ = screen.width;
  screen_height_ = screen.height;
  base_surface_flags_ = o_.surface_flags;
  // With /D the sizes and positions are worked out against the requested mode, not against the
  // present screen.
  if (base_surface_flags_ & kFlagChangeMode) {
    screen_width_ = o_.mode_width;
    screen_height_ = o_.mode_height;
    VexoDisplaySetRequestedMode(o_.mode_width, o_.mode_height, o_.mode_depth);
  }
  x_ = o_.x;
  y_ = o_.y;

  VexoSetSoundOutput(o_.waveout ? VexoWaveProvider : VexoDSoundProvider, 0);

  // Saved before the first token is cut off, so that a further pass begins with the first file
  // again.
  saved_text_ = text_;
  std::optional<FileToken> token = NextFileToken(text_);
  // With several files /L counts passes over the list and each file plays once: two files with /L3
  // give passes_ 3 and loops 1. With one file it counts that movie's own loops.
  if (token && TextHoldsTokens(text_)) {
    passes_ = o_.loops;
    o_.loops = 1;
  }
  while (token) {
    // Asked before each movie, but CheckVersion stamps the date before it shows its question, so
    // later movies of the same run normally find nothing due.
    if (token->kind != FileToken::kOwnExecutable && PlayerHasLauncher(env_.executable) && CheckVersion())
      return 1;
    if (!OpenMovie(*token)) return 1;
    if (StopSignal()) break;
    if (const int code = StartMovie()) return code;
    if (RunLoop() == LoopEnd::kQuit) break;
    EndMovie();
    token = NextFileToken(text_);
  }
  return EndProgram();
}

bool Player::OpenMovie(const FileToken &token) {
  // These settings are made before VexoOpen, and again for each movie. A rate of 0/0 from a bare
  // /F passes this test; only the -1 default is held back.
  if (o_.rate_numerator != -1 && o_.rate_denominator != -1) VexoSetFrameRate(o_.rate_numerator, o_.rate_denominator);
  if (o_.track) {
    const uint32_t id = uint32_t(o_.track);
    VexoSetTrackList(&id, 1);
  }
  if (o_.read_speed) VexoSetReadSpeed(o_.read_speed);
  if (o_.read_ahead != -1) VexoSetReadBufferSize(o_.read_ahead);

  const char *own_error = nullptr;
  if (token.kind == FileToken::kName) {
    movie_ = VexoOpen(token.name.c_str(), o_.open_flags);
  } else {
    const bool own = token.kind == FileToken::kOwnExecutable;
    own_error = own ? "Error opening EXE file." : "Error opening file.";
    const std::filesystem::path path = own ? env_.executable : std::filesystem::path(token.name);
    // Without blocking: a FIFO with no writer would wait for one for ever.
    if (token.valid) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    // The order matters: each test relies on the one before it, and an invalid token leaves fd_ at
    // -1, so st is never read. Only a regular file is accepted, blocking reads are restored, and
    // the offset must lie before the end: in a file of 512 bytes, 511 is the last one taken.
    const bool placed = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
                        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) == 0 &&
                        token.offset < uint64_t(st.st_size) && lseek(fd_, off_t(token.offset), SEEK_SET) >= 0;
    if (placed) {
      // The descriptor travels in the pointer argument, which the flag announces. fd_ is kept, and
      // CloseFile closes it after the movie.
      movie_ = VexoOpen(reinterpret_cast<const void *>(intptr_t(fd_)), o_.open_flags | VEXO_OPEN_FILE_HANDLE);
      if (!movie_) own_error = nullptr;  // the core's reason says more
    }
  }
  if (!movie_) {
    const std::string reason = own_error ? own_error : VexoLastError();
    ShowBox(reason, "Vexo Error", ui::Icon::kError);
    CloseFile();
    return false;
  }
  ++movies_opened_;
  return true;
}

int Player::StartMovie() {
  // Each movie is resolved afresh from the switches: earlier movies' scale
  // requests do not carry over.
  surface_flags_ = base_surface_flags_;
  const ResolvedSize w = ResolveSize(o_.width_numerator, o_.width_denominator, movie_->width, screen_width_,
                                     0x10000000u);
  const ResolvedSize h = ResolveSize(o_.height_numerator, o_.height_denominator, movie_->height, screen_height_,
                                     0x01000000u);
  surface_flags_ |= w.request_bits | h.request_bits;
  // Doubling is chosen only when the movie has no mode yet. A 320x200 movie asked to be 640x400
  // gets mode 4 and is from here on treated as 640x400; the scale requests are dropped so that it
  // is not enlarged a second time.
  if (((movie_->flags >> 28) & 7) == 0) {
    const uint32_t mode = AutomaticDoubling(movie_->width, movie_->height, w.size, h.size);
    if (mode) {
      movie_->flags |= mode << 28;
      if (mode == 3 || mode == 4) movie_->width *= 2;
      if (mode == 1 || mode == 4) movie_->height *= 2;
      surface_flags_ &= ~kScaleRequestBits;
    }
  }
  // Clearing this lets Paint black out the window even before the first frame has been shown.
  if (o_.fill_screen || o_.statistics) first_frame_pending_ = false;

  VexoDisplay *d = VexoDisplayOpen(window_, movie_->width, movie_->height, surface_flags_);
  // The new display is tried while the old one is still open; if that fails, it gets a second try
  // once the old one is closed.
  if (previous_display_) {
    VexoDisplayClose(previous_display_);
    previous_display_ = nullptr;
    if (!d) d = VexoDisplayOpen(window_, movie_->width, movie_->height, surface_flags_);
  }
  if (!d) {
    SDL_HideWindow(window_);
    ShowBox(VexoDisplayLastError(), "Vexo Error", ui::Icon::kError);
    return 1;
  }
  display_ = d;
  VexoDisplaySetScale(d, w.size, h.size);

  PlayerWindowPlace place{};
  int32_t x = x_, y = y_;
  // The centred x is rounded down to a multiple of four: a 650 wide window on a 1920 wide screen
  // gives 635, then 632. A window wider than the screen is shifted so that its client area starts
  // at the left edge.
  if (x == kCentre) {
    x = int64_t{d->window_width} > int64_t{screen_width_}
            ? -d->client_left
            : int32_t(((int64_t{screen_width_} - d->window_width) / 2) & ~int64_t{3});
  }
  if (y == kCentre) {
    y = int64_t{d->window_height} > int64_t{screen_height_} ? -d->client_top
                                                             : int32_t((int64_t{screen_height_} - d->window_height) / 2);
  }
  // Here the window covers the screen and the position moves the video inside it; otherwise the
  // position moves the window and the video sits at its corner. PlayerSizeWindow takes width, x,
  // y, height in that order.
  if (o_.fill_screen) {
    VexoDisplayAlignPosition(&x, d, &y);
    window_state_.video_x = x;
    window_state_.video_y = y;
    place = PlayerSizeWindow(window_state_, int32_t(screen_width_) + d->nonclient_width, -d->client_left,
                             -d->client_top, int32_t(screen_height_) + d->nonclient_height);
  } else {
    window_state_.video_x = 0;
    window_state_.video_y = 0;
    place = PlayerSizeWindow(window_state_, int32_t(d->window_width), x, y, int32_t(d->window_height));
  }
  if (!place.placed) {
    SDL_HideWindow(window_);
    ShowBox("Error creating window.", "Windows", ui::Icon::kError);
    return 1;
  }
  SDL_ShowWindow(window_);
  VexoDisplaySetOffset(window_state_.video_x, d, window_state_.video_y);

  const uint32_t mode = (movie_->flags >> 28) & 7;
  // By the help text these are the interlaced and line-skipping modes. Paint runs once before
  // playback, with the pending flag cleared so that it does not skip the blacking.
  if (mode == 2 || mode == 5 || mode == 6) {
    first_frame_pending_ = false;
    Paint();
  }
  return 0;
}

Player::LoopEnd Player::RunLoop() {
  int32_t counter = 0;
  for (;;) {
    // Tested before each event and each idle turn, so a quit request or a signal takes effect
    // without emptying the queue first.
    if (quit_ || StopSignal()) return LoopEnd::kQuit;
    SDL_Event event;
    if (SDL_PollEvent(&event)) {
      Dispatch(event);
      continue;
    }
    if (env_.on_idle) {
      env_.on_idle(View());
      if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) continue;  // what the hook sent goes first
    }
    bool leave = false;
    Idle(counter, leave);
    if (leave) return LoopEnd::kNextMovie;
  }
}

// The counter is a sleep debt: a turn spent waiting adds 1, and a paused or unfocused one 5 more.
// leave tells RunLoop to go on to the next token.
void Player::Idle(int32_t &counter, bool &leave) {
  if ((VexoShouldWait(movie_) == 1 && skip_request_ != 1) || closing_) {
    ++counter;
  } else {
    // Files still in the text come first, then further passes, then the logo. Starting from 1,
    // passes_ reaches 0 at once; starting from 0, as /L0 sets it for several files, it goes
    // negative and the list repeats.
    if (end_flag_ || skip_request_ == 1) {
      end_flag_ = false;
      skip_request_ = 0;
      VexoPause(movie_, 1);
      if (TextHoldsTokens(text_)) {
        leave = true;
        return;
      }
      if (--passes_ != 0) {
        text_ = saved_text_;
        leave = true;
        return;
      }
      ShowEndLogo();
    }
    // ShowEndLogo may have replaced the movie with the logo or left none at all, so the pointer is
    // tested afresh.
    if (movie_) ShowFrame();
  }
  if (paused_ || (!focused_ && !o_.keep_playing_unfocused)) counter += 5;
  if (counter > 0) {
    const uint32_t before = KYRTimerRead();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(counter, 10)));
    // The time really slept is taken off. With a debt of 3 and a sleep that lasted 5, the counter
    // becomes -2 and the next two waiting turns do not sleep. The floor of -100 limits how long
    // one late wake-up has this effect.
    counter -= int32_t(KYRTimerRead() - before);
    if (counter < -100) counter = -100;
  }
  // The signed difference keeps the deadline test right when the 32-bit timer wraps. Without a
  // movie, which is the case when the logo could not be opened, the program ends at once.
  if (logo_running_ && !closing_ &&
      (int32_t(KYRTimerRead() - logo_deadline_) >= 0 || !movie_ || skip_request_ == 2)) {
    closing_ = true;
    quit_ = true;  // the window goes with the end of the program
  }
}

void Player::ShowFrame() {
  first_frame_pending_ = false;
  VexoDecodeFrame(movie_);
  if (VexoDisplayLock(display_)) {
    VexoBlitRect(movie_, display_->lock_pointer, display_->lock_pitch, int32_t(display_->lock_height), 0, 0, 0, 0,
                 int32_t(movie_->width), int32_t(movie_->height), display_->copy_flags | extra_copy_flags_);
    // Cleared only inside the lock, so a failed lock leaves the whole-frame request for the next
    // frame.
    extra_copy_flags_ &= ~kWholeFrame;
    VexoDisplayUnlock(display_);
  }
  VexoDisplayBlitRects(display_, movie_->rectangles, VexoChangedRects(movie_, display_->copy_flags));
  ++frames_shown_;
  if (env_.on_frame) env_.on_frame(View());
  bool advance = true;
  // The sign is tested before the cast to unsigned. On the last frame the loop count drops; at 0
  // the movie stays there and end_flag_ tells Idle to move on. A count that starts at 0 goes
  // negative and keeps looping.
  if (movie_->current_frame >= 0 && uint32_t(movie_->current_frame) == movie_->frames) {
    if (--o_.loops == 0) {
      end_flag_ = true;
      advance = false;
    }
  }
  if (advance) VexoAdvanceFrame(movie_);
  if (window_state_.show_stats) {
    VexoRecentStats stats{};
    VexoFillRecentStats(movie_, 0, &stats);
    PlayerDrawStatsLine(window_state_, stats);
  }
  // Enter releases a paused movie without clearing paused_, so one frame is shown and the movie is
  // stopped again here: a single step.
  if (paused_) VexoPause(movie_, 1);
}

void Player::Paint() {
  if (!display_) return;
  // Until the first frame is out, the blacking is skipped, unless StartMovie has cleared the flag.
  if (!first_frame_pending_) {
    video::Backend &backend = video::CurrentBackend();
    video::OutputKind kind;
    video::Pixels surface;
    // The renderer paints its black itself with every composed frame.
    if (backend.KindOf(window_, &kind) && kind == video::OutputKind::kSurface &&
        backend.LockWindowSurface(window_, &surface)) {
      // Rows are cleared one at a time because the pitch can be larger than the visible row. Bits
      // are rounded up to whole bytes, so 15 bits count as 2.
      for (int32_t row = 0; row < surface.height; ++row)
        std::memset(surface.memory + int64_t{row} * surface.pitch, 0,
                    size_t(surface.width) * ((surface.format.bits + 7) / 8));
      backend.UnlockWindowSurface(window_);
      backend.UpdateWindowSurface(window_, nullptr, 0);
    }
  }
  extra_copy_flags_ |= kWholeFrame;
  VexoDisplayBlitRects(display_, nullptr, 1);
}

void Player::Dispatch(const SDL_Event &event) {
  switch (event.type) {
    case SDL_QUIT: quit_ = true; return;
    case SDL_KEYDOWN:
      // A key event that names no window, with ID 0, is accepted as well.
      if (event.key.windowID == window_id_ || event.key.windowID == 0) OnCharacter(KeyCharacter(event.key.keysym));
      return;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT && logo_running_) OpenPage(HomePageAddress());
      return;
    case SDL_WINDOWEVENT:
      if (event.window.windowID != window_id_) return;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: quit_ = true; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          // Getting the focus back restores the user's own pause instead of always resuming.
          if (!o_.keep_playing_unfocused) VexoPause(movie_, paused_ ? 1 : 0);
          focused_ = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (!o_.keep_playing_unfocused) VexoPause(movie_, 1);
          focused_ = false;
          break;
        case SDL_WINDOWEVENT_EXPOSED: Paint(); break;
        case SDL_WINDOWEVENT_MOVED:
          if (display_) VexoDisplaySetOffset(window_state_.video_x, display_, window_state_.video_y);
          break;
        default: break;
      }
      return;
    default: return;
  }
}

void Player::OnCharacter(int c) {
  switch (c) {
    case 13:
      if (!(o_.disabled_keys & 1)) VexoPause(movie_, 0);
      break;
    case 32:
      if (!(o_.disabled_keys & 1)) {
        paused_ = !paused_;
        VexoPause(movie_, paused_ ? 1 : 0);
      }
      break;
    case 46:
      // Unlike Esc, this keeps the remaining files and passes, and Idle acts on it only when the
      // movie is not waiting.
      if (!(o_.disabled_keys & 2) && !logo_running_) end_flag_ = true;
      break;
    case 27:
      if (!(o_.disabled_keys & 4)) {
        // With one pass left and no text, Idle finds neither a next file nor another round and
        // goes to the logo. The summary is taken only while a real movie runs, since during the
        // logo movie_ is the logo.
        passes_ = 1;
        text_.clear();
        skip_request_ = logo_running_ ? 2 : 1;
        if (!logo_running_) VexoFillSummary(movie_, &summary_);
        VexoPause(movie_, 0);
      }
      break;
    default: break;
  }
}

void Player::ShowEndLogo() {
  // The figures must be taken before the movie is closed, because EndProgram formats them long
  // after it is gone.
  VexoFillSummary(movie_, &summary_);
  const std::vector<uint8_t> &bytes = env_.logo;
  // A logo from the environment comes first, then the built-in one if it has any bytes; otherwise
  // there is none and Idle ends the program.
  Vexo *logo = bytes.empty() ? (kVexoLogoBytes ? VexoOpenMemory(kVexoLogo, kVexoLogoBytes, VEXO_OPEN_MEMORY) : nullptr)
                             : VexoOpenMemory(bytes.data(), bytes.size(), VEXO_OPEN_MEMORY);
  VexoClose(movie_);
  movie_ = nullptr;
  CloseFile();
  logo_running_ = true;
  if (!logo) {
    logo_deadline_ = 0;
    return;
  }
  movie_ = logo;
  // Counting down from -1 does not reach 0 in the short time the logo runs, so it loops until the
  // deadline.
  o_.loops = -1;
  logo_deadline_ = KYRTimerRead() + kLogoMs;
  window_state_.show_stats = false;
  paused_ = false;

  // The movie's display is reused when the logo fits into it. If not, a new one is opened, and a
  // requested screen mode smaller than the logo is given up first, together with the full-screen
  // fill.
  if (display_->source_width < logo->width || display_->source_height < logo->height) {
    if ((surface_flags_ & kFlagChangeMode) && (o_.mode_width < logo->width || o_.mode_height < logo->height)) {
      surface_flags_ &= ~kFlagChangeMode;
      base_surface_flags_ &= ~kFlagChangeMode;
      VexoDisplayClose(display_);
      display_ = nullptr;
      o_.fill_screen = false;
    }
    VexoDisplay *d = VexoDisplayOpen(window_, logo->width, logo->height, surface_flags_ & ~kScaleRequestBits);
    if (!d) {
      VexoClose(logo);
      movie_ = nullptr;
      return;
    }
    if (display_) VexoDisplayClose(display_);
    display_ = d;
    if (!o_.fill_screen) {
      const video::ScreenInfo screen = video::CurrentBackend().Screen();
      video::CurrentBackend().PlaceWindow(window_, (int32_t(screen.width) - int32_t(d->window_width)) / 2,
                                          (int32_t(screen.height) - int32_t(d->window_height)) / 2,
                                          int32_t(d->window_width), int32_t(d->window_height));
      window_state_.video_x = window_state_.video_y = 0;
    }
  } else {
    VexoDisplayClear(display_);
  }
  VexoDisplaySetScale(display_, display_->source_width, display_->source_height);
  // Centres the logo in the display: a 320 wide logo in a 640 wide one moves right by 160. When a
  // new display was opened for the logo, the added amount is 0 if its source size is the logo's.
  window_state_.video_x += (int32_t(display_->source_width) - int32_t(logo->width)) / 2;
  window_state_.video_y += (int32_t(display_->source_height) - int32_t(logo->height)) / 2;
  VexoDisplaySetOffset(window_state_.video_x, display_, window_state_.video_y);
}

void Player::StampCheckDate() { update::StampCheckDate(env_.today()); }

bool Player::CheckVersion() {
  if (!update::CheckDue(env_.today(), update::ReadCheckDate())) return false;
  // Stamped before the question, so the reminder is put off whatever the answer is, even if the
  // program ends while the box is up.
  StampCheckDate();
  ui::Box box;
  box.text = std::string(update::kQuestionLead) + update::kQuestion;
  box.caption = update::kQuestionCaption;
  box.icon = ui::Icon::kQuestion;
  box.buttons = ui::Buttons::kYesNo;
  box.default_button = 1;  // nobody to ask: no
  ui::Answer answer;
  {
    const BoxWait wait;
    answer = ui::Current().Show(box);
  }
  if (answer != ui::Answer::kYes) return false;
  OpenPage(VersionPageAddress());
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // The date is asked for again, so an answer given after midnight stores the new day.
  StampCheckDate();
  return true;
}

void Player::OpenPage(const std::string &url) {
  if (env_.open_page)
    env_.open_page(url);
  else
    spawn::OpenWithXdg(url);
}

void Player::EndMovie() {
  VexoClose(movie_);
  movie_ = nullptr;
  // The display is handed on rather than closed; StartMovie closes it, or Release when no movie
  // follows.
  previous_display_ = display_;
  display_ = nullptr;
  CloseFile();
  // ShowFrame has counted this down to 0, which would make the next movie endless.
  o_.loops = 1;
  if (!o_.fill_screen) {
    video::WindowGeometry g;
    // The next movie opens where the user left the window; from here on x_ and y_ normally no
    // longer ask for centring.
    if (video::CurrentBackend().Geometry(window_, &g)) {
      x_ = g.x;
      y_ = g.y;
    }
  }
}

int Player::EndProgram() {
  // Ending by a signal skips the summary; signal 15 gives exit code 143.
  if (const int signal_number = StopSignal()) {
    Release();
    return 128 + signal_number;  // as a shell counts a death by the signal
  }
  std::string text;
  bool show = o_.summary;
  // The text is built before Release because it reads the display; the box comes after it, when
  // the window is already gone.
  if (show) PlayerFormatSummary(text, show, summary_, display_);
  Release();
  if (show && !text.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ShowBox(text, "Vexo Playback Summary", ui::Icon::kInformation);
  }
  return 0;
}

void Player::CloseFile() {
  if (fd_ >= 0) close(fd_);
  // Resetting to -1 makes a second call harmless; otherwise it could close a descriptor that had
  // since been given the same number.
  fd_ = -1;
}

// Runs again from the destructor after EndProgram, so each handle is reset once released. Displays
// go before the window they were opened on, and the video subsystem goes last because the window
// and cursor calls need it.
void Player::Release() {
  VexoClose(movie_);
  movie_ = nullptr;
  CloseFile();
  VexoDisplayClose(display_);
  VexoDisplayClose(previous_display_);
  display_ = previous_display_ = nullptr;
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  if (o_.hide_cursor) SDL_ShowCursor(SDL_ENABLE);
  if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  video_started_ = false;
}

}  // namespace

bool PlayerHasLauncher(const std::filesystem::path &executable) {
  // An empty path would otherwise make the test look for the launcher in the current directory.
  // With the error code, a folder that cannot be read counts as no launcher instead of throwing.
  if (executable.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(executable.parent_path() / kLauncherName, ec);
}

std::string HomePageAddress() { return std::string("https://www.kyrvideo.net/vexo/?from=vexoplay&ver=") + kPlayerVersion; }
std::string VersionPageAddress() {
  return std::string("https://www.kyrvideo.net/vexo/version/?from=vexoplay&ver=") + kPlayerVersion;
}

// The player lives only for this call, so the reference it keeps to the environment stays valid,
// and its destructor cleans up whichever way Run returns.
int PlayerMain(const PlayerEnvironment &environment) {
  Player player(environment);
  return player.Run();
}

}  // namespace kyr::player
