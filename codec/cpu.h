// The processor probe: whether the SIMD ("MMX") routines may run.
#pragma once

#include <cstdint>

namespace kyr {

// Open and copy flag that keeps the Vexo code on its plain routines.
constexpr uint32_t kFlagNoMMX = 0x40000;

// Whether the processor has the SIMD set the fast routines need (SSE2 on
// x86-64); probed once per process. False while the kernel sets are capped
// at plain (KernelSetCap below).
bool ProcessorHasSIMD();

// The use-SIMD switch that the converters read; set by CheckMMX.
bool UseMMX();

// Test hook: pretend the processor lacks (or has) the SIMD set; -1 restores
// the real probe.
void ForceProcessorSIMD(int has);

// The kernel sets, each above the ones it builds on. Every kernel table
// starts plain and takes each allowed set the processor has in turn.
enum class KernelSet : int { kPlain, kSSE2, kSSE41, kAVX2, kAVX512 };
constexpr int kKernelSets = 5;
const char *KernelSetName(KernelSet s);  // "plain", "sse2", "sse4.1", "avx2", "avx512"
bool KernelSetFromName(const char *name, KernelSet &set);  // false for other names
// The highest set this processor runs (AVX-512 with BW, CD, VL and VBMI).
KernelSet ProcessorKernelSet();
// The highest set the tables may take: all of them, unless the environment
// variable KYR_KERNELS (read once per process) names one of the sets above,
// so that one machine can measure and test each.
KernelSet KernelSetCap();
// Test and benchmark hook: cap the sets; -1 restores KYR_KERNELS.
void ForceKernelSet(int cap);
// Whether a kernel table may take set s: the processor has SIMD, the flags
// lack the no-MMX bit and s is within the cap.
bool UseKernelSet(KernelSet s, uint32_t flags);

}  // namespace kyr

// Sets the use-SIMD switch from the probe and the flag word; answers it.
int CheckMMX(uint32_t flags);
