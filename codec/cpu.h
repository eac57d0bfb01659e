// The processor probe: whether the SIMD ("MMX") routines may run.
#pragma once

#include <cstdint>

namespace kyr {

// Open and copy flag that keeps the Vexo code on its plain routines.
constexpr uint32_t kFlagNoMMX = 0x40000;

// Whether the processor has the SIMD set the fast routines need (SSE2 on
// x86-64); probed once per process.
bool ProcessorHasSIMD();

// The use-SIMD switch that the converters read; set by CheckMMX.
bool UseMMX();

// Test hook: pretend the processor lacks (or has) the SIMD set; -1 restores
// the real probe.
void ForceProcessorSIMD(int has);

}  // namespace kyr

// Sets the use-SIMD switch from the probe and the flag word; answers it.
int CheckMMX(uint32_t flags);
