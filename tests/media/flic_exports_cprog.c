/* A C host of libkyrutil.so: writes a small FLC through the exported writer,
   reads it back through the exported reader (the ring and a jump back
   included) and checks every frame and palette. Exits 0 when all match. */
#include "tests/support/c_host.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kyrflic.h"

/* Looks up nine functions by exported name with dlsym and feeds six generated pictures and
   palettes to the writer. The writer must be closed before the reader opens the file and decodes
   into one buffer, which is compared with the same arrays. A failed check is counted and the run
   goes on, while a missing function or a null handle ends it. */
enum { W = 34, H = 10, FRAMES = 6 };

/* dlsym returns an untyped pointer, so the compiler cannot catch a signature here that differs
   from the library's. */
typedef KYROFlic *(*CreateFn)(const char *, uint32_t, uint32_t, int32_t);
typedef int32_t (*PutFn)(KYROFlic *, const uint8_t *, const uint8_t *);
typedef uint32_t (*OCloseFn)(KYROFlic *);
typedef KYRFlic *(*OpenFn)(const char *);
typedef int32_t (*NextFn)(KYRFlic *, uint8_t *);
typedef int32_t (*GotoFn)(KYRFlic *, uint32_t, uint8_t *);
typedef uint8_t *(*PaletteFn)(KYRFlic *);
typedef const char *(*NameFn)(KYRFlic *, char *);
typedef void (*CloseFn)(KYRFlic *);

static int failures = 0;
static uint8_t frames[FRAMES][W * H];
static uint8_t palettes[FRAMES][768];

static void check(int ok, const char *what, int frame) {
  if (!ok) {
    fprintf(stderr, "%s (frame %d)\n", what, frame);
    ++failures;
  }
}

/* Rows are pitch bytes apart in the buffer but W apart in the source, so each row is compared
   alone, without its padding. */
static int same_picture(const KYRFlic *f, const uint8_t *buffer, const uint8_t *frame) {
  for (uint32_t y = 0; y < H; ++y)
    if (memcmp(buffer + y * f->pitch, frame + y * W, W) != 0) return 0;
  return 1;
}

int main(int argc, char **argv) {
  void *lib = kyr_host_load(argc, argv);
  CreateFn create = (CreateFn)dlsym(lib, "KYROFlicCreate");
  PutFn put = (PutFn)dlsym(lib, "KYROFlicPutNext");
  OCloseFn oclose = (OCloseFn)dlsym(lib, "KYROFlicClose");
  OpenFn open_flic = (OpenFn)dlsym(lib, "KYRFlicOpen");
  NextFn next = (NextFn)dlsym(lib, "KYRFlicGetNext");
  GotoFn go = (GotoFn)dlsym(lib, "KYRFlicGoto");
  PaletteFn palette = (PaletteFn)dlsym(lib, "KYRFlicGetPalette");
  NameFn name = (NameFn)dlsym(lib, "KYRFlicGetName");
  CloseFn close_flic = (CloseFn)dlsym(lib, "KYRFlicClose");
  if (!create || !put || !oclose || !open_flic || !next || !go || !palette || !name || !close_flic) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  if (dlsym(lib, "FlicDeltaSS2") || dlsym(lib, "_ZN3kyr4flic12FlicDeltaSS2EPKhjPhjjj")) {
    fprintf(stderr, "internal decoder exported\n");
    ++failures;
  }

  /* A moving bar over a gradient; the palette changes on frames 1 and 4. */
  srand(5);
  for (int i = 0; i < FRAMES; ++i) {
    for (int p = 0; p < W * H; ++p) frames[i][p] = (uint8_t)(p % W / 3);
    /* Bars start at columns 0, 4 and so on to 20, so the last one ends at column 24, inside W. */
    for (int y = 0; y < H; ++y) memset(frames[i] + y * W + 4 * i, 200 + i, 5);
    for (int c = 0; c < 768; ++c) palettes[i][c] = (uint8_t)(i < 3 ? c : c ^ 0x5A);
  }
  /* Must follow the loop, which draws this frame's own bar; its palette still differs, so only
     colours change here. */
  memcpy(frames[3], frames[2], W * H); /* a repeated frame */

  const char *tmp = getenv("TMPDIR");
  char path[200];
  snprintf(path, sizeof path, "%s/kyr_flic_cprog_%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  KYROFlic *o = create(path, W, H, 50);
  if (!o) {
    fprintf(stderr, "create failed\n");
    return 1;
  }
  for (int i = 0; i < FRAMES; ++i) check(put(o, frames[i], palettes[i]) == 1, "put", i + 1);
  check(oclose(o) > 128, "close", 0);

  strcat(path, ".flc");
  KYRFlic *f = open_flic(path);
  if (!f) {
    fprintf(stderr, "open failed\n");
    unlink(path);
    return 1;
  }
  /* The width 34 is rounded up to a pitch of 36, and 50 ms reads back as -5000, in negative
     hundredths of a millisecond. */
  check(f->frames == FRAMES && f->width == W && f->height == H && f->pitch == 36 && f->frame_duration == -5000,
        "record fields", 0);
  check(strcmp(name(f, NULL), path) == 0, "name", 0);
  uint8_t *buffer = malloc((size_t)f->pitch * f->rows);
  for (int i = 0; i < FRAMES; ++i) {
    int32_t got = next(f, buffer);
    /* 2 reports a palette change, 1 a frame without one. */
    check(got == (i == 0 || i == 3 ? 2 : 1), "answer", i + 1);
    check(same_picture(f, buffer, frames[i]), "pixels", i + 1);
    check(memcmp(palette(f), palettes[i], 768) == 0, "palette", i + 1);
  }
  check(next(f, buffer) == 2 && same_picture(f, buffer, frames[0]), "ring to frame 1", 1);
  /* Frame 5 brings no new palette, but frame 4 is decoded on the way, hence 2. */
  check(go(f, 5, buffer) == 2 && same_picture(f, buffer, frames[4]), "forwards to frame 5", 5);
  /* Going back decodes again from frame 1, whose palette gives the 2. */
  check(go(f, 2, buffer) == 2 && same_picture(f, buffer, frames[1]), "back to frame 2", 2);
  check(memcmp(palette(f), palettes[1], 768) == 0, "palette after going back", 2);
  free(buffer);
  close_flic(f);
  unlink(path);
  if (failures == 0) printf("wrote and read a FLIC through the exports\n");
  /* An exit status keeps eight bits, so a raw count of 256 would read as success. */
  return failures ? 1 : 0;
}
