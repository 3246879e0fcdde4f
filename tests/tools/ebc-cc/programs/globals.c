/* Globals with initializers: pointers to data and to functions inside initialised
   data (patched before main runs), string literals, static locals, compound literals,
   volatile accesses. */
#include "Check.h"

typedef struct {
  CONST CHAR8 *Name;
  int (*Handler)(int);
  UINTN Weight;
} ENTRY;

static int Double(int X) { return 2 * X; }
static int Square(int X) { return X * X; }

static INT32 Numbers[6] = {4, 8, 15, 16, 23, 42};
static INT32 *Middle = &Numbers[3];
static const ENTRY Entries[] = {
    {"double", Double, 2},
    {"square", Square, 3},
    {"none", NULL, 0},
};
static CONST CHAR8 *Words[] = {"alpha", "beta", "gamma"};
UINT64 Counter = 7;
static UINT8 Zeroes[100];

/* Names that are also the assembler's register names. */
static int R7(int X) { return X * 7; }
UINT32 Flags = 3;

static UINTN Next(void) {
  static UINTN Calls = 100;
  return ++Calls;
}

int main(void) {
  CHECK(*Middle == 16 && Middle[-1] == 15 && Middle[2] == 42);
  int Total = 0;
  for (const ENTRY *E = Entries; E->Handler; ++E) {
    Total += E->Handler(5) * (int)E->Weight;
    Print("%s %d\n", E->Name, E->Handler(3));
  }
  CHECK(Total == 10 * 2 + 25 * 3);
  CHECK(Entries[0].Handler == Double);
  CHECK(AsciiStrCmp(Words[2], "gamma") == 0 && Words[1][3] == 'a');
  Counter += 5;
  CHECK(Counter == 12);
  CHECK(R7((int)Flags) == 21);
  Next();
  CHECK(Next() == 102);
  UINTN Z = 0;
  for (unsigned I = 0; I < sizeof Zeroes; ++I) Z += Zeroes[I];
  CHECK(Z == 0);
  int *Compound = (int[]){3, 1, 4, 1, 5};
  CHECK(Compound[2] == 4);
  volatile UINT32 V = 5;
  V += 1;
  V *= 7;
  CHECK(V == 42);
  Print("%s, %s!\n", "Hello", Words[0]);
  return Failures;
}
