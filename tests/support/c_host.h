/* What every C host of a deliverable does first: load the library its first
   argument names, ending the program (code 2 without one, 1 when it does not
   load) otherwise. */
#ifndef KYR_TESTS_C_HOST_H
#define KYR_TESTS_C_HOST_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void *kyr_host_load(int argc, char **argv) {
  if (argc < 2) exit(2);
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    exit(1);
  }
  return lib;
}

#endif
