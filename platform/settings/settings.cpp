/*
 * Looks up, lists and edits key=value lines under bracketed section headers, with C-style profile
 * calls on top. Nothing is cached: each read loads the file into lines and walks them, carrying
 * the current section along. A write checks its names, takes the lock, and only then reads the
 * lines, builds the changed list and renames a finished temporary file over the old one. Reading
 * before locking would lose what another writer saved in between. Readers take no lock, since the
 * rename swaps whole files.
 */
#include "platform/settings/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace kyr {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The result points into s, so it must not outlive the line it came from.
std::string_view TrimView(std::string_view s) {
  const char *blanks = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// "[name]" gives name.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = TrimView(line);
  if (line.empty() || line[0] != '[') return std::nullopt;
  // The name ends at the first ']' and the rest of the line is ignored. "[]" gives an empty name,
  // which is still a section header.
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimView(line.substr(1, close - 1));
}

struct Entry {
  std::string_view key, value;
};
std::optional<Entry> KeyLine(std::string_view line) {
  const std::string_view t = TrimView(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return std::nullopt;
  // The first '=' splits the line, so "a=b=c" gives key a and value b=c.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Entry e{TrimView(line.substr(0, eq)), TrimView(line.substr(eq + 1))};
  // One matching pair of quotes comes off after trimming, so blanks inside them survive. The
  // length check keeps a lone quote as it is.
  if (e.value.size() >= 2 && (e.value[0] == '"' || e.value[0] == '\'') && e.value.back() == e.value[0])
    e.value = e.value.substr(1, e.value.size() - 2);
  return e;
}

std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping the carriage return lets files with CRLF endings be read; Write then stores them
    // with plain newlines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Calls visit(section, entry) for every key line; stops when it answers true.
template <typename Visit>
void ForEachEntry(const std::vector<std::string> &lines, Visit visit) {
  std::string_view section;
  // Key lines above the first header belong to no section and are passed over.
  bool have_section = false;
  for (const std::string &line : lines) {
    if (auto name = SectionName(line)) {
      section = *name;
      have_section = true;
    } else if (auto e = KeyLine(line); e && have_section) {
      if (visit(section, *e)) return;
    }
  }
}

bool Breaks(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Holds the lock file beside the settings file while it lives. The lock is
// on a file of its own, which is never replaced, so that every writer
// locks the same file.
class WriteLock {
 public:
  explicit WriteLock(const std::string &path) {
    // Close-on-exec keeps a program started meanwhile from holding on to the descriptor and with
    // it the lock.
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool WriteFileAtomically(const std::string &path, const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + '\n';
  // The temporary file lies in the same folder, because rename cannot replace a file across file
  // systems. mkstemp writes the real name over the X's in temp.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat old;
  ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  // The data goes to disk before the rename, or a crash could leave the name on an incomplete
  // file.
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string SettingsFilePath() {
  if (const char *p = std::getenv("KYR_WIN_INI"); p && *p) return p;
  if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/kyr/win.ini";
  const char *home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/kyr/win.ini";
}

std::optional<std::string> SettingsFile::Read(std::string_view section, std::string_view key) const {
  const std::vector<std::string> lines = ReadLines(path_);
  std::optional<std::string> found;
  ForEachEntry(lines, [&](std::string_view s, const Entry &e) {
    if (!SameName(s, section) || !SameName(e.key, key)) return false;
    found = std::string(e.value);
    return true;
  });
  return found;
}

std::vector<std::string> SettingsFile::Sections() const {
  std::vector<std::string> names;
  for (const std::string &line : ReadLines(path_)) {
    if (auto name = SectionName(line)) names.emplace_back(*name);
  }
  return names;
}

std::vector<std::string> SettingsFile::Keys(std::string_view section) const {
  const std::vector<std::string> lines = ReadLines(path_);
  std::vector<std::string> keys;
  ForEachEntry(lines, [&](std::string_view s, const Entry &e) {
    if (SameName(s, section)) keys.emplace_back(e.key);
    return false;
  });
  return keys;
}

bool SettingsFile::Write(std::string_view section, const char *key, const char *value) const {
  section = TrimView(section);
  if (section.empty() || Breaks(section) || section.find(']') != std::string_view::npos) return false;
  std::string_view k = key ? TrimView(key) : std::string_view();
  // These keys would be read back as a header, a comment or a shorter key.
  if (key && (k.empty() || Breaks(k) || k.find('=') != std::string_view::npos || k[0] == '[' || k[0] == ';'))
    return false;
  if (value && Breaks(value)) return false;

  std::error_code ec;
  // The error is not looked at here: without the folder the lock file cannot be opened and Write
  // answers false.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  WriteLock lock(path_);
  if (!lock.Held()) return false;

  std::vector<std::string> lines = ReadLines(path_);
  std::vector<std::string> out;
  out.reserve(lines.size() + 2);
  const std::string new_line = value ? std::string(k) + '=' + value : std::string();
  bool in_section = false, section_seen = false, done = false;
  size_t insert_at = 0;  // behind the section's last key line
  for (const std::string &line : lines) {
    if (auto name = SectionName(line)) {
      // A section that appears twice matches twice, so a null key removes both.
      in_section = SameName(*name, section);
      if (in_section) {
        section_seen = true;
        if (!key) continue;
        insert_at = out.size() + 1;
      }
    } else if (in_section) {
      if (!key) continue;  // the whole section goes
      // Only the first match, the one Read finds, is replaced or left out; later duplicates stay.
      if (auto e = KeyLine(line); e && SameName(e->key, k) && !done) {
        if (value) out.push_back(new_line);
        done = true;
        insert_at = out.size();
        continue;
      }
      // Comments move the place along but blank lines do not. With [a], x=1, a blank line and [b],
      // a new key for a goes to index 2, above the blank line.
      if (!TrimView(line).empty()) insert_at = out.size() + 1;
    }
    out.push_back(line);
  }
  if (key && value && !done) {
    if (section_seen) {
      out.insert(out.begin() + static_cast<long>(insert_at), new_line);
    } else {
      out.push_back('[' + std::string(section) + ']');
      out.push_back(new_line);
    }
  }
  return WriteFileAtomically(path_, out);
}

uint32_t GetProfileString(const char *section, const char *key, const char *default_value,
                          char *out, uint32_t size) {
  if (!out || size == 0) return 0;
  const SettingsFile file;
  if (!section || !key) {
    // A list: names, each with its nul, and a final nul.
    const std::vector<std::string> names = section ? file.Keys(section) : file.Sections();
    if (size < 2) {
      out[0] = 0;
      return 0;
    }
    uint32_t pos = 0;
    for (const std::string &n : names) {
      // Names go in whole, with one byte kept for the final nul. For "ab" and "cde", size 8 takes
      // both and answers 7; size 7 stops after the first and answers 3.
      if (pos + n.size() + 1 > size - 1) break;
      std::memcpy(out + pos, n.c_str(), n.size() + 1);
      pos += static_cast<uint32_t>(n.size()) + 1;
    }
    out[pos] = 0;
    return pos;
  }
  std::string value;
  if (auto v = file.Read(section, key)) {
    value = *v;
  } else {
    // The default loses its outer blanks but, unlike a stored value, keeps its quotes.
    value = std::string(TrimView(default_value ? default_value : ""));
  }
  const size_t n = value.size() < size ? value.size() : size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = 0;
  return static_cast<uint32_t>(n);
}

int32_t GetProfileInt(const char *section, const char *key, int32_t default_value) {
  const std::optional<std::string> v = SettingsFile().Read(section ? section : "", key ? key : "");
  if (!v) return default_value;
  errno = 0;
  // "12px" gives 12, and text without a leading number gives 0, not the default. Values beyond
  // long long are pinned to its ends, so the clamps below catch them too.
  const long long n = std::strtoll(v->c_str(), nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

bool WriteProfileString(const char *section, const char *key, const char *value) {
  return section && SettingsFile().Write(section, key, value);
}

}  // namespace kyr
