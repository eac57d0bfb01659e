// The settings file in the role of WIN.INI: sections of name=value lines.
// Section and key names compare without regard to case. Writes keep every
// other line, replace the file atomically and are made under a lock, so
// programs writing at once lose nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyr {

// $KYR_WIN_INI, else $XDG_CONFIG_HOME/kyr/win.ini, else ~/.config/kyr/win.ini.
std::string SettingsFilePath();

class SettingsFile {
 public:
  explicit SettingsFile(std::string path = SettingsFilePath()) : path_(std::move(path)) {}
  const std::string &Path() const { return path_; }

  // The value, trimmed and without surrounding quotes; none when absent.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  // Sets key to value; a null value removes the key, a null key the whole
  // section. False when the file cannot be written or a name or value would
  // break the file's lines.
  bool Write(std::string_view section, const char *key, const char *value) const;

 private:
  std::string path_;
};

// GetProfileString: the value (or the default, or with a null key the key
// names, or with a null section the section names, each followed by a nul,
// the list by a second nul) into out, cut to size; answers the characters
// written before the final nul.
uint32_t GetProfileString(const char *section, const char *key, const char *default_value,
                          char *out, uint32_t size);
// GetProfileInt: the value's leading decimal number, the default when absent.
int32_t GetProfileInt(const char *section, const char *key, int32_t default_value);
bool WriteProfileString(const char *section, const char *key, const char *value);

}  // namespace kyr
