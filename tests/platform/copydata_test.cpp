// Messages between programs: a receiver in a child process, the sender here.
#include "kyrstring.h"
#include "platform/copydata/copydata.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kyr::copydata::Message;
using kyr::copydata::Receiver;

// Fixture that gives each test its own runtime folder, so window numbers cannot clash with
// receivers of other programs. The variable is set before any fork, and the child inherits it.
class CopyDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyrrun.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    // The limit is shared by the whole process and one test shortens it, so it is put back before
    // and after each test.
    kyr::copydata::SetSendLimit(kyr::copydata::kDefaultSendLimit);
  }
  void TearDown() override {
    // Some children sit in pause() and would not end by themselves. A test that has already waited
    // for its child sets child_ to -1 to skip this.
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    kyr::copydata::SetSendLimit(kyr::copydata::kDefaultSendLimit);
    unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(root_);
  }

  // Starts a child with a receiver for window; it says "ready" on the pipe,
  // then runs serve(receiver, report_fd) and exits.
  template <typename Serve>
  void StartReceiver(uint32_t window, Serve serve) {
    // Both pipes must exist before the fork so that parent and child share them.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report_), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      // Built after the fork, so the socket belongs to the child alone. The parent learns through
      // 'r' or 'x' whether it opened.
      Receiver receiver(window);
      const char ok = receiver.Ok() ? 'r' : 'x';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      serve(receiver, report_[1]);
      // _exit leaves without running destructors or the test program's own exit work, which
      // belongs to the parent.
      _exit(0);
    }
    // The parent drops its write ends. Otherwise the read below would hang if the child died
    // early, and Report() would not see the end of the pipe.
    close(ready[1]);
    close(report_[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'r');
  }
  // Reads until the child, the last holder of the write end, has exited, so it also waits for
  // serve to finish. It closes the pipe, so call it once per StartReceiver.
  std::string Report() {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(report_[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    close(report_[0]);
    return s;
  }

  std::string root_;
  pid_t child_ = -1;
  int report_[2] = {-1, -1};
};

// The child writes "sender tag bytes" of each message it handles.
void ServeOne(Receiver &receiver, int report) {
  // The line is written before the answer goes back. Adding the tag to a fixed number shows the
  // sender that the answer was worked out from its own message.
  receiver.HandleOne(20s, [report](const Message &m) {
    const std::string line = std::to_string(m.sender) + " " + std::to_string(m.tag) + " " +
                             std::string(m.bytes.begin(), m.bytes.end());
    if (write(report, line.data(), line.size()) != ssize_t(line.size())) _exit(3);
    return 0x12345678u + m.tag;
  });
}

TEST_F(CopyDataTest, DeliversSenderTagAndBytesAndReturnsTheAnswer) {
  StartReceiver(4711, ServeOne);
  const char text[] = "Convert - File1\r\n  Done.";
  // sizeof text counts the closing zero, so the zero must arrive too: the bytes go by count, not
  // by string end. The tag 0x1234 is reported as 4660.
  EXPECT_EQ(CopyData(4711, 99, 0x1234, sizeof text, text), 0x12345678u + 0x1234);
  EXPECT_EQ(Report(), "99 4660 " + std::string(text, sizeof text));
  struct stat st;
  ASSERT_EQ(stat((root_ + "/kyr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CopyDataTest, NoticeCarriesTheMessageNumberInTheTag) {
  StartReceiver(12, ServeOne);
  // The notice number gets the top bit set, so 0x900 travels as 0x80000900. Sender 0 and no bytes
  // leave the report line ending in a blank.
  EXPECT_EQ(kyr::copydata::SendNotice(12, 0x900), 0x12345678u + 0x80000900u);
  EXPECT_EQ(Report(), "0 " + std::to_string(0x80000900u) + " ");
}

TEST_F(CopyDataTest, AReceiverThatNeverAnswersGivesZeroAfterTheLimit) {
  // The child opens its receiver but never handles a message, so only the limit can end the call.
  StartReceiver(13, [](Receiver &, int) { pause(); });
  kyr::copydata::SetSendLimit(200ms);
  EXPECT_EQ(CopyData(13, 1, 2, 3, "abc"), 0u);
}

TEST_F(CopyDataTest, NoReceiverGivesZero) {
  EXPECT_EQ(CopyData(14, 1, 2, 3, "abc"), 0u);
  EXPECT_EQ(CopyData(0, 1, 2, 3, "abc"), 0u);
  EXPECT_EQ(CopyData(14, 1, 2, 3, nullptr), 0u);
}

TEST_F(CopyDataTest, ReceiverTakesOverALeftSocketButNotALiveOne) {
  StartReceiver(15, [](Receiver &, int) { _exit(0); });  // leaves its socket file
  // Waiting first makes sure that nobody listens on the socket any more. Setting child_ to -1
  // keeps TearDown from signalling a process number that may have been given to another process.
  waitpid(child_, nullptr, 0);
  child_ = -1;
  ASSERT_TRUE(fs::exists(root_ + "/kyr/15.sock"));
  Receiver taken(15);
  EXPECT_TRUE(taken.Ok());
  // The first receiver is still open here, so the same window number must be refused.
  Receiver second(15);
  EXPECT_FALSE(second.Ok());
}

TEST_F(CopyDataTest, ReceiverLeavesAFileThatIsNoSocket) {
  // Asking for the folder first matters: fopen below does not create folders.
  ASSERT_FALSE(kyr::copydata::SocketFolder().empty());
  const std::string path = kyr::copydata::SocketPath(18);
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  Receiver receiver(18);
  EXPECT_FALSE(receiver.Ok());
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(CopyDataTest, ReceiverRefusesAnOversizedCount) {
  Receiver receiver(16);
  ASSERT_TRUE(receiver.Ok());
  // A bare socket stands in for the sender so that the header can hold a count with no bytes
  // behind it. Connecting and writing work before HandleOne runs because the system queues both.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = kyr::copydata::SocketPath(16);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // The last four bytes are the count, set to the largest 32-bit value.
  const uint8_t head[12] = {1, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  ASSERT_EQ(write(fd, head, sizeof head), 12);
  bool called = false;
  EXPECT_FALSE(receiver.HandleOne(5s, [&](const Message &) { return called = true, 1u; }));
  EXPECT_FALSE(called);
  close(fd);
}

TEST_F(CopyDataTest, AFolderOpenToOthersIsNotUsed) {
  ASSERT_EQ(mkdir((root_ + "/kyr").c_str(), 0755), 0);
  // mkdir's mode is cut down by the umask: with 077, 0755 would become 0700 and the folder would
  // be private after all. chmod sets the mode exactly.
  ASSERT_EQ(chmod((root_ + "/kyr").c_str(), 0755), 0);
  EXPECT_EQ(kyr::copydata::SocketFolder(), "");
  Receiver receiver(17);
  EXPECT_FALSE(receiver.Ok());
}

TEST_F(CopyDataTest, SendResultTellsDeliveriesApart) {
  using kyr::copydata::Delivery;
  // No receiver: not delivered, so sending again is safe.
  kyr::copydata::Sent sent = kyr::copydata::SendWithin(19, 1, 2, "abc", 3, 200ms);
  EXPECT_EQ(sent.delivery, Delivery::kNotDelivered);
  StartReceiver(20, [](Receiver &receiver, int) {
    // After this one answer the child keeps its socket open but handles nothing more, which sets
    // up the timeout below.
    receiver.HandleOne(20s, [](const Message &) { return 0u; });  // a refusal is an answer
    pause();
  });
  sent = kyr::copydata::SendWithin(20, 1, 2, "abc", 3, 5s);
  EXPECT_EQ(sent.delivery, Delivery::kAnswered);
  // CopyData also gives 0 when nothing was delivered, so only the delivery value tells a refusal
  // from a failure.
  EXPECT_EQ(sent.answer, 0u);
  // Listening but not answering: timed out (it may still handle it).
  sent = kyr::copydata::SendWithin(20, 1, 2, "abc", 3, 200ms);
  EXPECT_EQ(sent.delivery, Delivery::kTimedOut);
  EXPECT_EQ(sent.answer, 0u);
}

TEST_F(CopyDataTest, AReceiverThatClosesWithoutAnswerDidNotTakeIt) {
  StartReceiver(22, [](Receiver &receiver, int) {
    // The child ends inside the handler, so the connection closes before an answer is sent. The
    // return type is spelled out because the body returns nothing it could be deduced from.
    receiver.HandleOne(20s, [](const Message &) -> uint32_t { _exit(0); });
  });
  const kyr::copydata::Sent sent = kyr::copydata::SendWithin(22, 1, 2, "abc", 3, 5s);
  EXPECT_EQ(sent.delivery, kyr::copydata::Delivery::kNotDelivered);
}

TEST_F(CopyDataTest, WindowsAreFoundByTitle) {
  EXPECT_TRUE(kyr::copydata::FindWindows("KYR Batch Editor").empty());
  {
    Receiver a(31), b(7), c(40);
    ASSERT_TRUE(a.SetTitle("KYR Batch Editor"));
    ASSERT_TRUE(b.SetTitle("KYR Batch Editor"));
    ASSERT_TRUE(c.SetTitle("KYR Batch Editor 2"));
    // Titles must match in full, so window 40 is left out, and the numbers come back in rising
    // order although 31 was opened before 7.
    EXPECT_EQ(kyr::copydata::FindWindows("KYR Batch Editor"), (std::vector<uint32_t>{7, 31}));
    EXPECT_EQ(kyr::copydata::FindWindows("KYR Batch Editor 2"), (std::vector<uint32_t>{40}));
    ASSERT_TRUE(a.SetTitle("Other"));
    EXPECT_EQ(kyr::copydata::FindWindows("KYR Batch Editor"), (std::vector<uint32_t>{7}));
    // Files that are no titles of ours are passed over.
    fs::create_directory(root_ + "/kyr/8.title");
    // The first stray is a folder with a fitting name, the second a file with the right title
    // whose name is not a number.
    FILE *f = fopen((root_ + "/kyr/x9.title").c_str(), "w");
    fputs("KYR Batch Editor", f);
    fclose(f);
    EXPECT_EQ(kyr::copydata::FindWindows("KYR Batch Editor"), (std::vector<uint32_t>{7}));
  }
  // Closing removes the title with the socket.
  EXPECT_FALSE(fs::exists(root_ + "/kyr/7.title"));
  EXPECT_TRUE(kyr::copydata::FindWindows("KYR Batch Editor").empty());
}

// Uses no fixture, because the runtime variable has to be unset here. The user number in the name
// keeps users who share a temporary folder apart.
TEST(CopyDataFolder, WithoutARuntimeFolderATemporaryOne) {
  unsetenv("XDG_RUNTIME_DIR");
  char pattern[] = "/tmp/kyrtmp.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("TMPDIR", pattern, 1);
  EXPECT_EQ(kyr::copydata::SocketFolder(), std::string(pattern) + "/kyr-" + std::to_string(getuid()));
  unsetenv("TMPDIR");
  fs::remove_all(pattern);
}

}  // namespace
