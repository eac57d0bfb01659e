/* A C host of libkyrutil.so: the sound-track writer's exports on a small
   raw file, its chunks written to a KYRFile, the record read from C; and
   one still image written through the output file exports.
   Exits 0 when the raw chunks hold the PCM and the counts add up. */
#include "tests/support/c_host.h"
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kyroutput.h"

/* main reads fields of objects that the library allocates, so header and library must agree on
   every offset used. These checks stop the build when a struct shifts, instead of letting the test
   read the wrong bytes. */
_Static_assert(offsetof(CSFile, output) == 64, "output at 64");
_Static_assert(offsetof(CSFile, last_decoded_bytes) == 104, "last decoded bytes at 104");
_Static_assert(offsetof(OGFile, bytes_written) == 552, "bytes written at 552");
_Static_assert(offsetof(OGFile, callback) == 568, "callback at 568");
_Static_assert(offsetof(OGFile, jpeg_quality) == 716, "JPEG quality at 716");
_Static_assert(sizeof(OGFileSoundFormat) == 18, "18-byte sound format");

/* dlsym hands back untyped pointers, so the compiler cannot check these signatures against the
   exports. A change of parameter order or width in the library has to be repeated here by hand. */
typedef OGFile *(*CreateOutFn)(void *, const char *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               MessageCallback, uint32_t, uint32_t);
typedef void (*PutOutFn)(OGFile *, const void *, const uint8_t *);
typedef uint64_t (*CloseOutFn)(OGFile *);

typedef CSFile *(*OpenFn)(const char *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                          uint32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t, MessageCallback);
typedef void (*SetOutputFn)(CSFile *, KYRFile *);
typedef void (*PutFn)(CSFile *, uint32_t);
typedef void (*CloseFn)(CSFile *);
typedef void (*CommandFn)(char *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, int32_t *, int32_t *,
                          uint32_t *, uint32_t *, uint32_t *);
typedef KYRFile *(*CreateFn)(int32_t, const char *);
typedef int32_t (*FileCloseFn)(KYRFile *);

int main(int argc, char **argv) {
  void *lib = kyr_host_load(argc, argv);
  OpenFn open_track = (OpenFn)dlsym(lib, "CSFileOpen");
  SetOutputFn set_output = (SetOutputFn)dlsym(lib, "CSFileSetOutput");
  PutFn put = (PutFn)dlsym(lib, "CSFilePut");
  CloseFn close_track = (CloseFn)dlsym(lib, "CSFileClose");
  CommandFn command = (CommandFn)dlsym(lib, "CSFileCommandline");
  CreateFn create = (CreateFn)dlsym(lib, "KYRFileCreate");
  FileCloseFn file_close = (FileCloseFn)dlsym(lib, "KYRFileClose");
  CreateOutFn create_out = (CreateOutFn)dlsym(lib, "OGFileCreate");
  PutOutFn put_out = (PutOutFn)dlsym(lib, "OGFilePut");
  CloseOutFn close_out = (CloseOutFn)dlsym(lib, "OGFileClose");
  /* The last two names are looked up just to prove that they are exported; nothing below calls
     them. */
  if (!open_track || !set_output || !put || !close_track || !command || !create || !file_close || !create_out ||
      !put_out || !close_out || !dlsym(lib, "OGFilePutSoundAmount") || !dlsym(lib, "OGFilePutSound")) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  int failures = 0;
  /* An array rather than a string literal, because the export takes a plain char pointer and a
     literal must not be written to. */
  char line[] = "/P clip.raw";
  uint32_t level = 0, p = 0;
  command(line, &level, &p, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
  /* The level parsed here is passed on to open_track, and the same 104 is expected as the first
     byte of both chunks further down. */
  if (level != 104 || p != 1) {
    fprintf(stderr, "switches gave level %u, p %u\n", level, p);
    failures++;
  }
  const char *tmp = getenv("TMPDIR");
  char in[256], out[256];
  /* The process id keeps parallel runs from sharing files; an unset or empty TMPDIR falls back to
     /tmp. */
  snprintf(in, sizeof in, "%s/kyrcs-cprog-%d.raw", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  snprintf(out, sizeof out, "%s/kyrcs-cprog-%d.out", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  unsigned char pcm[200];
  /* Since 7 is odd, the 200 values modulo 256 are all different, so a shifted or repeated chunk
     shows up in the comparison. Byte 100, the start of the second chunk, is 700 mod 256 = 188. */
  for (int i = 0; i < 200; ++i) pcm[i] = (unsigned char)(i * 7);
  FILE *f = fopen(in, "wb");
  if (!f || fwrite(pcm, 1, sizeof pcm, f) != sizeof pcm) return 1;
  /* Closing flushes the PCM to disk before the library opens the file by name. */
  fclose(f);
  /* Raw 8-bit mono at 8000 Hz, copied into the chunks as read. */
  CSFile *c = open_track(in, level, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4 + 8 * 8000, 0, NULL);
  KYRFile *k = c ? create(4096, out) : NULL;
  if (!c || !k) return 1;
  set_output(c, k);
  put(c, 100);
  put(c, 100);
  /* The first two calls use up all 200 bytes. The third finds the input at its end and must add
     nothing, which is why last_chunk_bytes is expected to be 0 and the total 208, that is 2 * (4 +
     100). */
  put(c, 100);
  if (c->total_decoded_bytes != 200 || c->total_chunk_bytes != 208 || c->last_chunk_bytes != 0) {
    fprintf(stderr, "counts %u %u %u\n", c->total_decoded_bytes, c->total_chunk_bytes, c->last_chunk_bytes);
    failures++;
  }
  /* The track goes first because it still refers to k. Both are closed before the output is read
     back. */
  close_track(c);
  file_close(k);
  unsigned char back[208];
  f = fopen(out, "rb");
  /* A chunk is 4 bytes followed by 100 bytes of PCM, so the second starts at offset 104 and its
     PCM at 108. In back[104] != 104 the first number is that offset and the second is the level. */
  if (!f || fread(back, 1, sizeof back, f) != sizeof back || back[0] != 104 || memcmp(back + 4, pcm, 100) != 0 ||
      back[104] != 104 || memcmp(back + 108, pcm + 100, 100) != 0) {
    fprintf(stderr, "chunks differ\n");
    failures++;
  }
  if (f) fclose(f);
  remove(in);
  remove(out);
  /* One 4x2 24-bit still. */
  snprintf(out, sizeof out, "%s/kyrcs-cprog-%d.bmp", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  const uint32_t pixels[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0, 1, 2, 3, 4};
  OGFile *o = create_out(NULL, out, 1, 15, 1, 4, 2, 4, NULL, OGFILE_OVERWRITE, 0);
  if (!o || o->kind != OGFILE_BMP || o->depth != 24) {
    fprintf(stderr, "no still output\n");
    return 1;
  }
  put_out(o, pixels, NULL);
  const uint64_t bytes = close_out(o);
  f = fopen(out, "rb");
  long size = -1;
  if (f) {
    fseek(f, 0, SEEK_END);
    /* Measured after close_out, so the size is final; it stays -1 when the file cannot be opened,
       which fails the comparison below. */
    size = ftell(f);
    fclose(f);
  }
  /* Zero is refused separately, otherwise an empty file with a reported size of 0 would pass. */
  if (bytes == 0 || (long)bytes != size) {
    fprintf(stderr, "still of %ld bytes, %llu reported\n", size, (unsigned long long)bytes);
    failures++;
  }
  remove(out);
  return failures ? 1 : 0;
}
