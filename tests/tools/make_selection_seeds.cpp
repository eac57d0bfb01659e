// Writes the seed corpus of fuzz_selection: selection texts as the pickers
// write them, and the names they carry. Usage: make_selection_seeds FOLDER
#include "launcher/commands.h"
#include "launcher/names.h"
#include "launcher/pickers.h"

#include <fstream>
#include <iostream>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: make_selection_seeds FOLDER\n";
    return 2;
  }
  using namespace kyr::launcher;
  LauncherState state;
  state.current_folder = "/v/work";
  const std::string folder = argv[1];
  // The unnamed stream is flushed and closed when the lambda returns, so each seed is complete
  // before the next. FOLDER has to exist beforehand, because std::ofstream creates files but no
  // folders.
  const auto put = [&](const char *name, const std::string &text) { std::ofstream(folder + '/' + name) << text; };
  // The list's folder equals state.current_folder here and differs from it in the next seed, so
  // the corpus starts with both relations.
  put("here", LauncherSelectionList(state, {"/v/work", {"a.vxo", "b c.mrl", "img????.tga*1-20"}}));
  put("elsewhere", LauncherSelectionList(state, {"/data/clips", {"one.vxo", "two.exe|1024"}}));
  put("single", LauncherOutputName("/v/clip.vxo", LauncherKind::kVxo));
  put("job", BatchCompressorJobLine(Codec::kVexo, "my clip.avi", LauncherBatchOutput(state, "/out", "clips/my clip.avi",
                                                                                      LauncherKind::kVxo),
                                    "/d300", ""));
  return 0;
}
