// Random list files through the list-file editor: loaded, saved and loaded
// again; every line stays one entry.
#include "fuzz/scratch.h"
#include "launcher/list_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Writes the input to a scratch file, loads it into one model, saves that and loads it into a
// second, then aborts if the entry counts differ.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = kyrfuzz::ScratchPath("editor.lst");
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  kyr::launcher::LauncherState state;
  state.current_folder = "/tmp";
  kyr::launcher::ListFileModel first, again;
  kyr::launcher::ListFileLoad(first, state, '"' + path + '"');
  for (const auto &entry : first.entries) (void)kyr::launcher::ListFileEntryText(entry);
  // A zero result counts as a good save; with no list name or a failed save there is nothing to
  // compare.
  if (!first.list_name.empty() && !kyr::launcher::ListFileSave(first)) {
    kyr::launcher::ListFileLoad(again, state, '"' + path + '"');
    if (again.entries.size() != first.entries.size()) std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
