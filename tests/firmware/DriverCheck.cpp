// driver-check: the driver model under the firmware's own ConnectController, with the EBC
// driver ebc-binding-driver.efi that ebc-run keeps resident. It finds the driver's image
// handle and shows its loaded image, device path and Component Name 2 name; makes a
// controller handle with the test controller protocol and a vendor device path; connects
// it (the firmware calls the driver's Supported and Start), calls the scaler protocol the
// driver installed there, sees the driver's BY_DRIVER open of the controller protocol,
// disconnects it (Stop) and sees the scaler gone; connects it again, then asks the
// firmware's UnloadImage to unload the driver and, after it, ebc-run's unload service,
// which runs the driver's Unload (a disconnect, then its protocols off its handle) and
// frees the image. Each line starts "driver-check: ".
//
// Where U-Boot differs from the UEFI standard, seen here: its UnloadImage accepts
// only image handles of its own loader's making, so for the handle ebc-run made it
// returns EFI_INVALID_PARAMETER without calling the image's Unload. The image is
// unloaded through EBC_RUN_RESIDENT_IMAGE_PROTOCOL instead.
#include "apps/ebc-run/ResidentImage.h"
#include "apps/support/Console.h"
#include "base/BaseLib.h"
#include "platform/DevicePath.h"
#include "platform/DriverGlobals.h"
#include "platform/LoadedImage.h"
#include "platform/Pool.h"

#include "tests/firmware/BindingTest.h"

// The controller's device path: one vendor node, then the end node.
struct CONTROLLER_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(CONTROLLER_PATH) == 24);

static EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
static EFI_GUID ImagePathGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID_INIT;
static EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
static EFI_GUID BindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
static EFI_GUID NameGuid = EFI_COMPONENT_NAME2_PROTOCOL_GUID_INIT;
static EFI_GUID ResidentGuid = EBC_RUN_RESIDENT_IMAGE_PROTOCOL_GUID_INIT;
static EFI_GUID ControllerGuid = EBC_TEST_CONTROLLER_PROTOCOL_GUID_INIT;
static EFI_GUID ScalerGuid = EBC_TEST_SCALER_PROTOCOL_GUID_INIT;
static CHAR8 English[] = "en";

static BOOLEAN Passed = TRUE;

static VOID Begin() { PutText("driver-check: "); }

// Ends a line that reports Status, and counts a status other than Expected as a failure.
static VOID Expect(EFI_STATUS Status, EFI_STATUS Expected) {
  if (Status != Expected) {
    Passed = FALSE;
  }
  EndLineWithStatus(Status);
}

static VOID ExpectTrue(BOOLEAN Holds, const CHAR8 *What) {
  Begin();
  PutText(What);
  PutText(Holds ? ": yes" : ": NO");
  EndLine();
  Passed = Passed && Holds;
}

// The handle with ebc-run's resident-image protocol whose Component Name 2 driver name is
// Name, or null.
static EFI_HANDLE FindDriver(const CHAR16 *Name) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_HANDLE Found = NULL;
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &ResidentGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
    CHAR16 *DriverName = NULL;
    if (!EFI_ERROR(BootServices->HandleProtocol(Handles[Index], &NameGuid, (VOID **)&Names)) &&
        !EFI_ERROR(Names->GetDriverName(Names, English, &DriverName)) && StrCmp(DriverName, Name) == 0) {
      Found = Handles[Index];
    }
  }
  FreePool(Handles);
  return Found;
}

static UINTN PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *At = (const UINT8 *)Path;
  UINTN Length = 0;
  while (At[Length] != END_DEVICE_PATH_TYPE && ReadUnaligned16(At + Length + 2) >= 4) {
    Length += ReadUnaligned16(At + Length + 2);
  }
  return Length;
}

// A media file path node's name, or null for another node.
static const CHAR16 *FileNodeName(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP ? (const CHAR16 *)(Node + 1) : NULL;
}

static VOID ShowLoadedImage(EFI_HANDLE Driver) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Begin();
  PutText("loaded image");
  EFI_STATUS Status = BootServices->HandleProtocol(Driver, &LoadedImageGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Expect(Status, EFI_SUCCESS);
  }
  PutText(": code type ");
  PutHex(Loaded->ImageCodeType, 1);
  PutText(", data type ");
  PutHex(Loaded->ImageDataType, 1);
  PutText(", size ");
  PutHex(Loaded->ImageSize, 1);
  const CHAR16 *File = FileNodeName((const EFI_DEVICE_PATH_PROTOCOL *)Loaded->FilePath);
  PutText(", file ");
  PutText16(File != NULL ? File : u"(not a file path)");
  EndLine();
  ExpectTrue(Loaded->ImageBase != NULL && ((UINTN)Loaded->ImageBase & (EFI_PAGE_SIZE - 1)) == 0,
             "image base on a page boundary");
  ExpectTrue(Loaded->ParentHandle != NULL && Loaded->SystemTable == SystemTable, "parent and system table set");
  ExpectTrue(Loaded->Unload != NULL, "Unload set by the driver");
  // The loaded image device path: the device's own path, then the file's node.
  const EFI_DEVICE_PATH_PROTOCOL *ImagePath = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  BOOLEAN Same = FALSE;
  if (!EFI_ERROR(BootServices->HandleProtocol(Driver, &ImagePathGuid, (VOID **)&ImagePath)) &&
      !EFI_ERROR(BootServices->HandleProtocol(Loaded->DeviceHandle, &DevicePathGuid, (VOID **)&DevicePath))) {
    UINTN DeviceBytes = PathBytes(DevicePath);
    const CHAR16 *Tail = FileNodeName((const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)ImagePath + DeviceBytes));
    Same =
        CompareMem(ImagePath, DevicePath, DeviceBytes) == 0 && Tail != NULL && File != NULL && StrCmp(Tail, File) == 0;
  }
  ExpectTrue(Same, "loaded image device path is the boot device's, then the file");
}

static VOID ShowOpens(EFI_HANDLE Controller, EFI_HANDLE Driver) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  auto Information = (EFI_OPEN_PROTOCOL_INFORMATION)BootServices->OpenProtocolInformation;
  EFI_STATUS Status = Information(Controller, &ControllerGuid, &Entries, &Count);
  BOOLEAN ByDriver = FALSE;
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Count; Index++) {
    ByDriver = ByDriver || (Entries[Index].AgentHandle == Driver && Entries[Index].ControllerHandle == Controller &&
                            Entries[Index].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  if (Entries != NULL) {
    FreePool(Entries);
  }
  ExpectTrue(ByDriver, "the driver holds the controller protocol BY_DRIVER");
}

extern "C" EFI_STATUS EFIAPI DriverCheckMain(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  EFI_HANDLE Driver = FindDriver(u"EBC test scaler driver");
  Begin();
  PutText("resident driver \"EBC test scaler driver\"");
  if (Driver == NULL) {
    PutText(" not found: start it with ebc-run first");
    return EndLineWithStatus(EFI_NOT_FOUND);
  }
  EndLine();
  ShowLoadedImage(Driver);
  VOID *Binding = NULL;
  ExpectTrue(!EFI_ERROR(BootServices->HandleProtocol(Driver, &BindingGuid, &Binding)),
             "Driver Binding on the image handle");

  static EBC_TEST_CONTROLLER_PROTOCOL Test = {1, 6};
  static CONTROLLER_PATH Path = {
      {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, EBC_TEST_CONTROLLER_PROTOCOL_GUID_INIT},
      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
  EFI_HANDLE Controller = NULL;
  Begin();
  PutText("controller with the test protocol and a vendor device path");
  Expect(BootServices->InstallMultipleProtocolInterfaces(&Controller, &ControllerGuid, &Test, &DevicePathGuid, &Path,
                                                         NULL),
         EFI_SUCCESS);
  auto Connect = (EFI_CONNECT_CONTROLLER)BootServices->ConnectController;
  Begin();
  PutText("ConnectController");
  Expect(Connect(Controller, NULL, NULL, FALSE), EFI_SUCCESS);

  EBC_TEST_SCALER_PROTOCOL *Scaler = NULL;
  Begin();
  PutText("scaler on the controller");
  EFI_STATUS Status = BootServices->HandleProtocol(Controller, &ScalerGuid, (VOID **)&Scaler);
  if (!EFI_ERROR(Status)) {
    UINT64 Scaled = Scaler->Scale(Scaler, 7);
    PutText(": Scale(7) = ");
    PutDecimal(Scaled);
    PutText(", calls ");
    PutDecimal(Scaler->Calls);
    Passed = Passed && Scaled == 42 && Scaler->Controller == Controller;
  }
  Expect(Status, EFI_SUCCESS);
  ShowOpens(Controller, Driver);
  EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
  CHAR16 *ControllerName = NULL;
  Begin();
  PutText("controller name");
  Status = BootServices->HandleProtocol(Driver, &NameGuid, (VOID **)&Names);
  if (!EFI_ERROR(Status)) {
    Status = Names->GetControllerName(Names, Controller, NULL, English, &ControllerName);
  }
  if (!EFI_ERROR(Status)) {
    PutText(" \"");
    PutText16(ControllerName);
    PutText("\"");
  }
  Expect(Status, EFI_SUCCESS);

  auto Disconnect = (EFI_DISCONNECT_CONTROLLER)BootServices->DisconnectController;
  Begin();
  PutText("DisconnectController");
  Expect(Disconnect(Controller, NULL, NULL), EFI_SUCCESS);
  Begin();
  PutText("scaler after the disconnect");
  Expect(BootServices->HandleProtocol(Controller, &ScalerGuid, (VOID **)&Scaler), EFI_UNSUPPORTED);

  // Connected again, so that the driver's Unload has a controller to disconnect first.
  Begin();
  PutText("ConnectController again");
  Expect(Connect(Controller, NULL, NULL, FALSE), EFI_SUCCESS);
  // U-Boot's UnloadImage knows only the images its own loader made.
  Begin();
  PutText("the firmware's UnloadImage of the driver");
  Status = BootServices->UnloadImage(Driver);
  EndLineWithStatus(Status);
  EBC_RUN_RESIDENT_IMAGE_PROTOCOL *Resident = NULL;
  Begin();
  PutText("ebc-run's UnloadImage of the driver");
  Status = BootServices->HandleProtocol(Driver, &ResidentGuid, (VOID **)&Resident);
  if (!EFI_ERROR(Status)) {
    Status = Resident->UnloadImage(Driver);
  }
  Expect(Status, EFI_SUCCESS);
  Begin();
  PutText("scaler after the unload");
  Expect(BootServices->HandleProtocol(Controller, &ScalerGuid, (VOID **)&Scaler), EFI_UNSUPPORTED);
  ExpectTrue(FindDriver(u"EBC test scaler driver") == NULL, "driver gone");
  Begin();
  PutText("controller protocols removed");
  Expect(BootServices->UninstallMultipleProtocolInterfaces(Controller, &ControllerGuid, &Test, &DevicePathGuid, &Path,
                                                           NULL),
         EFI_SUCCESS);
  Begin();
  PutText(Passed ? "passed" : "FAILED");
  EndLine();
  return Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
