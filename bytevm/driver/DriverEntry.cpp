/*
 * Captures the globals first, because the driver start already uses BootServices.
 */
#include "bytevm/driver/DriverEntry.h"
#include "platform/DriverGlobals.h"

extern "C" EFI_STATUS EFIAPI DriverImageEntry(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  return StartBytecodeDriver(Handle, Table);
}
