#include "platform/DriverGlobals.h"
#include "platform/HobList.h"

EFI_HANDLE ImageHandle;
EFI_SYSTEM_TABLE *SystemTable;
EFI_BOOT_SERVICES *BootServices;
EFI_RUNTIME_SERVICES *RuntimeServices;
VOID *HobList;

VOID CaptureDriverGlobals(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  ImageHandle = Handle;
  SystemTable = Table;
  BootServices = Table->BootServices;
}

VOID CaptureConfigDriverGlobals(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  RuntimeServices = Table->RuntimeServices;
  HobList = LookupHobList(Table);
}

VOID *CurrentHobList(VOID) {
  if (HobList == NULL && SystemTable != NULL) {
    HobList = LookupHobList(SystemTable);
  }
  return HobList;
}
