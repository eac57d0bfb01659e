// Starting other programs: the suite's tools, and xdg-open for documents and
// web pages. Never through a shell; every child is reaped.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kyr::spawn {

struct Started {
  bool ok = false;
  std::string reason;  // why not, as the system tells it
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  // Starts the program (a path) with arguments in folder, in a session of
  // its own, and does not wait for it.
  virtual Started Start(const std::string &program, const std::vector<std::string> &arguments,
                        const std::string &folder) = 0;
  // Hands a file or address to xdg-open in folder. done(true) when xdg-open
  // ends with success; done(false) when it cannot start (at once) or fails
  // (later, from another thread).
  virtual void Open(const std::string &target, const std::string &folder, std::function<void(bool)> done) = 0;
};

// The real one.
Spawner &System();

// Opens a web page or document with xdg-open and forgets it; false when
// xdg-open could not be started.
bool OpenWithXdg(const std::string &target);

}  // namespace kyr::spawn
