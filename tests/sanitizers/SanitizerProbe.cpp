// Commits one fault of the kind named by its argument, for the sanitizer self-check.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int Count, char **Arguments) {
  if (Count != 2) return 2;
  if (std::strcmp(Arguments[1], "leak") == 0) {
    static void *volatile Block;
    Block = std::malloc(64);
    Block = nullptr;
    return 0;
  }
  if (std::strcmp(Arguments[1], "overflow") == 0) {
    char *volatile Buffer = static_cast<char *>(std::malloc(8));
    int Value = Buffer[8];
    std::free(Buffer);
    return Value;
  }
  if (std::strcmp(Arguments[1], "undefined") == 0) {
    volatile int Big = INT_MAX;
    int Sum = Big + 1;
    std::printf("%d\n", Sum);
    return 0;
  }
  return 2;
}
