/* A C host of libkyrutil.so: writes a 2 x 2 8-bit BMP by hand, probes and
   loads it through the exported kit calls, and expands it to 24 bits.
   Exits 0 when every field and byte is as expected. */
#include "tests/support/c_host.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kyrimage.h"

/* Each library entry point is looked up by name with dlsym and called through these pointer types,
   whose parameters must be kept in step with kyrimage.h by hand, since the casts check nothing.
   The hand-built file goes to the probe and the loader, and the loaded image is then expanded. A
   missed check is only counted, while a missing export or a failed write ends the run at once with
   1. */
typedef int32_t (*AllocFn)(ImageDescriptor *, int32_t, int32_t, int32_t);
typedef int32_t (*FreeFn)(ImageDescriptor *);
typedef int32_t (*InfoFn)(const char *, ImageInfo *);
typedef int32_t (*LoadFn)(const char *, ImageDescriptor *);
typedef int32_t (*ConvertFn)(const ImageDescriptor *, ImageDescriptor *);

static int failures = 0;

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

/* Low byte first, as BMP stores numbers, whatever the host's own order: 62 becomes 3E 00 00 00. */
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

int main(int argc, char **argv) {
  void *lib = kyr_host_load(argc, argv);
  AllocFn alloc = (AllocFn)dlsym(lib, "allocimage");
  FreeFn release = (FreeFn)dlsym(lib, "freeimage");
  InfoFn info = (InfoFn)dlsym(lib, "bmpinfo");
  LoadFn load = (LoadFn)dlsym(lib, "loadbmp");
  ConvertFn expand = (ConvertFn)dlsym(lib, "convertpaltorgb");
  if (!alloc || !release || !info || !load || !expand) {
    fprintf(stderr, "missing export\n");
    return 1;
  }

  /* 14 + 40 header bytes, 2 palette entries, two rows of 4 bytes (bottom row first). */
  uint8_t file[14 + 40 + 8 + 8];
  /* Fields not set below stay 0, among them the compression field, where 0 means plain rows. */
  memset(file, 0, sizeof file);
  file[0] = 'B', file[1] = 'M';
  put32(file + 2, sizeof file);
  put32(file + 10, 14 + 40 + 8);
  put32(file + 14, 40);
  put32(file + 18, 2);
  put32(file + 22, 2);
  file[26] = 1, file[28] = 8;
  put32(file + 46, 2);
  const uint8_t palette[8] = {10, 20, 30, 0, 200, 210, 220, 0};
  memcpy(file + 54, palette, 8);
  const uint8_t rows[8] = {0, 1, 0, 0, 1, 1, 0, 0};
  memcpy(file + 62, rows, 8);
  const char *tmp = getenv("TMPDIR");
  char path[512];
  snprintf(path, sizeof path, "%s/kyrimage_cprog_%d.bmp", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(file, 1, sizeof file, f) != sizeof file) return 1;
  fclose(f);

  ImageInfo got;
  expect(info(path, &got) == KYRIMAGE_OK, "bmpinfo");
  expect(got.width == 2 && got.height == 2 && got.bits == 8 && got.photometric == 3, "bmpinfo fields");
  ImageDescriptor image, rgb;
  /* One column more than the file has. Three 8-bit pixels still pad to 4 bytes, so the whole
     buffer can be compared with the file's rows. */
  expect(alloc(&image, 3, 2, 8) == KYRIMAGE_OK, "allocimage");
  expect(image.rowbytes == 4, "row bytes");
  expect(load(path, &image) == KYRIMAGE_OK, "loadbmp");
  expect(memcmp(image.bits, rows, 8) == 0, "pixels");
  expect(memcmp(image.palette, palette, 8) == 0, "palette");
  expect(expand(&image, &rgb) == KYRIMAGE_OK, "convertpaltorgb");
  /* Three 24-bit pixels take 9 bytes, padded to 12, so offset 12 starts the top row. Its first
     index is 1, hence palette + 4; the bottom row begins with indices 0 and 1. */
  expect(memcmp(rgb.bits, palette, 3) == 0 && memcmp(rgb.bits + 3, palette + 4, 3) == 0 &&
             memcmp(rgb.bits + 12, palette + 4, 3) == 0,
         "expanded pixels");
  release(&rgb);
  release(&image);
  expect(image.bits == NULL, "freed");
  remove(path);
  dlclose(lib);
  return failures ? 1 : 0;
}
