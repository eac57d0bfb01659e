// Taking the selection apart and forming names. Paths are POSIX paths: '/'
// alone separates folders. Every text is unlimited.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyr::launcher {

enum class LauncherKind : int;

// Where the extension starts: the last '.' after the last '/', or the size
// when there is none.
size_t LauncherExtension(std::string_view name);

// The name without its folder when that folder is `folder` (with or without
// a trailing '/'; case counts), else the whole name.
std::string LauncherStripFolder(std::string_view name, std::string_view folder);

// The text without every `character` and the run of digits right behind it.
std::string LauncherCutNumberSuffix(std::string_view text, char character);

// A name holding a blank byte (1 to 32) or a '/' goes in double quotes (an
// unquoted absolute path would read as switches); any other is unchanged.
std::string LauncherQuoteIfBlank(std::string_view name);

// Whether a name can travel in a command text at all: a double quote
// inside it cannot be carried.
bool LauncherNameCarriable(std::string_view name);

// The next name of a selection text: blank bytes skipped, a quoted name up
// to its closing quote (quotes dropped), any other name the whole rest. The
// answer is what follows the blanks behind the name, or nullopt when nothing
// is left.
std::optional<std::string_view> LauncherNextToken(std::optional<std::string_view> text, std::string *out);

// Every name of a selection text, in order (empty names dropped).
std::vector<std::string> LauncherSelectionNames(std::string_view selection);

// The selection's extension test (".lst", ".list", ".klst"): the whole
// text's extension with a trailing double quote dropped, case ignored.
bool LauncherSelectionHasExtension(std::string_view selection, std::string_view extension);

// Replaces what follows the file part's last '.' by the extension, or
// appends '.' and the extension when the file part has none.
std::string LauncherSetExtension(std::string_view name, std::string_view extension);

// The name with the kind's extension and without '?'; when that is the name
// itself (case ignored), "New_" goes in front of its file part.
std::string LauncherOutputName(std::string_view name, LauncherKind kind);

// "New_" in front of the file part (after the last '/').
std::string LauncherNewPrefix(std::string_view name);

// The folder with a '/' behind it unless it already ends in one (or is
// empty).
std::string LauncherAddSlash(std::string_view folder);

bool LauncherEqualNoCase(std::string_view a, std::string_view b);

// The text without leading and trailing blank bytes (1 to 32).
std::string LauncherTrim(std::string_view text);

}  // namespace kyr::launcher
