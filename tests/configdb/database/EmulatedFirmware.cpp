#include "tests/configdb/database/EmulatedFirmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/BuildSettings.h"
#include "platform/DriverGlobals.h"
#include "platform/FirmwareVolume2.h"
#include "platform/LoadedImage.h"
#include "platform/PiHob.h"

namespace emulated {

Firmware Current;

namespace {

std::set<void *> LiveSet;
EFI_BOOT_SERVICES BootTable;
EFI_RUNTIME_SERVICES RuntimeTable;
EFI_SYSTEM_TABLE System;
EFI_CONFIGURATION_TABLE Configuration;
EFI_LOADED_IMAGE_PROTOCOL LoadedImage;
EFI_FIRMWARE_VOLUME2_PROTOCOL Volume;
UINT64 ImageHandleObject, DeviceHandleObject;

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
           Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6],
           Guid.Data4[7]);
  return Text;
}

EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (Current.Allocations++ == Current.FailAllocation) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = malloc(Size == 0 ? 1 : Size);
  LiveSet.insert(*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePoolEntry(VOID *Buffer) {
  if (LiveSet.erase(Buffer) == 0) {
    fprintf(stderr, "FreePool of a block that is not allocated\n");
    abort();
  }
  free(Buffer);
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL New) {
  EFI_TPL Old = Current.Tpl;
  Current.Tpl = New;
  return Old;
}

VOID EFIAPI RestoreTplEntry(EFI_TPL Old) { Current.Tpl = Old; }

EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  const EFI_GUID VolumeGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID_INIT;
  if (Handle == &ImageHandleObject && CompareGuid(Protocol, &LoadedImageGuid)) {
    *Interface = &LoadedImage;
    return EFI_SUCCESS;
  }
  if (Handle == &DeviceHandleObject && CompareGuid(Protocol, &VolumeGuid)) {
    *Interface = &Volume;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadSectionEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                   UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
  const EFI_GUID DriverFile = DRIVER_FILE_GUID_INIT;
  if (!Current.HasSection || !CompareGuid(Name, &DriverFile) || Type != EFI_SECTION_RAW || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  if (AllocatePoolEntry(EfiBootServicesData, Current.Section.size(), Buffer) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  memcpy(*Buffer, Current.Section.data(), Current.Section.size());
  *Size = Current.Section.size();
  *Authentication = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVariableEntry(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  Current.GetVariableTpls.push_back(Current.Tpl);
  auto Found = Current.Variables.find({std::u16string(Name), GuidText(*Guid)});
  if (Found == Current.Variables.end()) {
    return EFI_NOT_FOUND;
  }
  if (Attributes != nullptr) {
    *Attributes = 7;
  }
  if (*Size < Found->second.size()) {
    *Size = Found->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Found->second.size();
  memcpy(Data, Found->second.data(), Found->second.size());
  return EFI_SUCCESS;
}

void BuildHobList() {
  std::vector<UINT8> List;
  auto Add = [&](UINT16 Type, const EFI_GUID *Name, const Bytes &Data) {
    size_t Start = List.size();
    size_t Length = (Name ? sizeof(EFI_HOB_GUID_TYPE) : sizeof(EFI_HOB_GENERIC_HEADER)) + Data.size();
    Length = (Length + 7) & ~(size_t)7;
    List.resize(Start + Length, 0);
    EFI_HOB_GENERIC_HEADER Header = {Type, (UINT16)Length, 0};
    memcpy(&List[Start], &Header, sizeof(Header));
    if (Name) {
      memcpy(&List[Start + 8], Name, sizeof(EFI_GUID));
      memcpy(&List[Start + 24], Data.data(), Data.size());
    }
  };
  const EFI_GUID PeiGuid = PEI_PCD_DB_HOB_GUID_INIT;
  const EFI_GUID Unrelated = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  Add(EFI_HOB_TYPE_HANDOFF, nullptr, Bytes(48));
  for (const Bytes &Data : Current.PeiHobs) {
    Add(EFI_HOB_TYPE_GUID_EXTENSION, &Unrelated, Bytes(8));
    Add(EFI_HOB_TYPE_GUID_EXTENSION, &PeiGuid, Data);
  }
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, nullptr, {});
  Current.HobMemory.assign((List.size() + 7) / 8, 0);
  memcpy(Current.HobMemory.data(), List.data(), List.size());
}

}  // namespace

EFI_STATUS Firmware::Start() {
  BootTable = {};
  BootTable.AllocatePool = AllocatePoolEntry;
  BootTable.FreePool = FreePoolEntry;
  BootTable.RaiseTPL = RaiseTplEntry;
  BootTable.RestoreTPL = RestoreTplEntry;
  BootTable.HandleProtocol = HandleProtocolEntry;
  RuntimeTable = {};
  RuntimeTable.GetVariable = GetVariableEntry;
  Volume = {};
  Volume.ReadSection = ReadSectionEntry;
  LoadedImage = {};
  LoadedImage.DeviceHandle = &DeviceHandleObject;
  BuildHobList();
  Configuration = {EFI_HOB_LIST_GUID_INIT, HobMemory.data()};
  System = {};
  System.BootServices = &BootTable;
  System.RuntimeServices = &RuntimeTable;
  System.NumberOfTableEntries = 1;
  System.ConfigurationTable = &Configuration;
  Allocations = 0;
  Tpl = TPL_APPLICATION;
  CaptureConfigDriverGlobals(&ImageHandleObject, &System);
  return AssembleDatabase();
}

size_t Firmware::LiveBlocks() const { return LiveSet.size(); }

void LoadImages(const configdb_image::BuiltImages &Images, bool WithPeiHob, bool WithPatchArea) {
  for (void *Block : LiveSet) free(Block);  // the previous database is simply dropped
  LiveSet.clear();
  Current = Firmware{};
  Current.Section = Images.Dxe;
  if (WithPeiHob) {
    Current.PeiHobs.push_back(Images.Pei);
    if (WithPatchArea) Current.PeiHobs.push_back(Images.PeiPatches);
  }
}

void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data) {
  Current.Variables[{Name, GuidText(Guid)}] = Data;
}

void DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid) { Current.Variables.erase({Name, GuidText(Guid)}); }

}  // namespace emulated
