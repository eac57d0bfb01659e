#include "platform/cmdline/cmdline.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace kyr {

namespace {

constexpr const char *kCommandFlag = "--kyr-cmd";

bool Exists(const std::filesystem::path &p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

bool IsBlankByte(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }

// /Ttwo words -> /T"two words": the value of the last switch that starts
// before the first blank runs to the end of the argument.
std::string RequoteValue(const std::string &arg) {
  size_t blank = 0;
  while (blank < arg.size() && !IsBlankByte(arg[blank])) ++blank;
  if (blank == arg.size() || arg.find('"') != std::string::npos) return arg;
  const size_t slash = arg.rfind('/', blank);
  if (slash + 1 >= blank) return arg;  // "/ x": no letter before the blank
  const size_t value = slash + 2;
  return arg.substr(0, value) + '"' + arg.substr(value) + '"';
}

}  // namespace

bool IsSwitchGroup(const std::string &arg) {
  if (arg.size() < 2 || arg[0] != '/') return false;
  const std::filesystem::path p(arg);
  if (Exists(p)) return false;
  const std::filesystem::path parent = p.parent_path();
  return parent == "/" || !Exists(parent);
}

std::string CommandText(int argc, const char *const *argv) {
  if (argc >= 3 && std::strcmp(argv[1], kCommandFlag) == 0) return argv[2];
  std::string text;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 1) text += ' ';
    text += IsSwitchGroup(arg) ? RequoteValue(arg) : '"' + arg + '"';
  }
  return text;
}

std::vector<std::string> CommandArguments(std::string_view text) {
  return {kCommandFlag, std::string(text)};
}

}  // namespace kyr
