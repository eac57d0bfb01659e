// Messages between the suite's programs. A program window is a number N
// (what /# carries), naming the local socket $XDG_RUNTIME_DIR/kyr/N.sock.
// A message is four little-endian 32-bit words and the bytes: sender number,
// tag, byte count, bytes; the receiver answers one 32-bit word. Only the
// same user can connect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kyr::copydata {

// A plain window message without data travels as this tag plus its number.
constexpr uint32_t kNoticeTag = 0x80000000u;
// Larger messages are refused by the receiver.
constexpr uint32_t kMaxBytes = 16u << 20;
constexpr std::chrono::milliseconds kDefaultSendLimit{5000};

// The folder of the sockets (mode 0700), made when missing; empty when it
// cannot be made or is not safely ours.
std::string SocketFolder();
// Empty when the folder is unusable or the name too long for a socket.
std::string SocketPath(uint32_t window);

// How long a sender waits for its answer (tests shorten it).
void SetSendLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds SendLimit();

// What became of a message: no receiver took it (safe to send again), the
// receiver answered, or the answer did not come in time (the receiver may
// have handled it).
enum class Delivery { kNotDelivered, kAnswered, kTimedOut };
struct Sent {
  Delivery delivery = Delivery::kNotDelivered;
  uint32_t answer = 0;  // 0 unless answered
};

// Sends and waits for the answer at most `limit`.
Sent SendWithin(uint32_t target, uint32_t sender, uint32_t tag, const void *data, uint32_t count,
                std::chrono::milliseconds limit);

// Sends and waits for the answer; 0 without a receiver, on any failure, or
// when the limit passes.
uint32_t Send(uint32_t target, uint32_t sender, uint32_t tag, const void *data, uint32_t count);
uint32_t SendNotice(uint32_t target, uint32_t message);

// The windows whose receivers published this title, lowest number first.
std::vector<uint32_t> FindWindows(const std::string &title);

struct Message {
  uint32_t sender = 0;
  uint32_t tag = 0;
  std::vector<uint8_t> bytes;
};

// A program window's end: listens on its socket while it lives.
class Receiver {
 public:
  using Handler = std::function<uint32_t(const Message &)>;

  explicit Receiver(uint32_t window);
  ~Receiver();
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  // False when the socket could not be made (or another receiver has it).
  bool Ok() const { return fd_ >= 0; }
  // Publishes the window's title (N.title beside N.sock), so that others
  // find it by FindWindows; removed when the receiver closes.
  bool SetTitle(const std::string &title);
  uint32_t Window() const { return window_; }
  // For event loops: readable when a sender waits.
  int Fd() const { return fd_; }

  // Waits up to timeout for one sender, reads its message and answers it
  // with handler's result. True when a message was handled.
  bool HandleOne(std::chrono::milliseconds timeout, const Handler &handler);

 private:
  uint32_t window_;
  int fd_ = -1;
  std::string path_;
  std::string title_path_;
};

}  // namespace kyr::copydata
