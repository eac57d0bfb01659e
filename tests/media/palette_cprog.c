/* A C host of libkyrutil.so: writes a raw 8-bit movie of two colours, opens
   it as a palette input and has GFileBestPalette build entries 10-19 from
   its frames through the exports. Exits 0 when both colours are there and
   the whole input was covered. */
#include "tests/support/c_host.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kyrgfile.h"

typedef GFile *(*OpenFn)(const char *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t,
                         int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                         uint32_t, uint32_t, const char *, const char *, MessageCallback);
typedef uint32_t (*BestFn)(GFile *, uint8_t *, const uint8_t *, uint32_t, uint32_t, uint32_t, int32_t, int32_t,
                           uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, float, uint32_t);
typedef void (*CloseFn)(GFile *);

static void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* Three 4 x 4 frames, left half index 1 (red), right half index 2 (blue). */
static int write_raw(const char *path) {
  unsigned char b[20 + 4 + 768 + 3 * (4 + 16)];
  memset(b, 0, sizeof b);
  memcpy(b, "RAWB", 4);
  put32(b + 4, 3), put32(b + 8, 4), put32(b + 12, 4), put32(b + 16, (uint32_t)-40);
  put32(b + 20, 0);
  b[24 + 3] = 200, b[24 + 6 + 2] = 180;
  unsigned char *f = b + 24 + 768;
  for (int k = 0; k < 3; ++k, f += 20) {
    put32(f, 1);
    for (int i = 0; i < 16; ++i) f[4 + i] = (unsigned char)(i % 4 < 2 ? 1 : 2);
  }
  FILE *out = fopen(path, "wb");
  if (!out) return 0;
  const int ok = fwrite(b, 1, sizeof b, out) == sizeof b;
  fclose(out);
  return ok;
}

static int has(const uint8_t *palette, int r, int g, int b) {
  for (int e = 10; e < 20; ++e)
    if (palette[3 * e] == r && palette[3 * e + 1] == g && palette[3 * e + 2] == b) return 1;
  return 0;
}

int main(int argc, char **argv) {
  void *lib = kyr_host_load(argc, argv);
  OpenFn open_input = (OpenFn)dlsym(lib, "GFileOpen");
  BestFn best = (BestFn)dlsym(lib, "GFileBestPalette");
  CloseFn close_input = (CloseFn)dlsym(lib, "GFileClose");
  if (!open_input || !best || !close_input) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  const char *tmp = getenv("TMPDIR");
  char path[256];
  snprintf(path, sizeof path, "%s/kyrpal-cprog-%d.raw", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  if (!write_raw(path)) return 1;
  /* Palette mode 2: analysed although the input has its own palette. */
  GFile *in = open_input(path, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65536, 10, 10, 0, 2, 2, NULL, "Analyzing colors in", NULL);
  uint8_t palette[768];
  memset(palette, 7, sizeof palette);
  const uint32_t covered = in ? best(in, palette, NULL, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0) : 0;
  close_input(in);
  remove(path);
  if (covered != 65536 || !has(palette, 200, 0, 0) || !has(palette, 0, 0, 180) || palette[0] != 7 || palette[3 * 20] != 7) {
    fprintf(stderr, "covered %u, entries 10-19 wrong or others touched\n", (unsigned)covered);
    return 1;
  }
  return 0;
}
