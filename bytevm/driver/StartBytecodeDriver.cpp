// The driver start: publishes EFI_EBC_PROTOCOL (in place of any existing instance), fills
// the VM stack pool, publishes EFI_DEBUG_SUPPORT_PROTOCOL and starts debug support.
#include "base/BaseLib.h"
#include "bytevm/driver/DebugSupport.h"
#include "bytevm/driver/DriverEntry.h"
#include "bytevm/driver/Thunks.h"
#include "bytevm/driver/VmStackPool.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"

static EFI_GUID EbcProtocolGuid = EFI_EBC_PROTOCOL_GUID_INIT;
static EFI_GUID DebugSupportProtocolGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;

// Puts Replacement in place of every installed EFI_EBC_PROTOCOL or, with a null
// Replacement, uninstalls every one, the driver's own included. TRUE when at least one
// handle now carries Replacement; a handle whose lookup or reinstallation fails keeps
// its own.
static BOOLEAN ReplaceEveryInstance(EFI_EBC_PROTOCOL *Replacement) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &EbcProtocolGuid, NULL, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Replaced = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Current;
    if (EFI_ERROR(BootServices->HandleProtocol(Handles[Index], &EbcProtocolGuid, &Current))) {
      continue;
    }
    if (Replacement == NULL) {
      BootServices->UninstallProtocolInterface(Handles[Index], &EbcProtocolGuid, Current);
    } else if (!EFI_ERROR(
                   BootServices->ReinstallProtocolInterface(Handles[Index], &EbcProtocolGuid, Current, Replacement))) {
      Replaced = TRUE;
    }
  }
  FreePool(Handles);
  return Replaced;
}

EFI_STATUS StartBytecodeDriver(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  EFI_EBC_PROTOCOL *EbcProtocol = (EFI_EBC_PROTOCOL *)AllocateCopyPool(sizeof(EFI_EBC_PROTOCOL), &EbcProtocolTemplate);
  if (EbcProtocol == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ICacheFlush = NULL;
  if (!ReplaceEveryInstance(EbcProtocol)) {
    EFI_HANDLE Target = Handle;
    EFI_STATUS Status =
        BootServices->InstallProtocolInterface(&Target, &EbcProtocolGuid, EFI_NATIVE_INTERFACE, EbcProtocol);
    if (EFI_ERROR(Status)) {
      FreePool(EbcProtocol);
      return Status;
    }
  }

  EFI_STATUS Status = InitVmStackPool();
  if (!EFI_ERROR(Status)) {
    EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport =
        (EFI_DEBUG_SUPPORT_PROTOCOL *)AllocateCopyPool(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL), &DebugSupportTemplate);
    if (DebugSupport == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      EFI_HANDLE Target = Handle;
      Status = BootServices->InstallProtocolInterface(&Target, &DebugSupportProtocolGuid, EFI_NATIVE_INTERFACE,
                                                      DebugSupport);
      if (EFI_ERROR(Status)) {
        FreePool(DebugSupport);
      }
    }
  }
  if (EFI_ERROR(Status)) {
    FreeVmStackPool();
    ReplaceEveryInstance(/*Replacement=*/NULL);
    FreePool(EbcProtocol);
    return Status;
  }
  // A driver whose timer could not be made still serves EBC code.
  StartDebugSupport();
  return EFI_SUCCESS;
}
