#include <cstdio>

int main() {
  std::fputs("vexoplay: the player is not built yet.\n", stderr);
  return 1;
}
