/* An EBC boot-service driver in C with planted bugs, one per member of the protocol it
   installs; native code (BugCaller.cpp) calls the member a test names, through the thunk
   the entry routine made for it. */
#include <EbcLib.h>

#include "BugProtocol.h"

typedef struct {
  UINT64 Key;
  UINT32 Value;
} ENTRY;

/* The caller passes the pointer: NULL is read through. */
static UINT64 EFIAPI ReadThrough(BUG_PROTOCOL *This, UINT64 *Pointer) { return *Pointer + 1; }

static UINT64 EFIAPI Divide(BUG_PROTOCOL *This, UINT64 A, UINT64 B) { return A / B; }

/* Off by one: the loop writes Count + 1 entries into a table of Count. */
static UINT64 EFIAPI FillTable(BUG_PROTOCOL *This, UINTN Count) {
  ENTRY *Table = (ENTRY *)AllocatePool(Count * sizeof(ENTRY));
  UINT64 Sum = 0;
  for (UINTN Index = 0; Index <= Count; Index++) {
    Table[Index].Key = Index;
    Table[Index].Value = (UINT32)(Index * 3);
  }
  for (UINTN Index = 0; Index < Count; Index++) Sum += Table[Index].Value;
  FreePool(Table);
  return Sum;
}

/* Writes one byte past the block and keeps it: found when the run ends. */
static UINT64 EFIAPI Overrun(BUG_PROTOCOL *This, UINTN Size) {
  CHAR8 *Buffer = (CHAR8 *)AllocatePool(Size);
  for (UINTN Index = 0; Index <= Size; Index++) Buffer[Index] = 'x';
  return (UINT64)Buffer[0];
}

static UINT64 EFIAPI FreeTwice(BUG_PROTOCOL *This) {
  VOID *Block = AllocatePool(16);
  FreePool(Block);
  FreePool(Block);
  return 0;
}

static UINT64 EFIAPI BadString(BUG_PROTOCOL *This) { return gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)0x10); }

/* Frees what no AllocatePool returned: the protocol's own table. */
static UINT64 EFIAPI FreeWild(BUG_PROTOCOL *This) {
  FreePool(This);
  return 0;
}

/* Off by one over whole pages: the last write lands in the page after them. */
static UINT64 EFIAPI PageOverrun(BUG_PROTOCOL *This, UINTN Pages) {
  UINT64 *Words = (UINT64 *)AllocatePages(Pages);
  UINTN Count = Pages * EFI_PAGE_SIZE / sizeof(UINT64);
  for (UINTN Index = 0; Index <= Count; Index++) Words[Index] = Index;
  FreePages(Words, Pages);
  return Count;
}

static UINT64 EFIAPI FreePagesTwice(BUG_PROTOCOL *This) {
  VOID *Pages = AllocatePages(2);
  FreePages(Pages, 2);
  FreePages(Pages, 2);
  return 0;
}

/* Frees pages at an address no AllocatePages returned: the first page of the protocol's
   own table, rounded down. */
static UINT64 EFIAPI FreePagesWild(BUG_PROTOCOL *This) {
  FreePages((VOID *)((UINTN)This & ~(UINTN)(EFI_PAGE_SIZE - 1)), 1);
  return 0;
}

static BUG_PROTOCOL Bugs = {ReadThrough, Divide,   FillTable,   Overrun,        FreeTwice,
                            BadString,   FreeWild, PageOverrun, FreePagesTwice, FreePagesWild};

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EbcLibInitialize(ImageHandle, SystemTable);
  EFI_GUID Guid = BUG_PROTOCOL_GUID_INIT;
  EFI_HANDLE Handle = NULL;
  return gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &Bugs);
}
