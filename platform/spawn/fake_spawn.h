// A spawner for tests: records every start and open and answers from its
// settings, starting nothing.
#pragma once

#include "platform/spawn/spawn.h"

#include <mutex>
#include <set>

namespace kyr::spawn {

class FakeSpawner : public Spawner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
    std::string folder;
  };

  Started Start(const std::string &program, const std::vector<std::string> &arguments,
                const std::string &folder) override;
  void Open(const std::string &target, const std::string &folder, std::function<void(bool)> done) override;

  // Programs that fail to start (reason "No such file or directory").
  std::set<std::string> missing;
  // What xdg-open's end reports.
  bool open_succeeds = true;

  std::vector<Call> Starts() const;
  std::vector<Call> Opens() const;  // program "xdg-open", arguments {target}

 private:
  mutable std::mutex mutex_;
  std::vector<Call> starts_, opens_;
};

}  // namespace kyr::spawn
