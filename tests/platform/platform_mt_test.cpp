// Settings writers and message senders on several threads of one process.
#include "platform/copydata/copydata.h"
#include "platform/settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives an empty string when the folder cannot be made, which callers check before using the path.
std::string TempFolder() {
  char pattern[] = "/tmp/kyrmt.XXXXXX";
  return mkdtemp(pattern) ? pattern : "";
}

TEST(PlatformThreads, SettingsWritersOnTwoThreadsLoseNothing) {
  const std::string root = TempFolder();
  ASSERT_FALSE(root.empty());
  // Both threads share this one object. Their prefixes make 50 different keys, a0 to a24 and b0 to
  // b24, so an update lost between reading and rewriting the file shows as a smaller count.
  const kyr::SettingsFile file(root + "/win.ini");
  constexpr int kKeys = 25;
  auto writer = [&](char prefix) {
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_TRUE(file.Write("KYR Video Tools", (prefix + std::to_string(i)).c_str(), "1"));
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  EXPECT_EQ(file.Keys("kyr video tools").size(), 2u * kKeys);
  fs::remove_all(root);
}

TEST(PlatformThreads, OneReceiverAnswersSendersOnTwoThreads) {
  const std::string root = TempFolder();
  ASSERT_FALSE(root.empty());
  // Set before the threads start and unset after they are joined, since changing the environment
  // while other threads read it is undefined.
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  kyr::copydata::Receiver receiver(21);
  ASSERT_TRUE(receiver.Ok());
  constexpr int kEach = 10;
  std::atomic<int> handled{0};
  std::thread serve([&] {
    while (handled.load() < 2 * kEach) {
      // The short wait lets the loop look at the count again, and only handled messages add to it.
      if (receiver.HandleOne(100ms, [](const kyr::copydata::Message &m) { return m.tag * 2; })) ++handled;
    }
  });
  auto sender = [](uint32_t base) {
    for (uint32_t i = 0; i < kEach; ++i) {
      // The tags run from 100 to 109 and from 200 to 209, so the doubled answers do not overlap
      // and one that reached the wrong thread would be noticed.
      EXPECT_EQ(kyr::copydata::Send(21, base, base + i, "x", 1), 2 * (base + i));
    }
  };
  std::thread s1(sender, 100), s2(sender, 200);
  s1.join();
  s2.join();
  serve.join();
  EXPECT_EQ(handled.load(), 2 * kEach);
  unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(root);
}

}  // namespace
