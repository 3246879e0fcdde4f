// Driver-model drivers written in the test, for the protocol database and driver model
// tests: a binding that manages a controller by one protocol BY_DRIVER and may make one
// child per start (with ChildProtocol and a device path of its own), logging its calls.
#pragma once

#include <array>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "hostfw/Firmware.h"
#include "platform/BootServiceTypes.h"
#include "platform/DriverBinding.h"

namespace testdrivers {

inline const EFI_GUID kDriverBinding = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;

struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;  // first, so This is the driver
  const char *Name = "";
  EFI_GUID Consumes{};
  bool MakesChild = false;
  EFI_GUID ChildProtocol{};
  bool StopFails = false;
  std::vector<EFI_HANDLE> Children;
  std::vector<std::string> *Log = nullptr;
  int ChildMarker = 0;
  // Each child's device path: one vendor node naming it, then the end node.
  std::list<std::array<uint8_t, 24>> ChildPaths;
};

inline EFI_BOOT_SERVICES *Bs() { return hostfw::Firmware::Current()->BootServices(); }
inline auto Open() { return reinterpret_cast<EFI_OPEN_PROTOCOL>(Bs()->OpenProtocol); }
inline auto Close() { return reinterpret_cast<EFI_CLOSE_PROTOCOL>(Bs()->CloseProtocol); }

inline TestDriver *Self(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<TestDriver *>(This); }

inline void Note(TestDriver *D, const std::string &What) {
  if (D->Log != nullptr) D->Log->push_back(std::string(D->Name) + "." + What);
}

inline EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *) {
  TestDriver *D = Self(This);
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Open()(Controller, &D->Consumes, &Interface, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status != EFI_SUCCESS) return Status;
  Close()(Controller, &D->Consumes, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  TestDriver *D = Self(This);
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Open()(Controller, &D->Consumes, &Interface, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status != EFI_SUCCESS) return Status;
  Note(D, "Start");
  if (!D->MakesChild) return EFI_SUCCESS;
  const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  static uint32_t NextTag = 1;
  uint8_t *P = D->ChildPaths.emplace_back().data();
  P[0] = HARDWARE_DEVICE_PATH;
  P[1] = HW_VENDOR_DP;
  P[2] = 20;
  P[3] = 0;
  EFI_GUID Tag{NextTag++, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  std::memcpy(P + 4, &Tag, sizeof(Tag));
  P[20] = END_DEVICE_PATH_TYPE;
  P[21] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  P[22] = 4;
  P[23] = 0;
  EFI_HANDLE Child = nullptr;
  Status =
      Bs()->InstallMultipleProtocolInterfaces(&Child, &D->ChildProtocol, &D->ChildMarker, &DevicePathGuid, P, nullptr);
  if (Status != EFI_SUCCESS) return Status;
  Status = Open()(Controller, &D->Consumes, &Interface, This->DriverBindingHandle, Child,
                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  D->Children.push_back(Child);
  return Status;
}

inline EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                              EFI_HANDLE *Children) {
  TestDriver *D = Self(This);
  Note(D, "Stop(" + std::to_string(Count) + ")");
  if (D->StopFails) return EFI_DEVICE_ERROR;
  const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  if (Count == 0) return Close()(Controller, &D->Consumes, This->DriverBindingHandle, Controller);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_HANDLE Child = Children[Index];
    Close()(Controller, &D->Consumes, This->DriverBindingHandle, Child);
    VOID *Path = hostfw::Firmware::Current()->HandleProtocol(Child, DevicePathGuid);
    EFI_STATUS Status = Bs()->UninstallMultipleProtocolInterfaces(Child, &D->ChildProtocol, &D->ChildMarker,
                                                                  &DevicePathGuid, Path, nullptr);
    if (Status != EFI_SUCCESS) return Status;
    std::erase(D->Children, Child);
  }
  return EFI_SUCCESS;
}

// Installs the driver's binding on a new handle (its own image and binding handle).
inline EFI_HANDLE Install(TestDriver &D, uint32_t Version) {
  D.Binding = {Supported, Start, Stop, Version, nullptr, nullptr};
  EFI_HANDLE Handle = nullptr;
  hostfw::Firmware::Current()->InstallProtocol(&Handle, kDriverBinding, &D.Binding);
  D.Binding.ImageHandle = Handle;
  D.Binding.DriverBindingHandle = Handle;
  return Handle;
}

}  // namespace testdrivers
