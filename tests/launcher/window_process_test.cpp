// kyrvideo as a process: the message without a display, and under Xvfb
// (typed into with xdotool) its window, boxes and settings.
#ifdef KYR_HAVE_LAUNCHER_WINDOW

#include "platform/settings/settings.h"
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Start fills this and Finish uses it up: Finish reaps the process and closes the pipe's read end,
// so pass each started child to it exactly once.
struct Child {
  pid_t pid = -1;
  int output = -1;  // stdout and stderr
};

// Starts a program with the environment changed: an empty value removes
// the variable.
Child Start(const std::vector<std::string> &args, const std::map<std::string, std::string> &changes) {
  // Variables named in `changes` are left out of the copy and added back only with a non-empty
  // value. So {"DISPLAY", ""} removes DISPLAY, and a replaced variable never appears twice.
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto &[name, value] : changes)
    if (!value.empty()) env.push_back(name + '=' + value);
  int pipe_ends[2];
  // O_CLOEXEC closes both original ends at the execve; the copies made by dup2 lack the flag, so
  // the child keeps just its stdout and stderr.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], 1);
    dup2(pipe_ends[1], 2);
    // These arrays point into the strings of `args` and `env`, which must stay alive until execve;
    // both need a closing null pointer.
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // execve does not search PATH, so args[0] has to be a path to the program.
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
    // from the test process.
    _exit(127);
  }
  // While the parent held this write end open, the read loop in Finish would never see the end of
  // the output.
  close(pipe_ends[1]);
  return {pid, pipe_ends[0]};
}

// Waits for the child (at most `limit`) and answers its code, -1 when it
// had to be killed; its output goes to *output.
int Finish(Child child, std::string *output, std::chrono::milliseconds limit = 30s) {
  // Output is read only after the child has ended, so it has to fit in the pipe's buffer; a child
  // blocked on a full pipe would run into the limit and be killed.
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  pid_t done = 0;
  // WNOHANG answers 0 while the child still runs, so `done` is 0 after the loop only when time ran
  // out.
  while ((done = waitpid(child.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  if (done == 0) {
    kill(child.pid, SIGKILL);
    // Reaps the killed child without touching `done`, which still marks the timeout below.
    waitpid(child.pid, &status, 0);
  }
  char buffer[4096];
  for (ssize_t n; (n = read(child.output, buffer, sizeof buffer)) > 0;)
    if (output) output->append(buffer, static_cast<size_t>(n));
  close(child.output);
  if (done == 0) return -1;
  // A death by signal is told apart from an ordinary exit code: SIGSEGV (11) gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Stdout and stderr share one pipe, so an extra line on either would fail the exact comparison.
TEST(LauncherProcess, WithoutADisplayItSaysSoAndEnds) {
  std::string output;
  const int code = Finish(Start({KYR_KYRVIDEO}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}),
                          &output);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output,
            "kyrvideo: the launcher needs a display; set QT_QPA_PLATFORM=offscreen to run it without one.\n");
}

class LauncherXvfbTest : public ::testing::Test {
 protected:
  // The skip and the asserts return from here at once, so root_ stays empty until the folder
  // exists.
  void SetUp() override {
    const std::string xvfb = kyrtest::FindXvfb();
    xdotool_ = kyrtest::FindProgram("xdotool");
    if (xvfb.empty() || xdotool_.empty())
      GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages lists both): "
                   << (xvfb.empty() ? "Xvfb" : "xdotool") << " is not installed";
    ASSERT_TRUE(server_.Start(xvfb, 70)) << "Xvfb did not come up";
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char pattern[] = "/tmp/kyrvideo-x.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/run");
    // XDG_RUNTIME_DIR is expected to be accessible to its owner alone.
    fs::permissions(root_ + "/run", fs::perms::owner_all);
    // Qt's font and bus libraries keep what they cache until the end.
    std::ofstream(root_ + "/lsan.supp") << "leak:libfontconfig.so\nleak:libdbus-1.so\n";
  }
  void TearDown() override {
    // An empty root_ means SetUp stopped before making the folder, so there is nothing to remove.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Shared by the launcher and xdotool, so both talk to the same X server; removing the Wayland
  // and Qt platform variables keeps the launcher on that display.
  std::map<std::string, std::string> Env() const {
    return {{"DISPLAY", server_.display()}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""},
            {"KYR_WIN_INI", root_ + "/win.ini"}, {"XDG_RUNTIME_DIR", root_ + "/run"},
            {"LSAN_OPTIONS", "suppressions=" + root_ + "/lsan.supp"}};
  }
  // xdotool's output, or nullopt when it failed.
  std::optional<std::string> Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    std::string out;
    const int code = Finish(Start(args, Env()), &out, 10s);
    if (code != 0) return std::nullopt;
    return out;
  }
  // The first visible window whose name matches, waiting for it a while.
  std::string FindWindow(const std::string &name) {
    // 150 tries with pauses of 100 ms wait at least 15 seconds before giving up with an empty id.
    for (int i = 0; i < 150; ++i) {
      if (auto found = Xdotool({"search", "--onlyvisible", "--name", name})) {
        // xdotool prints one id per line; the first is taken.
        const std::string id = found->substr(0, found->find('\n'));
        if (!id.empty()) return id;
      }
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }
  bool Gone(const std::string &name) {
    for (int i = 0; i < 100; ++i) {
      // A search without a match exits with an error, which Xdotool turns into nullopt; here that
      // means the window is gone.
      if (!Xdotool({"search", "--onlyvisible", "--name", name})) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Focuses the window and types the keys there.
  void Keys(const std::string &window, const std::string &keys) {
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window}));
    // The key goes to whichever window has the focus, so the program gets a moment to take the
    // focus in first.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(Xdotool({"key", keys}));
  }
  // Alt+key on the main window brings up the box named `box`; Return
  // (Escape for a question) closes it again.
  void Box(const std::string &main, const std::string &keys, const std::string &box, const std::string &answer) {
    // Each box has to be gone before the next call, which focuses the main window again.
    Keys(main, keys);
    const std::string id = FindWindow(box);
    ASSERT_FALSE(id.empty()) << keys << " showed no " << box;
    Keys(id, answer);
    EXPECT_TRUE(Gone(box)) << box;
  }

  kyrtest::XvfbServer server_;
  std::string xdotool_, root_;
};

TEST_F(LauncherXvfbTest, AltKeysShowTheBoxesAndEscapeWritesTheSettings) {
  const Child launcher = Start({KYR_KYRVIDEO}, Env());
  const std::string main = FindWindow("^KYR Video Tools$");
  if (main.empty()) {
    std::string out;
    // A launcher that showed no window may still be running; the short limit ends it and collects
    // what it printed for the message.
    Finish(launcher, &out, 1s);
    FAIL() << "no window; it said: " << out;
  }
  Box(main, "alt+a", "^About KYR Video Tools...$", "Return");
  Box(main, "alt+y", "^Notice...$", "Return");  // no kyrsiw beside it
  Box(main, "alt+r", "^New version check...$", "Escape");
  // Escape on the main window ends the launcher, and the settings are read only after Finish has
  // seen it exit.
  Keys(main, "Escape");
  std::string out;
  EXPECT_EQ(Finish(launcher, &out), 0) << out;
  const kyr::SettingsFile settings(root_ + "/win.ini");
  // The other keys need only be present, since window position and size can vary; MorlaComp is
  // compared by value.
  for (const char *key : {"Path", "VexoComp", "MorlaComp", "VexoConv", "X", "Y", "W", "H"})
    EXPECT_TRUE(settings.Read("KYR Video Tools", key)) << key;
  EXPECT_EQ(settings.Read("KYR Video Tools", "MorlaComp"), "/l104");
}

TEST_F(LauncherXvfbTest, AListFileGivenAtStartOpensTheEditor) {
  std::ofstream(root_ + "/clips.lst") << "a.avi /S2\r\n";
  const Child launcher = Start({KYR_KYRVIDEO, root_ + "/clips.lst"}, Env());
  const std::string editor = FindWindow("^List file editor - .*clips.lst$");
  // EXPECT rather than ASSERT, so that a missing editor still lets the test close the main window
  // and reap the launcher.
  EXPECT_FALSE(editor.empty());
  if (!editor.empty()) {
    Keys(editor, "Escape");  // unchanged: it closes at once
    EXPECT_TRUE(Gone("^List file editor"));
  }
  const std::string main = FindWindow("^KYR Video Tools$");
  // Without a main window no key is sent, and Finish then kills a launcher still running after 30
  // seconds and answers -1.
  if (!main.empty()) Keys(main, "Escape");
  std::string out;
  EXPECT_EQ(Finish(launcher, &out), 0) << out;
}

}  // namespace

#endif  // KYR_HAVE_LAUNCHER_WINDOW
