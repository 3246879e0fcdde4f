/* The formatter of Print and the printf family. Every argument is read here, in the
   order of the conversions, so that the list stays in step. */
#include "Format.h"

typedef EBC_FORMAT_FIELD FIELD;

__attribute__((noinline)) static VOID Emit(EBC_OUTPUT *Out, UINT32 C) {
  if (Out->Stream) {
    if (Out->Utf8)
      EbcStreamPutByte(Out->Stream, (UINT8)C);
    else
      EbcStreamPutChar16(Out->Stream, (CHAR16)C);
  } else if (Out->Count + 1 < Out->Size) {
    Out->Buffer[Out->Count] = (CHAR8)C;
  }
  ++Out->Count;
}

static VOID Pad(EBC_OUTPUT *Out, UINT32 C, INTN Count) {
  for (; Count > 0; --Count) Emit(Out, C);
}

/* Sign is '-', '+', ' ' or 0. Precision is the least number of digits (none at all for
   a zero of precision 0); '0' pads to the width only when no precision is given. */
static VOID PutInteger(EBC_OUTPUT *Out, CONST FIELD *S, UINT64 Value, CHAR8 Sign, UINTN Base, BOOLEAN Upper) {
  CONST CHAR8 *Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  CONST CHAR8 *Prefix = "";
  if (S->Alternate && Base == 16 && Value) Prefix = Upper ? "0X" : "0x";
  /* Digits from the highest power of Base in Value down (no buffer, which would keep
     the function's values in memory); a zero has none. */
  INTN Length = Value ? 1 : 0;
  UINT64 Power = 1;
  for (; Value / Power >= Base; Power *= Base) ++Length;
  INTN Precision = S->Precision < 0 ? 1 : S->Precision;
  INTN Zeros = Precision > Length ? Precision - Length : 0;
  /* '#' with 'o' makes the first digit a 0. */
  if (S->Alternate && Base == 8 && Zeros == 0) Zeros = 1;
  INTN PrefixLength = Prefix[0] ? 2 : 0;
  INTN Fill = S->Width - (Sign ? 1 : 0) - PrefixLength - Zeros - Length;
  if (S->Zero && !S->Left && S->Precision < 0 && Fill > 0) {
    Zeros += Fill;
    Fill = 0;
  }
  if (!S->Left) Pad(Out, ' ', Fill);
  if (Sign) Emit(Out, (UINT8)Sign);
  for (; *Prefix; ++Prefix) Emit(Out, (UINT8)*Prefix);
  Pad(Out, '0', Zeros);
  for (; Length; --Length, Power /= Base) Emit(Out, (UINT8)Set[Value / Power % Base]);
  if (S->Left) Pad(Out, ' ', Fill);
}

/* One of Text8 and Text16, at most Precision characters of it, padded to the width. */
static VOID PutText(EBC_OUTPUT *Out, CONST FIELD *S, CONST CHAR8 *Text8, CONST CHAR16 *Text16) {
  INTN Length = 0;
  while ((S->Precision < 0 || Length < S->Precision) && (Text8 ? Text8[Length] : Text16[Length])) ++Length;
  if (!S->Left) Pad(Out, ' ', S->Width - Length);
  for (INTN I = 0; I < Length; ++I) Emit(Out, Text8 ? (UINT8)Text8[I] : Text16[I]);
  if (S->Left) Pad(Out, ' ', S->Width - Length);
}

static VOID PutCharacter(EBC_OUTPUT *Out, CONST FIELD *S, UINT32 C) {
  if (!S->Left) Pad(Out, ' ', S->Width - 1);
  Emit(Out, C);
  if (S->Left) Pad(Out, ' ', S->Width - 1);
}

/* The flags at Text into S; returns what follows them. */
static CONST CHAR8 *ParseFlags(CONST CHAR8 *Text, FIELD *S) {
  for (;; ++Text) {
    if (*Text == '-')
      S->Left = TRUE;
    else if (*Text == '+')
      S->Plus = TRUE;
    else if (*Text == ' ')
      S->Space = TRUE;
    else if (*Text == '#')
      S->Alternate = TRUE;
    else if (*Text == '0')
      S->Zero = TRUE;
    else
      return Text;
  }
}

/* Argument sizes of the length modifiers (int for none, the others after promotion). */
typedef enum { SizeInt, SizeChar, SizeShort, Size64 } ARGUMENT_SIZE;

/* One conversion of its argument. Every argument fills a 64-bit slot, a narrower one in
   its low bits. */
__attribute__((noinline)) static VOID Convert(EBC_OUTPUT *Out, FIELD *S, CHAR8 Conversion, ARGUMENT_SIZE Size,
                                              UINT64 Argument, BOOLEAN Uefi) {
  switch (Conversion) {
    case 'd':
    case 'i': {
      INT64 V = Size == Size64      ? (INT64)Argument
                : Size == SizeChar  ? (INT8)Argument
                : Size == SizeShort ? (INT16)Argument
                                    : (INT32)Argument;
      CHAR8 Sign = V < 0 ? '-' : S->Plus ? '+' : S->Space ? ' ' : 0;
      PutInteger(Out, S, V < 0 ? 0 - (UINT64)V : (UINT64)V, Sign, 10, FALSE);
      return;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      UINT64 V = Size == Size64      ? Argument
                 : Size == SizeChar  ? (UINT8)Argument
                 : Size == SizeShort ? (UINT16)Argument
                                     : (UINT32)Argument;
      PutInteger(Out, S, V, 0, Conversion == 'u' ? 10 : Conversion == 'o' ? 8 : 16, Conversion == 'X');
      return;
    }
    case 'p':
      if (Uefi) {
        if (S->Precision < 0 && S->Width == 0) S->Precision = 16;
      } else if (!Argument) {
        S->Precision = -1;
        PutText(Out, S, "(nil)", NULL);
        return;
      } else {
        S->Alternate = TRUE;
      }
      PutInteger(Out, S, Argument, 0, 16, FALSE);
      return;
    case 'c': PutCharacter(Out, S, Uefi ? (CHAR16)Argument : (UINT8)Argument); return;
    case 's': {
      CONST CHAR8 *String = (CONST CHAR8 *)(UINTN)Argument;
      /* As the host's library does: "(null)" where it fits in the precision. */
      if (!String) String = S->Precision < 0 || S->Precision >= 6 ? "(null)" : "";
      PutText(Out, S, String, NULL);
      return;
    }
    case 'S': {
      CONST CHAR16 *String = (CONST CHAR16 *)(UINTN)Argument;
      PutText(Out, S, NULL, String ? String : u"(null)");
      return;
    }
    case 'n': {
      VOID *Into = (VOID *)(UINTN)Argument;
      if (Size == SizeChar)
        *(INT8 *)Into = (INT8)Out->Count;
      else if (Size == SizeShort)
        *(INT16 *)Into = (INT16)Out->Count;
      else if (Size == Size64)
        *(INT64 *)Into = (INT64)Out->Count;
      else
        *(int *)Into = (int)Out->Count;
      return;
    }
  }
}

/* Whether Conversion is one that Convert writes (the others are written as they stand). */
static BOOLEAN Known(CHAR8 Conversion, BOOLEAN Uefi) {
  for (CONST CHAR8 *K = "diuoxXpcsn"; *K; ++K)
    if (*K == Conversion) return TRUE;
  return Uefi && Conversion == 'S';
}

VOID EbcFormat(EBC_OUTPUT *Out, CONST CHAR8 *Text, VA_LIST Arguments, BOOLEAN Uefi) {
  while (*Text) {
    if (*Text != '%') {
      Emit(Out, (UINT8)*Text++);
      continue;
    }
    CONST CHAR8 *Start = Text++;
    FIELD *S = &Out->Field;
    S->Left = S->Plus = S->Space = S->Alternate = S->Zero = FALSE;
    S->Width = 0;
    S->Precision = -1;
    Text = ParseFlags(Text, S);
    if (*Text == '*') {
      int Width = VA_ARG(Arguments, int);
      ++Text;
      if (Width < 0) S->Left = TRUE;
      S->Width = Width < 0 ? -(INTN)Width : Width;
    }
    for (; *Text >= '0' && *Text <= '9'; ++Text) S->Width = S->Width * 10 + (*Text - '0');
    if (*Text == '.') {
      ++Text;
      S->Precision = 0;
      if (*Text == '*') {
        int Precision = VA_ARG(Arguments, int);
        ++Text;
        S->Precision = Precision < 0 ? -1 : Precision;
      }
      for (; *Text >= '0' && *Text <= '9'; ++Text) S->Precision = S->Precision * 10 + (*Text - '0');
    }
    ARGUMENT_SIZE Size = SizeInt;
    if (*Text == 'h') {
      ++Text;
      Size = SizeShort;
      if (*Text == 'h') {
        ++Text;
        Size = SizeChar;
      }
    } else if (*Text == 'l' || *Text == 'j' || *Text == 'z' || *Text == 't' || *Text == 'L') {
      /* long, long long, intmax_t, size_t and ptrdiff_t are all 64-bit here. */
      Size = Size64;
      if (*Text == 'l' && Text[1] == 'l') ++Text;
      ++Text;
    }
    CHAR8 Conversion = *Text;
    if (!Conversion) return;
    ++Text;
    if (Conversion == '%') {
      Emit(Out, '%');
      continue;
    }
    UINT64 Argument = VA_ARG(Arguments, UINT64);
    if (Known(Conversion, Uefi))
      Convert(Out, S, Conversion, Size, Argument, Uefi);
    else
      while (Start < Text) Emit(Out, (UINT8)*Start++);
  }
}
