/*
 * Decides which SIMD routines may run, from a processor probe, the environment and test overrides.
 * ProcessorHasSIMD and KernelSetCap each let a forced value win over the real one, and
 * UseKernelSet joins both answers with the caller's flag word. CheckMMX stores its answer in a
 * process-wide switch that UseMMX reads, so the switch is false until the first CheckMMX call and
 * then follows the latest one.
 */
#include "codec/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kyr {
namespace {

std::atomic<int> g_probe{-1};  // -1 not probed, 0 no, 1 yes
std::atomic<int> g_forced{-1};
std::atomic<bool> g_use_mmx{false};
std::atomic<int> g_cap{-1};  // -1: as KYR_KERNELS says

constexpr const char *kSetNames[kKernelSets] = {"plain", "sse2", "sse4.1", "avx2", "avx512"};

int EnvironmentCap() {
  static const int cap = [] {
    KernelSet set = KernelSet::kAVX512;
    // An unknown name leaves set as it was, so a misspelt KYR_KERNELS caps nothing.
    if (const char *name = std::getenv("KYR_KERNELS")) KernelSetFromName(name, set);
    return static_cast<int>(set);
  }();
  return cap;
}

int Probe() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") ? 1 : 0;
#else
  return 0;  // other architectures build the plain routines alone
#endif
}

}  // namespace

bool ProcessorHasSIMD() {
  // A forced answer comes before the cap: after ForceProcessorSIMD(1) this is true even with the
  // cap at plain.
  const int forced = g_forced.load(std::memory_order_relaxed);
  if (forced >= 0) return forced != 0;
  if (KernelSetCap() == KernelSet::kPlain) return false;
  int answer = g_probe.load(std::memory_order_acquire);
  if (answer < 0) {
    answer = Probe();
    g_probe.store(answer, std::memory_order_release);
  }
  return answer != 0;
}

bool UseMMX() { return g_use_mmx.load(std::memory_order_relaxed); }

void ForceProcessorSIMD(int has) { g_forced.store(has, std::memory_order_relaxed); }

const char *KernelSetName(KernelSet s) {
  const int i = static_cast<int>(s);
  return i >= 0 && i < kKernelSets ? kSetNames[i] : "?";
}

bool KernelSetFromName(const char *name, KernelSet &set) {
  for (int s = 0; name && s < kKernelSets; ++s)
    if (std::strcmp(name, kSetNames[s]) == 0) {
      set = static_cast<KernelSet>(s);
      return true;
    }
  return false;
}

KernelSet ProcessorKernelSet() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // All five features are required; a processor with AVX-512 F but no VBMI falls to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi"))
    return KernelSet::kAVX512;
  if (__builtin_cpu_supports("avx2")) return KernelSet::kAVX2;
  if (__builtin_cpu_supports("sse4.1")) return KernelSet::kSSE41;
  if (__builtin_cpu_supports("sse2")) return KernelSet::kSSE2;
#endif
  return KernelSet::kPlain;
}

KernelSet KernelSetCap() {
  const int forced = g_cap.load(std::memory_order_relaxed);
  // Values outside 0 to 4, not only -1, fall back to the environment.
  return static_cast<KernelSet>(forced >= 0 && forced < kKernelSets ? forced : EnvironmentCap());
}

void ForceKernelSet(int cap) { g_cap.store(cap, std::memory_order_relaxed); }

// The set is held against the cap alone; whether the processor runs it is for ProcessorKernelSet
// to answer.
bool UseKernelSet(KernelSet s, uint32_t flags) {
  return ProcessorHasSIMD() && !(flags & kFlagNoMMX) && s <= KernelSetCap();
}

}  // namespace kyr

int CheckMMX(uint32_t flags) {
  const bool use = kyr::ProcessorHasSIMD() && !(flags & kyr::kFlagNoMMX);
  kyr::g_use_mmx.store(use, std::memory_order_relaxed);
  return use ? 1 : 0;
}
