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

/* --- Driver-model declarations: ebc-cc's Uefi.h has them for the driver; for the
   native application, platform/ has all but Component Name 2. ---------------------- */
#ifdef __cplusplus
#include "platform/BootServiceTypes.h"
#include "platform/DriverBinding.h"

/* 6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14 */
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID_INIT \
  { \
    0x6A7A5CFF, 0xE8D9, 0x4F70, { 0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14 } \
  }

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)
  (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child, CHAR8 *Language,
   CHAR16 **ControllerName);
  CHAR8 *SupportedLanguages;
};
BINDING_TEST_ASSERT(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);
#else
#define EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT EFI_DRIVER_BINDING_PROTOCOL_GUID
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID_INIT EFI_COMPONENT_NAME2_PROTOCOL_GUID
#endif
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
