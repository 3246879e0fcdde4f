// pi-shim: gives configdb.efi the PI platform interfaces that firmware without PI
// volumes (U-Boot's UEFI) lacks, then loads and starts it. From its boot device it reads
// dxe.bin, pei.bin, pei-patches.bin and configdb.efi (the two PEI files are optional);
// publishes a HOB list (a hand-off HOB, pei.bin then pei-patches.bin each in a
// PEI_PCD_DB_HOB_GUID HOB, the end HOB) as the HOB list configuration table; puts an
// EFI_FIRMWARE_VOLUME2_PROTOCOL whose ReadSection serves dxe.bin as the RAW section of
// file DRIVER_FILE_GUID, with a vendor device path, on a new handle; and loads
// configdb.efi from memory with that device path as its parent, so that the driver's
// loaded image names the volume as its DeviceHandle.
//
// The volume's code lives in this application, which is freed when it returns: once
// configdb has started (it reads its section then), the volume protocol is removed and
// only the device path stays on the handle, which the driver's loaded image still names.
// The HOB list stays: configdb keeps using the PEI database inside it.
#include "base/BaseLib.h"
#include "apps/support/Console.h"
#include "platform/BuildSettings.h"
#include "platform/DevicePath.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"
#include "platform/FirmwareVolume2.h"
#include "platform/HobList.h"
#include "platform/PiHob.h"
#include "apps/support/BootFile.h"

// 0EDECA54-36CD-4382-8DA5-2B94A80839C1: the vendor device path node of the volume.
#define PI_SHIM_VOLUME_GUID_INIT \
  { \
    0x0EDECA54, 0x36CD, 0x4382, { 0x8D, 0xA5, 0x2B, 0x94, 0xA8, 0x08, 0x39, 0xC1 } \
  }

// A GUID HOB's length is 16 bits and a multiple of 8.
#define MAX_GUID_HOB_DATA (0xFFF8 - sizeof(EFI_HOB_GUID_TYPE))

struct SHIM_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(SHIM_DEVICE_PATH) == 24);

struct BOOT_FILE {
  const CHAR16 *Name;
  VOID *Data;
  UINTN Size;
};

// The RAW section served: the contents of dxe.bin, while this application runs.
static const BOOT_FILE *DxeFile;

static EFI_STATUS EFIAPI VolumeReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                           EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                           UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  EFI_GUID DriverFile = DRIVER_FILE_GUID_INIT;
  if (NameGuid == NULL || Buffer == NULL || BufferSize == NULL || AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CompareGuid(NameGuid, &DriverFile) || SectionType != EFI_SECTION_RAW || SectionInstance != 0) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  if (*Buffer == NULL) {
    *Buffer = AllocateCopyPool(DxeFile->Size, DxeFile->Data);
    if (*Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    *BufferSize = DxeFile->Size;
    return EFI_SUCCESS;
  }
  // A caller's buffer gets what fits, and the size it would need.
  UINTN Copied = *BufferSize < DxeFile->Size ? *BufferSize : DxeFile->Size;
  CopyMem(*Buffer, DxeFile->Data, Copied);
  *BufferSize = DxeFile->Size;
  return Copied < DxeFile->Size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// Every other member of the volume: a volume of one file that serves only its section.
static EFI_STATUS EFIAPI VolumeUnsupported() { return EFI_UNSUPPORTED; }

static UINTN Align8(UINTN Size) { return (Size + 7) & ~(UINTN)7; }

static UINT8 *PutHob(UINT8 *At, UINT16 Type, UINTN Length) {
  EFI_HOB_GENERIC_HEADER *Header = (EFI_HOB_GENERIC_HEADER *)At;
  Header->HobType = Type;
  Header->HobLength = (UINT16)Length;
  Header->Reserved = 0;
  return At + Length;
}

static UINT8 *PutGuidHob(UINT8 *At, const BOOT_FILE *File) {
  EFI_GUID Name = PEI_PCD_DB_HOB_GUID_INIT;
  EFI_HOB_GUID_TYPE *Hob = (EFI_HOB_GUID_TYPE *)At;
  Hob->Name = Name;
  CopyMem(At + sizeof(EFI_HOB_GUID_TYPE), File->Data, File->Size);
  return PutHob(At, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + Align8(File->Size));
}

// The HOB list: hand-off HOB, one GUID HOB per present PEI file, end HOB.
static VOID *BuildHobList(const BOOT_FILE *Pei, const BOOT_FILE *Patches) {
  UINTN Size = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  const BOOT_FILE *PeiFiles[] = {Pei, Patches};
  for (const BOOT_FILE *File : PeiFiles) {
    if (File->Data != NULL) {
      Size += sizeof(EFI_HOB_GUID_TYPE) + Align8(File->Size);
    }
  }
  UINT8 *List = (UINT8 *)AllocateZeroPool(Size);
  if (List == NULL) {
    return NULL;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = (EFI_HOB_HANDOFF_INFO_TABLE *)List;
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS)(UINTN)(List + Size - sizeof(EFI_HOB_GENERIC_HEADER));
  UINT8 *At = PutHob(List, EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  for (const BOOT_FILE *File : PeiFiles) {
    if (File->Data != NULL) {
      At = PutGuidHob(At, File);
    }
  }
  PutHob(At, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  return List;
}

static EFI_STATUS Say(const CHAR8 *Text, const CHAR16 *Name, EFI_STATUS Status) {
  PutText("pi-shim: ");
  if (Name != NULL) {
    PutText16(Name);
    PutText(": ");
  }
  PutText(Text);
  if (EFI_ERROR(Status)) {
    return EndLineWithStatus(Status);
  }
  EndLine();
  return Status;
}

// Reads File from the boot device. A PEI file is optional, and must fit in a HOB.
static EFI_STATUS ReadFile(BOOT_FILE *File, BOOLEAN Optional) {
  EFI_STATUS Status = ReadBootFile(ImageHandle, File->Name, &File->Data, &File->Size);
  if (Status == EFI_NOT_FOUND && Optional) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Say("cannot be read from the boot device", File->Name, Status);
  }
  if (File->Size > MAX_GUID_HOB_DATA && Optional) {
    return Say("too large for a HOB", File->Name, EFI_BAD_BUFFER_SIZE);
  }
  return EFI_SUCCESS;
}

static VOID PutFile(const CHAR8 *Before, const BOOT_FILE *File) {
  PutText(Before);
  PutText16(File->Name);
  PutText(" (");
  PutDecimal(File->Size);
  PutText(" bytes)");
}

static VOID ReportPlacement(const BOOT_FILE *Dxe, const BOOT_FILE *Pei, const BOOT_FILE *Patches) {
  EFI_GUID DriverFile = DRIVER_FILE_GUID_INIT;
  EFI_GUID HobName = PEI_PCD_DB_HOB_GUID_INIT;
  PutFile("pi-shim: ", Dxe);
  PutText(" as the RAW section of file ");
  PutGuid(&DriverFile);
  EndLine();
  const BOOT_FILE *PeiFiles[] = {Pei, Patches};
  for (const BOOT_FILE *File : PeiFiles) {
    if (File->Data != NULL) {
      PutFile("pi-shim: ", File);
      PutText(" in a HOB ");
      PutGuid(&HobName);
      EndLine();
    }
  }
}

// Loads and starts Driver from memory as a child of the volume's device path.
static EFI_STATUS StartDriver(const BOOT_FILE *Driver, SHIM_DEVICE_PATH *Path) {
  EFI_HANDLE Child = NULL;
  EFI_STATUS Status = BootServices->LoadImage(FALSE, ImageHandle, Path, Driver->Data, Driver->Size, &Child);
  if (EFI_ERROR(Status)) {
    return Say("LoadImage refused it", Driver->Name, Status);
  }
  Status = BootServices->StartImage(Child, NULL, NULL);
  PutText("pi-shim: ");
  PutText16(Driver->Name);
  PutText(" started: status ");
  PutHex(Status, 1);
  EndLine();
  return Status;
}

static VOID FreeFile(BOOT_FILE *File) {
  if (File->Data != NULL) {
    FreePool(File->Data);
    File->Data = NULL;
  }
}

// The volume: a volume of one file that serves only the RAW section of configdb's file.
static const EFI_FIRMWARE_VOLUME2_PROTOCOL ShimVolume = {
    (VOID *)VolumeUnsupported,  // GetVolumeAttributes
    (VOID *)VolumeUnsupported,  // SetVolumeAttributes
    (VOID *)VolumeUnsupported,  // ReadFile
    VolumeReadSection,
    (VOID *)VolumeUnsupported,  // WriteFile
    (VOID *)VolumeUnsupported,  // GetNextFile
    sizeof(EFI_GUID),           // KeySize
    NULL,                       // ParentHandle
    (VOID *)VolumeUnsupported,  // GetInfo
    (VOID *)VolumeUnsupported,  // SetInfo
};

// A pool copy of the volume's device path, which stays with the handle after the shim.
static SHIM_DEVICE_PATH *NewDevicePath() {
  SHIM_DEVICE_PATH *Path = (SHIM_DEVICE_PATH *)AllocateZeroPool(sizeof(SHIM_DEVICE_PATH));
  if (Path != NULL) {
    EFI_GUID VendorGuid = PI_SHIM_VOLUME_GUID_INIT;
    Path->Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    Path->Vendor.Guid = VendorGuid;
    Path->End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  }
  return Path;
}

// Publishes the HOB list and the volume, starts the driver, then removes the volume
// protocol. What the firmware was given stays; the rest is freed.
static EFI_STATUS RunDriver(const BOOT_FILE *Driver, const BOOT_FILE *Pei, const BOOT_FILE *Patches) {
  EFI_GUID HobListGuid = EFI_HOB_LIST_GUID_INIT;
  EFI_GUID VolumeGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID_INIT;
  EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  VOID *HobList = BuildHobList(Pei, Patches);
  SHIM_DEVICE_PATH *Path = NewDevicePath();
  EFI_HANDLE VolumeHandle = NULL;
  EFI_STATUS Status = EFI_SUCCESS;
  if (HobList == NULL || Path == NULL) {
    Status = Say("out of pool memory", NULL, EFI_OUT_OF_RESOURCES);
    goto Out;
  }
  Status = BootServices->InstallConfigurationTable(&HobListGuid, HobList);
  if (EFI_ERROR(Status)) {
    Say("InstallConfigurationTable refused the HOB list", NULL, Status);
    goto Out;
  }
  Status = BootServices->InstallMultipleProtocolInterfaces(&VolumeHandle, &VolumeGuid, (VOID *)&ShimVolume, &PathGuid,
                                                           Path, NULL);
  if (EFI_ERROR(Status)) {
    Say("cannot install the firmware volume", NULL, Status);
    BootServices->InstallConfigurationTable(&HobListGuid, NULL);
    goto Out;
  }
  Status = StartDriver(Driver, Path);
  BootServices->UninstallProtocolInterface(VolumeHandle, &VolumeGuid, (VOID *)&ShimVolume);
  return Status;
Out:
  if (HobList != NULL) {
    FreePool(HobList);
  }
  if (Path != NULL) {
    FreePool(Path);
  }
  return Status;
}

extern "C" EFI_STATUS EFIAPI PiShimMain(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  if (LookupHobList(Table) != NULL) {
    return Say("the firmware publishes a HOB list already: start configdb.efi directly", NULL, EFI_ALREADY_STARTED);
  }
  BOOT_FILE Dxe = {u"dxe.bin", NULL, 0};
  BOOT_FILE Pei = {u"pei.bin", NULL, 0};
  BOOT_FILE Patches = {u"pei-patches.bin", NULL, 0};
  BOOT_FILE Driver = {u"configdb.efi", NULL, 0};
  EFI_STATUS Status = ReadFile(&Dxe, /*Optional=*/FALSE);
  if (!EFI_ERROR(Status)) {
    Status = ReadFile(&Pei, /*Optional=*/TRUE);
  }
  if (!EFI_ERROR(Status) && Pei.Data != NULL) {
    Status = ReadFile(&Patches, /*Optional=*/TRUE);
  }
  if (!EFI_ERROR(Status)) {
    Status = ReadFile(&Driver, /*Optional=*/FALSE);
  }
  if (!EFI_ERROR(Status)) {
    ReportPlacement(&Dxe, &Pei, &Patches);
    DxeFile = &Dxe;
    Status = RunDriver(&Driver, &Pei, &Patches);
  }
  FreeFile(&Dxe);
  FreeFile(&Pei);
  FreeFile(&Patches);
  FreeFile(&Driver);
  return Status;
}
