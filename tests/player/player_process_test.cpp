// vexoplay as a program: exit codes and texts, and a movie embedded in a
// copy of the player that plays from the slot.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/exeslot/exeslot.h"
#include "tests/player/player_clip.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string output;  // stdout and stderr together
};

// The program started with a headless environment of its own, its output
// coming through a pipe.
struct Started {
  pid_t pid = -1;
  int output = -1;
};

Started StartProgram(const std::string &program, const std::vector<std::string> &args, const std::string &ini) {
  std::vector<std::string> env_strings = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "KYR_WIN_INI=" + ini,
                                          "PATH=/usr/bin:/bin", "HOME=/tmp"};
  for (char **e = environ; *e; ++e) {
    const std::string s = *e;
    if (s.rfind("ASAN_", 0) == 0 || s.rfind("UBSAN_", 0) == 0 || s.rfind("LSAN_", 0) == 0 || s.rfind("TMPDIR=", 0) == 0)
      env_strings.push_back(s);
  }
  std::vector<char *> envp;
  for (std::string &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  Started s;
  if (pipe(pipe_fds) != 0) return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // SIGINT and SIGTERM as a program started from a terminal gets them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return s;
  }
  s.pid = pid;
  s.output = pipe_fds[0];
  return s;
}

// Reads the output to its end and waits for the program.
Result Finish(const Started &s) {
  Result r;
  if (s.pid < 0) return r;
  char buffer[4096];
  ssize_t n;
  while ((n = read(s.output, buffer, sizeof buffer)) > 0) r.output.append(buffer, size_t(n));
  close(s.output);
  int status = 0;
  waitpid(s.pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Result RunProgram(const std::string &program, const std::vector<std::string> &args, const std::string &ini) {
  return Finish(StartProgram(program, args, ini));
}

class PlayerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("player_process_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    ini_ = (folder_ / "win.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // A small clip with sound, made by the encoder.
  std::vector<uint8_t> MovieBytes(uint32_t frames) {
    playertest::ClipOptions o;
    o.frames = frames;
    o.width = 32;
    o.height = 16;
    o.frame_bytes = 500;
    const fs::path path = folder_ / "made.vxo";
    EXPECT_TRUE(playertest::MakeClip(path.string(), o));
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // A copy of the player, alone in its folder, with a movie appended and
  // the slot text given.
  std::string PlayerCopy(const std::vector<uint8_t> &movie, const std::string &slot_text_format) {
    const fs::path copy = folder_ / "vexoplay";
    fs::copy_file(KYR_VEXOPLAY, copy, fs::copy_options::overwrite_existing);
    const uint64_t offset = fs::file_size(copy);
    {
      std::ofstream out(copy, std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char *>(movie.data()), std::streamsize(movie.size()));
    }
    std::string text = slot_text_format;
    const size_t at = text.find("%N");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(offset));
    EXPECT_TRUE(kyr::exeslot::WriteSlot(copy.string(), text));
    return copy.string();
  }

  fs::path folder_;
  std::string ini_;
};

TEST_F(PlayerProcess, ExitCodesAndTexts) {
  const fs::path movie = folder_ / "clip.vxo";
  {
    const std::vector<uint8_t> bytes = MovieBytes(7);
    std::ofstream(movie, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Not a regular file: refused at once (a FIFO with no writer never
  // blocks the player), named alone or with an offset.
  const fs::path fifo = folder_ / "pipe.vxo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {{fifo.string()}, 1, "Error opening file."},
      {{fifo.string() + "|0"}, 1, "Error opening file."},
      {{movie.string(), "/F", "/S"}, 0, "Total frames played: 7\n"},
      {{(folder_ / "clip").string(), "/F", "/S"}, 0, "Total frames played: 7\n"},  // ".vxo" added
      {{(folder_ / "missing.vxo").string()}, 1, "Vexo Error"},
      {{"/S/F"}, 1, "SYNTAX: VexoPlay"},
      {{movie.string(), "/V"}, 1, "SYNTAX: VexoPlay"},
      {{":123456789"}, 1, "Error opening EXE file."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = RunProgram(KYR_VEXOPLAY, c.args, ini_);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
}

TEST_F(PlayerProcess, AMovieEmbeddedInACopyPlaysFromTheSlot) {
  const std::string copy = PlayerCopy(MovieBytes(9), ":%N /F /S");
  const Result r = RunProgram(copy, {}, ini_);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("Total frames played: 9\n"), std::string::npos) << r.output;
  // The command line follows the slot's switches: /L2 plays it twice.
  const Result twice = RunProgram(copy, {"/L2"}, ini_);
  EXPECT_EQ(twice.code, 0) << twice.output;
  EXPECT_NE(twice.output.find("Total frames played: 18\n"), std::string::npos) << twice.output;
}

// At a simulated 1 byte a second the open alone would take many minutes:
// SIGINT and SIGTERM still end the player, by the signal.
TEST_F(PlayerProcess, StopSignalsEndAThrottledOpen) {
  const fs::path movie = folder_ / "slow.vxo";
  {
    const std::vector<uint8_t> bytes = MovieBytes(20);
    std::ofstream(movie, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const Started s = StartProgram(KYR_VEXOPLAY, {movie.string(), "/M1", "/S"}, ini_);
    ASSERT_GT(s.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // well inside the open
    kill(s.pid, sig);
    // A hang guard, not a timing: the open alone takes minutes.
    auto has_ended = [&] {
      siginfo_t info{};
      return waitid(P_PID, id_t(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == s.pid;
    };
    bool ended = has_ended();
    for (int i = 0; i < 1200 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ended = has_ended();
    }
    if (!ended) kill(s.pid, SIGKILL);
    const Result r = Finish(s);
    EXPECT_TRUE(ended) << "the player did not end";
    EXPECT_EQ(r.code, 128 + sig) << r.output;
    EXPECT_EQ(r.output.find("Vexo Playback Summary"), std::string::npos) << r.output;
  }
}

TEST_F(PlayerProcess, ASlotOffsetPastTheFileIsRefused) {
  const std::string copy = PlayerCopy(MovieBytes(3), ":4000000000 /S");
  const Result r = RunProgram(copy, {}, ini_);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("Error opening EXE file."), std::string::npos) << r.output;
}

}  // namespace
