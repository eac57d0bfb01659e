/*
 * Starts programs directly with posix_spawn and hands each child to a waiting thread. StartProcess
 * does the launch for the spawner and for OpenWithXdg, and answers a process id or a negated
 * error; on success the id goes to Reap, once. A failed start is told to the caller at once, while
 * the outcome of Open's xdg-open arrives later on Reap's thread.
 */
#include "platform/spawn/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char **environ;

namespace kyr::spawn {

namespace {

// Starts argv[0] (searched on PATH when `search`) in folder, in its own
// session, with default signal handling. Answers the child's id or -errno.
pid_t StartProcess(const std::string &program, const std::vector<std::string> &arguments,
                   const std::string &folder, bool search) {
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  // argv points into words, which must stay unchanged until the spawn call returns.
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, and the child also inherits blocked ones; hence the
  // defaults here and the empty mask.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The spawn calls return the error number instead of setting errno. Negated, it fits beside a
  // process id: ENOENT, 2 on Linux, becomes -2.
  const int error = search ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                           : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error ? -error : pid;
}

// Waits for the child on a thread of its own; done gets whether it ended
// with success.
void Reap(pid_t pid, std::function<void(bool)> done) {
  // An unwaited child would stay as a zombie. The thread owns done, as the caller may have gone on
  // by then.
  std::thread([pid, done = std::move(done)] {
    int status = 0;
    pid_t r;
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (done) done(r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }).detach();
}

class SystemSpawner : public Spawner {
 public:
  Started Start(const std::string &program, const std::vector<std::string> &arguments,
                const std::string &folder) override {
    const pid_t pid = StartProcess(program, arguments, folder, false);
    if (pid < 0) return {false, std::strerror(-pid)};
    Reap(pid, nullptr);
    return {true, {}};
  }
  void Open(const std::string &target, const std::string &folder, std::function<void(bool)> done) override {
    const pid_t pid = StartProcess("xdg-open", {target}, folder, true);
    if (pid < 0) {
      done(false);
      return;
    }
    Reap(pid, std::move(done));
  }
};

}  // namespace

Spawner &System() {
  static SystemSpawner spawner;
  return spawner;
}

// True says only that xdg-open started; how it ended is not reported.
bool OpenWithXdg(const std::string &target) {
  const pid_t pid = StartProcess("xdg-open", {target}, {}, true);
  if (pid < 0) return false;
  Reap(pid, nullptr);
  return true;
}

}  // namespace kyr::spawn
