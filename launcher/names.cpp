/*
 * Splits selection texts into names and forms new names from old ones, working on bytes and
 * keeping no state. LauncherSelectionNames calls LauncherNextToken until nothing is left, each
 * answer being the input of the next call. The naming functions find the file part first, so a dot
 * in a folder name is not taken for an extension. LauncherOutputName joins these steps to give a
 * tool an output name that differs from its input.
 */
#include "launcher/names.h"

#include "launcher/kinds.h"
#include "util/strings.h"

#include <cctype>

namespace kyr::launcher {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the file part starts: behind the last '/'.
size_t FilePart(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

bool LauncherEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter for bytes above 127: where char is signed they would be negative, which
  // std::tolower does not accept.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string LauncherTrim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && IsBlank(text[a])) ++a;
  while (b > a && IsBlank(text[b - 1])) --b;
  // For a text of blanks alone the two ends meet and the result is empty.
  return std::string(text.substr(a, b - a));
}

size_t LauncherExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // In "a.b/clip" the dot at 1 lies before the file part at 4, so the answer is the size, 8. A
  // leading dot counts: all of ".list" is extension.
  return dot == std::string_view::npos || dot < FilePart(name) ? name.size() : dot;
}

std::string LauncherAddSlash(std::string_view folder) {
  std::string out(folder);
  // An empty folder stays empty, since adding '/' would turn it into the root folder.
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string LauncherStripFolder(std::string_view name, std::string_view folder) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  const std::string_view part = name.substr(0, slash);
  // The second comparison accepts a folder written with its slash, including the root: "/clip.vxo"
  // in "/" gives "clip.vxo". Names in deeper folders come back whole.
  if (part == folder || std::string(part) + '/' == folder) return std::string(name.substr(slash + 1));
  return std::string(name);
}

std::string LauncherCutNumberSuffix(std::string_view text, char character) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // With '|', "a.vxo|4096" becomes "a.vxo". The character goes even when no digit follows it.
    if (text[i] == character) {
      ++i;
      while (i < text.size() && IsDigit(text[i])) ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string LauncherQuoteIfBlank(std::string_view name) {
  for (char c : name)
    if (IsBlank(c) || c == '/') return '"' + std::string(name) + '"';
  return std::string(name);
}

bool LauncherNameCarriable(std::string_view name) { return name.find('"') == std::string_view::npos; }

std::optional<std::string_view> LauncherNextToken(std::optional<std::string_view> text, std::string *out) {
  // The output is cleared first, so it must not be the string that the text views.
  out->clear();
  if (!text) return std::nullopt;
  std::string_view t = *text;
  size_t i = 0;
  while (i < t.size() && IsBlank(t[i])) ++i;
  if (i < t.size() && t[i] == '"') {
    const size_t close = t.find('"', i + 1);
    // A missing closing quote is tolerated: the name then runs to the end. In '"a b" c.wav' the
    // quote closes at 4, giving "a b" and the rest "c.wav".
    const size_t end = close == std::string_view::npos ? t.size() : close;
    out->assign(t.substr(i + 1, end - i - 1));
    i = close == std::string_view::npos ? t.size() : close + 1;
  } else {
    out->assign(t.substr(i));
    i = t.size();
  }
  while (i < t.size() && IsBlank(t[i])) ++i;
  if (i >= t.size()) return std::nullopt;
  return t.substr(i);
}

std::vector<std::string> LauncherSelectionNames(std::string_view selection) {
  std::vector<std::string> names;
  std::optional<std::string_view> rest = selection;
  std::string name;
  while (rest) {
    rest = LauncherNextToken(rest, &name);
    // A pair of quotes with nothing between them yields an empty name.
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

bool LauncherSelectionHasExtension(std::string_view selection, std::string_view extension) {
  if (!selection.empty() && selection.back() == '"') selection.remove_suffix(1);
  // The extension passed here includes its dot, unlike the one for LauncherSetExtension.
  return LauncherEqualNoCase(selection.substr(LauncherExtension(selection)), extension);
}

std::string LauncherSetExtension(std::string_view name, std::string_view extension) {
  const size_t dot = LauncherExtension(name);
  std::string out(name.substr(0, dot));
  out += '.';
  out += extension;
  return out;
}

std::string LauncherNewPrefix(std::string_view name) {
  const size_t file = FilePart(name);
  return std::string(name.substr(0, file)) + "New_" + std::string(name.substr(file));
}

std::string LauncherOutputName(std::string_view name, LauncherKind kind) {
  std::string out = LauncherSetExtension(name, KindExtension(kind));
  // This comes before the comparison, so a name that loses a '?' already differs and needs no
  // prefix. With extension "vxo", "clip.avi" gives "clip.vxo" and "clip.vxo" gives "New_clip.vxo".
  std::erase(out, '?');
  return LauncherEqualNoCase(out, name) ? LauncherNewPrefix(name) : out;
}

}  // namespace kyr::launcher
