// Prints a line, as a test program does, then reads through a null pointer.
#include <cstdio>

int main() {
  std::printf("[ RUN      ] about to crash\n");
  std::fflush(stdout);
  volatile int* volatile nowhere = nullptr;
  return *nowhere;
}
