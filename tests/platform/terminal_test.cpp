// The terminal front end behind the status window and the dialog shell:
// progress lines through a pipe, '\r' redraws on a terminal, the default
// answer without a terminal, and Ctrl-C asking to cancel.
#include "kyrstatus.h"

#include "platform/ui/terminal_frontend.h"
#include "util/status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Output into a pipe; what it carried, once closed.
class PipeOutput {
 public:
  // Both ends are opened close-on-exec. The write end is wrapped in a stdio stream because the
  // front end prints to a FILE, while the read end stays a raw descriptor for Text().
  PipeOutput() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    file_ = fdopen(fds[1], "w");
    // The write end is still open while Text() reads, so a blocking read of the drained pipe would
    // wait for ever; this way it returns -1 and ends the loop.
    fcntl(read_, F_SETFL, O_NONBLOCK);
  }
  ~PipeOutput() {
    if (file_) fclose(file_);
    close(read_);
  }
  FILE *File() { return file_; }
  // Flushes first, since a stream on a pipe is fully buffered. Reading drains the pipe, so each
  // call returns only what was printed since the call before.
  std::string Text() {
    fflush(file_);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(read_, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }

 private:
  int read_ = -1;
  FILE *file_ = nullptr;
};

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after the grant and the unlock; if a step fails, the path
    // stays empty.
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string &Path() const { return path_; }
  // Input typed on the master queues in the terminal, so a test can type an answer before the
  // question is asked.
  void Type(const std::string &s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
  std::string Shown() {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }

 private:
  int master_ = -1;
  std::string path_;
};

std::atomic<int> g_cancels{0};
void CountCancel() { g_cancels.fetch_add(1); }

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override { kyr::ResetStatusCancelled(); }
  // Call it once per test: a second call would destroy the front end that is still installed and
  // lose the one to put back.
  void Use(const std::string &tty, FILE *output) {
    front_ = std::make_unique<kyr::ui::TerminalFrontEnd>(tty, output);
    previous_ = kyr::ui::Install(front_.get());
    g_cancels = 0;
  }
  // The old front end goes back in before front_ is destroyed with the fixture. The streams given
  // to Use() are locals of the test body and are gone by now, so a test that opens the status also
  // closes it itself.
  void TearDown() override {
    StatusClose(0);
    kyr::ui::Install(previous_);
  }
  std::unique_ptr<kyr::ui::TerminalFrontEnd> front_;
  kyr::ui::FrontEnd *previous_ = nullptr;
};

TEST_F(Terminal, ProgressLinesThroughAPipe) {
  PipeOutput out;
  Use("/nonexistent/tty", out.File());
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(StatusOpen("Convert", "File1", CountCancel), 1);
  EXPECT_EQ(out.Text(), "");  // hidden until the first text
  StatusSet("Frame 1 of 2");
  StatusSet("Frame 2 of 2");
  StatusMessage("Disk full.", 1);
  EXPECT_EQ(StatusClose(1), 1);  // the Done wait is skipped
  // The heading comes once, ahead of the first text, and each progress text takes a line of its
  // own because a pipe cannot be redrawn.
  EXPECT_EQ(out.Text(), "Convert - File1\nFrame 1 of 2\nFrame 2 of 2\nerror: Convert: Disk full.\n");
}

TEST_F(Terminal, RedrawsTheLineOnATerminal) {
  Pty pty;
  FILE *screen = fopen(pty.Path().c_str(), "w");
  ASSERT_NE(screen, nullptr);
  Use("/nonexistent/tty", screen);
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(StatusOpen("Convert", "File1", nullptr), 1);
  StatusSet("Frame 10 of 12");
  // "Frame 10 of 12" fills 14 cells and "Done." 5, so nine blanks follow it; the second '\r' and
  // repeat leave the cursor right behind the text.
  StatusSet("Done.");
  StatusClose(0);
  // Closing flushes the stream, so the output is in the terminal's queue before Shown() reads
  // without waiting.
  fclose(screen);
  const std::string shown = pty.Shown();
  EXPECT_NE(shown.find("\rFrame 10 of 12"), std::string::npos) << shown;
  // The shorter text blanks what is left of the longer one.
  EXPECT_NE(shown.find("\rDone.         \rDone."), std::string::npos) << shown;
}

TEST_F(Terminal, QuestionsTakeTheDefaultWithoutATerminal) {
  PipeOutput out;
  Use("/nonexistent/tty", out.File());
  // The second argument picks the default and is not the answer itself: 1 gives 0 and 0 gives 1.
  EXPECT_EQ(StatusAsk("Go on?", 1), 0);
  EXPECT_EQ(StatusAsk("Go on?", 0), 1);
  EXPECT_EQ(KYRDialogAsk("Replace?", 32), KYR_ASK_NO);
  EXPECT_EQ(KYRDialogAsk("Replace?", 34), KYR_ASK_CANCEL);
}

// Does nothing; its address is what the test looks for at the end, and having it installed keeps
// SIGINT from ending the process.
void Mark(int) {}

TEST_F(Terminal, CtrlCAsksToCancelWhileTheStatusIsOpen) {
  struct sigaction mine {}, before {}, after {};
  mine.sa_handler = Mark;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &mine, &before), 0);
  Pty pty;
  PipeOutput out;
  Use(pty.Path(), out.File());
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(StatusOpen("Convert", "File1", CountCancel), 1);
  StatusSet("Working");
  // Typed ahead of the signal, so the question finds its answer waiting and the test never blocks.
  pty.Type("n\n");
  raise(SIGINT);
  EXPECT_EQ(StatusCheck(), 0);
  EXPECT_EQ(g_cancels.load(), 0);
  pty.Type("y\n");
  raise(SIGINT);
  StatusCheck();
  EXPECT_EQ(g_cancels.load(), 1);
  EXPECT_NE(pty.Shown().find("Convert: Do you want to cancel? [y/N]"), std::string::npos);
  StatusClose(0);
  // One call puts the original handler back and reports in `after` which one was in place until
  // then.
  ASSERT_EQ(sigaction(SIGINT, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, Mark);  // ours again once the status closed
}

int32_t MakeForm(void *, void *) { return 1; }
int32_t WorkDone(void *, KYRDialog) { return 0; }
int32_t Command(int32_t, KYRDialog) { return 0; }

TEST_F(Terminal, TheDialogShellSkipsTheDoneWait) {
  PipeOutput out;
  Use("/nonexistent/tty", out.File());
  const KYRModule module = {"Compress", MakeForm, nullptr};
  EXPECT_EQ(KYRDialogInit(&module, 0, nullptr, KYR_SW_SHOWNORMAL, 0, WorkDone, Command), 0);
  EXPECT_EQ(out.Text(), "Compress\nCompress - Done!\n");
  const KYRModule no_form = {"Compress", nullptr, nullptr};
  // A missing form also returns 0, so only the printed text tells the two runs apart.
  EXPECT_EQ(KYRDialogInit(&no_form, 0, nullptr, KYR_SW_SHOWNORMAL, 0, WorkDone, Command), 0);
  EXPECT_EQ(out.Text(), "Couldn't create window.\n");
}

}  // namespace
