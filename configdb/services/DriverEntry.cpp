/*
 * Captures the globals first, because StartConfigDriver ignores its arguments and works through
 * BootServices.
 */
#include "configdb/services/DriverEntry.h"
#include "configdb/database/ConfigDriverGlobals.h"
#include "platform/DriverGlobals.h"

extern "C" EFI_STATUS EFIAPI DriverImageEntry(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureConfigDriverGlobals(Handle, Table);
  return StartConfigDriver(Handle, Table);
}
