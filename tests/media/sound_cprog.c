/* A C host of libkyrutil.so: writes three small WAV files, reads one at
   another rate and all three as a numbered sequence through the exports.
   Exits 0 when the bytes are as the conversion rules give them. */
#include "tests/support/c_host.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kyrsound.h"

typedef SFile *(*OpenFn)(const char *, uint32_t, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                         uint32_t, uint32_t, MessageCallback);
typedef uint32_t (*GetFn)(SFile *, void *, uint32_t);
typedef void (*CloseFn)(SFile *);

static void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* 8000 Hz mono 8-bit, 100 frames of value base + i. */
static int write_wav(const char *path, int base) {
  unsigned char b[44 + 100];
  memcpy(b, "RIFF", 4);
  put32(b + 4, 36 + 100);
  memcpy(b + 8, "WAVEfmt ", 8);
  put32(b + 16, 16);
  b[20] = 1, b[21] = 0, b[22] = 1, b[23] = 0;
  put32(b + 24, 8000);
  put32(b + 28, 8000);
  b[32] = 1, b[33] = 0, b[34] = 8, b[35] = 0;
  memcpy(b + 36, "data", 4);
  put32(b + 40, 100);
  for (int i = 0; i < 100; ++i) b[44 + i] = (unsigned char)(base + i);
  FILE *f = fopen(path, "wb");
  if (!f) return 0;
  const int ok = fwrite(b, 1, sizeof b, f) == sizeof b;
  fclose(f);
  return ok;
}

int main(int argc, char **argv) {
  void *lib = kyr_host_load(argc, argv);
  OpenFn open_sound = (OpenFn)dlsym(lib, "SFileOpen");
  GetFn get = (GetFn)dlsym(lib, "SFileGet");
  CloseFn close_sound = (CloseFn)dlsym(lib, "SFileClose");
  if (!open_sound || !get || !close_sound) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  const char *tmp = getenv("TMPDIR");
  char dir[200], path[256], pattern[256];
  snprintf(dir, sizeof dir, "%s/kyrsnd-cprog-%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  snprintf(pattern, sizeof pattern, "%s-s?.wav*1-3", dir);
  for (int k = 1; k <= 3; ++k) {
    snprintf(path, sizeof path, "%s-s%d.wav", dir, k);
    if (!write_wav(path, 10 * k)) return 1;
  }
  int failures = 0;
  unsigned char out[4096];
  /* 8000 Hz 8-bit mono as 16000 Hz 16-bit stereo: 198 frames (the upward
     conversion starts its steps at the second source frame and ends at the
     last). */
  snprintf(path, sizeof path, "%s-s1.wav", dir);
  SFile *s = open_sound(path, 16000, 16, 2, 0, 0, 0, 0, 0, 0, NULL);
  uint32_t n = s ? get(s, out, sizeof out) : 0;
  if (!s || n != 198 * 4 || s->rate != 16000 || s->channels != 2) {
    fprintf(stderr, "resampled read gave %u bytes\n", n);
    failures++;
  } else if (out[0] != 0 || out[1] != (unsigned char)(10 - 128) || memcmp(out, out + 2, 2) != 0) {
    fprintf(stderr, "first frame %02x %02x %02x %02x\n", out[0], out[1], out[2], out[3]);
    failures++;
  }
  if (s) close_sound(s);
  /* The three files as one sequence, as stored. */
  s = open_sound(pattern, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL);
  uint32_t total = 0;
  if (s) {
    while ((n = get(s, out + total, (uint32_t)sizeof out - total)) != 0) total += n;
    close_sound(s);
  }
  if (total != 300 || out[0] != 10 || out[100] != 20 || out[299] != 30 + 99) {
    fprintf(stderr, "sequence gave %u bytes\n", total);
    failures++;
  }
  for (int k = 1; k <= 3; ++k) {
    snprintf(path, sizeof path, "%s-s%d.wav", dir, k);
    remove(path);
  }
  return failures ? 1 : 0;
}
