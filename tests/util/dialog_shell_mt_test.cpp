// The dialog shell against each windowed front end: Done or closing at the
// end of the work, the close box during it, questions from the work thread,
// a dialog destroyed mid-work, a missing form, the filter and the timer.
#include "kyrstatus.h"

#include "status_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyr::ui::Answer;
using kyr::ui::Buttons;

// What a test's work and command callbacks see and do.
struct Tool {
  // What Work returns, and so what Run is expected to answer.
  std::atomic<int32_t> result{0};
  // Starts true, so a test that needs the work held open has to clear it before Run.
  std::atomic<bool> release{true};  // the work returns once set
  std::atomic<int> works{0};
  // Guards commands and answers, which the callbacks append to while a test may be looking.
  // ask_flags needs no lock: it is filled before Run and then just read by Work.
  std::mutex mutex;
  std::vector<int32_t> commands;
  std::vector<int32_t> answers;
  std::vector<int32_t> ask_flags;
  // For this id Command answers 0, which lets the dialog go; for other ids it answers 1.
  int32_t close_on = KYR_IDCANCEL;  // the command answered 0
  std::atomic<int> timers{0};
  std::atomic<bool> set_timer{false};
};
// OnTimer and Command receive no tool pointer, so they reach the running test's Tool through this.
// SetUp sets it and TearDown clears it.
Tool *g_tool = nullptr;

kyr::ui::Driver *g_driver = nullptr;
int32_t MakeForm(void *dialog, void *) { return g_driver->MakeTestForm(dialog); }
int32_t NoForm(void *, void *) { return 0; }
const KYRModule kModule = {"Compress", MakeForm, nullptr};

void OnTimer(KYRDialog) { g_tool->timers.fetch_add(1); }

// Plays the tool's work in a fixed order: the questions from ask_flags, then the timer, then the
// wait for release, then the wait for a first tick.
int32_t Work(void *argument, KYRDialog dialog) {
  Tool &t = *static_cast<Tool *>(argument);
  t.works.fetch_add(1);
  EXPECT_NE(dialog, nullptr);
  for (int32_t flags : t.ask_flags) {
    const int32_t a = KYRDialogAsk("Replace the file?", flags);
    std::lock_guard lock(t.mutex);
    t.answers.push_back(a);
  }
  // The timer is requested before the wait for release, while the tests that set this flag still
  // hold the dialog open.
  if (t.set_timer) {
    EXPECT_EQ(KYRDialogSetTimer(OnTimer, 1), 1u);
  }
  while (!t.release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Waiting for one tick before returning keeps the timer count from racing with the dialog
  // closing at the end of the work.
  if (t.set_timer) {
    while (t.timers.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return t.result.load();
}

// Records the id first and decides afterwards, so the command that closes the dialog shows up in
// Commands() too.
int32_t Command(int32_t id, KYRDialog) {
  std::lock_guard lock(g_tool->mutex);
  g_tool->commands.push_back(id);
  return id == g_tool->close_on ? 0 : 1;
}

class Dialog : public kyrtest::WindowedTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, because driver_ is copied just below.
    WindowedTest::SetUp();
    g_tool = &tool_;
    g_driver = driver_;
  }
  void TearDown() override {
    // The filter is set without naming a dialog, so one left installed would reach later tests.
    // Removing it here also covers a test that stopped early.
    KYRDialogSetFilter(nullptr);
    WindowedTest::TearDown();
    g_tool = nullptr;
  }
  // Blocks the calling thread until KYRDialogInit returns, which is why the tests press and close
  // from a separate user thread. &tool_ is the pointer Work casts back.
  int32_t Run(int32_t auto_close = 0, const KYRModule *module = &kModule) {
    return KYRDialogInit(module, 0, &tool_, KYR_SW_SHOWNORMAL, auto_close, Work, Command);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<int32_t> Commands() {
    std::lock_guard lock(tool_.mutex);
    return tool_.commands;
  }
  Tool tool_;
};

TEST_P(Dialog, ResultZeroWaitsForDone) {
  tool_.result = 0;
  std::atomic<bool> saw_done{false};
  std::thread user([&] {
    saw_done = Eventually([&] {
      const auto look = driver_->Look(Target::kDialog);
      return look.visible && look.title == "Compress - Done!" && look.cancel_label == "&Done";
    });
    driver_->Press(Target::kDialog, KYR_IDCANCEL);
  });
  EXPECT_EQ(Run(), 0);
  user.join();
  EXPECT_TRUE(saw_done);
  // The Done button sends the same id as the close box. It equals close_on, so Command answers 0
  // and the dialog may go.
  EXPECT_EQ(Commands(), std::vector<int32_t>{KYR_IDCANCEL});
  EXPECT_FALSE(driver_->Look(Target::kDialog).exists);
}

TEST_P(Dialog, ResultOneOrAutoCloseClosesAtOnce) {
  for (int32_t auto_close : {0, 1}) {
    // Pairs each way of closing with the result that would not close by itself: auto_close 0 runs
    // with result 1, auto_close 1 with result 0.
    tool_.result = auto_close ? 0 : 1;
    EXPECT_EQ(Run(auto_close), tool_.result.load());
    EXPECT_FALSE(driver_->Look(Target::kDialog).exists);
  }
  EXPECT_TRUE(Commands().empty());
}

TEST_P(Dialog, ClosingDuringTheWorkOnlyTellsTheTool) {
  tool_.release = false;
  tool_.result = 1;
  std::atomic<bool> stayed{false};
  std::thread user([&] {
    Eventually([&] { return driver_->Look(Target::kDialog).visible; });
    driver_->Close(Target::kDialog);
    // Looked at before release is set. Afterwards result 1 would close the dialog by itself and
    // hide whether the close box had done it.
    stayed = driver_->Look(Target::kDialog).exists;
    tool_.release = true;
  });
  EXPECT_EQ(Run(), 1);
  user.join();
  EXPECT_TRUE(stayed);
  // Command answered 0 to this id, and the dialog still stayed, because the work was running.
  EXPECT_EQ(Commands(), std::vector<int32_t>{KYR_IDCANCEL});
}

TEST_P(Dialog, QuestionsFromTheWorkThread) {
  // Flag 32 adds the third button, and the low bits choose the default: 0 gives No, 1 gives Yes, 2
  // gives Cancel where there is one. So 34 is 32 + 2, three buttons with Cancel as default.
  struct {
    int32_t flags;
    Buttons buttons;
    Answer default_answer;
  } cases[] = {
      {0, Buttons::kYesNo, Answer::kNo},
      {1, Buttons::kYesNo, Answer::kYes},
      {2, Buttons::kYesNo, Answer::kYes},  // no third button: the first
      {32, Buttons::kYesNoCancel, Answer::kNo},
      {33, Buttons::kYesNoCancel, Answer::kYes},
      {34, Buttons::kYesNoCancel, Answer::kCancel},
      {64, Buttons::kYesNo, Answer::kNo},
  };
  std::vector<Answer> script;
  std::vector<int32_t> expected;
  for (const auto &c : cases) {
    tool_.ask_flags.push_back(c.flags);
    script.push_back(Answer::kYes);
    expected.push_back(KYR_ASK_YES);
  }
  // Then once more each way, by script and by the default button.
  tool_.ask_flags.insert(tool_.ask_flags.end(), {32, 32, 34});
  // The script holds nine answers for ten questions: seven Yes, then No and Cancel. The tenth,
  // with flags 34, finds the script empty and takes its default, Cancel.
  script.insert(script.end(), {Answer::kNo, Answer::kCancel});
  expected.insert(expected.end(), {KYR_ASK_NO, KYR_ASK_CANCEL, KYR_ASK_CANCEL});
  driver_->Script(script);
  tool_.result = 1;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(tool_.answers, expected);
  const auto boxes = driver_->Boxes();
  // Fatal on a mismatch, because the loop below indexes boxes by case number.
  ASSERT_EQ(boxes.size(), tool_.ask_flags.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(boxes[i].buttons, cases[i].buttons) << cases[i].flags;
    EXPECT_EQ(kyr::ui::DefaultAnswer(boxes[i]), cases[i].default_answer) << cases[i].flags;
    EXPECT_EQ(boxes[i].caption, "Compress");
    EXPECT_EQ(boxes[i].text, "Replace the file?");
    EXPECT_EQ(boxes[i].icon, kyr::ui::Icon::kQuestion);
  }
}

TEST_P(Dialog, DestroyedMidWorkStillAnswersTheRealResult) {
  tool_.release = false;
  tool_.result = 7;
  // With this id Command answers 0 while the work still runs, and that destroys the dialog. The
  // close box in the test above does not.
  tool_.close_on = 600;
  std::atomic<bool> gone{false};
  std::thread user([&] {
    Eventually([&] { return driver_->Look(Target::kDialog).visible; });
    driver_->Press(Target::kDialog, 600);
    // Checked before release, so the press and not the end of the work must have removed the
    // dialog.
    gone = !driver_->Look(Target::kDialog).exists;
    tool_.release = true;
  });
  EXPECT_EQ(Run(), 7);
  user.join();
  EXPECT_TRUE(gone);
  EXPECT_EQ(tool_.works.load(), 1);
}

TEST_P(Dialog, AMissingFormNeverStartsTheWork) {
  const KYRModule no_maker = {"Compress", nullptr, nullptr};
  const KYRModule failing = {"Compress", NoForm, nullptr};
  // Three ways to have no form: no maker, a maker that answers 0, and no module. Each must give
  // result 0 and a single message box.
  for (const KYRModule *m : {&no_maker, &failing, static_cast<const KYRModule *>(nullptr)}) {
    driver_->Script({});
    EXPECT_EQ(Run(0, m), 0);
    const auto boxes = driver_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Couldn't create window.");
    EXPECT_EQ(boxes[0].icon, kyr::ui::Icon::kInformation);
  }
  EXPECT_EQ(tool_.works.load(), 0);
}

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uintptr_t>> messages;
} g_seen;

intptr_t Filter(KYRDialog, uint32_t message, uintptr_t wparam, intptr_t) {
  std::lock_guard lock(g_seen.mutex);
  // The done message is stored with 0 in place of its wparam, so the lookup for it does not depend
  // on what the shell passes there.
  g_seen.messages.emplace_back(message, message == KYR_DIALOG_DONE_MESSAGE ? 0 : wparam);
  return message == KYR_WM_CLOSE;  // the shell never sees a close
}

TEST_P(Dialog, TheFilterSeesTheEventsFirstAndTheTimerRuns) {
  {
    // g_seen outlives the fixture and the test runs once per front end, so messages from the
    // earlier run have to go first.
    std::lock_guard lock(g_seen.mutex);
    g_seen.messages.clear();
  }
  EXPECT_EQ(KYRDialogSetFilter(Filter), Filter);
  tool_.release = false;
  tool_.set_timer = true;
  tool_.result = 1;
  // Matches no id used here, so Command answers 1 to 620 and the dialog stays up for the timer.
  tool_.close_on = -1;
  std::thread user([&] {
    Eventually([&] { return driver_->Look(Target::kDialog).visible; });
    driver_->Close(Target::kDialog);
    driver_->Press(Target::kDialog, 620);
    tool_.release = true;
  });
  EXPECT_EQ(Run(), 1);
  user.join();
  KYRDialogSetFilter(nullptr);
  EXPECT_EQ(Commands(), std::vector<int32_t>{620});  // the close stopped in the filter
  EXPECT_GT(tool_.timers.load(), 0);
  std::lock_guard lock(g_seen.mutex);
  // Searches g_seen without locking, so the caller must hold its mutex, as the line above does.
  auto has = [&](uint32_t m, uintptr_t w) {
    for (const auto &s : g_seen.messages) {
      if (s.first == m && s.second == w) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(KYR_WM_CLOSE, 0));
  EXPECT_TRUE(has(KYR_WM_COMMAND, 620));
  EXPECT_TRUE(has(KYR_WM_TIMER, 1));
  EXPECT_TRUE(has(KYR_DIALOG_DONE_MESSAGE, 0));
}

TEST_P(Dialog, MessagesFromTheWorkThreadAndWithoutADialog) {
  driver_->Script({Answer::kCancel, Answer::kOk});
  // No dialog runs here. Two answers are scripted for three calls, so the third falls back to its
  // default button.
  EXPECT_EQ(KYRDialogMessage("Finished.", 34), 2);
  EXPECT_EQ(KYRDialogMessage("Finished.", 32), 0);
  EXPECT_EQ(KYRDialogMessage("Finished.", 0), 0);  // the default: OK
  const auto boxes = driver_->Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].buttons, Buttons::kOkCancel);
  EXPECT_EQ(kyr::ui::DefaultAnswer(boxes[0]), Answer::kCancel);
  EXPECT_EQ(kyr::ui::DefaultAnswer(boxes[1]), Answer::kOk);
  EXPECT_EQ(boxes[2].buttons, Buttons::kOk);
  EXPECT_EQ(boxes[2].icon, kyr::ui::Icon::kInformation);
  EXPECT_EQ(KYRDialogSetTimer(OnTimer, 5), 0u);  // no dialog
}

TEST_P(Dialog, ALongTitleIsShortenedInTheCaption) {
  const std::string title(400, 't');
  const KYRModule module = {title.c_str(), MakeForm, nullptr};
  // A question's caption carries the module title, so one question is enough to see the shortened
  // form.
  tool_.ask_flags = {0};
  tool_.result = 1;
  EXPECT_EQ(Run(0, &module), 1);
  const auto boxes = driver_->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption.size(), size_t{KYR_DIALOG_CAPTION_MAX});
  EXPECT_EQ(boxes[0].caption.substr(KYR_DIALOG_CAPTION_MAX - 3), "...");
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, Dialog, ::testing::Values("fake", "qt"), kyrtest::FrontEndName);

TEST(DialogInit, InitialisersRunOnce) {
  KYRAVIInit();
  KYRAVIInit();
  // Both calls must answer 1: a repeated initialisation still counts as success.
  EXPECT_EQ(KYRVICInit(), 1);
  EXPECT_EQ(KYRVICInit(), 1);
}

}  // namespace
