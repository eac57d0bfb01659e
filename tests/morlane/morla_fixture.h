// Morlane files written to a scratch folder and opened by name or through a
// descriptor at an offset, with the checks every file test shares.
#pragma once

#include "morlane.h"
#include "morlane/file.h"
#include "support/morla_file.h"
#include "support/morla_writer.h"
#include "util/kyrfile_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kyrtest {

class MorlaFileTest : public KYRFileTest {
 protected:
  void TearDown() override {
    for (int fd : fds_) {
      EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the layer closed the caller's descriptor";
      close(fd);
    }
    KYRFileTest::TearDown();
  }

  std::string Save(const std::vector<uint8_t> &bytes, size_t offset = 0) {
    const std::string path = Path("m" + std::to_string(files_++) + ".mrl");
    std::vector<uint8_t> all(offset, 0x5A);
    all.insert(all.end(), bytes.begin(), bytes.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(all.data()), all.size());
    return path;
  }

  // By name, or (offset > 0 or descriptor) through a descriptor positioned
  // at the movie's start.
  Morla *Open(const std::vector<uint8_t> &bytes, bool descriptor = false, size_t offset = 0,
              uint32_t read_buffer = 0) {
    const std::string path = Save(bytes, offset);
    if (!descriptor) return MorlaOpen(path.c_str(), 0, read_buffer);
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    fds_.push_back(fd);
    return MorlaOpen(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), MORLA_OPEN_DESCRIPTOR, read_buffer);
  }

  static kyr::MorlaFile &File(Morla *m) { return *static_cast<kyr::MorlaFile *>(m); }

  static std::vector<uint8_t> ChangeMap(Morla *m, size_t groups) {
    const kyr::MorlaDestination *d = File(m).destination;
    return std::vector<uint8_t>(d->change_map, d->change_map + groups);
  }

  std::vector<int> fds_;
  int files_ = 0;
};

// A palette chunk of 256 new entries from a seed.
inline std::vector<uint8_t> NewPalette(uint32_t seed) {
  std::vector<uint8_t> codes;
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t c = 0; c < 3; ++c) codes.push_back(static_cast<uint8_t>((i * 7 + c * 21 + seed * 13) % 64));
  return PaletteChunk(codes);
}

}  // namespace kyrtest
