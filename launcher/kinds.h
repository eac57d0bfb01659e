// The launcher's file kinds (each output kind's extension and Save filter)
// and the filter list for opening media files.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyr::launcher {

enum class LauncherKind : int {
  kVxo = 0, kMrl, kLst, kAvi, kWav, kFlc, kBmp, kGif, kJpg, kTga, kTif, kPcx, kPng, kExe,
};

// A picker's filter: the description as the user sees it, and the
// ';'-separated patterns that do the filtering ("*.*" is every file).
struct FileFilter {
  std::string_view description;
  std::string_view patterns;
};

struct KindRow {
  std::string_view extension;  // without the dot
  FileFilter filter;
};

const KindRow &KindInfo(LauncherKind kind);
std::string_view KindExtension(LauncherKind kind);
// The Save dialog's filters of a kind: its own, then "All files (*.*)".
std::vector<FileFilter> KindFilters(LauncherKind kind);

// The media filter list; pickers count its index from 1.
std::span<const FileFilter> MediaFilters();
constexpr int kMediaAll = 1, kMediaGraphics = 2, kMediaSound = 3, kMediaVexo = 4, kMediaMorlane = 5,
              kMediaAllFiles = 6;

// Whether a file name matches a ';'-separated pattern list, case ignored
// ('*' any run, '?' one character; "*.*" matches every name).
bool FilterMatches(std::string_view patterns, std::string_view file_name);

}  // namespace kyr::launcher
