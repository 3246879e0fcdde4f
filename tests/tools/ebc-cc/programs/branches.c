/* Conditions settled on the edges into their block: a state machine whose next state,
   a constant on most paths, is compared with the state its switch chose (below a case
   the two are known, below the default none of the case values is); a merge whose
   loop-exit test is a phi of compares; switches of every shape (one case, the default
   alone, dense, sparse, negative and 64-bit values, a default laid out after the
   switch). main compares each with what the native build computes. */
#include "Check.h"

static volatile int Opaque = 0;

/* The states of a tokenizer of letters, digits and the rest; Changes counts the
   characters at which the state changes, Runs[S] the runs of state S. */
__attribute__((noinline)) static int Classify(const char *Text, unsigned *Runs, int *Changes) {
  int State = 0;
  *Changes = 0;
  for (const char *P = Text; *P; P++) {
    char C = *P;
    int Next;
    switch (State) {
      case 1: Next = (C >= 'a' && C <= 'z') ? 1 : (C >= '0' && C <= '9') ? 2 : 3; break;
      case 2: Next = (C >= '0' && C <= '9') ? 2 : C == 'x' ? 4 : 3; break;
      case 4: Next = (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') ? 4 : 3; break;
      default: Next = (C >= 'a' && C <= 'z') ? 1 : (C >= '0' && C <= '9') ? 2 : State == 3 ? 3 : 0; break;
    }
    if (Next != State) {
      Runs[Next]++;
      ++*Changes;
    }
    State = Next;
  }
  return State;
}

/* A machine on 64-bit states (negative ones, one past 32 bits) that enters its loop
   with a constant state: cases fall through into each other, a case leads back to
   itself, the default shares a case's block. The volatile stores keep the choices
   branches. */
static UINT8 Steps[20];
static volatile int Quiet;

__attribute__((noinline)) static INT64 Wander(unsigned Count) {
  INT64 State = -2, Trace = 0;
  for (unsigned K = 0; K < Count; ++K) {
    UINT8 Step = Steps[K];
    INT64 Next;
    switch (State) {
      case -2:
        if (Step & 1) {
          Quiet = 1;
          Next = 0x100000000ll;
        } else {
          Next = -1;
        }
        break;
      case -1: Trace += 3; /* fall through */
      case 0x100000000ll:
        if (Step > 100) {
          Quiet = 2;
          Next = 7;
        } else {
          Next = -1;
        }
        break;
      case 7:
        if (Step == 7) {
          Quiet = 3;
          Next = 7;
        } else {
          Next = 5;
        }
        break;
      case 5:
      default:
        if (Step < 50) {
          Quiet = 4;
          Next = -2;
        } else {
          Next = 9;
        }
        break;
    }
    Trace = Trace * 5 + (Next != State ? Next & 15 : 1);
    State = Next;
  }
  return Trace * 16 + (State & 15);
}

/* The same with an if in place of the switch (the optimizer may make selects of it). */
__attribute__((noinline)) static int Toggle(const char *Text) {
  int Mode = 0, Flips = 0;
  for (const char *P = Text; *P; P++) {
    int Next;
    if (Mode == 5)
      Next = *P == '!' ? 0 : 5;
    else
      Next = *P == '!' ? 5 : Mode == 0 ? 7 : 0;
    if (Next != Mode) Flips = Flips * 3 + Next;
    Mode = Next;
  }
  return Flips * 10 + Mode;
}

/* A list merged by pointers: the loop stops at the first list to run out, and the rest
   of the other is linked on. The functions under test stay out of main, so that their
   loops keep their shapes. */
typedef struct ITEM {
  unsigned Value;
  struct ITEM *Link;
} ITEM;

__attribute__((noinline)) static ITEM *MergeItems(ITEM *Left, ITEM *Right) {
  ITEM First;
  ITEM *Last = &First;
  for (; Left && Right; Last = Last->Link) {
    if (Right->Value < Left->Value) {
      Last->Link = Right;
      Right = Right->Link;
    } else {
      Last->Link = Left;
      Left = Left->Link;
    }
  }
  Last->Link = Left ? Left : Right;
  return First.Link;
}

static ITEM *SortItems(ITEM *List, int Length) {
  if (Length < 2) return List;
  ITEM *Middle = List;
  for (int N = 1; N < Length / 2; ++N) Middle = Middle->Link;
  ITEM *Second = Middle->Link;
  Middle->Link = 0;
  return MergeItems(SortItems(List, Length / 2), SortItems(Second, Length - Length / 2));
}

static int OneCase(int X) {
  switch (X) {
    case 7: return 1;
    default: return 2;
  }
}

static int DefaultOnly(int X) {
  switch (X) {
    default: return X ^ 5;
  }
}

/* The default's block is entered by the switch alone: laid out right after it. */
static int DefaultAfter(UINT64 X) {
  int R = 0;
  switch (X) {
    case 1: R = 10; break;
    case 3: R = 30; break;
    case 0x100000000ull: R = 40; break;
    default: R = (int)(X * 3 & 0xFFFF) + Opaque; break;
  }
  return R + 1;
}

static int Negative(INT64 X) {
  switch (X) {
    case -5: return 1;
    case -4: return 2;
    case -3: return 3;
    case -2: return 4;
    case -1: return 5;
    case 0: return 6;
    case -0x7FFFFFFFFFFFFFFFll - 1: return 7;
    case 0x7FFFFFFFFFFFFFFFll: return 8;
    default: return 0;
  }
}

static int Dense16(unsigned short X) {
  switch (X) {
    case 0: return 3;
    case 1: return 5;
    case 2: return 7;
    case 3: return 11;
    case 4: return 13;
    case 5: return 17;
    case 6: return 19;
    case 7: return 23;
    case 8: return 29;
    case 9: return 31;
    case 10: return 37;
    case 0xFFFF: return 41;
    default: return -1;
  }
}

static int Sparse(int X) {
  switch (X) {
    case -1000000: return 1;
    case -7: return 2;
    case 100: return 3;
    case 65536: return 4;
    case 0x7FFFFFFF: return 5;
    default: return 0;
  }
}

int main(void) {
  static const struct {
    const char *Text;
    int State, Changes;
    unsigned Runs[5];
  } kTexts[] = {
      {"", 0, 0, {0, 0, 0, 0, 0}},      {"a", 1, 1, {0, 1, 0, 0, 0}},  {"abc 12 0x1f zz9 ;", 3, 10, {0, 2, 3, 4, 1}},
      {"9x9x9", 2, 4, {0, 0, 2, 1, 1}}, {"  ", 0, 0, {0, 0, 0, 0, 0}}, {";;a;;", 3, 2, {0, 1, 0, 1, 0}},
      {"x 0 y", 1, 5, {0, 2, 1, 2, 0}},
  };
  for (unsigned K = 0; K < sizeof kTexts / sizeof kTexts[0]; ++K) {
    unsigned Runs[5] = {0, 0, 0, 0, 0};
    int Changes;
    int State = Classify(kTexts[K].Text, Runs, &Changes);
    Print("classify %u: state %d, %d changes, runs %u %u %u %u %u\n", K, State, Changes, Runs[0], Runs[1], Runs[2],
          Runs[3], Runs[4]);
    CHECK(State == kTexts[K].State);
    CHECK(Changes == kTexts[K].Changes);
    for (int S = 0; S < 5; ++S) CHECK(Runs[S] == kTexts[K].Runs[S]);
  }
  static const char *const kToggles[] = {"", "a", "!", "a!b!!c", "!!!!", "ab!cd"};
  for (unsigned K = 0; K < sizeof kToggles / sizeof kToggles[0]; ++K) Print("toggle %u: %d\n", K, Toggle(kToggles[K]));

  static const UINT8 kSteps[] = {1, 2, 200, 7, 7, 8, 60, 49, 3, 255, 101, 7, 9, 0, 50, 51, 150, 7, 5, 6};
  for (unsigned K = 0; K < sizeof kSteps; ++K) Steps[K] = (UINT8)(kSteps[K] + Opaque);
  for (unsigned Count = 0; Count <= sizeof kSteps; Count += 4)
    Print("wander %u: %lld\n", Count, (long long)Wander(Count));

  static ITEM Items[40];
  for (int Length = 0; Length <= 40; Length += 3) {
    ITEM *List = 0;
    unsigned Seed = (unsigned)Length * 7 + 1;
    for (int N = 0; N < Length; ++N) {
      Seed = Seed * 1103515245u + 12345u;
      Items[N].Value = (Seed >> 16) % (unsigned)(Length / 2 + 1);
      Items[N].Link = List;
      List = &Items[N];
    }
    List = SortItems(List, Length);
    unsigned Count = 0, Sum = 0;
    for (ITEM *I = List; I; I = I->Link) {
      CHECK(!I->Link || I->Value <= I->Link->Value);
      ++Count;
      Sum = Sum * 31 + I->Value;
    }
    CHECK(Count == (unsigned)Length);
    Print("sort %d: %u\n", Length, Sum);
  }

  static const INT64 kValues[] = {-0x7FFFFFFFFFFFFFFFll - 1,
                                  -1000001,
                                  -1000000,
                                  -8,
                                  -7,
                                  -6,
                                  -5,
                                  -4,
                                  -1,
                                  0,
                                  1,
                                  2,
                                  3,
                                  7,
                                  10,
                                  11,
                                  100,
                                  65535,
                                  65536,
                                  0x7FFFFFFF,
                                  0x100000000ll,
                                  0x7FFFFFFFFFFFFFFFll};
  for (unsigned K = 0; K < sizeof kValues / sizeof kValues[0]; ++K) {
    INT64 V = kValues[K] + Opaque;
    Print("switch %lld: %d %d %d %d %d %d\n", (long long)kValues[K], OneCase((int)V), DefaultOnly((int)V),
          DefaultAfter((UINT64)V), Negative(V), Dense16((unsigned short)V), Sparse((int)V));
  }
  return Failures;
}
