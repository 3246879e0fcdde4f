/* Integer kernels of the kinds CPU benchmarks use: a multiply-xor loop, linked-list
   sort and search, matrix multiply, a state machine over a string and a table CRC. Each
   iteration changes a little of its input, so that no compiler can hoist the work out
   of the iteration loop. */
#include "CpuKernels.h"

/* ---- the multiply-xor loop: one multiply, xor, increment, compare and jump a pass ---- */

CPU_U64 CpuMulXor(CPU_U64 Iterations) {
  CPU_U64 S = 1;
  for (CPU_U64 I = 0; I < Iterations; I++) S = (S * 3) ^ I;
  return S;
}

/* ---- linked list: build, merge sort, search ---- */

#define LIST_NODES 48
#define LIST_SEARCHES 12

typedef struct LIST_NODE {
  struct LIST_NODE *Next;
  CPU_U32 Key;
  CPU_U32 Payload;
} LIST_NODE;

static LIST_NODE ListPool[LIST_NODES];

static LIST_NODE *ListMerge(LIST_NODE *A, LIST_NODE *B) {
  LIST_NODE Head;
  LIST_NODE *Tail = &Head;
  while (A && B) {
    if (A->Key <= B->Key) {
      Tail->Next = A;
      A = A->Next;
    } else {
      Tail->Next = B;
      B = B->Next;
    }
    Tail = Tail->Next;
  }
  Tail->Next = A ? A : B;
  return Head.Next;
}

static LIST_NODE *ListSort(LIST_NODE *List) {
  if (!List || !List->Next) return List;
  /* Split in the middle: Slow stops at the last node of the first half. */
  LIST_NODE *Slow = List;
  LIST_NODE *Fast = List->Next;
  while (Fast && Fast->Next) {
    Slow = Slow->Next;
    Fast = Fast->Next->Next;
  }
  LIST_NODE *Second = Slow->Next;
  Slow->Next = 0;
  return ListMerge(ListSort(List), ListSort(Second));
}

static const LIST_NODE *ListFind(const LIST_NODE *List, CPU_U32 Key) {
  for (; List; List = List->Next)
    if (List->Key >= Key) return List->Key == Key ? List : 0;
  return 0;
}

CPU_U64 CpuListSort(CPU_U64 Iterations) {
  CPU_U64 Sum = 0;
  for (CPU_U64 I = 0; I < Iterations; I++) {
    CPU_U32 Seed = (CPU_U32)I * 2654435761u + 1;
    LIST_NODE *List = 0;
    for (int N = 0; N < LIST_NODES; N++) {
      Seed = Seed * 1103515245u + 12345u;
      ListPool[N].Key = (Seed >> 16) & 0xFF;
      ListPool[N].Payload = (CPU_U32)N;
      ListPool[N].Next = List;
      List = &ListPool[N];
    }
    List = ListSort(List);
    for (int S = 0; S < LIST_SEARCHES; S++) {
      const LIST_NODE *Found = ListFind(List, (CPU_U32)(S * 21 + (int)(I & 7)));
      Sum = Sum * 31 + (Found ? Found->Payload + 1 : 0);
    }
    Sum += List->Key;
  }
  return Sum;
}

/* ---- matrix multiply ---- */

#define MATRIX_N 10

static int MatrixA[MATRIX_N][MATRIX_N];
static int MatrixB[MATRIX_N][MATRIX_N];
static int MatrixC[MATRIX_N][MATRIX_N];

CPU_U64 CpuMatrix(CPU_U64 Iterations) {
  CPU_U64 Sum = 0;
  for (CPU_U64 I = 0; I < Iterations; I++) {
    MatrixA[I % MATRIX_N][(I / MATRIX_N) % MATRIX_N] += 1;
    for (int R = 0; R < MATRIX_N; R++) {
      for (int C = 0; C < MATRIX_N; C++) {
        int Dot = 0;
        for (int K = 0; K < MATRIX_N; K++) Dot += MatrixA[R][K] * MatrixB[K][C];
        MatrixC[R][C] = Dot;
      }
    }
    for (int R = 0; R < MATRIX_N; R++) Sum += (CPU_U32)MatrixC[R][(R + (int)I) % MATRIX_N];
  }
  return Sum;
}

/* ---- state machine over a string: a tokenizer of words, numbers, hex and operators ---- */

static char MachineText[] =
    "let count = 0x1F + 42; while (count > 7) { count = count - 3; name_2 += 0xBEEF; }\n"
    "if x1 >= 100 then print \"done\" 17 18 19 else y = y * 0x10 - 5; end;\n"
    "for i in 0 .. 255 loop total := total + i * 2; end loop; -- comment 12 ab\n";

enum { STATE_SPACE, STATE_WORD, STATE_NUMBER, STATE_ZERO, STATE_HEX, STATE_STRING, STATE_OPERATOR };

static int IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; }
static int IsDigit(char C) { return C >= '0' && C <= '9'; }
static int IsHexDigit(char C) { return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

/* The state a new token starts in at character C. */
static int StartState(char C) {
  if (IsLetter(C)) return STATE_WORD;
  if (C == '0') return STATE_ZERO;
  if (IsDigit(C)) return STATE_NUMBER;
  if (C == '"') return STATE_STRING;
  if (C == ' ' || C == '\n' || C == '\t') return STATE_SPACE;
  return STATE_OPERATOR;
}

CPU_U64 CpuStateMachine(CPU_U64 Iterations) {
  CPU_U64 Sum = 0;
  for (CPU_U64 I = 0; I < Iterations; I++) {
    MachineText[7] = (I & 1) ? 'x' : ' ';
    CPU_U32 Counts[7] = {0, 0, 0, 0, 0, 0, 0};
    CPU_U32 Value = 0;
    int State = STATE_SPACE;
    for (const char *P = MachineText; *P; P++) {
      char C = *P;
      int Next;
      switch (State) {
        case STATE_WORD: Next = IsLetter(C) || IsDigit(C) ? STATE_WORD : StartState(C); break;
        case STATE_ZERO: Next = C == 'x' ? STATE_HEX : IsDigit(C) ? STATE_NUMBER : StartState(C); break;
        case STATE_NUMBER:
          Next = IsDigit(C) ? STATE_NUMBER : StartState(C);
          if (Next == STATE_NUMBER) Value = Value * 10 + (CPU_U32)(C - '0');
          break;
        case STATE_HEX:
          Next = IsHexDigit(C) ? STATE_HEX : StartState(C);
          if (Next == STATE_HEX) Value = Value * 16 + (CPU_U32)(IsDigit(C) ? C - '0' : (C | 0x20) - 'a' + 10);
          break;
        case STATE_STRING: Next = C == '"' ? STATE_SPACE : STATE_STRING; break;
        case STATE_OPERATOR: Next = (C == '=' || C == '-' || C == '.') ? STATE_OPERATOR : StartState(C); break;
        default: Next = StartState(C); break;
      }
      if (Next != State) {
        Counts[Next]++;
        if (Next == STATE_NUMBER) Value = (CPU_U32)(C - '0');
      }
      State = Next;
    }
    for (int S = 0; S < 7; S++) Sum = Sum * 7 + Counts[S];
    Sum += Value;
  }
  return Sum;
}

/* ---- table-driven CRC-32 ---- */

#define CRC_BYTES 256

static CPU_U32 CrcTable[256];
static CPU_U8 CrcData[CRC_BYTES];

CPU_U64 CpuCrc(CPU_U64 Iterations) {
  CPU_U64 Sum = 0;
  for (CPU_U64 I = 0; I < Iterations; I++) {
    CrcData[I % CRC_BYTES] ^= (CPU_U8)I;
    CPU_U32 Crc = 0xFFFFFFFFu;
    for (int N = 0; N < CRC_BYTES; N++) Crc = CrcTable[(Crc ^ CrcData[N]) & 0xFF] ^ (Crc >> 8);
    Sum += ~Crc;
  }
  return Sum;
}

/* ---- set-up and lookup ---- */

void CpuSetUp(void) {
  for (CPU_U32 N = 0; N < 256; N++) {
    CPU_U32 Crc = N;
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
    CrcTable[N] = Crc;
  }
  CPU_U32 Seed = 7;
  for (int N = 0; N < CRC_BYTES; N++) {
    Seed = Seed * 1664525u + 1013904223u;
    CrcData[N] = (CPU_U8)(Seed >> 24);
  }
  for (int R = 0; R < MATRIX_N; R++) {
    for (int C = 0; C < MATRIX_N; C++) {
      MatrixA[R][C] = R * 3 - C + 1;
      MatrixB[R][C] = (R + 1) * (C + 2) % 11 - 5;
    }
  }
}

const CPU_KERNEL_ENTRY CpuKernelTable[] = {
    {"mulxor", CpuMulXor}, {"listsort", CpuListSort},
    {"matrix", CpuMatrix}, {"statemachine", CpuStateMachine},
    {"crc", CpuCrc},       {0, 0},
};

static int SameName(const char *A, const char *B) {
  while (*A && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

CPU_KERNEL CpuFindKernel(const char *Name) {
  for (const CPU_KERNEL_ENTRY *E = CpuKernelTable; E->Name; E++)
    if (SameName(E->Name, Name)) return E->Run;
  return 0;
}
