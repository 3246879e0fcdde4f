/* Loops over constant tables of functions, which -Os unrolls into direct calls where
   that makes the function smaller: small handlers, one whose address is also taken
   elsewhere, recursive ones, a long table, a table the program changes, a walk to a
   null entry, a walk inside another loop. */
#include "Check.h"

typedef UINT32 (*OPERATION)(UINT32 Value, UINT32 Operand);

static volatile UINT32 Opaque = 0;

static UINT32 Add(UINT32 Value, UINT32 Operand) { return Value + Operand; }
static UINT32 Sub(UINT32 Value, UINT32 Operand) { return Value - Operand; }
static UINT32 Mul(UINT32 Value, UINT32 Operand) { return Value * Operand; }
static UINT32 Xor(UINT32 Value, UINT32 Operand) { return Value ^ (Operand << 4); }
static UINT32 Fold(UINT32 Value, UINT32 Operand) {
  return Operand == 0 ? Value : Fold(Value * 3 + Operand, Operand - 1);
}
static UINT32 Spin(UINT32 Value, UINT32 Operand) {
  return Operand == 0 ? Value : Spin(Value ^ (Value >> 3), Operand - 1) + 1;
}

static const OPERATION Small[] = {Add, Sub, Mul, Xor};
static const OPERATION Recursive[] = {Fold, Spin, Fold};
static const OPERATION Long[] = {Add, Mul, Sub, Xor, Add, Mul, Sub, Xor, Add, Mul, Sub, Xor};
static OPERATION Changed[] = {Add, Sub, Mul};

typedef struct {
  CONST CHAR8 *Name;
  OPERATION Run;
  UINT32 Operand;
} STEP;

static const STEP Steps[] = {
    {"add", Add, 7},
    {"xor", Xor, 3},
    {"mul", Mul, 5},
    {NULL, NULL, 0},
};

int main(void) {
  /* Values the compiler cannot know, so that the calls compute at run time. */
  const UINT32 Zero = Opaque;
  UINT32 Value = 11 + Zero;
  for (unsigned I = 0; I < sizeof Small / sizeof Small[0]; ++I) Value = Small[I](Value, I + 3);
  CHECK(Value == ((11u + 3 - 4) * 5 ^ (6u << 4)));
  Print("small %u\n", Value);

  /* Add is also called through a pointer the table does not give. */
  OPERATION Elsewhere = Opaque ? Sub : Add;
  CHECK(Elsewhere(40, 2) == 42);

  Value = 1 + Zero;
  for (unsigned I = 0; I < 3; ++I) Value += Recursive[I](Value, I + 2 + Zero);
  Print("recursive %u\n", Value);

  Value = 2 + Zero;
  for (unsigned I = 0; I < sizeof Long / sizeof Long[0]; ++I) Value = Long[I](Value, I + 1);
  Print("long %u\n", Value);

  Changed[1 + Zero] = Opaque ? Add : Xor;
  Value = 5 + Zero;
  for (unsigned I = 0; I < 3; ++I) Value = Changed[I](Value, 2);
  CHECK(Value == ((5u + 2) ^ (2u << 4)) * 2);

  UINT32 Total = Zero;
  for (const STEP *S = Steps; S->Run; ++S) {
    Total = S->Run(Total, S->Operand);
    Print("%s %u\n", S->Name, Total);
  }
  CHECK(Total == ((0u + 7) ^ (3u << 4)) * 5);

  UINT32 Grid = 0;
  for (UINT32 Row = 0; Row < 5 + Zero; ++Row)
    for (unsigned I = 0; I < 4; ++I) Grid += Small[I](Row, I);
  Print("grid %u\n", Grid);
  return Failures;
}
