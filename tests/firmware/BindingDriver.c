/* ebc-binding-driver: a driver-model boot-service driver in C for EBC, kept resident by
   ebc-run. Its Driver Binding manages controllers that carry the test controller
   protocol: Start opens that protocol BY_DRIVER and installs a scaler protocol on the
   controller, Stop takes it away and closes the protocol. It names itself through
   Component Name 2 and has an Unload handler that disconnects what it still manages and
   takes its protocols off its image handle. Every member is an EBC function that the
   firmware calls through the thunks the image's entry routine made. */
#include <EbcLib.h>

/* The driver-model declarations come from the test's shared header until the
   compiler's Uefi.h carries them. */
#include "tests/firmware/BindingTest.h"

/* One controller this driver manages; Scaler first, so that This of its members is the
   state. */
typedef struct CONTROLLER_STATE {
  EBC_TEST_SCALER_PROTOCOL Scaler;
  EBC_TEST_CONTROLLER_PROTOCOL *Test;
} CONTROLLER_STATE;

#define MAX_CONTROLLERS 4
static CONTROLLER_STATE *Managed[MAX_CONTROLLERS];

static EFI_GUID ControllerGuid = EBC_TEST_CONTROLLER_PROTOCOL_GUID_INIT;
static EFI_GUID ScalerGuid = EBC_TEST_SCALER_PROTOCOL_GUID_INIT;
static EFI_GUID BindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
static EFI_GUID NameGuid = EFI_COMPONENT_NAME2_PROTOCOL_GUID_INIT;

static UINTN FindManaged(EFI_HANDLE Controller) {
  for (UINTN Index = 0; Index < MAX_CONTROLLERS; ++Index) {
    if (Managed[Index] != NULL && Managed[Index]->Scaler.Controller == Controller) {
      return Index;
    }
  }
  return MAX_CONTROLLERS;
}

static UINTN FreeSlot(void) {
  UINTN Index = 0;
  while (Index < MAX_CONTROLLERS && Managed[Index] != NULL) {
    ++Index;
  }
  return Index;
}

static UINT64 EFIAPI Scale(EBC_TEST_SCALER_PROTOCOL *This, UINT64 Value) {
  CONTROLLER_STATE *State = (CONTROLLER_STATE *)This;
  ++This->Calls;
  return Value * State->Test->Factor;
}

static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   VOID *RemainingDevicePath) {
  VOID *Test = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &ControllerGuid, &Test, This->DriverBindingHandle, Controller,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gBS->CloseProtocol(Controller, &ControllerGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, VOID *RemainingDevicePath) {
  UINTN Slot = FreeSlot();
  if (Slot == MAX_CONTROLLERS) {
    return EFI_OUT_OF_RESOURCES;
  }
  CONTROLLER_STATE *State = AllocateZeroPool(sizeof(*State));
  if (State == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &ControllerGuid, (VOID **)&State->Test, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    State->Scaler.Scale = Scale;
    State->Scaler.Controller = Controller;
    Status = gBS->InstallProtocolInterface(&Controller, &ScalerGuid, EFI_NATIVE_INTERFACE, &State->Scaler);
    if (EFI_ERROR(Status)) {
      gBS->CloseProtocol(Controller, &ControllerGuid, This->DriverBindingHandle, Controller);
    }
  }
  if (EFI_ERROR(Status)) {
    FreePool(State);
    return Status;
  }
  Managed[Slot] = State;
  Print("ebc-binding-driver: Start: scaler installed, factor %d\n", (int)State->Test->Factor);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                              EFI_HANDLE *ChildHandleBuffer) {
  UINTN Slot = FindManaged(Controller);
  if (Slot == MAX_CONTROLLERS) {
    return EFI_DEVICE_ERROR;
  }
  CONTROLLER_STATE *State = Managed[Slot];
  EFI_STATUS Status = gBS->UninstallProtocolInterface(Controller, &ScalerGuid, &State->Scaler);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gBS->CloseProtocol(Controller, &ControllerGuid, This->DriverBindingHandle, Controller);
  Print("ebc-binding-driver: Stop: scaler removed after %d call(s)\n", (int)State->Scaler.Calls);
  Managed[Slot] = NULL;
  FreePool(State);
  return EFI_SUCCESS;
}

static EFI_DRIVER_BINDING_PROTOCOL Binding = {Supported, Start, Stop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  if (Language == NULL || DriverName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (AsciiStrCmp(Language, "en") != 0) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = (CHAR16 *)u"EBC test scaler driver";
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           CHAR8 *Language, CHAR16 **ControllerName) {
  if (Language == NULL || ControllerName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Child != NULL || AsciiStrCmp(Language, "en") != 0 || FindManaged(Controller) == MAX_CONTROLLERS) {
    return EFI_UNSUPPORTED;
  }
  *ControllerName = (CHAR16 *)u"EBC test controller";
  return EFI_SUCCESS;
}

static EFI_COMPONENT_NAME2_PROTOCOL Name = {GetDriverName, GetControllerName, (CHAR8 *)"en"};

/* Disconnects every controller still managed, then takes the driver's protocols off its
   image handle; the image itself is its loader's to free. */
static EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE ImageHandle) {
  for (UINTN Index = 0; Index < MAX_CONTROLLERS; ++Index) {
    if (Managed[Index] != NULL) {
      EFI_STATUS Status = gBS->DisconnectController(Managed[Index]->Scaler.Controller, ImageHandle, NULL);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  EFI_STATUS Status =
      gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &BindingGuid, &Binding, &NameGuid, &Name, NULL);
  if (!EFI_ERROR(Status)) {
    Print("ebc-binding-driver: unloaded\n");
  }
  return Status;
}

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EbcLibInitialize(ImageHandle, SystemTable);
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &LoadedImageGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Binding.ImageHandle = ImageHandle;
  Binding.DriverBindingHandle = ImageHandle;
  EFI_HANDLE Handle = ImageHandle;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &BindingGuid, &Binding, &NameGuid, &Name, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Loaded->Unload = DriverUnload;
  Print("ebc-binding-driver: Driver Binding and Component Name 2 installed\n");
  return EFI_SUCCESS;
}
