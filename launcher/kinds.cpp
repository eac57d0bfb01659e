/*
 * Looks up the extension and filter of an output kind in one fixed table, offers a second table of
 * filters for opening media, and tests file names against a filter's patterns. FilterMatches
 * splits the pattern list at its semicolons and hands each piece to WildcardMatches until one
 * fits. Both tables are found by position, so their order is tied to the constants in the header.
 */
#include "launcher/kinds.h"

#include <array>
#include <cctype>

namespace kyr::launcher {

namespace {

constexpr FileFilter kAllFiles{"All files (*.*)", "*.*"};

// Rows stand in the order of LauncherKind, whose value is the index: kJpg is 8 and finds the "jpg"
// row. A new kind needs its row at the same place and a larger array size.
constexpr std::array<KindRow, 14> kKinds{{
    {"vxo", {"Vexo Video files (*.vxo)", "*.vxo"}},
    {"mrl", {"Morlane Video files (*.mrl)", "*.mrl"}},
    {"lst", {"List files (*.lst)", "*.lst;*.list"}},
    {"avi", {"AVI files (*.avi)", "*.avi"}},
    {"wav", {"WAV files (*.wav)", "*.wav"}},
    {"flc", {"FLC files (*.flc)", "*.flc"}},
    {"bmp", {"BMP files (*.bmp)", "*.bmp"}},
    {"gif", {"GIF files (*.gif)", "*.gif"}},
    {"jpg", {"JPG files (*.jpg)", "*.jpg"}},
    {"tga", {"TGA files (*.tga)", "*.tga"}},
    {"tif", {"TIFF files (*.tif*)", "*.tif;*.tiff"}},
    {"pcx", {"PCX files (*.pcx)", "*.pcx"}},
    {"png", {"PNG files (*.png)", "*.png"}},
    {"exe", {"EXE files (*.exe)", "*.exe"}},
}};

// The header's constants count these from 1, so kMediaSound, 3, is the element at index 2.
constexpr std::array<FileFilter, 6> kMedia{{
    {"All media files (*.vxo;*.mrl;*.wav;*.avi;*.mov;*.qt*;*.lst;*.flc;*.fli;*.bmp;*.gif;*.psd;*.tga;*.pcx;"
     "*.tif*;*.sgi;*.png;*.pic*;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.rla;*.swf;*.mp3;*.raw)",
     "*.vxo;*.mrl;*.wav;*.mp3;*.avi;*.mov;*.qt*;*.flc;*.fli;*.bmp;*.gif;*.psd;*.tga;*.pcx;*.tif*;*.lst;*.list;"
     "*.sgi;*.png;*.pic*;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.rla;*.swf;*.exe;*.avs;*.klst;*.raw;"},
    {"All graphics files (*.vxo;*.mrl;*.avi;*.mov;*.qt*;*.lst;*.flc;*.fli;*.bmp;*.gif;*.psd;*.tga;*.pcx;"
     "*.tif*;*.sgi;*.png;*.pic*;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.rla;*.swf)",
     "*.vxo;*.mrl;*.avi;*.mov;*.qt*;*.flc;*.fli;*.bmp;*.gif;*.psd;*.tga;*.pcx;*.tif*;*.sgi;*.png;*.lst;*.list;"
     "*.pic*;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.rla;*.swf;*.exe;"},
    {"All sound files (*.vxo;*.mrl;*.wav;*.mp3;*.avi;*.mov;*.qt*;*.lst;*.mp4;*.dv*;*.raw)",
     "*.vxo;*.mrl;*.wav;*.mp3;*.avi;*.mov;*.qt*;*.lst;*.list;*.mp4;*.dv*;*.raw;*.exe"},
    {"Vexo files (*.vxo)", "*.vxo;*.exe"},
    {"Morlane files (*.mrl)", "*.mrl;*.exe"},
    kAllFiles,
}};

// tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool WildcardMatches(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last '*'.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      // The '*' first stands for an empty run; resume marks where that run ends in the name.
      resume = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching restarts behind it. With
      // "*.gif" and "a.b.gif" the dot first fits at index 1, fails on 'b', and fits again at index
      // 3.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

const KindRow &KindInfo(LauncherKind kind) {
  const size_t i = static_cast<size_t>(kind);
  // A value outside the table, a negative one included, falls back to the first row.
  return kKinds[i < kKinds.size() ? i : 0];
}

std::string_view KindExtension(LauncherKind kind) { return KindInfo(kind).extension; }

std::vector<FileFilter> KindFilters(LauncherKind kind) { return {KindInfo(kind).filter, kAllFiles}; }

std::span<const FileFilter> MediaFilters() { return kMedia; }

bool FilterMatches(std::string_view patterns, std::string_view file_name) {
  while (!patterns.empty()) {
    const size_t semicolon = patterns.find(';');
    const std::string_view one = patterns.substr(0, semicolon);
    // "*.*" is tested apart because the matcher would ask for a dot and refuse a name like
    // "README".
    if (one == "*.*" || (!one.empty() && WildcardMatches(one, file_name))) return true;
    if (semicolon == std::string_view::npos) break;
    patterns.remove_prefix(semicolon + 1);
  }
  return false;
}

}  // namespace kyr::launcher
