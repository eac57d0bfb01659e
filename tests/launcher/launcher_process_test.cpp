// Real processes: the fake tool installed in a temporary program folder
// under every tool name, started as the launcher starts its tools, and as
// kyrbatch playing the batch scheduler.
#include "kyrbatch.h"
#include "launcher/actions.h"
#include "launcher/batch.h"
#include "launcher/commands.h"
#include "launcher/tool_dialogs.h"
#include "platform/copydata/copydata.h"
#include "tests/launcher/launcher_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace kyr::launcher::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SetUp links each of these names to the one KYR_FAKE_TOOL binary, so a tool missing from this
// list has nothing to start in the program folder.
constexpr const char *kTools[] = {"vexoplay", "morlaplw", "vexo", "morla", "vexomix", "morlamix", "vexoconv",
                                  "kyr2exe", "kyrana", "kyrinfo", "kyrsiw", "kyrbatch", "morlaply", "morlapw6"};

// One log line cut at its first blank: "4711 line cd /tmp" becomes pid 4711 and what "line cd
// /tmp".
struct Event {
  long pid;
  std::string what;  // "text ..." , "line ...", "front", ...
};

class ProcessTest : public LauncherTest {
 protected:
  void SetUp() override {
    // Has to come first: it creates root_ and the program folder used below, and it points
    // state_.spawner at the fake, which the next line undoes.
    LauncherTest::SetUp();
    state_.spawner = nullptr;  // the real one
    log_ = root_ + "/log";
    fs::create_directory(log_);
    // A runtime folder is meant to be open to its owner alone, so the mode is given here instead
    // of being left to the umask.
    ASSERT_EQ(mkdir((root_ + "/run").c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    // The fake tool is steered through the environment that its processes inherit, so a variable
    // has to be set before the process it is meant for starts.
    setenv("KYR_FAKE_TOOL_LOG", log_.c_str(), 1);
    setenv("KYR_FAKE_BATCH_LIFE_MS", "20000", 1);
    for (const char *tool : kTools) fs::create_symlink(KYR_FAKE_TOOL, state_.program_folder + tool);
  }
  // The order matters: the schedulers are told to quit and waited for while XDG_RUNTIME_DIR still
  // names this test's folder, and only then do the variables and root_ go.
  void TearDown() override {
    // Every scheduler still up ends on its quit message.
    for (uint32_t window : copydata::FindWindows(KYR_BATCH_TITLE)) copydata::SendNotice(window, 0x0DEA);
    // Gives up after about 5 s (500 rounds of 10 ms), so a scheduler that hangs cannot block the
    // whole run.
    for (int i = 0; i < 500 && !copydata::FindWindows(KYR_BATCH_TITLE).empty(); ++i) std::this_thread::sleep_for(10ms);
    // Also unsets what single tests set, even when an assertion ended them early. A new KYR_FAKE_
    // variable belongs in this list, or it leaks into the next test of the same process.
    for (const char *name : {"XDG_RUNTIME_DIR", "KYR_FAKE_TOOL_LOG", "KYR_FAKE_BATCH_LIFE_MS", "KYR_FAKE_BATCH_DELAY_MS",
                             "KYR_FAKE_BATCH_ANSWER", "KYR_FAKE_BATCH_REFUSE"})
      unsetenv(name);
    LauncherTest::TearDown();
  }

  // A log that does not exist yet gives no events, which lets WaitFor poll it from before the tool
  // starts. Each line must begin with a number, or std::stol throws.
  std::vector<Event> Log(const std::string &tool) const {
    std::vector<Event> events;
    std::ifstream in(log_ + '/' + tool + ".log");
    for (std::string line; std::getline(in, line);) {
      const size_t blank = line.find(' ');
      events.push_back({std::stol(line.substr(0, blank)), line.substr(blank + 1)});
    }
    return events;
  }
  // The events of one tool that begin with `prefix`, their prefix dropped.
  std::vector<std::string> Events(const std::string &tool, const std::string &prefix, long pid = 0) const {
    // A pid of 0 takes the events of every process of the tool. The prefix is cut by its length:
    // "line " turns "line cd /x" into "cd /x", while "front" leaves an empty string that is good
    // only for counting.
    std::vector<std::string> out;
    for (const Event &e : Log(tool))
      if ((pid == 0 || e.pid == pid) && e.what.rfind(prefix, 0) == 0) out.push_back(e.what.substr(prefix.size()));
    return out;
  }
  // Polls for about 20 s (2000 rounds of 10 ms). The check after the loop catches a condition that
  // became true during the last sleep.
  bool WaitFor(const std::function<bool()> &done) const {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  // A scheduler started here (not by the launcher); answers its pid.
  long RunningScheduler() {
    // Counting the windows first keeps one opened by an earlier scheduler from being taken for the
    // new one.
    const size_t before = Events("kyrbatch", "window").size();
    EXPECT_TRUE(spawn::System().Start(state_.program_folder + "kyrbatch", {}, state_.current_folder).ok);
    EXPECT_TRUE(WaitFor([&] { return Events("kyrbatch", "window").size() > before; }));
    return Log("kyrbatch").empty() ? 0 : LastPid("window");
  }
  // Compares the whole event, not a prefix, and keeps the last match, so the newest scheduler
  // wins. Answers 0 when there is none.
  long LastPid(const std::string &what) const {
    long pid = 0;
    for (const Event &e : Log("kyrbatch"))
      if (e.what == what) pid = e.pid;
    return pid;
  }
  // Two lines, the folder change and one tool line; the tests below rely on that count and on "cd"
  // being first.
  std::vector<std::string> Job() const {
    return {CdJobLine(state_), CompressorJobLine(Codec::kVexo, "a.avi a.vxo", "/d300", "")};
  }

  std::string log_;
};

TEST_F(ProcessTest, RunToolReturnsBeforeTheToolEnds) {
  // The hold file has to exist before the start, or the tool could end before the test looks. It
  // stays up until the release file below appears.
  Make(log_ + "/vexo.hold", "");
  const ToolCommand command = CompressorCommand(state_, Codec::kVexo, "\"my in.avi\" out.vxo", "/d300", "");
  LauncherRunTool(state_, command, "Vexo Compressor");
  ASSERT_TRUE(WaitFor([&] { return !Events("vexo", "text ").empty(); }));
  EXPECT_TRUE(Events("vexo", "end").empty());  // still held
  // The command travels as a single argument after --kyr-cmd, so the quotes around "my in.avi"
  // reach the tool untouched.
  EXPECT_EQ(Events("vexo", "arg "), (std::vector<std::string>{"--kyr-cmd", command.text}));
  EXPECT_EQ(Events("vexo", "cwd "), std::vector<std::string>{state_.current_folder});
  EXPECT_EQ(Events("vexo", "text "), std::vector<std::string>{command.text});
  Make(log_ + "/release", "");
  EXPECT_TRUE(WaitFor([&] { return !Events("vexo", "end").empty(); }));
  EXPECT_TRUE(state_.notices->Take().empty());
}

TEST_F(ProcessTest, PlayStartsBothPlayers) {
  Make("a.vxo", "VXOf");
  Make("b.mrl", "MRL2");
  LauncherPlaySelection(state_, std::string("\"a.vxo\" \"b.mrl\""));
  // The two players are separate processes and may finish in either order, so both ends are
  // awaited before either log is compared.
  ASSERT_TRUE(WaitFor([&] { return !Events("vexoplay", "end").empty() && !Events("morlaplw", "end").empty(); }));
  // 4242 is state_.frame from the fixture. The blanks at both ends are part of the expected text.
  EXPECT_EQ(Events("vexoplay", "text "), std::vector<std::string>{" \"a.vxo\" /! /#4242 "});
  EXPECT_EQ(Events("morlaplw", "text "), std::vector<std::string>{" \"b.mrl\" /! /#4242 "});
}

TEST_F(ProcessTest, AMissingToolGivesTheNoticeWithItsPath) {
  fs::remove(state_.program_folder + "kyrsiw");
  LauncherSystemInfo(state_);
  // Taken without waiting: a failed start posts its notice before the call returns, unlike an end
  // reported later by another thread.
  EXPECT_EQ(state_.notices->Take(), std::vector<std::string>{"Error loading KYR system info.\n" +
                                                             state_.program_folder + "kyrsiw: No such file or directory"});
}

TEST_F(ProcessTest, RunningSchedulerGetsTheJob) {
  const long pid = RunningScheduler();
  ASSERT_TRUE(LauncherSendBatchJob(state_, Job()));
  EXPECT_EQ(Events("kyrbatch", "line ", pid), Job());
  // Every line searched again and brought the scheduler to the front.
  EXPECT_EQ(Events("kyrbatch", "front", pid).size(), 2u);
  // This one "text " comes from RunningScheduler's own start; a second would mean that the
  // launcher started another scheduler.
  EXPECT_EQ(Events("kyrbatch", "text ").size(), 1u);  // none started
  EXPECT_TRUE(state_.notices->Take().empty());
}

TEST_F(ProcessTest, ColdSchedulerStartsOnceAndGetsTheJob) {
  // Slower to open its window than a search's second.
  setenv("KYR_FAKE_BATCH_DELAY_MS", "2000", 1);
  ASSERT_TRUE(LauncherSendBatchJob(state_, Job()));
  // A single entry shows that searches finding no window during the 2 s delay did not start a
  // second scheduler.
  EXPECT_EQ(Events("kyrbatch", "text "),
            std::vector<std::string>{"\"" + state_.program_folder + "Default.klst\" /#4242 /D"});
  EXPECT_EQ(Events("kyrbatch", "cwd "), std::vector<std::string>{state_.current_folder});
  EXPECT_EQ(Events("kyrbatch", "line "), Job());
}

TEST_F(ProcessTest, AWindowWithTheWrongAnswerIsPassedOver) {
  setenv("KYR_FAKE_BATCH_ANSWER", "5", 1);
  const long wrong = RunningScheduler();
  // Unset before the job is sent, so that the scheduler started by the launcher does not inherit
  // the wrong answer too.
  unsetenv("KYR_FAKE_BATCH_ANSWER");
  ASSERT_TRUE(LauncherSendBatchJob(state_, Job()));
  EXPECT_FALSE(Events("kyrbatch", "recognize", wrong).empty());
  EXPECT_TRUE(Events("kyrbatch", "line ", wrong).empty());
  EXPECT_EQ(Events("kyrbatch", "line "), Job());  // all at the one it started
  // One start by the test and one by the launcher.
  EXPECT_EQ(Events("kyrbatch", "text ").size(), 2u);
}

TEST_F(ProcessTest, ARefusalStopsTheJob) {
  setenv("KYR_FAKE_BATCH_REFUSE", "1", 1);
  const long pid = RunningScheduler();
  EXPECT_FALSE(LauncherSendBatchJob(state_, Job()));
  // The refused "cd" was not sent again, and no tool line went without it.
  EXPECT_EQ(Events("kyrbatch", "line ", pid), std::vector<std::string>{Job()[0]});
  EXPECT_EQ(state_.notices->Take(), std::vector<std::string>{kBatchNotTaken});
}

TEST_F(ProcessTest, NoSchedulerToStart) {
  fs::remove(state_.program_folder + "kyrbatch");
  // With no scheduler to find, the search runs to its limit; 100 ms keeps the test short.
  state_.batch_search_limit = 100ms;
  EXPECT_FALSE(LauncherSendBatchJob(state_, Job()));
  // Two notices in this order: why the start failed, then that the job was not taken.
  EXPECT_EQ(state_.notices->Take(),
            (std::vector<std::string>{"Error loading the KYR scheduler.\n" + state_.program_folder +
                                          "kyrbatch: No such file or directory",
                                      kBatchNotTaken}));
}

TEST_F(ProcessTest, ASchedulerListOpensInIt) {
  LauncherOpenBatchEditor(state_, "jobs.klst");
  ASSERT_TRUE(WaitFor([&] { return !Events("kyrbatch", "window").empty(); }));
  EXPECT_EQ(Events("kyrbatch", "text "), std::vector<std::string>{"\"jobs.klst\" /#4242"});
  EXPECT_EQ(Events("kyrbatch", "cwd "), std::vector<std::string>{state_.current_folder});
  // Any other selection brings the running one to the front.
  LauncherOpenBatchEditor(state_, "clip.vxo");
  EXPECT_EQ(Events("kyrbatch", "front").size(), 1u);
  EXPECT_EQ(Events("kyrbatch", "text ").size(), 1u);
}

// The tool dialogs' batches: a runner that presses Batch at once.
int PressBatch(ToolDialog &dialog, ControlState *opened) {
  *opened = dialog.controls;
  // The controls are copied before the command runs, so a test sees the dialog as it opened. A
  // command that gives no value counts as result 2.
  return dialog.command(620).value_or(2);
}

TEST_F(ProcessTest, CompressorBatchOfTwoInputsSendsALinePerInput) {
  ui_.Script({ui::Answer::kYes});
  const long pid = RunningScheduler();
  ControlState opened;
  VexoCompLaunch(state_, "\"a.avi\" \"my b.avi\"", [&](ToolDialog &d) { return PressBatch(d, &opened); });
  // Two inputs have no single output name, so control 500 shows the folder and each line derives
  // its own output: a.avi gives a.vxo.
  EXPECT_EQ(opened.at(500).text, state_.current_folder);
  EXPECT_FALSE(opened.at(1).enabled);
  // Begins with a blank of its own, so the expected lines hold two blanks before the switches.
  const std::string sw = " /d400000 /m3.0 /l4 /p8";
  EXPECT_EQ(Events("kyrbatch", "line ", pid),
            (std::vector<std::string>{"cd " + state_.current_folder, "Vexo a.avi a.vxo " + sw,
                                      "Vexo \"my b.avi\" \"my b.vxo\" " + sw}));
}

TEST_F(ProcessTest, CompilerBatchTakesTheBuiltNames) {
  ui_.Script({ui::Answer::kYes});
  const long pid = RunningScheduler();
  ControlState opened;
  // The "|1234" after the first name is cut before the names are shown or sent.
  Kyr2ExeLaunch(state_, "\"x.exe|1234\" \"b.vxo\"", "/s", Codec::kVexo, 9,
                [&](ToolDialog &d) { return PressBatch(d, &opened); });
  EXPECT_EQ(opened.at(500).text, "\"x.exe\" \"b.vxo\"");
  const std::string stub = "\"" + state_.program_folder + "vexoplay\"";
  // x.exe already has the output's extension, so it is built as New_x.exe and not over its own
  // input; b.vxo simply becomes b.exe.
  EXPECT_EQ(Events("kyrbatch", "line ", pid),
            (std::vector<std::string>{"cd " + state_.current_folder, "Kyr2Exe " + stub + " New_x.exe \"/s\" x.exe",
                                      "Kyr2Exe " + stub + " b.exe \"/s\" b.vxo"}));
}

}  // namespace
}  // namespace kyr::launcher::testing
