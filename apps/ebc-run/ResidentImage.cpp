#include "apps/ebc-run/ResidentImage.h"

#include "base/BaseLib.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"

// The unload code (ResidentUnload.S): 8 bytes for the record's address, then the code.
extern "C" const UINT8 ResidentUnloadCode[];
extern "C" const UINT8 ResidentUnloadCodeEnd[];

static UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return ReadUnaligned16(Node->Length); }

// The bytes of Path before its end node; a node shorter than its header ends it too.
static UINTN PathLength(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *At = (const UINT8 *)Path;
  UINTN Length = 0;
  while (Path != NULL && At[Length] != END_DEVICE_PATH_TYPE &&
         NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)(At + Length)) >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    Length += NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)(At + Length));
  }
  return Length;
}

static UINT8 *PutNodeHeader(UINT8 *At, UINT8 Type, UINT8 SubType, UINTN Length) {
  EFI_DEVICE_PATH_PROTOCOL Header = {Type, SubType, {(UINT8)Length, (UINT8)(Length >> 8)}};
  CopyMem(At, &Header, sizeof(Header));
  return At + sizeof(Header);
}

// A media file path node for Name, rooted ("\\NAME"), then an end node; returns the end.
static UINT8 *PutFilePath(UINT8 *At, const CHAR16 *Name, UINTN NodeSize) {
  At = PutNodeHeader(At, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, NodeSize);
  if (Name[0] != u'\\') {
    CHAR16 Root = u'\\';
    CopyMem(At, &Root, sizeof(Root));
    At += sizeof(Root);
  }
  CopyMem(At, Name, StrSize(Name));
  At += StrSize(Name);
  return PutNodeHeader(At, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

EFI_STATUS CreateResidentImage(EFI_EBC_PROTOCOL *Ebc, const EBC_LOADED_IMAGE *Image, const EBC_IMAGE_ORIGIN *Origin,
                               EFI_HANDLE *Handle) {
  *Handle = NULL;
  UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + StrSize(Origin->FileName) +
                   (Origin->FileName[0] == u'\\' ? 0 : sizeof(CHAR16));
  UINTN FilePathSize = NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN DeviceSize = PathLength(Origin->DevicePath);
  if (NodeSize > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN CodeSize = (UINTN)(ResidentUnloadCodeEnd - ResidentUnloadCode);
  UINT8 *Code = (UINT8 *)AllocatePoolOfType(EfiBootServicesCode, CodeSize);
  auto *Record = (EBC_RESIDENT_RECORD *)AllocateZeroPool(sizeof(EBC_RESIDENT_RECORD) + 2 * FilePathSize + DeviceSize);
  if (Code == NULL || Record == NULL) {
    if (Code != NULL) {
      FreePool(Code);
    }
    if (Record != NULL) {
      FreePool(Record);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Code, ResidentUnloadCode, CodeSize);
  WriteUnaligned64(Code, (UINT64)(UINTN)Record);
  Record->Protocol.UnloadImage = (EFI_STATUS(EFIAPI *)(EFI_HANDLE))(VOID *)(Code + sizeof(UINT64));
  Record->BootServices = BootServices;
  Record->Ebc = Ebc;
  Record->Base = Image->Base;
  Record->Pages = Image->Pages;
  Record->LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  Record->ImagePathGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID_INIT;
  Record->ResidentGuid = EBC_RUN_RESIDENT_IMAGE_PROTOCOL_GUID_INIT;
  Record->Code = Code;
  UINT8 *FilePath = (UINT8 *)(Record + 1);
  UINT8 *ImagePath = PutFilePath(FilePath, Origin->FileName, NodeSize);
  Record->ImagePath = (EFI_DEVICE_PATH_PROTOCOL *)ImagePath;
  if (DeviceSize > 0) {
    CopyMem(ImagePath, Origin->DevicePath, DeviceSize);
  }
  PutFilePath(ImagePath + DeviceSize, Origin->FileName, NodeSize);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = &Record->LoadedImage;
  Loaded->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Loaded->ParentHandle = Origin->Parent;
  Loaded->SystemTable = SystemTable;
  Loaded->DeviceHandle = Origin->DeviceHandle;
  Loaded->FilePath = FilePath;
  Loaded->ImageBase = (VOID *)(UINTN)Image->Base;
  Loaded->ImageSize = Image->Size;
  Loaded->ImageCodeType = Image->CodeType;
  Loaded->ImageDataType = Image->DataType;
  EFI_STATUS Status = BootServices->InstallMultipleProtocolInterfaces(&Record->ImageHandle, &Record->LoadedImageGuid,
                                                                      Loaded, &Record->ImagePathGuid, Record->ImagePath,
                                                                      &Record->ResidentGuid, &Record->Protocol, NULL);
  if (EFI_ERROR(Status)) {
    FreePool(Code);
    FreePool(Record);
    return Status;
  }
  *Handle = Record->ImageHandle;
  return EFI_SUCCESS;
}

VOID DestroyResidentImage(EFI_HANDLE Handle) {
  EFI_GUID ResidentGuid = EBC_RUN_RESIDENT_IMAGE_PROTOCOL_GUID_INIT;
  EBC_RUN_RESIDENT_IMAGE_PROTOCOL *Protocol = NULL;
  if (EFI_ERROR(BootServices->HandleProtocol(Handle, &ResidentGuid, (VOID **)&Protocol))) {
    return;
  }
  // The protocol instance is the record's first field.
  auto *Record = (EBC_RESIDENT_RECORD *)Protocol;
  if (EFI_ERROR(BootServices->UninstallMultipleProtocolInterfaces(
          Handle, &Record->LoadedImageGuid, &Record->LoadedImage, &Record->ImagePathGuid, Record->ImagePath,
          &Record->ResidentGuid, &Record->Protocol, NULL))) {
    // Something holds the handle open: the record stays with it rather than dangle.
    return;
  }
  FreePool(Record->Code);
  FreePool(Record);
}
