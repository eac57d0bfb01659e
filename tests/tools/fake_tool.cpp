// A stand-in for every outside tool the launcher starts, installed under
// each tool's name. It logs to $KYR_FAKE_TOOL_LOG/NAME.log, one line an
// event, each led by its process id: "arg X" per argument, "cwd X", "text X"
// (the command text it was given) and "end". With NAME.hold present in the
// log folder it waits for "release" there before it ends.
//
// As kyrbatch it is the batch scheduler: after $KYR_FAKE_BATCH_DELAY_MS it
// opens its window (its process id) titled as the scheduler, answers the
// recognition with $KYR_FAKE_BATCH_ANSWER (default: the right one), logs
// "recognize", "front" and "line X", takes lines unless $KYR_FAKE_BATCH_REFUSE
// is set, and ends on KYR_FAKE_BATCH_QUIT or after $KYR_FAKE_BATCH_LIFE_MS
// (default 10000) without messages.
//
// As vexoplay with $KYR_FAKE_TOOL_REAL_PLAYER set it runs that real player
// with its own arguments after logging them, and logs "exit N" with its code.
#include "kyrbatch.h"
#include "platform/cmdline/cmdline.h"
#include "platform/copydata/copydata.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kQuit = 0x0DEAu;

std::string g_log_folder, g_name;

void Log(const std::string &event) {
  const std::string line = std::to_string(getpid()) + ' ' + event + '\n';
  const int fd = open((g_log_folder + '/' + g_name + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

long EnvNumber(const char *name, long fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 0) : fallback;
}

bool Exists(const std::string &path) { return std::filesystem::exists(path); }

int Scheduler() {
  std::this_thread::sleep_for(std::chrono::milliseconds(EnvNumber("KYR_FAKE_BATCH_DELAY_MS", 0)));
  const uint32_t identity = static_cast<uint32_t>(EnvNumber("KYR_FAKE_BATCH_ANSWER", KYR_BATCH_IDENTITY));
  const bool refuse = std::getenv("KYR_FAKE_BATCH_REFUSE") != nullptr;
  const auto life = std::chrono::milliseconds(EnvNumber("KYR_FAKE_BATCH_LIFE_MS", 10000));
  kyr::copydata::Receiver window(static_cast<uint32_t>(getpid()));
  if (!window.Ok() || !window.SetTitle(KYR_BATCH_TITLE)) {
    Log("no window");
    return 1;
  }
  Log("window");
  bool quit = false;
  auto last = std::chrono::steady_clock::now();
  while (!quit && std::chrono::steady_clock::now() - last < life) {
    window.HandleOne(50ms, [&](const kyr::copydata::Message &m) -> uint32_t {
      last = std::chrono::steady_clock::now();
      if (m.tag == kyr::copydata::kNoticeTag + KYR_BATCH_RECOGNIZE) {
        Log("recognize");
        return identity;
      }
      if (m.tag == kyr::copydata::kNoticeTag + KYR_BATCH_COME_TO_FRONT) {
        Log("front");
        return 1;
      }
      if (m.tag == kyr::copydata::kNoticeTag + kQuit) {
        quit = true;
        return 1;
      }
      if (m.tag == KYR_BATCH_LINE_TAG && !m.bytes.empty() && m.bytes.back() == 0) {
        Log("line " + std::string(m.bytes.begin(), m.bytes.end() - 1));
        return refuse ? 0 : 1;
      }
      Log("other " + std::to_string(m.tag));
      return 0;
    });
  }
  Log("end");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *folder = std::getenv("KYR_FAKE_TOOL_LOG");
  if (!folder || argc < 1) return 3;
  g_log_folder = folder;
  g_name = std::filesystem::path(argv[0]).filename().string();
  for (int i = 1; i < argc; ++i) Log(std::string("arg ") + argv[i]);
  std::error_code ec;
  Log("cwd " + std::filesystem::current_path(ec).string());
  Log("text " + kyr::CommandText(argc, argv));
  if (g_name == "kyrbatch") return Scheduler();
  if (const char *real = std::getenv("KYR_FAKE_TOOL_REAL_PLAYER"); real && g_name == "vexoplay") {
    const pid_t child = fork();
    if (child == 0) {
      argv[0] = const_cast<char *>(real);
      execv(real, argv);
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 4;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Log("exit " + std::to_string(code));
    return code;
  }
  if (Exists(g_log_folder + '/' + g_name + ".hold")) {
    for (int i = 0; i < 3000 && !Exists(g_log_folder + "/release"); ++i) std::this_thread::sleep_for(10ms);
  }
  Log("end");
  return 0;
}
