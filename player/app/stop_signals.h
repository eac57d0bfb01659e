// SIGINT and SIGTERM end the player at any moment. The handler notes the
// signal and ends the decoding core's read throttling, so that an open under
// /M goes on at the file's own speed; the message loop then ends the program
// without its summary, and the program dies by the signal. A second signal,
// or one that comes while a message box waits for the user, ends the
// process at once.
#pragma once

namespace kyr::player {

// Installs the handlers for its lifetime (and puts the old ones back).
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;
  ~StopSignals();
};

// The signal that asked the player to end; 0 for none.
int StopSignal();

// Marks the time a message box waits for the user.
class BoxWait {
 public:
  BoxWait();
  BoxWait(const BoxWait &) = delete;
  BoxWait &operator=(const BoxWait &) = delete;
  ~BoxWait();
};

}  // namespace kyr::player
