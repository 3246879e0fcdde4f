/*
 * Fills the driver-wide pointers from the system table, and repeats the HOB list lookup on demand
 * for as long as it has found nothing.
 */
#include "configdb/database/ConfigDriverGlobals.h"

#include "platform/HobList.h"

EFI_RUNTIME_SERVICES *RuntimeServices;
VOID *HobList;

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
