// ConOut's mode as text is written and set, TestString, and the CRC32 of the table
// headers.
#include "base/BaseLib.h"
#include "platform/TextOutputMode.h"
#include "tests/conformance/Conformance.h"

// Drives the text console and the table services, then compares the state the firmware publishes
// with what the UEFI rules require. The cases join independent checks with &=, so later ones still
// run after a failure, and use && where a check has meaning only once the call before it
// succeeded. They work on the live console and system table, so the text attribute and the
// configuration table entry are put back after use.
static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }
// Follows the pointer anew on each use, so a check sees the mode as the last call left it.
static SIMPLE_TEXT_OUTPUT_MODE *Mode() { return (SIMPLE_TEXT_OUTPUT_MODE *)Out()->Mode; }

static BOOLEAN CursorFollowsTheText() {
  // Starts a new line first, so the columns below count from 0 whatever was printed before.
  Out()->OutputString(Out(), (CHAR16 *)u"\r\n");
  INT32 Row = Mode()->CursorRow;
  BOOLEAN Ok = Check(Mode()->CursorColumn == 0, "the cursor is not at column 0 after CR LF");
  Out()->OutputString(Out(), (CHAR16 *)u"conformance: cursor");
  // The text is 19 characters, one column each: 12 for "conformance:", one space and 6 for
  // "cursor". The backspace then gives 18.
  Ok &= Check(Mode()->CursorColumn == 19, "the cursor did not move by the text's width");
  Out()->OutputString(Out(), (CHAR16 *)u"\b");
  Ok &= Check(Mode()->CursorColumn == 18, "a backspace did not move the cursor back");
  Out()->OutputString(Out(), (CHAR16 *)u"\r\n");
  // The row grows by one, or stays the same when the cursor was on the last row and the screen
  // scrolled.
  Ok &= Check(Mode()->CursorColumn == 0 && (Mode()->CursorRow == Row + 1 || Row == Mode()->CursorRow),
              "CR LF did not start a new row");
  return Ok;
}

static BOOLEAN AttributeAndCursorAreKept() {
  // Kept so that the attribute can be restored even when the checks on the new one fail.
  INT32 Old = Mode()->Attribute;
  BOOLEAN Ok = CheckStatus(((EFI_TEXT_SET_ATTRIBUTE)Out()->SetAttribute)(Out(), 0x1E), EFI_SUCCESS, "SetAttribute") &&
               Check(Mode()->Attribute == 0x1E, "the mode does not show the attribute set");
  ((EFI_TEXT_SET_ATTRIBUTE)Out()->SetAttribute)(Out(), (UINTN)Old);
  UINTN Columns = 0, Rows = 0;
  Ok &= CheckStatus(((EFI_TEXT_QUERY_MODE)Out()->QueryMode)(Out(), (UINTN)Mode()->Mode, &Columns, &Rows), EFI_SUCCESS,
                    "QueryMode of the current mode") &&
        Check(Columns >= 80 && Rows >= 25, "the current mode is smaller than 80 x 25");
  // Modes are numbered from 0, so MaxMode itself is the first number that is not a mode.
  Ok &= CheckStatus(((EFI_TEXT_QUERY_MODE)Out()->QueryMode)(Out(), (UINTN)Mode()->MaxMode, &Columns, &Rows),
                    EFI_UNSUPPORTED, "QueryMode of a mode past MaxMode");
  auto SetCursor = (EFI_TEXT_SET_CURSOR_POSITION)Out()->SetCursorPosition;
  Ok &= CheckStatus(SetCursor(Out(), 5, 2), EFI_SUCCESS, "SetCursorPosition") &&
        Check(Mode()->CursorColumn == 5 && Mode()->CursorRow == 2, "the mode does not show the cursor set");
  // Columns also count from 0: in an 80-column mode the last is 79, and 80 must be refused.
  Ok &= CheckStatus(SetCursor(Out(), Columns, 0), EFI_UNSUPPORTED, "SetCursorPosition past the last column");
  // Moves off the position set above, so later output starts at column 0.
  Out()->OutputString(Out(), (CHAR16 *)u"\r\n");
  return Ok;
}

// U-Boot: TestString accepts every character.
static BOOLEAN TestStringChecksTheCharacters() {
  auto Test = (EFI_TEXT_TEST_STRING)Out()->TestString;
  BOOLEAN Ok = CheckStatus(Test(Out(), (CHAR16 *)u"plain text \u2500\u2502\r\n"), EFI_SUCCESS,
                           "TestString of ASCII and box drawing");
  Ok &= CheckStatus(Test(Out(), (CHAR16 *)u"\u4E2D\u6587"), EFI_UNSUPPORTED,
                    "TestString of characters a text console has no glyph for");
  return Ok;
}

// The CRC32 is defined over the header with its own CRC32 field as zero, so the field is cleared
// for the calculation and restored before the result is judged. A failed calculation counts as a
// wrong CRC32.
static BOOLEAN HeaderCrcIsRight(EFI_TABLE_HEADER *Header) {
  auto Crc32 = (EFI_CALCULATE_CRC32)gBS->CalculateCrc32;
  UINT32 Stored = Header->CRC32;
  Header->CRC32 = 0;
  UINT32 Computed = 0;
  // HeaderSize covers the whole table, not only EFI_TABLE_HEADER, so a change to a later field
  // also changes the result.
  EFI_STATUS Status = Crc32(Header, Header->HeaderSize, &Computed);
  Header->CRC32 = Stored;
  return Status == EFI_SUCCESS && Stored == Computed;
}

static BOOLEAN TableHeadersCarryTheirCrc() {
  BOOLEAN Ok = Check(HeaderCrcIsRight(&gST->Hdr), "the system table's CRC32 is wrong");
  Ok &= Check(HeaderCrcIsRight(&gBS->Hdr), "the boot-services table's CRC32 is wrong");
  Ok &= Check(HeaderCrcIsRight(&gRT->Hdr), "the runtime-services table's CRC32 is wrong");
  // A configuration table changes the system table; its CRC32 follows.
  static const EFI_GUID Guid = {0xC0F00501, 0x5555, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x51}};
  // Static because the system table keeps this address while the entry is installed; the contents
  // do not matter here.
  static UINT32 Table;
  Ok &= CheckStatus(gBS->InstallConfigurationTable((EFI_GUID *)&Guid, &Table), EFI_SUCCESS,
                    "InstallConfigurationTable") &&
        Check(HeaderCrcIsRight(&gST->Hdr), "the system table's CRC32 is stale after a new configuration table");
  // A null table removes the entry for the GUID, which changes the entry count and so the CRC32
  // once more.
  gBS->InstallConfigurationTable((EFI_GUID *)&Guid, NULL);
  Ok &= Check(HeaderCrcIsRight(&gST->Hdr), "the system table's CRC32 is stale after removing the table");
  return Ok;
}

static BOOLEAN Crc32OfAKnownText() {
  auto Crc32 = (EFI_CALCULATE_CRC32)gBS->CalculateCrc32;
  static const CHAR8 Text[] = "123456789";
  UINT32 Value = 0;
  // The length 9 leaves out the terminating null, which would change the result.
  BOOLEAN Ok = CheckStatus(Crc32((VOID *)Text, 9, &Value), EFI_SUCCESS, "CalculateCrc32") &&
               Check(Value == 0xCBF43926u, "CalculateCrc32 of \"123456789\" is not 0xCBF43926");
  Ok &= CheckStatus(Crc32((VOID *)Text, 0, &Value), EFI_INVALID_PARAMETER, "CalculateCrc32 of nothing");
  return Ok;
}

static const CONFORMANCE_CASE Cases[] = {
    {"cursor", CursorFollowsTheText},
    {"attribute-and-cursor", AttributeAndCursorAreKept},
    {"test-string", TestStringChecksTheCharacters},
    {"table-crc", TableHeadersCarryTheirCrc},
    {"crc32", Crc32OfAKnownText},
};

// The count comes from the size of the array, so a new row in Cases needs no other change here.
const CONFORMANCE_FAMILY ConsoleFamily = CONFORMANCE_FAMILY_OF("console", Cases);
