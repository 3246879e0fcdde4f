/* Formatted output: one formatter writes to ConOut through a small CHAR16 buffer, or
   into a caller's CHAR8 buffer. */
#include "EbcLib.h"

typedef struct {
  CHAR8 *Buffer; /* SPrint's buffer, or NULL for ConOut */
  UINTN Size;
  UINTN Count; /* characters produced so far */
  CHAR16 Pending[65];
  UINTN PendingLength;
} OUTPUT;

static VOID Flush(OUTPUT *Out) {
  if (!Out->PendingLength) return;
  Out->Pending[Out->PendingLength] = 0;
  if (gST && gST->ConOut) gST->ConOut->OutputString(gST->ConOut, Out->Pending);
  Out->PendingLength = 0;
}

static VOID Put(OUTPUT *Out, CHAR16 C) {
  if (Out->Buffer) {
    if (Out->Count + 1 < Out->Size) Out->Buffer[Out->Count] = (CHAR8)C;
    ++Out->Count;
    return;
  }
  if (C == '\n') Put(Out, '\r');
  if (Out->PendingLength + 1 >= ARRAY_SIZE(Out->Pending)) Flush(Out);
  Out->Pending[Out->PendingLength++] = C;
  ++Out->Count;
}

static VOID PutNumber(OUTPUT *Out, UINT64 Value, BOOLEAN Negative, UINTN Base, BOOLEAN Upper, UINTN Width,
                      BOOLEAN ZeroPad, BOOLEAN Left) {
  CHAR8 Digits[24];
  UINTN Length = 0;
  CONST CHAR8 *Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    Digits[Length++] = Set[Value % Base];
    Value /= Base;
  } while (Value);
  UINTN Total = Length + (Negative ? 1 : 0);
  if (Negative && ZeroPad) Put(Out, '-');
  if (!Left)
    for (; Total < Width; ++Total) Put(Out, ZeroPad ? '0' : ' ');
  if (Negative && !ZeroPad) Put(Out, '-');
  while (Length) Put(Out, Digits[--Length]);
  for (; Total < Width; ++Total) Put(Out, ' ');
}

static VOID Format(OUTPUT *Out, CONST CHAR8 *Text, VA_LIST Arguments) {
  for (; *Text; ++Text) {
    if (*Text != '%') {
      Put(Out, (UINT8)*Text);
      continue;
    }
    ++Text;
    BOOLEAN Left = FALSE, ZeroPad = FALSE, Long = FALSE;
    UINTN Width = 0;
    for (; *Text == '-' || *Text == '0'; ++Text) {
      if (*Text == '-') Left = TRUE;
      if (*Text == '0') ZeroPad = TRUE;
    }
    for (; *Text >= '0' && *Text <= '9'; ++Text) Width = Width * 10 + (UINTN)(*Text - '0');
    for (; *Text == 'l'; ++Text) Long = TRUE;
    if (Left) ZeroPad = FALSE;
    switch (*Text) {
      case 'd':
      case 'i': {
        INT64 V = Long ? VA_ARG(Arguments, INT64) : VA_ARG(Arguments, int);
        PutNumber(Out, V < 0 ? 0 - (UINT64)V : (UINT64)V, V < 0, 10, FALSE, Width, ZeroPad, Left);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 V = Long ? VA_ARG(Arguments, UINT64) : VA_ARG(Arguments, unsigned int);
        PutNumber(Out, V, FALSE, *Text == 'u' ? 10 : 16, *Text == 'X', Width, ZeroPad, Left);
        break;
      }
      case 'p': PutNumber(Out, (UINTN)VA_ARG(Arguments, VOID *), FALSE, 16, FALSE, 16, TRUE, FALSE); break;
      case 'c': Put(Out, (CHAR16)VA_ARG(Arguments, int)); break;
      case 's': {
        CONST CHAR8 *S = VA_ARG(Arguments, CONST CHAR8 *);
        for (S = S ? S : "(null)"; *S; ++S) Put(Out, (UINT8)*S);
        break;
      }
      case 'S': {
        CONST CHAR16 *S = VA_ARG(Arguments, CONST CHAR16 *);
        if (!S) S = u"(null)";
        for (; *S; ++S) Put(Out, *S);
        break;
      }
      case '%': Put(Out, '%'); break;
      case 0: return;
      default: Put(Out, '%'); Put(Out, (UINT8)*Text);
    }
  }
}

UINTN VPrint(CONST CHAR8 *Text, VA_LIST Arguments) {
  OUTPUT Out;
  Out.Buffer = NULL;
  Out.Count = 0;
  Out.PendingLength = 0;
  Format(&Out, Text, Arguments);
  Flush(&Out);
  return Out.Count;
}

UINTN Print(CONST CHAR8 *Text, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Text);
  UINTN Count = VPrint(Text, Arguments);
  VA_END(Arguments);
  return Count;
}

UINTN SPrint(CHAR8 *Buffer, UINTN Size, CONST CHAR8 *Text, ...) {
  OUTPUT Out;
  Out.Buffer = Buffer;
  Out.Size = Size;
  Out.Count = 0;
  VA_LIST Arguments;
  VA_START(Arguments, Text);
  Format(&Out, Text, Arguments);
  VA_END(Arguments);
  if (Size) Buffer[Out.Count < Size ? Out.Count : Size - 1] = 0;
  return Out.Count;
}
