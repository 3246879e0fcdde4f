// Text output of the native EFI applications (token walker, ebc-run, pi-shim, the
// firmware test's check applications) on ConOut: ASCII text, hexadecimal numbers, GUIDs
// and byte dumps, collected per line and written as UCS-2.
#pragma once

#include "platform/Uefi.h"

VOID PutText(const CHAR8 *Text);
// UCS-2 text; characters outside ASCII are shown as '?'.
VOID PutText16(const CHAR16 *Text);
// Value in hexadecimal with a 0x prefix, at least Digits digits.
VOID PutHex(UINT64 Value, UINTN Digits);
VOID PutDecimal(UINT64 Value);
// Registry format: 8-4-4-4-12 hexadecimal digits.
VOID PutGuid(const EFI_GUID *Guid);
// Up to Limit bytes as two-digit hex pairs, then "..." when Size exceeds it.
VOID PutBytes(const UINT8 *Bytes, UINTN Size, UINTN Limit);
// Ends the line and writes it to ConOut.
VOID EndLine();
// Adds " (status 0x...)", ends the line and returns Status.
EFI_STATUS EndLineWithStatus(EFI_STATUS Status);
