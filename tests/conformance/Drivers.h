// Driver-model drivers of the application: each manages a controller through one
// protocol opened BY_DRIVER and may make one child per start (a handle with its child
// protocol and a device path), and logs its Start and Stop calls into a shared text.
#pragma once

#include "platform/DriverBinding.h"

struct CONFORMANCE_DRIVER {
  EFI_DRIVER_BINDING_PROTOCOL Binding;  // first, so This is the driver
  const CHAR8 *Name;
  const EFI_GUID *Consumes;
  const EFI_GUID *ChildProtocol;  // null: makes no children
  BOOLEAN StopFails;
  EFI_HANDLE Children[4];
  UINTN ChildCount;
  UINT8 *ChildPaths[4];  // in a pool never reused: a child a firmware kept keeps its path
};

// Installs the driver's binding on a new handle, its own image and binding handle
// (ImageHandle is the application's when ImageHandle is null).
EFI_STATUS InstallDriver(CONFORMANCE_DRIVER *Driver, const CHAR8 *Name, const EFI_GUID *Consumes,
                         const EFI_GUID *ChildProtocol, UINT32 Version);
VOID RemoveDriver(CONFORMANCE_DRIVER *Driver);

// The log: "bus.Start bus.Stop(1) ...", cleared by ClearLog.
VOID ClearLog();
BOOLEAN LogIs(const CHAR8 *Expected);
// Check(LogIs(Expected), What), naming the calls made when they differ.
BOOLEAN CheckLog(const CHAR8 *Expected, const CHAR8 *What);
