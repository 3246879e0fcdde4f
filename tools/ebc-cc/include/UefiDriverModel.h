/* The driver model: Driver Binding, Component Name 2, Driver Diagnostics 2 and Service
   Binding. */
#ifndef EBC_CC_UEFI_DRIVER_MODEL_H
#define EBC_CC_UEFI_DRIVER_MODEL_H

#include "Uefi.h"

/* 18A031AB-B443-4D1A-A5C0-0C09261E9F71 */
#define EFI_DRIVER_BINDING_PROTOCOL_GUID \
  { \
    0x18A031AB, 0xB443, 0x4D1A, { 0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71 } \
  }

/* Declared ahead of the structure because the function types below take a pointer to it as This. */
typedef struct EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;
/* Asks whether the driver could manage the controller. It may be called many times and for
   controllers already in use, so it must leave the controller's state as it found it. */
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
/* With NumberOfChildren 0 the driver lets go of the controller itself; otherwise only the children
   listed in ChildHandleBuffer are stopped. */
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  /* Among drivers that support the same controller, a higher Version is tried first. The field
     ends at offset 28, and 4 bytes of padding bring ImageHandle to 32. */
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
_Static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48, "Driver Binding");
_Static_assert(OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32, "Driver Binding");

/* 6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14 */
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID \
  { \
    0x6A7A5CFF, 0xE8D9, 0x4F70, { 0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14 } \
  }

typedef struct EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;
struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
  /* A null ChildHandle asks for the name of the controller itself, any other for the name of that
     child. */
  EFI_STATUS(EFIAPI *GetControllerName)
  (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, CHAR8 *Language,
   CHAR16 **ControllerName);
  CHAR8 *SupportedLanguages; /* RFC 4646 codes separated by ';', e.g. "en;fr" */
};
_Static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24, "Component Name 2");

/* 4D330321-025F-4AAC-90D8-5ED900173B63 */
#define EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID \
  { \
    0x4D330321, 0x025F, 0x4AAC, { 0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63 } \
  }

/* Selects the kind of run for RunDiagnostics. The Maximum entry, 4, is the bound of the valid
   values and not a request. */
typedef enum {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
  EfiDriverDiagnosticTypeMaximum
} EFI_DRIVER_DIAGNOSTIC_TYPE;

typedef struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL EFI_DRIVER_DIAGNOSTICS2_PROTOCOL;
/* RunDiagnostics hands back its report through ErrorType, BufferSize (in bytes) and Buffer. The
   driver allocates Buffer from the pool and the caller frees it. */
struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL {
  EFI_STATUS(EFIAPI *RunDiagnostics)
  (EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
   EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType, CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize,
   CHAR16 **Buffer);
  CHAR8 *SupportedLanguages;
};
_Static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL) == 16, "Driver Diagnostics 2");

/* Each network protocol has its own Service Binding GUID; the table is the same. */
typedef struct EFI_SERVICE_BINDING_PROTOCOL EFI_SERVICE_BINDING_PROTOCOL;
/* CreateChild takes a pointer to the handle because it also returns one: if *ChildHandle is null a
   new handle is created, otherwise the child's protocol is installed on the given handle.
   DestroyChild takes the handle itself. */
struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_STATUS(EFIAPI *CreateChild)(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
  EFI_STATUS(EFIAPI *DestroyChild)(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);
};
_Static_assert(sizeof(EFI_SERVICE_BINDING_PROTOCOL) == 16, "Service Binding");

#endif
