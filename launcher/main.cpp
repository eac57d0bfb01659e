#include <cstdio>

int main() {
  std::fputs("kyrvideo: the launcher is not built yet.\n", stderr);
  return 1;
}
