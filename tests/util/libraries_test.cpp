// Loads the two shared libraries into one process and shows that each keeps
// its own memory hooks.
#include "kyrcommon.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Resolves one library's entry points through its own handle, so two instances can hold same-named
// functions from different files. After a failed open the pointers stay null.
struct Library {
  explicit Library(const char *path) {
    // Never unloaded: their process-wide state must stay reachable.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // On glibc a null handle equals RTLD_DEFAULT, so unguarded lookups would search the whole
    // process rather than fail.
    if (handle) {
      set_memory = reinterpret_cast<decltype(set_memory)>(dlsym(handle, "KYRSetMemory"));
      alloc = reinterpret_cast<decltype(alloc)>(dlsym(handle, "kyrmalloc"));
      release = reinterpret_cast<decltype(release)>(dlsym(handle, "kyrfree"));
      timer = reinterpret_cast<decltype(timer)>(dlsym(handle, "KYRTimerRead"));
    }
  }
  void *handle = nullptr;
  void (*set_memory)(KYRAllocFunc, KYRFreeFunc) = nullptr;
  void *(*alloc)(uint32_t) = nullptr;
  void (*release)(void *) = nullptr;
  uint32_t (*timer)() = nullptr;
};

// The hook signature has no context argument, so the counts live at namespace scope.
int g_util_allocs = 0, g_util_frees = 0, g_make_allocs = 0, g_make_frees = 0;
void *UtilAlloc(uint32_t n) { return ++g_util_allocs, std::malloc(n); }
void UtilFree(void *p) { ++g_util_frees, std::free(p); }
void *MakeAlloc(uint32_t n) { return ++g_make_allocs, std::malloc(n); }
void MakeFree(void *p) { ++g_make_frees, std::free(p); }

TEST(Libraries, EachLibraryAllocatesThroughItsOwnHooks) {
  Library util(KYR_UTIL_LIB), make(KYR_MAKE_LIB);
  ASSERT_NE(util.handle, nullptr) << dlerror();
  ASSERT_NE(make.handle, nullptr) << dlerror();
  ASSERT_TRUE(util.set_memory && util.alloc && util.release && util.timer);
  ASSERT_TRUE(make.set_memory && make.alloc && make.release && make.timer);
  EXPECT_NE(reinterpret_cast<void *>(util.alloc), reinterpret_cast<void *>(make.alloc));
  EXPECT_NE(reinterpret_cast<void *>(util.alloc), reinterpret_cast<void *>(&kyrmalloc));

  // With shared hook state the second call would replace the first pair, and both allocations
  // would count as make's: 0 and 2 instead of 1 and 1.
  util.set_memory(UtilAlloc, UtilFree);
  make.set_memory(MakeAlloc, MakeFree);
  void *a = util.alloc(100);
  void *b = make.alloc(100);
  void *c = kyrmalloc(100);  // the test's own copy has no hooks
  EXPECT_EQ(g_util_allocs, 1);
  EXPECT_EQ(g_make_allocs, 1);
  util.release(a);
  make.release(b);
  kyrfree(c);
  EXPECT_EQ(g_util_frees, 1);
  EXPECT_EQ(g_make_frees, 1);
  // The libraries stay loaded after this test, so the hooks are cleared to keep later calls from
  // reaching these counters.
  util.set_memory(nullptr, nullptr);
  make.set_memory(nullptr, nullptr);
  util.timer();
  make.timer();
}

TEST(Libraries, ExportOnlyWhatTheirListsName) {
  Library util(KYR_UTIL_LIB), make(KYR_MAKE_LIB);
  ASSERT_NE(util.handle, nullptr);
  ASSERT_NE(make.handle, nullptr);
  // dlsym sees dynamic exports only: a function that is present but hidden yields null, and so
  // does a name that does not exist.
  for (const char *internal : {"GroupAllocAdd", "GroupAllocCommit", "CheckMMX", "VexoRowScratch"}) {
    EXPECT_EQ(dlsym(util.handle, internal), nullptr) << internal;
    EXPECT_EQ(dlsym(make.handle, internal), nullptr) << internal;
  }
  EXPECT_EQ(dlsym(make.handle, "KYRFileOpen"), nullptr);  // carried, not exported
}

}  // namespace
