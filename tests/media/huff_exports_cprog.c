/* A C host of libkyrutil.so: codes counts 5, 3, 1, 1 through the exported
   Huffman calls and reads the codes from the record as a C caller sees it.
   Exits 0 when all is as expected. */
#include "tests/support/c_host.h"
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "kyrhuff.h"

/* Loads the library, resolves each call by name, then codes ten values in a byte encoder and
   checks the struct's fields directly. The order of calls matters: output and cleared statistics
   come before counting, all counts come before the build, and the same values are then encoded in
   a second pass. The layout asserts stop the compile when this C view of the struct puts one of
   the tested fields at another offset. */
_Static_assert(offsetof(Huff, output) == 8 && offsetof(Huff, recent) == 32, "Huff layout");
_Static_assert(offsetof(Huff, codes) == 56 && offsetof(Huff, too_deep) == 73, "Huff layout");

int main(int argc, char **argv) {
  void *lib = kyr_host_load(argc, argv);
  Huff *(*open_fn)(uint32_t) = (Huff * (*)(uint32_t)) dlsym(lib, "HuffOpen");
  void (*set_output)(Huff *, KYRFile *) = (void (*)(Huff *, KYRFile *))dlsym(lib, "HuffSetOutput");
  void (*close_fn)(Huff *) = (void (*)(Huff *))dlsym(lib, "HuffClose");
  void (*init_stats)(Huff *) = (void (*)(Huff *))dlsym(lib, "HuffInitStats");
  void (*init_lasts)(Huff *) = (void (*)(Huff *))dlsym(lib, "HuffInitLasts");
  void (*add_stat)(Huff *, uint32_t) = (void (*)(Huff *, uint32_t))dlsym(lib, "HuffAddStat");
  int32_t (*start)(Huff *) = (int32_t(*)(Huff *))dlsym(lib, "HuffStartEncode");
  void (*encode)(Huff *, uint32_t) = (void (*)(Huff *, uint32_t))dlsym(lib, "HuffEncode");
  KYRFile *(*create)(int32_t, const char *) = (KYRFile * (*)(int32_t, const char *)) dlsym(lib, "KYRFileCreate");
  int32_t (*file_close)(KYRFile *) = (int32_t(*)(KYRFile *))dlsym(lib, "KYRFileClose");
  if (!open_fn || !set_output || !close_fn || !init_stats || !init_lasts || !add_stat || !start || !encode ||
      !create || !file_close) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  /* Here a null result is the passing one, the reverse of the test above. */
  if (dlsym(lib, "HuffWriteTree") || dlsym(lib, "HuffAssignCodes")) {
    fprintf(stderr, "kyrutil exports the encoder's internal calls\n");
    return 1;
  }

  const char *tmp = getenv("TMPDIR");
  char path[512];
  snprintf(path, sizeof path, "%s/huff_cprog_%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
  KYRFile *f = create(4096, path);
  Huff *h = open_fn(1);
  if (!f || !h) return 1;
  set_output(h, f);
  init_stats(h);
  init_lasts(h);
  static const uint32_t values[] = {1, 1, 1, 1, 1, 2, 2, 2, 3, 4};
  for (int i = 0; i < 10; ++i) add_stat(h, values[i]);
  int failures = 0;
  const int32_t answer = start(h);
  /* Four leaves and three inner nodes make 7 nodes, and 4 * 7 + 12 = 40. */
  if (answer != 40) fprintf(stderr, "answer %d\n", answer), ++failures;
  for (int i = 0; i < 10; ++i) encode(h, values[i]);
  /* The first branch sits in bit 0, so symbol 2, read as 1 then 0, is stored as 1, and symbol 3,
     read as 1, 1, 0, as 3. */
  static const uint32_t codes[] = {0, 1, 3, 7}, lengths[] = {1, 2, 3, 3};
  for (int s = 0; s < 4; ++s)
    if (h->codes[s + 1] != codes[s] || h->lengths[s + 1] != lengths[s])
      fprintf(stderr, "symbol %d: code %u length %u\n", s + 1, h->codes[s + 1], h->lengths[s + 1]), ++failures;
  /* Each term is a count times its code length, 17 bits in all. */
  if (h->coded != 10 || h->bits_written != 5 + 6 + 3 + 3 || h->low || h->output != f)
    fprintf(stderr, "counters %u %u\n", h->coded, h->bits_written), ++failures;
  close_fn(h);
  file_close(f);
  unlink(path);
  return failures ? 1 : 0;
}
