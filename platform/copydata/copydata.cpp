/*
 * Carries a message from one process to another over a Unix stream socket, one connection a
 * message, and lets windows be found by title through small files in the same folder. SendWithin
 * connects, writes a 12-byte head and the data, then waits for a 4-byte reply; HandleOne accepts,
 * reads the same layout, runs the handler and writes that reply. Both ends work on non-blocking
 * sockets against a fixed point in time, so the waits of an exchange share one budget. Socket and
 * title paths start from SocketFolder, which makes and checks the folder on every call.
 */
#include "platform/copydata/copydata.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kyr::copydata {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_send_limit_ms{kDefaultSendLimit.count()};

// A folder that only we can enter: made with mode 0700, or already there,
// ours and closed to others.
bool PrivateFolder(const std::string &folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a symbolic link, so a link fails S_ISDIR even when it leads to a folder
  // of ours. A mode such as 0750 fails the 077 mask.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

bool FillAddress(uint32_t window, sockaddr_un *addr) {
  const std::string path = SocketPath(window);
  if (path.empty()) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Cut off at 0, because a negative timeout would make poll wait without end.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is worked out again after a signal, so interruptions do not stretch the wait.
    // A result above 0 may also mean an error or a hang-up, which the caller's next socket call
    // then reports.
    const int r = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// The writers and readers below set *timed_out when they gave up because
// the deadline passed (rather than on an error or a closed peer).
bool WriteAll(int fd, const uint8_t *p, size_t n, Clock::time_point deadline, bool *timed_out = nullptr) {
  while (n) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // ends the process. The deadline matters only when the socket would block: data that can move
    // at once still moves after it.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline)) {
        if (timed_out) *timed_out = true;
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

bool ReadAll(int fd, uint8_t *p, size_t n, Clock::time_point deadline, bool *timed_out = nullptr) {
  while (n) {
    const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLIN, deadline)) {
        if (timed_out) *timed_out = true;
        return false;
      }
    } else {
      return false;  // closed early, or an error
    }
  }
  return true;
}

// The byte order is fixed whatever the host's is: 0x80000010 is sent as 10 00 00 80.
void PutWord(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetWord(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The user id comes from the kernel, not from anything the peer sends.
bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

std::string SocketFolder() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  // XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/kyr. With neither variable set, user 1000
  // gets /tmp/kyr-1000, the id keeping users apart in a shared folder.
  if (runtime && *runtime) {
    folder = std::string(runtime) + "/kyr";
  } else {
    const char *tmp = std::getenv("TMPDIR");
    folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyr-" + std::to_string(::getuid());
  }
  return PrivateFolder(folder) ? folder : std::string();
}

std::string SocketPath(uint32_t window) {
  const std::string folder = SocketFolder();
  if (folder.empty()) return {};
  std::string path = folder + '/' + std::to_string(window) + ".sock";
  // Strictly less, so that the terminating NUL copied by FillAddress fits in sun_path too.
  return path.size() < sizeof(sockaddr_un::sun_path) ? path : std::string();
}

void SetSendLimit(std::chrono::milliseconds limit) { g_send_limit_ms.store(limit.count()); }
std::chrono::milliseconds SendLimit() { return std::chrono::milliseconds(g_send_limit_ms.load()); }

Sent SendWithin(uint32_t target, uint32_t sender, uint32_t tag, const void *data, uint32_t count,
                std::chrono::milliseconds limit) {
  Sent sent;
  if (target == 0 || (count && !data)) return sent;
  sockaddr_un addr;
  if (!FillAddress(target, &addr)) return sent;
  const Clock::time_point deadline = Clock::now() + limit;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return sent;
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  if (!connected && (errno == EINPROGRESS || errno == EAGAIN)) {
    int error = 0;
    socklen_t len = sizeof error;
    // A finished non-blocking connect leaves its result in SO_ERROR; being writable does not prove
    // success.
    connected = WaitFor(fd, POLLOUT, deadline) &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  uint8_t head[12];
  PutWord(head, sender);
  PutWord(head + 4, tag);
  PutWord(head + 8, count);
  uint8_t reply[4];
  if (connected) {
    // Once connected, only a receiver that closed without answering (it
    // read nothing it took) counts as not delivered.
    bool timed_out = false;
    // With count 0 the second call returns at once, so data may be null then.
    const bool written = WriteAll(fd, head, sizeof head, deadline, &timed_out) &&
                         WriteAll(fd, static_cast<const uint8_t *>(data), count, deadline, &timed_out);
    if (written && ReadAll(fd, reply, sizeof reply, deadline, &timed_out)) {
      sent = {Delivery::kAnswered, GetWord(reply)};
    } else if (timed_out) {
      sent.delivery = Delivery::kTimedOut;
    }
  }
  ::close(fd);
  return sent;
}

uint32_t Send(uint32_t target, uint32_t sender, uint32_t tag, const void *data, uint32_t count) {
  return SendWithin(target, sender, tag, data, count, SendLimit()).answer;
}

uint32_t SendNotice(uint32_t target, uint32_t message) {
  // kNoticeTag is the top bit: message 0x10 travels as tag 0x80000010, with sender 0 and no bytes.
  return Send(target, 0, kNoticeTag + message, nullptr, 0);
}

// Every early return leaves fd_ at -1, which the other methods and the destructor take as not
// listening.
Receiver::Receiver(uint32_t window) : window_(window) {
  sockaddr_un addr;
  if (window == 0 || !FillAddress(window, &addr)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  const auto *sa = reinterpret_cast<const sockaddr *>(&addr);
  if (::bind(fd, sa, sizeof addr) != 0) {
    // A socket left by a program that ended is taken over, unless someone
    // still listens there.
    bool taken = false;
    if (errno == EADDRINUSE) {
      // A connection that succeeds proves a live listener. Otherwise the path is removed only if
      // it is a socket, and bind is tried again, since bind does not replace an existing path.
      const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool alive = probe >= 0 && ::connect(probe, sa, sizeof addr) == 0;
      if (probe >= 0) ::close(probe);
      struct stat st;
      taken = !alive && ::lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) &&
              ::unlink(addr.sun_path) == 0 && ::bind(fd, sa, sizeof addr) == 0;
    }
    if (!taken) {
      ::close(fd);
      return;
    }
  }
  if (::listen(fd, 16) != 0) {
    ::close(fd);
    ::unlink(addr.sun_path);
    return;
  }
  // Set only once listening, so the destructor does not remove a socket that belongs to another
  // receiver.
  fd_ = fd;
  path_ = addr.sun_path;
}

Receiver::~Receiver() {
  if (fd_ < 0) return;
  // The title goes first, so FindWindows stops offering this window before its socket closes.
  if (!title_path_.empty()) ::unlink(title_path_.c_str());
  ::close(fd_);
  ::unlink(path_.c_str());
}

bool Receiver::SetTitle(const std::string &title) {
  if (fd_ < 0) return false;
  const std::string folder = SocketFolder();
  if (folder.empty()) return false;
  const std::string path = folder + '/' + std::to_string(window_) + ".title";
  // Written beside the real name and renamed over it, so a reader sees the old title or the new
  // one, not a part. FindWindows skips N.title.new, as what follows its first dot is not ".title".
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, title.data(), title.size()) == static_cast<ssize_t>(title.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  title_path_ = path;
  return true;
}

std::vector<uint32_t> FindWindows(const std::string &title) {
  std::vector<uint32_t> windows;
  const std::string folder = SocketFolder();
  DIR *dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (!dir) return windows;
  while (const dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t dot = name.find('.');
    // Only digits may stand before the first dot, at most 10 of them, so stoull cannot overflow.
    // The range check below then drops 0 and numbers such as 4294967296.
    if (dot == 0 || dot == std::string::npos || name.substr(dot) != ".title" ||
        name.find_first_not_of("0123456789") != dot || dot > 10)
      continue;
    const uint64_t number = std::stoull(name.substr(0, dot));
    if (number == 0 || number > UINT32_MAX) continue;
    // A title is small; anything else is not one of ours.
    const int fd = ::open((folder + '/' + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    char text[256];
    ssize_t got = -1;
    // The size must be below that of text, so a title of up to 255 bytes can be found.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(sizeof text))
      got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got >= 0 && std::string(text, static_cast<size_t>(got)) == title)
      windows.push_back(static_cast<uint32_t>(number));
  }
  ::closedir(dir);
  std::sort(windows.begin(), windows.end());
  return windows;
}

bool Receiver::HandleOne(std::chrono::milliseconds timeout, const Handler &handler) {
  if (fd_ < 0) return false;
  if (!WaitFor(fd_, POLLIN, Clock::now() + timeout)) return false;
  const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) return false;
  // A sender that stalls may not hold the receiver longer than a sender waits.
  const Clock::time_point deadline = Clock::now() + SendLimit();
  bool handled = false;
  uint8_t head[12];
  if (PeerIsUs(conn) && ReadAll(conn, head, sizeof head, deadline)) {
    Message m;
    m.sender = GetWord(head);
    m.tag = GetWord(head + 4);
    const uint32_t count = GetWord(head + 8);
    // Checked before the buffer is sized, so a count over the limit costs no memory. Closing
    // without an answer leaves the sender with kNotDelivered.
    if (count <= kMaxBytes) {
      m.bytes.resize(count);
      if (ReadAll(conn, m.bytes.data(), count, deadline)) {
        uint8_t reply[4];
        PutWord(reply, handler(m));
        WriteAll(conn, reply, sizeof reply, deadline);
        // True even if the reply did not get through, because the handler has already run.
        handled = true;
      }
    }
  }
  ::close(conn);
  return handled;
}

}  // namespace kyr::copydata
