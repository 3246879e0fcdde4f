/* What the driver-model test's EBC driver (C, built by ebc-cc against its Uefi.h) and its
   native check application (C++, against platform/Uefi.h) share: the driver-model
   protocols and services they use, and the test's own two protocols, the controller
   protocol that driver-check installs on a controller it makes and the scaler protocol
   the driver installs on that controller while it manages it. */
#ifndef BINDING_TEST_H
#define BINDING_TEST_H

#ifdef __cplusplus
#define BINDING_TEST_ASSERT(Condition) static_assert(Condition, #Condition)
#else
#define BINDING_TEST_ASSERT(Condition) _Static_assert(Condition, #Condition)
#endif

/* --- Driver-model declarations, here until ebc-cc's Uefi.h and platform/ carry them -- */

/* 18A031AB-B443-4D1A-A5C0-0C09261E9F71 */
#define EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT \
  { \
    0x18A031AB, 0xB443, 0x4D1A, { 0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71 } \
  }
/* 6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14 */
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID_INIT \
  { \
    0x6A7A5CFF, 0xE8D9, 0x4F70, { 0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14 } \
  }

#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010U

typedef struct EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;
struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_STATUS(EFIAPI *Supported)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, VOID *RemainingDevicePath);
  EFI_STATUS(EFIAPI *Start)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, VOID *RemainingDevicePath);
  EFI_STATUS(EFIAPI *Stop)
  (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
BINDING_TEST_ASSERT(OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
BINDING_TEST_ASSERT(OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
BINDING_TEST_ASSERT(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);

typedef struct EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;
struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)
  (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child, CHAR8 *Language,
   CHAR16 **ControllerName);
  CHAR8 *SupportedLanguages;
};
BINDING_TEST_ASSERT(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);

typedef struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
BINDING_TEST_ASSERT(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24);

/* The typed boot services behind the VOID * slots of EFI_BOOT_SERVICES. */
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandle,
                                                   VOID *RemainingDevicePath, BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                          UINTN *EntryCount);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);

/* --- end of the driver-model declarations ------------------------------------------ */

/* --- The test's protocols ---------------------------------------------------------- */

/* 5E2A9C41-7B3D-4F18-9A6C-D04E8B21F537; also the GUID of the controller's vendor
   device path node. */
#define EBC_TEST_CONTROLLER_PROTOCOL_GUID_INIT \
  { \
    0x5E2A9C41, 0x7B3D, 0x4F18, { 0x9A, 0x6C, 0xD0, 0x4E, 0x8B, 0x21, 0xF5, 0x37 } \
  }

typedef struct EBC_TEST_CONTROLLER_PROTOCOL EBC_TEST_CONTROLLER_PROTOCOL;
struct EBC_TEST_CONTROLLER_PROTOCOL {
  UINT64 Revision;
  UINT64 Factor; /* what the scaler multiplies by */
};
BINDING_TEST_ASSERT(OFFSET_OF(EBC_TEST_CONTROLLER_PROTOCOL, Factor) == 8);
BINDING_TEST_ASSERT(sizeof(EBC_TEST_CONTROLLER_PROTOCOL) == 16);

/* 9B41D7E2-3C85-4A6F-B217-6E0F93C5A48D */
#define EBC_TEST_SCALER_PROTOCOL_GUID_INIT \
  { \
    0x9B41D7E2, 0x3C85, 0x4A6F, { 0xB2, 0x17, 0x6E, 0x0F, 0x93, 0xC5, 0xA4, 0x8D } \
  }

typedef struct EBC_TEST_SCALER_PROTOCOL EBC_TEST_SCALER_PROTOCOL;
struct EBC_TEST_SCALER_PROTOCOL {
  /* Value times the controller's Factor; counts the calls. */
  UINT64(EFIAPI *Scale)(EBC_TEST_SCALER_PROTOCOL *This, UINT64 Value);
  UINT64 Calls;
  EFI_HANDLE Controller; /* the controller it was installed on */
};
BINDING_TEST_ASSERT(OFFSET_OF(EBC_TEST_SCALER_PROTOCOL, Calls) == 8);
BINDING_TEST_ASSERT(OFFSET_OF(EBC_TEST_SCALER_PROTOCOL, Controller) == 16);
BINDING_TEST_ASSERT(sizeof(EBC_TEST_SCALER_PROTOCOL) == 24);

#endif
