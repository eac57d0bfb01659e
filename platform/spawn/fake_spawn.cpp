/*
 * Keeps a list of starts and one of opens, both guarded by one mutex, and answers at once from
 * preset fields.
 */
#include "platform/spawn/fake_spawn.h"

namespace kyr::spawn {

Started FakeSpawner::Start(const std::string &program, const std::vector<std::string> &arguments,
                           const std::string &folder) {
  std::lock_guard lock(mutex_);
  // Recorded before the check, so failed starts are listed too.
  starts_.push_back({program, arguments, folder});
  if (missing.count(program)) return {false, "No such file or directory"};
  return {true, {}};
}

void FakeSpawner::Open(const std::string &target, const std::string &folder, std::function<void(bool)> done) {
  {
    // The lock ends with this block, so done may itself call Opens() without a deadlock.
    std::lock_guard lock(mutex_);
    opens_.push_back({"xdg-open", {target}, folder});
  }
  done(open_succeeds);
}

std::vector<FakeSpawner::Call> FakeSpawner::Starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<FakeSpawner::Call> FakeSpawner::Opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

}  // namespace kyr::spawn
