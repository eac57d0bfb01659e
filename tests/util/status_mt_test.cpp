// The status window against each windowed front end: showing, cancelling,
// closing with Done, the report to the parent and the restore notice.
#include "kyrstatus.h"
#include "util/status.h"

#include "platform/copydata/copydata.h"
#include "status_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>
#include <string>
#include <thread>

// The Status tests run once per front end and play both sides: the test calls StatusInit,
// StatusOpen, StatusSet and StatusClose as a tool would, while driver_ presses buttons, answers
// boxes and reads back what the window shows. Where StatusClose waits for a user or a parent, a
// second thread plays that part. The cancelled flag, the cancel count and the runtime folder
// belong to the whole process, so SetUp starts them fresh for each test. The remaining tests check
// text shortening, class names, logging and the library's exports without a window.
extern char **environ;

// Qt's font cache (fontconfig) lives until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using kyr::ui::Answer;
using kyr::ui::Buttons;

// Global because the callback takes no argument that could carry a counter, and atomic so the
// count holds whichever thread runs it.
std::atomic<int> g_cancels{0};
void CountCancel() { g_cancels.fetch_add(1); }

// Adds a private runtime folder and a clean cancel state to the front end set-up of WindowedTest,
// and makes sure no window outlives its test.
class Status : public kyrtest::WindowedTest {
 protected:
  void SetUp() override {
    WindowedTest::SetUp();
    // A skip in the base class returns from the base SetUp alone, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    g_cancels = 0;
    // Opening a window does not clear the flag, so without this a cancel in one test would silence
    // the question in the next.
    kyr::ResetStatusCancelled();
    char pattern[] = "/tmp/kyrstatus.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    const char *before = getenv("XDG_RUNTIME_DIR");
    // Unset and empty are both kept as "", and TearDown then removes the variable.
    runtime_before_ = before ? before : "";
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    // Has to come first: the window must be gone before the base class puts the previous front end
    // back and before the runtime folder is deleted. With no window open it just returns 0.
    StatusClose(0);
    WindowedTest::TearDown();
    // Still empty when set-up was skipped or failed early, in which case the environment was never
    // changed.
    if (runtime_.empty()) return;
    std::filesystem::remove_all(runtime_);
    if (runtime_before_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", runtime_before_.c_str(), 1);
    }
  }
  // StatusInit goes first because it carries the parent and the auto-close choice that the window
  // works with. A failed ASSERT here leaves this helper only; the calling test runs on.
  void Open(KYRWindow parent, bool auto_close) {
    StatusInit(nullptr, parent, auto_close);
    ASSERT_EQ(StatusOpen("Convert", "File1", CountCancel), 1);
  }
  std::string runtime_, runtime_before_;
};

TEST_P(Status, HiddenUntilTheFirstSet) {
  Open(0, false);
  // Opening creates the window with its title and a first text but does not show it; the first
  // StatusSet does.
  auto look = driver_->Look(Target::kStatus);
  EXPECT_TRUE(look.exists);
  EXPECT_FALSE(look.visible);
  EXPECT_EQ(look.title, "Convert");
  EXPECT_EQ(look.text, "Loading...");
  EXPECT_EQ(look.cancel_label, "&Cancel");
  EXPECT_EQ(StatusGetHWND(), 0u);  // hidden: the parent
  StatusSet("Frame 1 of 3");
  look = driver_->Look(Target::kStatus);
  EXPECT_TRUE(look.visible);
  EXPECT_EQ(look.text, "Frame 1 of 3");
  EXPECT_EQ(look.second_line, "File1");
  // Once visible, the window is known by the process id, no longer by the parent's number.
  EXPECT_EQ(StatusGetHWND(), static_cast<KYRWindow>(getpid()));
  EXPECT_EQ(StatusOpen("Again", "", nullptr), 0);  // one per process
  EXPECT_EQ(StatusClose(0), 1);
  EXPECT_FALSE(driver_->Look(Target::kStatus).exists);
  EXPECT_EQ(StatusClose(0), 0);
}

TEST_P(Status, CancelAsksUntilYesThenNoMore) {
  Open(0, false);
  StatusSet("Working");
  // One refusal, then one consent. The callback must run on the consent alone, and the later press
  // and StatusDoCancel must find the flag set and return without asking. That is why three presses
  // and a call leave just two boxes.
  driver_->Script({Answer::kNo, Answer::kYes});
  driver_->Press(Target::kStatus, kyr::ui::kCancelId);
  EXPECT_EQ(g_cancels.load(), 0);
  // Read straight after the press, so Press must not return before the question is answered and
  // the text updated.
  EXPECT_EQ(driver_->Look(Target::kStatus).text, "Do you want to cancel? No.");
  driver_->Press(Target::kStatus, kyr::ui::kCancelId);
  EXPECT_EQ(g_cancels.load(), 1);
  EXPECT_EQ(driver_->Look(Target::kStatus).text, "Do you want to cancel? Yes.");
  driver_->Press(Target::kStatus, kyr::ui::kCancelId);
  EXPECT_EQ(StatusDoCancel(), 1);
  EXPECT_EQ(g_cancels.load(), 1);
  const auto boxes = driver_->Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Do you want to cancel?");
  EXPECT_EQ(boxes[0].caption, "Convert");
  EXPECT_EQ(boxes[0].buttons, Buttons::kYesNo);
  EXPECT_EQ(kyr::ui::DefaultAnswer(boxes[0]), Answer::kNo);
  EXPECT_EQ(boxes[0].icon, kyr::ui::Icon::kQuestion);
  EXPECT_TRUE(driver_->Look(Target::kStatus).exists);  // the button never closes it
}

// The flag belongs to the process, not to one window: a tool that was
// cancelled stays cancelled, also when it opens another window.
TEST_P(Status, CancelledStaysSetForLaterWindows) {
  Open(0, false);
  StatusSet("Working");
  driver_->Script({Answer::kYes});
  // Asks by itself, just as the button does, and returns 1 on Yes.
  EXPECT_EQ(StatusDoCancel(), 1);
  EXPECT_EQ(StatusClose(0), 1);
  Open(0, false);
  StatusSet("Again");
  EXPECT_EQ(StatusDoCancel(), 1);
  // With the flag already set, the press neither asks nor calls back, and the text stays "Again".
  driver_->Press(Target::kStatus, kyr::ui::kCancelId);
  EXPECT_EQ(driver_->Boxes().size(), 1u);  // asked once, in the first window
  EXPECT_EQ(g_cancels.load(), 1);
  EXPECT_EQ(driver_->Look(Target::kStatus).text, "Again");
}

TEST_P(Status, CloseBoxEndsTheWindowOnlyWhenCancelled) {
  Open(0, false);
  StatusSet("Working");
  driver_->Script({Answer::kNo, Answer::kYes});
  // The close box puts the same question as the button, but here a Yes also ends the window.
  driver_->Close(Target::kStatus);
  EXPECT_EQ(StatusCheck(), 0);
  EXPECT_TRUE(driver_->Look(Target::kStatus).exists);
  driver_->Close(Target::kStatus);
  // The end is reported once: the next call answers 0, as it does when there is no window.
  EXPECT_EQ(StatusCheck(), 1);  // the window ended
  EXPECT_EQ(StatusCheck(), 0);
  EXPECT_FALSE(driver_->Look(Target::kStatus).exists);
  EXPECT_EQ(g_cancels.load(), 1);
  StatusSet("after");  // nothing left to show it in
}

TEST_P(Status, CloseWithWaitShowsDoneUntilPressed) {
  Open(0, false);
  StatusSet("Done.");
  std::atomic<bool> saw_done{false};
  // StatusClose(1) blocks the test's thread until the button is pressed, so the press has to come
  // from another one. It waits for the "&Done" label, because an earlier press would still mean
  // Cancel and ask.
  std::thread user([&] {
    saw_done = Eventually([&] {
      const auto look = driver_->Look(Target::kStatus);
      return look.visible && look.cancel_label == "&Done";
    });
    // Pressed even if the label never appeared; otherwise StatusClose would hang instead of the
    // test failing.
    driver_->Press(Target::kStatus, kyr::ui::kCancelId);
  });
  EXPECT_EQ(StatusClose(1), 1);
  user.join();
  EXPECT_TRUE(saw_done);
  EXPECT_FALSE(driver_->Look(Target::kStatus).exists);
  EXPECT_TRUE(driver_->Boxes().empty());  // Done does not ask
  EXPECT_EQ(g_cancels.load(), 0);
}

TEST_P(Status, CloseWithWaitAndAutoCloseClosesAtOnce) {
  Open(0, true);
  StatusSet("Done.");
  // Should it wait, a late press ends the wait and the test fails.
  std::atomic<bool> closed{false}, pressed{false};
  std::thread watchdog([&] {
    if (!Eventually([&] { return closed.load(); })) {
      pressed = true;
      driver_->Press(Target::kStatus, kyr::ui::kCancelId);
    }
  });
  EXPECT_EQ(StatusClose(1), 1);
  // Set before the join, or the watchdog would sit out its thirty seconds and report a press that
  // was not needed.
  closed = true;
  watchdog.join();
  EXPECT_FALSE(pressed);
  EXPECT_FALSE(driver_->Look(Target::kStatus).exists);
}

TEST_P(Status, LongTextsAreShortenedOnTheWindowAndWholeInBoxes) {
  Open(0, false);
  const std::string longer(300, 'x');
  StatusSet(longer.c_str());
  std::string line = driver_->Look(Target::kStatus).text;
  EXPECT_EQ(line.size(), size_t{KYR_STATUS_TEXT_MAX});
  EXPECT_EQ(line.substr(line.size() - 3), "...");
  driver_->Script({Answer::kYes});
  // With " Yes." added this comes to 206 characters. The question must be cut to make room, since
  // cutting the finished line would lose the answer at its end.
  const std::string question = std::string(200, 'q') + "?";
  EXPECT_EQ(StatusAsk(question.c_str(), 1), 1);
  line = driver_->Look(Target::kStatus).text;
  EXPECT_LE(line.size(), size_t{KYR_STATUS_TEXT_MAX});
  EXPECT_EQ(line.substr(line.size() - 5), " Yes.");
  // The last argument picks the icon, 1 for an error and 0 for information. The caption is the
  // window's title unless StatusMessageTitle brings its own.
  StatusMessage(longer.c_str(), 1);
  const auto boxes = driver_->Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, question);
  EXPECT_EQ(boxes[1].text, longer);
  EXPECT_EQ(boxes[1].icon, kyr::ui::Icon::kError);
  EXPECT_EQ(boxes[1].caption, "Convert");
  StatusMessageTitle("hello", "Notice...", 0);
  EXPECT_EQ(driver_->Boxes().back().caption, "Notice...");
  EXPECT_EQ(driver_->Boxes().back().icon, kyr::ui::Icon::kInformation);
}

TEST_P(Status, RestoringTellsTheParent) {
  constexpr KYRWindow kParent = 4242;
  // Made before the window opens, so the parent is already reachable when the notice is sent.
  kyr::copydata::Receiver parent(kParent);
  ASSERT_TRUE(parent.Ok());
  Open(kParent, false);
  StatusSet("Working");
  kyr::copydata::Message got;
  // The parent answers from its own thread, so somebody is listening while Restore runs. got is
  // written there and read only after the join, so it needs no lock.
  std::thread listen([&] {
    parent.HandleOne(std::chrono::seconds(30), [&](const kyr::copydata::Message &m) {
      got = m;
      return 1u;
    });
  });
  driver_->Minimise(Target::kStatus);
  driver_->Restore(Target::kStatus);
  listen.join();
  EXPECT_EQ(got.tag, kyr::copydata::kNoticeTag + KYR_STATUS_RESTORE_NOTICE);
  EXPECT_TRUE(got.bytes.empty());
}

TEST_P(Status, AHungParentCannotHoldTheClose) {
  constexpr KYRWindow kParent = 4243;
  kyr::copydata::Receiver parent(kParent);  // listens, never answers
  ASSERT_TRUE(parent.Ok());
  // The limit holds for the whole process, so it is put back at the end for later tests.
  const auto limit = kyr::copydata::SendLimit();
  // Short enough to keep the test quick: the report gets no answer, and StatusClose must give up
  // on it and still return 1.
  kyr::copydata::SetSendLimit(std::chrono::milliseconds(50));
  Open(kParent, false);
  StatusSet("Working");
  EXPECT_EQ(StatusClose(0), 1);
  kyr::copydata::SetSendLimit(limit);
}

// The parent, in a process of its own: started as this program running the
// helper test below, it takes one report, passes its bytes on through its
// fd 3 and answers only when its standard input says so.
TEST(StatusParent, DISABLED_Child) {
  const char *window = getenv("KYR_TEST_PARENT");
  // Without the variable nobody spawned this process, for instance when disabled tests are run by
  // hand, and there is nobody to talk to.
  if (!window) GTEST_SKIP();
  kyr::copydata::Receiver parent(static_cast<uint32_t>(atoi(window)));
  ASSERT_TRUE(parent.Ok());
  // Sent once the receiver exists, so the spawning test knows that a report will find it.
  ASSERT_EQ(write(3, "R", 1), 1);
  parent.HandleOne(std::chrono::seconds(60), [](const kyr::copydata::Message &m) {
    // Eight bytes go first, the tag and then the length, so the reader knows how many bytes
    // follow.
    uint32_t head[2] = {m.tag, static_cast<uint32_t>(m.bytes.size())};
    [[maybe_unused]] ssize_t w = write(3, head, sizeof head);
    w = write(3, m.bytes.data(), m.bytes.size());
    // Reading here holds back the answer, which keeps the sender waiting while the other side
    // looks at the window.
    char go;
    w = read(0, &go, 1);
    return 1u;
  });
}

// A pipe may deliver less than asked for, so this goes on until n bytes are in. If 8 are wanted
// and 4 arrive, b moves on by 4 and 4 remain. End of data or an error gives false, with the buffer
// perhaps partly filled.
bool ReadAll(int fd, void *p, size_t n) {
  auto *b = static_cast<char *>(p);
  while (n) {
    const ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

TEST_P(Status, TheParentGetsTheReportBeforeTheWindowGoes) {
  constexpr KYRWindow kParent = 4244;
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads its go-ahead as standard input and writes to fd 3, the two descriptors the
  // helper test uses.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 3);  // stdout has the test's own output
  // Set just for the spawn, which copies environ, and removed right after so that this process
  // never looks like the child.
  setenv("KYR_TEST_PARENT", std::to_string(kParent).c_str(), 1);
  char self[] = "/proc/self/exe", all[] = "--gtest_also_run_disabled_tests",
       filter[] = "--gtest_filter=StatusParent.DISABLED_Child";
  char *argv[] = {self, all, filter, nullptr};
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, self, &actions, nullptr, argv, environ), 0);
  unsetenv("KYR_TEST_PARENT");
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies. If this process kept the write end of from_child open, a child
  // that died would never bring an end of data, and ReadAll would wait for good.
  close(to_child[0]);
  close(from_child[1]);
  char ready = 0;
  // The window must not open before the child listens, or the report could be sent to nobody.
  ASSERT_TRUE(ReadAll(from_child[0], &ready, 1));

  Open(kParent, false);
  StatusSet("Done.");
  std::string bytes;
  uint32_t head[2] = {0, 0};
  std::atomic<bool> shown_then{false};
  // Runs while StatusClose below waits for the child's answer. bytes and head are plain variables,
  // so they are checked only after the join.
  std::thread parent_side([&] {
    // The length bound keeps a garbled header from asking for a huge buffer.
    if (ReadAll(from_child[0], head, sizeof head) && head[1] < 4096) {
      bytes.resize(head[1]);
      ReadAll(from_child[0], bytes.data(), bytes.size());
    }
    // The look must come before the "g" is written: until then the child holds the report
    // unanswered, so a visible window proves that the report goes out first.
    shown_then = driver_->ShownNow(Target::kStatus);
    [[maybe_unused]] ssize_t w = write(to_child[1], "g", 1);
  });
  EXPECT_EQ(StatusClose(0), 1);
  parent_side.join();
  int status = 0;
  waitpid(child, &status, 0);
  close(to_child[1]);
  close(from_child[0]);
  EXPECT_EQ(head[0], uint32_t{KYR_STATUS_REPORT_TAG});
  // Title, second line and last text, 24 bytes, plus the closing zero, which is sent too and makes
  // 25. It is added separately because a literal would end before it.
  EXPECT_EQ(bytes, std::string("Convert - File1\r\n  Done.") + std::string(1, 0));
  EXPECT_TRUE(shown_then);
  EXPECT_FALSE(driver_->ShownNow(Target::kStatus));
}

// WindowedTest compares the name with "fake"; the other value takes the path that loads the Qt
// module.
INSTANTIATE_TEST_SUITE_P(FrontEnds, Status, ::testing::Values("fake", "qt"), kyrtest::FrontEndName);

TEST(StatusText, ShortensAtCharacterBoundaries) {
  struct {
    std::string text;
    // A limit in bytes that includes the dots. Nine letters at 8 keep five and add "...". At 6,
    // three bytes would be left, but the third is the first half of the two-byte letter, so just
    // "ab" stays. A limit below three gets dots alone.
    size_t max;
    std::string shortened;
  } cases[] = {
      {"short", 95, "short"},
      {"abcdefgh", 8, "abcdefgh"},
      {"abcdefghi", 8, "abcde..."},
      {"ab\xc3\xa9" "defgh", 6, "ab..."},  // the two-byte letter is not split
      {"abcdef", 2, ".."},
  };
  for (const auto &c : cases) EXPECT_EQ(kyr::ShortenText(c.text, c.max), c.shortened) << c.text;
}

TEST(StatusText, ClassNameFromTheModuleAddress) {
  // The last four hex digits become letters counted from A: 0 gives A, and a, b, c, d give K, L,
  // M, N. Higher digits do not show in the name.
  EXPECT_EQ(kyr::StatusClassName(0x7f0000010000u), "KYRSTATUSAAAA");
  EXPECT_EQ(kyr::StatusClassName(0x1234abcdu), "KYRSTATUSKLMN");
}

// Writers that share the log lose nothing, each line whole.
TEST(LogString, WritersAtOnceAllLand) {
  char pattern[] = "/tmp/kyrlog.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/shared.log";
  constexpr int kWriters = 4, kLines = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the threads run.
    writers.emplace_back([&, w] {
      const std::string line = "writer " + std::to_string(w) + " line\n";
      for (int i = 0; i < kLines; ++i) LogString(file.c_str(), line.c_str());
    });
  }
  for (auto &t : writers) t.join();
  // Counts each distinct line. A torn or mixed line would appear as a fifth key, and a lost one
  // would leave its writer below 200.
  std::map<std::string, int> counts;
  FILE *f = fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64];
  while (fgets(buf, sizeof buf, f)) ++counts[buf];
  fclose(f);
  ASSERT_EQ(counts.size(), size_t{kWriters});
  for (const auto &[line, n] : counts) EXPECT_EQ(n, kLines) << line;
  std::filesystem::remove_all(pattern);
}

// Every call of the family is exported from libkyrutil.so.
TEST(StatusExports, EveryCallIsExported) {
  void *util = dlopen(KYR_UTIL_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(util, nullptr) << dlerror();
  for (const char *name :
       {"StatusInit", "StatusOpen", "StatusSet", "StatusCheck", "StatusAsk", "StatusDoCancel",
        "StatusMessage", "StatusMessageTitle", "StatusGetHWND", "StatusClose", "LogString",
        "KYRDialogInit", "KYRDialogAsk", "KYRDialogMessage", "KYRDialogSetFilter",
        "KYRDialogSetTimer", "KYRAVIInit", "KYRVICInit"}) {
    EXPECT_NE(dlsym(util, name), nullptr) << name;
  }
  // The mangled name is needed here: a C++ function is never found under its plain name, so
  // looking for that would prove nothing.
  EXPECT_EQ(dlsym(util, "_ZN3kyr11ShortenTextESt17basic_string_viewIcSt11char_traitsIcEEm"), nullptr);
  dlclose(util);
}

TEST(LogString, CreatesThenAppends) {
  char pattern[] = "/tmp/kyrlog.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/tool.log";
  LogString(file.c_str(), "first\n");
  LogString(file.c_str(), "second");
  LogString((std::string(pattern) + "/missing/tool.log").c_str(), "lost");  // nothing happens
  FILE *f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  // The exact byte count shows that nothing is added: 6 bytes for "first" with its newline and 6
  // for "second" make 12.
  const size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "first\nsecond");
  std::filesystem::remove_all(pattern);
}

}  // namespace
