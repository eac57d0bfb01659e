// Selection texts of any bytes taken apart and turned into names the way the
// launcher does: every routine ends, stays inside its strings, and the name
// walk makes progress on every step.
#include "launcher/kinds.h"
#include "launcher/names.h"
#include "launcher/typing.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  using namespace kyr::launcher;

  std::optional<std::string_view> rest = text;
  std::string name;
  while (rest) {
    const size_t before = rest->size();
    rest = LauncherNextToken(rest, &name);
    if (rest && rest->size() >= before) std::abort();
  }
  for (const std::string &n : LauncherSelectionNames(text)) {
    if (n.empty()) std::abort();
    LauncherQuoteIfBlank(n);
    LauncherStripFolder(n, "/v");
    for (int kind = 0; kind <= static_cast<int>(LauncherKind::kExe); ++kind)
      LauncherOutputName(n, static_cast<LauncherKind>(kind));
  }
  LauncherSelectionEntries(text);
  if (LauncherCutNumberSuffix(text, '|').size() > text.size()) std::abort();
  if (LauncherExtension(text) > text.size()) std::abort();
  LauncherSetExtension(text, "vxo");
  LauncherSelectionHasExtension(text, ".klst");
  // Patterns and names of a picker are short: at most a name's length each.
  const std::string_view half(text.data(), std::min<size_t>(size / 2, 255));
  const std::string_view other(text.data() + size / 2, std::min<size_t>(size - size / 2, 255));
  FilterMatches(half, other);
  return 0;
}
