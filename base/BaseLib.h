// The base library that both drivers link: memory, GUID, unaligned access, 64-bit
// arithmetic, ASCII and UCS-2 strings, doubly linked lists and a small sort. It stands
// on its types alone; the pool wrappers, which need the boot services, are in
// platform/Pool.h.
#pragma once

#include "base/BaseTypes.h"

// Memory. CopyMem is overlap-safe. Each returns its destination.
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
// < 0, 0 or > 0 as the first differing byte of Left is below, equal to or above Right's.
INTN CompareMem(const VOID *Left, const VOID *Right, UINTN Length);

BOOLEAN CompareGuid(const EFI_GUID *Left, const EFI_GUID *Right);

// Unaligned little-endian access; the compiler turns each into one move on x86-64.
inline UINT16 ReadUnaligned16(const VOID *Address) {
  UINT16 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
inline UINT32 ReadUnaligned32(const VOID *Address) {
  UINT32 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
inline UINT64 ReadUnaligned64(const VOID *Address) {
  UINT64 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
inline UINT16 WriteUnaligned16(VOID *Address, UINT16 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
  return Value;
}
inline UINT32 WriteUnaligned32(VOID *Address, UINT32 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
  return Value;
}
inline UINT64 WriteUnaligned64(VOID *Address, UINT64 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
  return Value;
}

// 64-bit arithmetic. Shift counts are taken modulo 64, so no shift is undefined.
inline UINT64 LShiftU64(UINT64 Operand, UINTN Count) { return Operand << (Count & 63); }
inline UINT64 RShiftU64(UINT64 Operand, UINTN Count) { return Operand >> (Count & 63); }
inline UINT64 ARShiftU64(UINT64 Operand, UINTN Count) { return (UINT64)((INT64)Operand >> (Count & 63)); }
inline UINT64 MultU64x64(UINT64 Multiplicand, UINT64 Multiplier) { return Multiplicand * Multiplier; }
// Divisor must not be 0. Remainder may be null.
UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
// Divisor must not be 0. INT64_MIN / -1 gives INT64_MIN with remainder 0 instead of faulting.
INT64 DivS64x64Remainder(INT64 Dividend, INT64 Divisor, INT64 *Remainder);

// Strings. Lengths count characters without the terminating NUL.
UINTN AsciiStrLen(const CHAR8 *String);
UINTN StrLen(const CHAR16 *String);
// Both sizes count bytes including the terminating NUL.
inline UINTN AsciiStrSize(const CHAR8 *String) { return AsciiStrLen(String) + 1; }
inline UINTN StrSize(const CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }
// Copies Source with its NUL; returns Destination. Destination must hold the whole string.
CHAR8 *AsciiStrCpy(CHAR8 *Destination, const CHAR8 *Source);
CHAR16 *StrCpy(CHAR16 *Destination, const CHAR16 *Source);
INTN AsciiStrCmp(const CHAR8 *Left, const CHAR8 *Right);
INTN StrCmp(const CHAR16 *Left, const CHAR16 *Right);

// Doubly linked lists. A head is two pointers that point to itself when the list is empty.
struct LIST_ENTRY {
  LIST_ENTRY *ForwardLink;
  LIST_ENTRY *BackLink;
};
static_assert(sizeof(LIST_ENTRY) == 16);

LIST_ENTRY *InitializeListHead(LIST_ENTRY *ListHead);
LIST_ENTRY *InsertHeadList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
LIST_ENTRY *InsertTailList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
// Unlinks Entry and returns the entry that followed it.
LIST_ENTRY *RemoveEntryList(LIST_ENTRY *Entry);
inline BOOLEAN IsListEmpty(const LIST_ENTRY *ListHead) { return ListHead->ForwardLink == ListHead; }

// Sorts Count records of Words 64-bit words each into ascending order of their first
// word, moving each record whole; records with equal first words end in no set order.
VOID SortUint64Records(UINT64 *Records, UINTN Count, UINTN Words);

// Recovers the record that holds Field at the given address.
#define BASE_CR(Record, Type, Field) ((Type *)((CHAR8 *)(Record)-OFFSET_OF(Type, Field)))
