/*
 * Boot services are faked by filling a table with the functions below and handing it to the driver
 * globals, so driver code that calls through them reaches state kept in Current. Install must run
 * before such calls, since the fakes dereference Current. Blocks handed out stay in Live until
 * freed, and Uninstall releases what remains. Code pool comes from one arena that outlasts each
 * test and is rewound by Install.
 */
#include "tests/bytevm/driver/DriverTestFirmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

namespace drivertest {

Firmware *Current;

namespace {

EFI_BOOT_SERVICES Services;
EFI_SYSTEM_TABLE Table;
// Code pool is carved from one executable mapping; pool headers are not needed since
// tests free only what they allocated.
constexpr size_t kCodeArenaSize = 1 << 20;
uint8_t *CodeArena;
size_t CodeUsed;

bool InCodeArena(void *Block) {
  return CodeArena != nullptr && (uint8_t *)Block >= CodeArena && (uint8_t *)Block < CodeArena + kCodeArenaSize;
}

EFI_STATUS EFIAPI AllocatePoolFake(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  // Refused requests use up a number too: with {1}, the second request fails and the third, number
  // 2, succeeds.
  if (Current->FailAllocations.count(Current->AllocationCount++) != 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block;
  if (Type == EfiBootServicesCode) {
    if (CodeUsed + Size > kCodeArenaSize) return EFI_OUT_OF_RESOURCES;
    Block = CodeArena + CodeUsed;
    // Rounds up to 16 bytes, so a 33-byte block takes 48. The arena size is a multiple of 16, so
    // rounding cannot push CodeUsed past the end.
    CodeUsed += (Size + 15) & ~size_t{15};
  } else {
    Block = std::malloc(Size);
  }
  Current->Live.push_back(Block);
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePoolFake(VOID *Buffer) {
  auto It = std::find(Current->Live.begin(), Current->Live.end(), Buffer);
  // Aborting catches a double free as well as a pointer this pool never gave out.
  if (It == Current->Live.end()) {
    std::abort();
  }
  Current->Live.erase(It);
  Current->FreedBlocks.push_back(Buffer);
  // Arena space is not reused before the next Install.
  if (!InCodeArena(Buffer)) std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI RaiseTplFake(EFI_TPL New) {
  Current->RaisedTo.push_back(New);
  EFI_TPL Old = Current->Tpl;
  Current->Tpl = New;
  return Old;
}

VOID EFIAPI RestoreTplFake(EFI_TPL Old) { Current->Tpl = Old; }

EFI_STATUS EFIAPI CreateEventFake(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                  EFI_EVENT *Event) {
  Current->Event = {Type, NotifyTpl, Notify, Context};
  *Event = &Current->Event;
  return Current->CreateEventStatus;
}

EFI_STATUS EFIAPI SetTimerFake(EFI_EVENT, EFI_TIMER_DELAY Type, UINT64 Period) {
  Current->TimerType = Type;
  Current->TimerPeriod = Period;
  return Current->SetTimerStatus;
}

}  // namespace

void Install() {
  if (CodeArena == nullptr) {
    CodeArena = (uint8_t *)mmap(nullptr, kCodeArenaSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  CodeUsed = 0;
  delete Current;
  Current = new Firmware;
  // Clearing the table leaves services without a fake as null pointers.
  Services = {};
  Services.AllocatePool = AllocatePoolFake;
  Services.FreePool = FreePoolFake;
  Services.RaiseTPL = RaiseTplFake;
  Services.RestoreTPL = RestoreTplFake;
  Services.CreateEvent = CreateEventFake;
  Services.SetTimer = SetTimerFake;
  Table = {};
  Table.BootServices = &Services;
  CaptureDriverGlobals((EFI_HANDLE)0x1000, &Table);
}

void Uninstall() {
  for (void *Block : Current->Live) {
    if (!InCodeArena(Block)) std::free(Block);
  }
  delete Current;
  Current = nullptr;
}

}  // namespace drivertest
