/*
 * Fills an output's callbacks with stubs that report success; every lock hands out the same static
 * 8192-byte buffer, so new sound overwrites the old, nothing is played, and outputs open at once
 * share that memory.
 */
#include "support/sink_output.h"

namespace kyrtest {
namespace {

uint8_t g_sink[8192];
int32_t Ready(VexoSoundOutput *) { return 1; }
int32_t Lock(VexoSoundOutput *, void **b, uint32_t *n) { return *b = g_sink, *n = sizeof g_sink, 1; }
void Unlock(VexoSoundOutput *, uint32_t) {}
int32_t OnOff(VexoSoundOutput *, int32_t on) { return on; }
void Nothing(VexoSoundOutput *, int32_t) {}
void Close(VexoSoundOutput *) {}
int32_t Open(VexoSoundOutput *o, uint32_t, uint32_t, uint32_t, uint32_t, Vexo *) {
  o->Ready = Ready, o->Lock = Lock, o->Unlock = Unlock, o->OnOff = OnOff, o->Pause = Nothing, o->Close = Close;
  o->chunk = 1024;
  return 1;
}

}  // namespace

VexoSoundOpener SinkProvider(uintptr_t) { return Open; }

}  // namespace kyrtest
