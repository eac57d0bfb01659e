// Scratch folder and whole-file helpers for the KYRFile tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace kyrtest {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives empty Bytes, the same as an empty file.
inline Bytes ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so a test can open the file straight afterwards.
inline void WriteWholeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test, removed with everything in it afterwards.
class KYRFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, hence the
    // modifiable string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrfile.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set after mkdtemp succeeded, so TearDown has nothing to remove if it failed.
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace kyrtest
