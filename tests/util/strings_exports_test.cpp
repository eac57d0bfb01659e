// kyrutil exports the text helpers under their own names and keeps the
// internal ones inside.
#include "kyrstring.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(StringExports, NamedCallsAreExportedInternalOnesAreNot) {
  void *lib = dlopen(KYR_UTIL_LIB, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"Trim", "GetSwitchStr", "RemoveMinusSwitches", "GCDNums", "atofr", "CommaNum",
                           "GetFilePieces", "overwrite", "CheckForDup", "CopyData", "StatusAsk",
                           "KYRDialogAsk", "StatusMessage"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  for (const char *name : {"gcd", "memcmpi", "_ZN3kyr3gcdEjj", "_ZN3kyr7memcmpiEPKvS1_m"}) {
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  }
  // The library's own copy works like ours.
  auto comma = reinterpret_cast<char *(*)(char *, uint64_t)>(dlsym(lib, "CommaNum"));
  ASSERT_NE(comma, nullptr);
  char out[KYR_COMMANUM_SIZE];
  EXPECT_STREQ(comma(out, 1234567), "1,234,567");
}

}  // namespace
