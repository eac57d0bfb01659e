// Random list files and names read entry by entry with both syntaxes: every
// entry stays inside the reader's own strings, and reading stops.
#include "fuzz/scratch.h"
#include "media/list/list_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void ReadSome(kyr::media::ListState &state, kyr::media::ListSyntax syntax) {
  std::string name;
  int32_t first, last;
  for (int i = 0; i < 64; ++i) {
    kyr::media::ReadListLine(state, syntax, &name, &first, &last);
    if (i == 40) kyr::media::RewindList(state);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = kyrfuzz::ScratchPath("list.lst");
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  for (auto syntax : {kyr::media::ListSyntax::Graphics, kyr::media::ListSyntax::Sound}) {
    kyr::media::ListState from_file;
    from_file.list = KYRFileOpen(4096, path.c_str(), KYRFILE_READ);
    if (from_file.list) {
      ReadSome(from_file, syntax);
      KYRFileClose(from_file.list);
    }
    kyr::media::ListState from_name;
    from_name.own_name.assign(reinterpret_cast<const char *>(data), size < 512 ? size : 512);
    ReadSome(from_name, syntax);
  }
  std::remove(path.c_str());
  return 0;
}
