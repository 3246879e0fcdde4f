// The names of the boot and runtime services tables' slots, in table order, and of the
// EBC exception types, in the order of their values: one X(Name) a line, so that every
// table of names (the emulated core's unimplemented-service reports, the VM-exception
// reports) comes from these lists. The checks below hold each list to its table.
#pragma once

#include "platform/DebugSupport.h"
#include "platform/Uefi.h"

#define EFI_BOOT_SERVICES_SLOTS(X) \
  X(RaiseTPL) \
  X(RestoreTPL) \
  X(AllocatePages) \
  X(FreePages) \
  X(GetMemoryMap) \
  X(AllocatePool) \
  X(FreePool) \
  X(CreateEvent) \
  X(SetTimer) \
  X(WaitForEvent) \
  X(SignalEvent) \
  X(CloseEvent) \
  X(CheckEvent) \
  X(InstallProtocolInterface) \
  X(ReinstallProtocolInterface) \
  X(UninstallProtocolInterface) \
  X(HandleProtocol) \
  X(Reserved) \
  X(RegisterProtocolNotify) \
  X(LocateHandle) \
  X(LocateDevicePath) \
  X(InstallConfigurationTable) \
  X(LoadImage) \
  X(StartImage) \
  X(Exit) \
  X(UnloadImage) \
  X(ExitBootServices) \
  X(GetNextMonotonicCount) \
  X(Stall) \
  X(SetWatchdogTimer) \
  X(ConnectController) \
  X(DisconnectController) \
  X(OpenProtocol) \
  X(CloseProtocol) \
  X(OpenProtocolInformation) \
  X(ProtocolsPerHandle) \
  X(LocateHandleBuffer) \
  X(LocateProtocol) \
  X(InstallMultipleProtocolInterfaces) \
  X(UninstallMultipleProtocolInterfaces) \
  X(CalculateCrc32) \
  X(CopyMem) \
  X(SetMem) \
  X(CreateEventEx)

#define EFI_RUNTIME_SERVICES_SLOTS(X) \
  X(GetTime) \
  X(SetTime) \
  X(GetWakeupTime) \
  X(SetWakeupTime) \
  X(SetVirtualAddressMap) \
  X(ConvertPointer) \
  X(GetVariable) \
  X(GetNextVariableName) \
  X(SetVariable) \
  X(GetNextHighMonotonicCount) \
  X(ResetSystem) \
  X(UpdateCapsule) \
  X(QueryCapsuleCapabilities) \
  X(QueryVariableInfo)

// The value of each is the macro of that name (platform/DebugSupport.h).
#define EBC_EXCEPTION_TYPES(X) \
  X(EXCEPT_EBC_UNDEFINED) \
  X(EXCEPT_EBC_DIVIDE_ERROR) \
  X(EXCEPT_EBC_DEBUG) \
  X(EXCEPT_EBC_BREAKPOINT) \
  X(EXCEPT_EBC_OVERFLOW) \
  X(EXCEPT_EBC_INVALID_OPCODE) \
  X(EXCEPT_EBC_STACK_FAULT) \
  X(EXCEPT_EBC_ALIGNMENT_CHECK) \
  X(EXCEPT_EBC_INSTRUCTION_ENCODING) \
  X(EXCEPT_EBC_BAD_BREAK) \
  X(EXCEPT_EBC_SINGLE_STEP)

// Each list's position of a name, and its length.
#define SERVICE_NAMES_POSITION(Name) SERVICE_NAMES_POSITION_##Name,
enum EFI_BOOT_SERVICES_SLOT : UINTN { EFI_BOOT_SERVICES_SLOTS(SERVICE_NAMES_POSITION) EFI_BOOT_SERVICES_SLOT_COUNT };
enum EFI_RUNTIME_SERVICES_SLOT : UINTN {
  EFI_RUNTIME_SERVICES_SLOTS(SERVICE_NAMES_POSITION) EFI_RUNTIME_SERVICES_SLOT_COUNT
};
enum EBC_EXCEPTION_TYPE_POSITION : UINTN { EBC_EXCEPTION_TYPES(SERVICE_NAMES_POSITION) EBC_EXCEPTION_TYPE_COUNT };
#undef SERVICE_NAMES_POSITION

// Slot N of a table follows the header at N pointers, and the table ends after the last.
#define SERVICE_NAMES_CHECK_BOOT_SLOT(Name) \
  static_assert(OFFSET_OF(EFI_BOOT_SERVICES, Name) == \
                sizeof(EFI_TABLE_HEADER) + SERVICE_NAMES_POSITION_##Name * sizeof(VOID *));
#define SERVICE_NAMES_CHECK_RUNTIME_SLOT(Name) \
  static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, Name) == \
                sizeof(EFI_TABLE_HEADER) + SERVICE_NAMES_POSITION_##Name * sizeof(VOID *));
#define SERVICE_NAMES_CHECK_EXCEPTION(Name) static_assert(Name == SERVICE_NAMES_POSITION_##Name);
EFI_BOOT_SERVICES_SLOTS(SERVICE_NAMES_CHECK_BOOT_SLOT)
EFI_RUNTIME_SERVICES_SLOTS(SERVICE_NAMES_CHECK_RUNTIME_SLOT)
EBC_EXCEPTION_TYPES(SERVICE_NAMES_CHECK_EXCEPTION)
#undef SERVICE_NAMES_CHECK_BOOT_SLOT
#undef SERVICE_NAMES_CHECK_RUNTIME_SLOT
#undef SERVICE_NAMES_CHECK_EXCEPTION
static_assert(sizeof(EFI_BOOT_SERVICES) == sizeof(EFI_TABLE_HEADER) + EFI_BOOT_SERVICES_SLOT_COUNT * sizeof(VOID *));
static_assert(sizeof(EFI_RUNTIME_SERVICES) ==
              sizeof(EFI_TABLE_HEADER) + EFI_RUNTIME_SERVICES_SLOT_COUNT * sizeof(VOID *));
static_assert(EBC_EXCEPTION_TYPE_COUNT == MAX_EBC_EXCEPTION + 1);
