// The whole player in this process, on SDL's dummy video driver (and the
// disk audio driver for the sound): keys, focus, the play list, the end
// logo, the summary and the sound that reaches the device.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/movie/sound.h"
#include "platform/sdl/video/fake_backend.h"
#include "platform/settings/settings.h"
#include "platform/ui/scripted_frontend.h"
#include "player/app/player.h"
#include "player/display/display.h"
#include "support/fake_timer.h"
#include "support/movie_fixture.h"
#include "tests/player/player_clip.h"
#include "vexo.h"
#include "vexoaudio.h"

namespace {

using kyr::player::PlayerEnvironment;
using kyr::player::PlayerView;

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  // Keeps the name as a pointer, so it must outlive the object, as a string literal does. The old
  // value is copied before setenv, which may invalidate the text getenv returned.
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  // had_ tells a variable that was set to an empty text from one that was not set, so each is
  // restored as it was.
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char *name_;
  std::string old_;
  bool had_ = false;
};

// Puts a key press in SDL's queue. The player acts on it only when it next reads its events, so
// tests wait for the effect in a later idle pass.
void PushKey(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

// The event names the player's own window by its SDL id, which is why the tests pass the window
// from the current view.
void PushFocus(void *window, bool gained) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(window));
  e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
}

void PushQuit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Shared setting for tests that run the whole player in this process. A test writes a clip, builds
// an environment and watches the playback through on_idle, which also pushes the keys. Settings
// come from a private file, and each file listed in files_ is deleted at the end.
class PlayerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kyr::ResetSoundProvider();
    ini_ = ::testing::TempDir() + "/player_run_" + std::to_string(getpid()) + ".ini";
    // A file left by an earlier run under the same process id would bring in settings the test did
    // not ask for.
    std::remove(ini_.c_str());
    // Held by pointer because the value is known only here. The variable is restored when the
    // fixture is destroyed, after TearDown.
    ini_env_ = std::make_unique<ScopedEnv>("KYR_WIN_INI", ini_);
  }
  void TearDown() override {
    kyr::ResetSoundProvider();
    for (const std::string &f : files_) std::remove(f.c_str());
    std::remove(ini_.c_str());
  }
  // A silent clip made by the encoder.
  std::string Movie(const playertest::ClipOptions &o, const std::string &name) {
    // Listed before the encoder runs, so even a clip that was only partly written is removed.
    files_.push_back(::testing::TempDir() + "/player_run_" + std::to_string(getpid()) + "_" + name);
    EXPECT_TRUE(playertest::MakeClip(files_.back(), o));
    return files_.back();
  }
  // Small, silent clips keep the tests quick; those that check the sound build their own options.
  static playertest::ClipOptions Frames(uint32_t frames, uint32_t width = 32, uint32_t height = 16) {
    playertest::ClipOptions o;
    o.frames = frames;
    o.width = width;
    o.height = height;
    o.sound = false;
    o.frame_bytes = 500;
    return o;
  }
  // The end logo's size: one frame of 224 x 252.
  static std::vector<uint8_t> Logo() {
    kyrtest::FixtureOptions o;
    o.frames = 1;
    o.width = 224;
    o.height = 252;
    o.rate_numerator = 10;
    return kyrtest::MakeFixtureMovie(o).bytes;
  }
  PlayerEnvironment Env(const std::string &command_line) {
    PlayerEnvironment env;
    env.command_line = command_line;
    // Collects the addresses instead of starting a browser; the callback refers to the fixture,
    // which outlives the run.
    env.open_page = [this](const std::string &url) { pages_.push_back(url); };
    return env;
  }
  // Runs the player; a scenario that never finishes is stopped and fails.
  // Unless the test brings its own logo, the built-in one is cut short.
  int Run(PlayerEnvironment &env) {
    // The test's hook is taken out first, because on_idle is about to be replaced by one that
    // calls it. The new hook refers to locals of this method, so an environment serves for one Run
    // only.
    auto hook = env.on_idle;
    const bool own_logo = !env.logo.empty();
    uint64_t passes = 0;
    bool logo_cut = false;
    env.on_idle = [&](const PlayerView &v) {
      // Equality makes the guard act once: one failure is recorded and one quit event is queued,
      // though passes may still follow.
      if (++passes == 200000) {
        ADD_FAILURE() << "the player did not finish";
        PushQuit();
      }
      // The test's hook goes first, so it sees the logo running before Esc is pushed below.
      if (hook) hook(v);
      // Only one Esc is sent. A test that sets its own logo has to end it itself.
      if (!own_logo && v.logo_running && !logo_cut) {
        PushKey(SDLK_ESCAPE);
        logo_cut = true;
      }
    };
    return kyr::player::PlayerMain(env);
  }

  std::string ini_;
  std::unique_ptr<ScopedEnv> ini_env_;
  std::vector<std::string> files_;
  std::vector<std::string> pages_;
};

// The hook is a small state machine, since a key takes effect some passes after it is pushed. It
// waits for three frames, pauses, sees that 25 passes bring no frame, steps once, sees that
// another 25 bring no second one, and resumes so that the movie can finish.
TEST_F(PlayerRun, SpacePausesAndEnterStepsExactlyOneFrame) {
  const std::string movie = Movie(Frames(40), "pause.vxo");
  PlayerEnvironment env = Env("\"" + movie + "\" /F");
  int state = 0, waited = 0;
  uint64_t mark = 0;
  env.on_idle = [&](const PlayerView &v) {
    switch (state) {
      case 0:
        if (v.frames_shown >= 3) PushKey(SDLK_SPACE), state = 1;
        break;
      case 1:
        // The count is taken only once the player reports the pause, because frames may still
        // appear between the key press and its handling.
        if (v.paused) mark = v.frames_shown, waited = 0, state = 2;
        break;
      case 2:  // paused: nothing comes
        if (++waited == 25) {
          EXPECT_EQ(v.frames_shown, mark);
          PushKey(SDLK_RETURN);
          state = 3;
        }
        break;
      case 3:
        // Waits for the stepped frame itself before counting passes, so a slow step is not
        // mistaken for a missing one.
        if (v.frames_shown > mark) waited = 0, state = 4;
        break;
      case 4:  // one frame, and still paused
        if (++waited == 25) {
          EXPECT_EQ(v.frames_shown, mark + 1);
          EXPECT_TRUE(v.paused);
          PushKey(SDLK_SPACE);
          state = 5;
        }
        break;
      default: break;
    }
  };
  kyr::ui::ScriptedFrontEnd boxes;
  EXPECT_EQ(Run(env), 0);
  // The checks inside the hook run only if their state is reached; this proves that all of them
  // were.
  EXPECT_EQ(state, 5);
  EXPECT_TRUE(boxes.Shown().empty());
}

// /L without a number loops without end, so only the period key can finish this run before the
// guard in Run does.
TEST_F(PlayerRun, PeriodEndsAnEndlessMovie) {
  const std::string movie = Movie(Frames(5), "period.vxo");
  PlayerEnvironment env = Env("\"" + movie + "\" /F /L");
  uint64_t at_key = 0, last = 0;
  env.on_idle = [&](const PlayerView &v) {
    // Twelve frames of a five-frame movie lie in its third loop, so the key arrives after the
    // movie has already looped.
    if (!at_key && v.frames_shown >= 12) {
      at_key = v.frames_shown;
      PushKey(SDLK_PERIOD);
    }
    last = v.frames_shown;
  };
  EXPECT_EQ(Run(env), 0);
  // Without this the bound below could pass on a run that never pushed the key.
  ASSERT_GT(at_key, 0u);
  // The key ends the movie at the end of its current loop.
  EXPECT_LE(last, at_key + 5);
}

TEST_F(PlayerRun, EscInAListGoesToTheLogoAndEscInTheLogoQuits) {
  // The movies still advance on a frozen timer because /F does not wait for the clock.
  kyrtest::FakeTimer timer;  // frozen: only Esc can end the logo
  const std::string first = Movie(Frames(30), "list1.vxo");
  const std::string second = Movie(Frames(30, 48, 32), "list2.vxo");
  // Two movies, so that Esc in the first can show whether the second is skipped too.
  PlayerEnvironment env = Env("\"" + first + "\" \"" + second + "\" /F");
  env.logo = Logo();
  bool escaped = false, logo_seen = false, logo_escaped = false;
  uint32_t movies_at_logo = 0;
  uint32_t logo_width = 0;
  env.on_idle = [&](const PlayerView &v) {
    if (!escaped && v.frames_shown >= 2) {
      PushKey(SDLK_ESCAPE);
      escaped = true;
    }
    // The movie pointer is tested as well, since its width is read below. The flag keeps later
    // passes from pushing a second Esc.
    if (v.logo_running && v.movie && !logo_escaped) {
      logo_seen = true;
      movies_at_logo = v.movies_opened;
      logo_width = v.movie->width;
      PushKey(SDLK_ESCAPE);
      logo_escaped = true;
    }
  };
  EXPECT_EQ(Run(env), 0);
  EXPECT_TRUE(logo_seen);
  // The count stays at 1 while the logo is open, so the logo itself is not counted as an opened
  // movie.
  EXPECT_EQ(movies_at_logo, 1u);  // the rest of the list was skipped
  // The clips are 32 and 48 wide, so 224 can only be the logo.
  EXPECT_EQ(logo_width, 224u);
}

// With a list, /L3 repeats the whole list: two movies in three passes make 6 opens and 3 * (4 + 6)
// = 30 frames. The frame count therefore runs on from one movie to the next.
TEST_F(PlayerRun, AListPlaysEachMovieOncePerPass) {
  const std::string first = Movie(Frames(4), "pass1.vxo");
  const std::string second = Movie(Frames(6), "pass2.vxo");
  PlayerEnvironment env = Env("\"" + first + "\" \"" + second + "\" /F /L3");
  uint32_t opened = 0;
  uint64_t shown = 0;
  env.on_idle = [&](const PlayerView &v) {
    opened = v.movies_opened;
    // Frames of the logo are kept out of the total.
    if (!v.logo_running) shown = v.frames_shown;
  };
  EXPECT_EQ(Run(env), 0);
  EXPECT_EQ(opened, 6u);
  EXPECT_EQ(shown, 3u * (4 + 6));
}

TEST_F(PlayerRun, DisabledKeysDoNothing) {
  const std::string movie = Movie(Frames(20), "keys.vxo");
  PlayerEnvironment env = Env("\"" + movie + "\" /F /U7");
  bool pushed = false, ever_paused = false;
  uint64_t shown = 0;
  env.on_idle = [&](const PlayerView &v) {
    if (!pushed && v.frames_shown >= 2) {
      // All four keys are queued in one pass, so a single one that still worked would show up as a
      // pause or a short count.
      for (SDL_Keycode k : {SDLK_SPACE, SDLK_PERIOD, SDLK_ESCAPE, SDLK_RETURN}) PushKey(k);
      pushed = true;
    }
    // Gathered over all passes, because a pause could begin and end again before the run is over.
    ever_paused |= v.paused;
    if (!v.logo_running) shown = v.frames_shown;
  };
  EXPECT_EQ(Run(env), 0);
  EXPECT_FALSE(ever_paused);
  EXPECT_EQ(shown, 20u);  // every frame: neither '.' nor Esc cut it short
}

TEST_F(PlayerRun, LosingTheFocusPausesUnlessToldNotTo) {
  // The same steps run twice, once with the default and once with /J. Only the number of frames
  // shown while the focus is away may differ.
  for (const bool keep_playing : {false, true}) {
    SCOPED_TRACE(keep_playing ? "/J" : "default");
    kyr::ResetSoundProvider();
    const std::string movie = Movie(Frames(30), keep_playing ? "focus_j.vxo" : "focus.vxo");
    PlayerEnvironment env = Env("\"" + movie + "\" /F" + (keep_playing ? " /J" : ""));
    int state = 0, waited = 0;
    uint64_t mark = 0, during = 0;
    env.on_idle = [&](const PlayerView &v) {
      switch (state) {
        case 0:
          if (v.frames_shown >= 3) PushFocus(v.window, false), state = 1;
          break;
        case 1:
          // Counting starts when the player reports the loss, not when the event is queued.
          if (!v.focused) mark = v.frames_shown, waited = 0, state = 2;
          break;
        case 2:
          if (++waited == 25) {
            during = v.frames_shown - mark;
            // The focus has to come back, or the paused movie would never finish in the default
            // case.
            PushFocus(v.window, true);
            state = 3;
          }
          break;
        default: break;
      }
    };
    EXPECT_EQ(Run(env), 0);
    // Both focus changes were sent, so the value of during was really measured.
    EXPECT_EQ(state, 3);
    if (keep_playing) {
      EXPECT_GT(during, 0u);
    } else {
      EXPECT_LE(during, 1u);  // a frame already due may still come
    }
  }
}

// What the size switches make of a movie right after its open: the codec
// doubles exactly twice the size itself and the display asks for no scaling.
TEST_F(PlayerRun, SizeSwitchesAndAutomaticDoubling) {
  // width, height and mode describe the opened movie, after any doubling by the codec. The clip is
  // 32 x 16: /W-2 /H-2 gives 64 x 32 in mode 4, while /W-3 has no doubling mode, so the movie
  // stays 32 wide and the display stretches it to 96.
  struct Case {
    const char *switches;
    uint32_t width, height, mode;
    bool grey, scale_request;
  } cases[] = {
      {"", 32, 16, 0, false, false},
      {"/W-2 /H-2", 64, 32, 4, false, false},
      {"/H32", 32, 32, 1, false, false},
      {"/W64", 64, 16, 3, false, false},
      {"/A104", 64, 32, 4, true, false},
      {"/W-3 /H16", 32, 16, 0, false, true},  // three times: the display scales
  };
  const std::string movie = Movie(Frames(2), "sizes.vxo");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.switches);
    kyr::ResetSoundProvider();
    PlayerEnvironment env = Env("\"" + movie + "\" /F " + c.switches);
    bool seen = false;
    env.on_idle = [&](const PlayerView &v) {
      // Acts on the first pass with both a movie and a display. Later passes are skipped, as the
      // logo would bring other sizes.
      if (seen || !v.movie || !v.display) return;
      seen = true;
      EXPECT_EQ(v.movie->width, c.width);
      EXPECT_EQ(v.movie->height, c.height);
      EXPECT_EQ((v.movie->flags >> 28) & 7, c.mode);
      EXPECT_EQ((v.movie->flags & VEXO_OPEN_GREY) != 0, c.grey);
      // The display is fed the size the codec delivers, so a picture the codec doubled is not
      // scaled again.
      EXPECT_EQ(v.display->source_width, c.width);
      if (c.scale_request) {
        EXPECT_EQ(v.display->destination_width, 96u);
      }
    };
    EXPECT_EQ(Run(env), 0);
    EXPECT_TRUE(seen);
  }
}

// /W and /H keep the window inside the window system's limits; a window
// that cannot be made is an error box and exit code 1.
TEST_F(PlayerRun, HugeScalesAreCappedAndAWindowThatCannotBeMadeIsAnError) {
  const std::string movie = Movie(Frames(3), "huge.vxo");
  // The first round proves the cap, the second the error path, both with the same oversized
  // request.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "placing fails" : "placing works");
    kyr::ResetSoundProvider();
    kyr::video::FakeBackend fake;
    fake.placing_fails = fails;
    // Must be set before the player makes its window. The backend keeps a pointer to a local, so
    // it has to be taken out again before the round ends.
    kyr::video::SetBackend(&fake);
    kyr::ui::ScriptedFrontEnd boxes;
    // 99999 times the clip's width of 32 is 3199968 pixels, far past the largest window side.
    PlayerEnvironment env = Env("\"" + movie + "\" /F /I2 /W-99999 /H-99999");
    kyr::video::WindowGeometry playing{};
    env.on_idle = [&](const PlayerView &v) {
      // Copied while the movie plays, because the logo may change the window afterwards.
      if (v.movie && !v.logo_running) playing = fake.geometry;
    };
    const int code = Run(env);
    // Done before the checks: a failing ASSERT leaves the test at once and would otherwise leave
    // the pointer to a dead object behind.
    kyr::video::SetBackend(nullptr);
    const auto shown = boxes.Shown();
    if (fails) {
      EXPECT_EQ(code, 1);
      // Stops here when there is no box, since the lines below read the first one.
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].caption, "Windows");
      EXPECT_EQ(shown[0].text, "Error creating window.");
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(playing.width, kyr::video::kMaxWindowSide);
      EXPECT_EQ(playing.height, kyr::video::kMaxWindowSide);
    }
  }
}

// SIGINT and SIGTERM end the player in the middle of a movie: no summary
// box, the code a shell gives a death by the signal, and the signal's former
// handler back in place.
TEST_F(PlayerRun, StopSignalsEndThePlayerWithoutItsSummary) {
  const std::string movie = Movie(Frames(5), "signals.vxo");
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    kyr::ResetSoundProvider();
    // As a program started from a terminal finds it (not ignored).
    struct sigaction before {}, plain {};
    // A test run started with the signal ignored would pass that on, so the default is set first
    // and the previous action is kept in before.
    plain.sa_handler = SIG_DFL;
    sigaction(sig, &plain, &before);
    // /L leaves the signal as the only way out, and /S asks for the summary that must not appear.
    PlayerEnvironment env = Env("\"" + movie + "\" /F /L /S");
    bool raised = false;
    env.on_idle = [&](const PlayerView &v) {
      if (!raised && v.frames_shown >= 3) {
        raised = true;
        // raise returns only after a handler has run, so the player finds the stop request when
        // this hook returns.
        raise(sig);
      }
    };
    kyr::ui::ScriptedFrontEnd boxes;
    // 130 for SIGINT and 143 for SIGTERM.
    EXPECT_EQ(Run(env), 128 + sig);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(boxes.Shown().empty());
    struct sigaction after {};
    // One call does both jobs: it puts back the action the test run had and reads out the one the
    // player left, which must be the default set above.
    sigaction(sig, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
  }
}

// /S shows exactly one box when playback ends. The total is that of the 12-frame movie, without
// the frame of the logo.
TEST_F(PlayerRun, SummaryCountsEveryFrame) {
  const std::string movie = Movie(Frames(12), "summary.vxo");
  PlayerEnvironment env = Env("\"" + movie + "\" /F /S");
  kyr::ui::ScriptedFrontEnd boxes;
  EXPECT_EQ(Run(env), 0);
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Vexo Playback Summary");
  EXPECT_NE(shown[0].text.find("Total frames played: 12\n"), std::string::npos) << shown[0].text;
  EXPECT_NE(shown[0].text.find("Frame rate played: As fast as possible\n"), std::string::npos);
}

TEST_F(PlayerRun, EscBeforeAnyFrameEndsWithoutASummary) {
  const std::string movie = Movie(Frames(12), "nosummary.vxo");
  // Without /F the movie keeps its own rate. Esc is queued in the very first idle pass, and with
  // nothing played even /S brings no box.
  PlayerEnvironment env = Env("\"" + movie + "\" /S");
  bool pushed = false;
  env.on_idle = [&](const PlayerView &) {
    if (!pushed) PushKey(SDLK_ESCAPE), pushed = true;
  };
  kyr::ui::ScriptedFrontEnd boxes;
  EXPECT_EQ(Run(env), 0);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(PlayerRun, ClickInTheLogoOpensTheHomePage) {
  // The frozen clock keeps the logo from ending by itself before the click has been handled.
  kyrtest::FakeTimer timer;
  const std::string movie = Movie(Frames(3), "click.vxo");
  PlayerEnvironment env = Env("\"" + movie + "\" /F");
  env.logo = Logo();
  int state = 0;
  env.on_idle = [&](const PlayerView &v) {
    if (state == 0 && v.logo_running) {
      SDL_Event e{};
      e.type = SDL_MOUSEBUTTONUP;
      e.button.button = SDL_BUTTON_LEFT;
      // The click is queued ahead of Esc. In the other order the logo would close first and the
      // click would come too late.
      SDL_PushEvent(&e);
      PushKey(SDLK_ESCAPE);
      state = 1;
    }
  };
  EXPECT_EQ(Run(env), 0);
  // Exactly one page: the state variable lets only one click through, and the callback from Env
  // records it.
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_NE(pages_[0].find("from=vexoplay"), std::string::npos);
}

TEST_F(PlayerRun, ErrorsShowTheirBoxAndEndWithOne) {
  // An empty text means that only the caption is checked.
  struct Case {
    std::string command_line, caption, text;
  };
  const std::string movie = Movie(Frames(3), "errors.vxo");
  const Case cases[] = {
      {"/S /L3", "Vexo Video Player Help", ""},
      {"\"" + movie + "\" /V", "Vexo Video Player Help", ""},
      {":99999999999", "Vexo Error", "Error opening EXE file."},
      {":5000", "Vexo Error", "Error opening EXE file."},  // the executable is missing here
      {"\"" + movie + "|99999999\"", "Vexo Error", "Error opening file."},  // past the end
      {"\"/no/such/folder/clip.vxo\"", "Vexo Error", ""},
      {std::string(2000, 'a'), "Vexo Video Player Help", ""},  // too long: refused, not cut
  };
  for (const Case &c : cases) {
    // Shortened because one of the commands is 2000 characters long.
    SCOPED_TRACE(c.command_line.substr(0, 60));
    kyr::ResetSoundProvider();
    kyr::ui::ScriptedFrontEnd boxes;
    PlayerEnvironment env = Env(c.command_line);
    // A path that does not exist, so a bare offset, which refers to the player's own file, fails
    // at the open.
    env.executable = "/no/such/vexoplay";
    EXPECT_EQ(Run(env), 1);
    const auto shown = boxes.Shown();
    // One box for each failure; an error must not be followed by a second message or by a summary.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, c.caption);
    if (!c.text.empty()) {
      EXPECT_EQ(shown[0].text, c.text);
    }
  }
}

TEST_F(PlayerRun, QuickPlaySwitchesComeFromTheSettingsFile) {
  // Goes to the private settings file, because SetUp pointed KYR_WIN_INI at it. If the write
  // fails, the rest would only test a command without switches.
  ASSERT_TRUE(kyr::WriteProfileString("KYR Video Tools", "VexoQuickPlay", "/S /F"));
  const std::string movie = Movie(Frames(4), "quick.vxo");
  PlayerEnvironment env = Env("\"" + movie + "\" /!");
  kyr::ui::ScriptedFrontEnd boxes;
  EXPECT_EQ(Run(env), 0);
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);  // /S came from the setting
  EXPECT_NE(shown[0].text.find("Total frames played: 4\n"), std::string::npos);
}

TEST_F(PlayerRun, TheDeviceGetsTheMovieSoundInOrder) {
  // SDL's disk driver writes what the device would play into a file, which can then be compared
  // with the movie's own sound. Both variables must be set before the player opens the device.
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const std::string audio = ::testing::TempDir() + "/player_audio_" + std::to_string(getpid()) + ".raw";
  files_.push_back(audio);
  ScopedEnv file("SDL_DISKAUDIOFILE", audio);
  for (const bool wave : {true, false}) {
    SCOPED_TRACE(wave ? "/Z" : "secondary buffer");
    kyr::ResetSoundProvider();
    // Removed so that the second round cannot pass on the sound written by the first.
    std::remove(audio.c_str());
    playertest::ClipOptions clip;
    // At 30 frames a second this is 1.5 seconds of sound.
    clip.frames = 45;
    files_.push_back(::testing::TempDir() + "/player_sound_" + std::to_string(getpid()) + ".vxo");
    ASSERT_TRUE(playertest::MakeClip(files_.back(), clip));
    // The expected sound is decoded straight from the packets in the file, so it does not depend
    // on the player's own path to the device.
    const std::vector<uint8_t> pcm = playertest::DecodedSound(files_.back());
    ASSERT_FALSE(pcm.empty());
    // No /F here: the movie runs at its own rate, which its sound needs.
    PlayerEnvironment env = Env("\"" + files_.back() + "\"" + (wave ? " /Z" : ""));
    EXPECT_EQ(Run(env), 0);
    const std::vector<uint8_t> played = ReadFile(audio);
    // Walk the device's samples: each is the movie's next sample or silence
    // that the output put in while it waited.
    auto sample = [](const std::vector<uint8_t> &b, size_t i) { return int16_t(uint16_t(b[2 * i] | b[2 * i + 1] << 8)); };
    // Counts single 16-bit values, so left and right are compared one after the other.
    const size_t want = pcm.size() / 2, got = played.size() / 2;
    size_t i = 0;
    for (size_t j = 0; j < got && i < want; ++j) {
      // A movie sample that is itself 0 may be matched by inserted silence without harm. With 5,
      // 0, 7 in the movie and 5, 0, 0, 7 from the device, the first 0 counts as the movie's and
      // the second passes as silence.
      if (sample(played, j) == sample(pcm, i)) {
        ++i;
      } else {
        // Any other value means that sound was lost, repeated or out of order; both positions are
        // reported to help find where.
        ASSERT_EQ(sample(played, j), 0) << "sample " << j << " of the device, " << i << " of the movie";
      }
    }
    // The movie closes with its last frame: the device may not have played
    // the last moments yet.
    EXPECT_GE(i, want / 2);
  }
}

}  // namespace
