/* A C host of libkyrutil.so: loads it and converts a small frame through the
   three exported converter calls. Exits 0 when every byte is as expected. */
#include "tests/support/c_host.h"
#include <stdio.h>
#include <string.h>

#include "vexoblit.h"

typedef void (*InitFn)(int32_t);
typedef void (*Blit32Fn)(void *, int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t, uint32_t);
typedef void (*Blit32aFn)(void *, int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, const uint8_t *, uint32_t);

/* Mismatches are counted instead of ending the run, so one run reports on both conversions before
   main turns the count into its exit status. */
static int failures = 0;

/* Compares count four-byte pixels from row with the single value want. It returns at the first
   mismatch, so a call adds at most one failure. */
static void expect_pixels(const char *what, const uint8_t *row, int count, const uint8_t want[4]) {
  for (int i = 0; i < count; ++i) {
    if (memcmp(row + 4 * i, want, 4) != 0) {
      fprintf(stderr, "%s: pixel %d is %02x %02x %02x %02x\n", what, i, row[4 * i], row[4 * i + 1],
              row[4 * i + 2], row[4 * i + 3]);
      ++failures;
      return;
    }
  }
}

int main(int argc, char **argv) {
  void *lib = kyr_host_load(argc, argv);
  InitFn init = (InitFn)dlsym(lib, "YUV_init");
  Blit32Fn blit32 = (Blit32Fn)dlsym(lib, "YUV_blit_32bpp");
  Blit32aFn blit32a = (Blit32aFn)dlsym(lib, "YUV_blit_32abpp");
  if (!init || !blit32 || !blit32a) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  /* dlsym gives null for a name the library does not export, so a non-null result here is the
     failure. */
  if (dlsym(lib, "YUV_blit_24bpp") || dlsym(lib, "YUV_blit_YV12")) {
    fprintf(stderr, "kyrutil exports more converters than its three\n");
    ++failures;
  }

  /* 16x16 frame: y 200, V 60, U 200 (R, G, B = 106, 241, 255); alpha 0x9F. */
  static uint8_t planes[16 * 16 * 3 / 2], alpha[16 * 16], out[2][8 * 4 * 2];
  /* The 384 bytes hold 256 of luma, then two 8x8 chroma planes of 64 bytes each, V at 256 and U at
     320. */
  memset(planes, 200, 256);
  memset(planes + 256, 60, 64);
  memset(planes + 320, 200, 64);
  memset(alpha, 0x9F, sizeof alpha);
  /* Bytes in memory order, blue first: 0xFF is 255, 0xF1 is 241, 0x6A is 106. */
  const uint8_t bgr0[4] = {0xFF, 0xF1, 0x6A, 0x00}, bgra[4] = {0xFF, 0xF1, 0x6A, 0x9F};

  init(VEXO_SURFACE_32BGR);
  blit32(out[0], 1, 0, 32, planes, 3, 1, 6, 2, 16, 16, VEXO_SURFACE_32BGR | VEXO_BLIT_NO_MMX);
  /* Destination column 1 starts at byte 4. The static buffer begins zeroed, so a pixel left
     unwritten fails on its blue byte. */
  expect_pixels("32bpp", out[0] + 4, 6, bgr0);
  expect_pixels("32bpp second row", out[0] + 32 + 4, 6, bgr0);

  init(VEXO_SURFACE_32BGRA);
  /* Bottom-up: the destination names the last row in memory. */
  blit32a(out[1] + 32, 0, 0, -32, planes, 0, 0, 8, 2, 16, 16, alpha,
          VEXO_SURFACE_32BGRA);
  /* With a pitch of -32, the second row lands 32 bytes lower, at the start of out[1]. */
  expect_pixels("32abpp", out[1] + 32, 8, bgra);
  expect_pixels("32abpp first row", out[1], 8, bgra);

  init(-1);
  if (failures == 0) printf("converted through the three exports\n");
  return failures ? 1 : 0;
}
