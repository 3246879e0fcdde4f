#include "tests/conformance/Drivers.h"

#include "base/BaseLib.h"
#include "tests/conformance/Conformance.h"

static const EFI_GUID DriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
static const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
static UINT32 ChildMarker;
static UINT32 NextTag = 0x100;

static CHAR8 Log[256];
static UINTN LogLength;

static VOID Append(const CHAR8 *Text) {
  while (*Text != '\0' && LogLength + 1 < sizeof(Log)) Log[LogLength++] = *Text++;
  Log[LogLength] = '\0';
}

static VOID Note(CONFORMANCE_DRIVER *Driver, const CHAR8 *What, UINTN Count, BOOLEAN WithCount) {
  if (LogLength != 0) Append(" ");
  Append(Driver->Name);
  Append(".");
  Append(What);
  if (WithCount) {
    CHAR8 Text[4] = {'(', (CHAR8)('0' + (Count % 10)), ')', '\0'};
    Append(Text);
  }
}

VOID ClearLog() {
  LogLength = 0;
  Log[0] = '\0';
}

BOOLEAN LogIs(const CHAR8 *Expected) { return AsciiStrCmp(Log, Expected) == 0; }

BOOLEAN CheckLog(const CHAR8 *Expected, const CHAR8 *What) {
  if (LogIs(Expected)) return TRUE;
  // The text names what was wanted and the calls that were made instead.
  static CHAR8 Text[400];
  UINTN Length = 0;
  const CHAR8 *const Parts[] = {What, ": the calls were \"", Log, "\""};
  for (const CHAR8 *Part : Parts) {
    while (*Part != '\0' && Length + 1 < sizeof(Text)) Text[Length++] = *Part++;
  }
  Text[Length] = '\0';
  return Check(FALSE, Text);
}

static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *) {
  CONFORMANCE_DRIVER *Driver = (CONFORMANCE_DRIVER *)This;
  VOID *Interface = NULL;
  EFI_STATUS Status = OpenProtocol(Controller, Driver->Consumes, &Interface, This->DriverBindingHandle, Controller,
                                   EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status != EFI_SUCCESS) return Status;
  CloseProtocol(Controller, Driver->Consumes, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  CONFORMANCE_DRIVER *Driver = (CONFORMANCE_DRIVER *)This;
  VOID *Interface = NULL;
  EFI_STATUS Status = OpenProtocol(Controller, Driver->Consumes, &Interface, This->DriverBindingHandle, Controller,
                                   EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status != EFI_SUCCESS) return Status;
  Note(Driver, "Start", 0, FALSE);
  if (Driver->ChildProtocol == NULL || Driver->ChildCount == 4) return EFI_SUCCESS;
  // Each child's path is new, so that no two handles carry one path.
  static UINT8 Paths[64][24];
  static UINTN PathsUsed;
  if (PathsUsed == 64) return EFI_OUT_OF_RESOURCES;
  UINT8 *Path = Paths[PathsUsed++];
  MakeVendorPath(Path, NextTag++);
  EFI_HANDLE Child = NULL;
  Status =
      gBS->InstallMultipleProtocolInterfaces(&Child, Driver->ChildProtocol, &ChildMarker, &DevicePathGuid, Path, NULL);
  if (Status != EFI_SUCCESS) return Status;
  Driver->ChildPaths[Driver->ChildCount] = Path;
  Driver->Children[Driver->ChildCount++] = Child;
  return OpenProtocol(Controller, Driver->Consumes, &Interface, This->DriverBindingHandle, Child,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

static VOID Forget(CONFORMANCE_DRIVER *Driver, UINTN Index) {
  for (UINTN At = Index; At + 1 < Driver->ChildCount; At++) {
    Driver->Children[At] = Driver->Children[At + 1];
    Driver->ChildPaths[At] = Driver->ChildPaths[At + 1];
  }
  Driver->ChildCount--;
}

static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                              EFI_HANDLE *Children) {
  CONFORMANCE_DRIVER *Driver = (CONFORMANCE_DRIVER *)This;
  Note(Driver, "Stop", Count, TRUE);
  if (Driver->StopFails) return EFI_DEVICE_ERROR;
  if (Count == 0) return CloseProtocol(Controller, Driver->Consumes, This->DriverBindingHandle, Controller);
  for (UINTN Index = 0; Index < Count; Index++) {
    for (UINTN Own = 0; Own < Driver->ChildCount; Own++) {
      if (Driver->Children[Own] != Children[Index]) continue;
      CloseProtocol(Controller, Driver->Consumes, This->DriverBindingHandle, Children[Index]);
      EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Children[Index], Driver->ChildProtocol, &ChildMarker,
                                                                   &DevicePathGuid, Driver->ChildPaths[Own], NULL);
      if (Status != EFI_SUCCESS) return Status;
      Forget(Driver, Own);
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallDriver(CONFORMANCE_DRIVER *Driver, const CHAR8 *Name, const EFI_GUID *Consumes,
                         const EFI_GUID *ChildProtocol, UINT32 Version) {
  ZeroMem(Driver, sizeof(*Driver));
  Driver->Name = Name;
  Driver->Consumes = Consumes;
  Driver->ChildProtocol = ChildProtocol;
  Driver->Binding.Supported = Supported;
  Driver->Binding.Start = Start;
  Driver->Binding.Stop = Stop;
  Driver->Binding.Version = Version;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&DriverBindingGuid, EFI_NATIVE_INTERFACE, &Driver->Binding);
  Driver->Binding.ImageHandle = Handle;
  Driver->Binding.DriverBindingHandle = Handle;
  return Status;
}

VOID RemoveDriver(CONFORMANCE_DRIVER *Driver) {
  if (Driver->Binding.DriverBindingHandle == NULL) return;
  gBS->UninstallProtocolInterface(Driver->Binding.DriverBindingHandle, (EFI_GUID *)&DriverBindingGuid,
                                  &Driver->Binding);
  Driver->Binding.DriverBindingHandle = NULL;
}
