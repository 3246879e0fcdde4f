// The four symbols that the compiler may call for structure copies and zeroed locals.
// Linked into the firmware images only; the host build takes them from its C library.
#include "base/BaseLib.h"

extern "C" {
void *memcpy(void *Destination, const void *Source, UINTN Length) { return CopyMem(Destination, Source, Length); }
void *memmove(void *Destination, const void *Source, UINTN Length) { return CopyMem(Destination, Source, Length); }
void *memset(void *Buffer, int Value, UINTN Length) { return SetMem(Buffer, Length, (UINT8)Value); }
int memcmp(const void *Left, const void *Right, UINTN Length) {
  INTN Result = CompareMem(Left, Right, Length);
  return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}
}
