/* Pointers, arrays, structs with natural-size members, unions and struct copies. */
#include "Check.h"

/* Walks a list, arrays, a union and a pool buffer through pointers, and checks or prints the
   results. Scan, NoneZero and Compare4 take their data from file-level variables, so main must
   fill Items, Counts, Wide and Seed before the calls. SumList and Reverse work on arrays on main's
   stack. Opaque is a volatile zero mixed into values, indices and bounds, which keeps the compiler
   from working out those results beforehand. */
typedef struct Node {
  UINT32 Tag;
  struct Node *Next; /* natural-size member after a UINT32 */
  UINTN Count;
  UINT8 Bytes[3];
  INT16 Small;
  VOID *Payload;
} NODE;

typedef union {
  UINT64 Whole;
  UINT32 Halves[2];
  UINT8 Bytes[8];
} WORDS;

static volatile int Opaque = 0;

static UINTN SumList(CONST NODE *N) {
  UINTN Sum = 0;
  /* Small is widened as a signed value before the unsigned addition, so -15 lowers the sum by 15. */
  for (; N; N = N->Next) Sum += N->Tag * 1000 + N->Count + N->Bytes[2] + (UINTN)(INTN)N->Small;
  return Sum;
}

static void Reverse(INT32 *A, UINTN Length) {
  for (INT32 *L = A, *R = A + Length - 1; L < R; ++L, --R) {
    INT32 T = *L;
    *L = *R;
    *R = T;
  }
}

/* Unrolled loops of compares that the optimizer turns into vector compares: through a
   struct array and a constant pointer into it, OR-ed into a test of the bit mask (Scan);
   an early return, whose lanes are read through a freeze (NoneZero); values read as
   halves of wider ones (Compare4). */
typedef struct {
  INT32 B;
} ITEM;
static ITEM Items[32];
static ITEM *const Slot = &Items[26];
static int AnyPositive;

static void Scan(int Rounds) {
  for (int C = 0; C < Rounds; ++C)
    for (int I = 0; I <= 7; ++I) {
      /* Slot points at Items[26], so each test sees the value stored by the step before: 21 at
         first, then -5, -4 and so on. After a round Items[26] holds Items[7], which is 2. */
      AnyPositive |= 0 < Items[26].B;
      *Slot = Items[I];
    }
}

static INT32 Counts[9];
static int NoneZero(void) {
  /* Looks at Counts[6] down to Counts[1]; the zero that main puts in Counts[0] is not seen. */
  for (short C = 6; C; C--)
    if (Counts[C] == 0) return 0;
  return 1;
}

static INT32 Flags[4];
static INT32 Seed;
static INT64 Wide[4];
static void Compare4(void) {
  INT32 F = Seed;
  /* With Seed 5 and Wide[0] -2, F becomes -1 at once and stays there. Or-ing -2 into the compare
     can never give 4, so all four flags end up 1. */
  for (int B = 0; B <= 3; B++) Flags[B] = (((F |= (INT32)Wide[0]) != Wide[B]) | Wide[0]) != 4;
}

int main(void) {
  for (int K = 0; K < 32; ++K) Items[K].B = K - 5 + Opaque;
  Scan(2 + Opaque);
  Print("scan %d %d\n", AnyPositive, Items[26].B);
  for (int K = 0; K < 9; ++K) Counts[K] = K + Opaque;
  int Before = NoneZero();
  Counts[3] = Opaque;
  Print("none zero %d %d\n", Before, NoneZero());
  for (int K = 0; K < 4; ++K) Wide[K] = K * 3 - 2 + Opaque;
  Seed = 5 + Opaque;
  Compare4();
  Print("compare %d %d %d %d\n", Flags[0], Flags[1], Flags[2], Flags[3]);
  NODE Nodes[4];
  for (int I = 0; I < 4; ++I) {
    Nodes[I].Tag = (UINT32)I + 1;
    Nodes[I].Next = I < 3 ? &Nodes[I + 1] : NULL;
    Nodes[I].Count = (UINTN)I * 10;
    Nodes[I].Bytes[2] = (UINT8)(200 + I);
    Nodes[I].Small = (INT16)(-5 * I);
    Nodes[I].Payload = &Nodes[(I + 2) % 4];
  }
  Print("list %lu\n", (UINT64)SumList(&Nodes[Opaque]));
  CHECK(SumList(Nodes) == 10000 + 60 + 806 - 30);
  CHECK(((NODE *)Nodes[1].Payload)->Tag == 4);
  CHECK((UINT8 *)&Nodes[1] - (UINT8 *)&Nodes[0] == sizeof(NODE));
  CHECK(OFFSET_OF(NODE, Next) == 8 && OFFSET_OF(NODE, Payload) == 32);

  NODE Copy = Nodes[2]; /* a struct copy */
  Copy.Tag = 99;
  CHECK(Nodes[2].Tag == 3 && Copy.Count == 20 && Copy.Next == &Nodes[3]);

  INT32 Values[9];
  for (int I = 0; I < 9; ++I) Values[I] = I * I - 20;
  Reverse(Values + Opaque, 9);
  for (int I = 0; I < 9; ++I) Print("%d ", Values[I]);
  Print("\n");
  CHECK(Values[0] == 44 && Values[8] == -20 && Values[4] == -4);

  INT32 Grid[3][5];
  for (int R = 0; R < 3; ++R)
    for (int C = 0; C < 5; ++C) Grid[R][C] = R * 10 + C;
  INT32 *Flat = &Grid[0][0];
  CHECK(Flat[7 + Opaque] == 12 && *(*(Grid + 2) + 4) == 24);

  WORDS W;
  W.Whole = 0x1122334455667788ull + (UINT64)Opaque;
  CHECK(W.Halves[0] == 0x55667788u && W.Halves[1] == 0x11223344u && W.Bytes[7] == 0x11);

  CHAR8 Text[] = "hello, world";
  UINTN Vowels = 0;
  for (CHAR8 *P = Text; *P; ++P) Vowels += *P == 'o' || *P == 'e';
  CHECK(Vowels == 3 && AsciiStrLen(Text) == 12);

  UINT8 *Pool = AllocatePool(64);
  CHECK(Pool != NULL);
  SetMem(Pool, 64, 0xA5);
  CopyMem(Pool + 8, Text, 13);
  /* Must act as if the source were read in full first: the text moves from offset 8 to 9. A plain
     forward byte copy would spread Pool[0] over the whole range. Byte 21 lies just past the copied
     bytes. */
  CopyMem(Pool + 1, Pool, 20); /* overlapping */
  CHECK(Pool[0] == 0xA5 && Pool[8] == 0xA5 && CompareMem(Pool + 9, "hello, world", 12) == 0 && Pool[21] == 0xA5);
  CHECK(CompareMem(Pool + 10, "hello", 5) < 0 && CompareMem(Pool, Pool, 64) == 0);
  FreePool(Pool);

  INTN Diff = &Values[7] - &Values[2];
  UINTN Distance = (UINTN)((UINT8 *)&Nodes[3].Small - (UINT8 *)&Nodes[0]);
  Print("diff %ld distance %lu\n", (INT64)Diff, (UINT64)Distance);
  return Failures;
}
