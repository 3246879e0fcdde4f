#include "apps/support/Console.h"
#include "platform/DriverGlobals.h"

// One line of output; longer lines are cut, never overrun.
static CHAR16 Line[256];
static UINTN LineLength;

static VOID PutChar(CHAR8 Char) {
  if (LineLength + 3 < ARRAY_SIZE(Line)) {
    Line[LineLength++] = (CHAR16)(UINT8)Char;
  }
}

VOID PutText(const CHAR8 *Text) {
  while (*Text != '\0') {
    PutChar(*Text++);
  }
}

VOID PutText16(const CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    PutChar(*Text < 0x80 ? (CHAR8)*Text : '?');
  }
}

static VOID PutDigits(UINT64 Value, UINTN Digits) {
  static const CHAR8 Hex[] = "0123456789ABCDEF";
  for (UINTN Index = Digits; Index > 0; Index--) {
    PutChar(Hex[(Value >> (4 * (Index - 1))) & 0xF]);
  }
}

VOID PutHex(UINT64 Value, UINTN Digits) {
  UINTN Needed = 1;
  while (Needed < 16 && (Value >> (4 * Needed)) != 0) {
    Needed++;
  }
  PutText("0x");
  PutDigits(Value, Needed > Digits ? Needed : Digits);
}

VOID PutDecimal(UINT64 Value) {
  CHAR8 Digits[21];
  UINTN Index = sizeof(Digits) - 1;
  Digits[Index] = '\0';
  do {
    Digits[--Index] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  PutText(Digits + Index);
}

VOID PutGuid(const EFI_GUID *Guid) {
  PutDigits(Guid->Data1, 8);
  PutChar('-');
  PutDigits(Guid->Data2, 4);
  PutChar('-');
  PutDigits(Guid->Data3, 4);
  PutChar('-');
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      PutChar('-');
    }
    PutDigits(Guid->Data4[Index], 2);
  }
}

VOID PutBytes(const UINT8 *Bytes, UINTN Size, UINTN Limit) {
  for (UINTN Index = 0; Index < Size && Index < Limit; Index++) {
    if (Index != 0) {
      PutChar(' ');
    }
    PutDigits(Bytes[Index], 2);
  }
  if (Size > Limit) {
    PutText(" ...");
  }
}

VOID EndLine() {
  Line[LineLength++] = u'\r';
  Line[LineLength++] = u'\n';
  Line[LineLength] = u'\0';
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
  LineLength = 0;
}

EFI_STATUS EndLineWithStatus(EFI_STATUS Status) {
  PutText(" (status ");
  PutHex(Status, 1);
  PutText(")");
  EndLine();
  return Status;
}
