// The firmware volume that every image's device handle carries: ReadSection serves the
// RAW sections that the test or efihost added, by file name and instance.
#include <cstring>

#include "hostfw/Core.h"

namespace hostfw {
namespace {

const EFI_GUID kFirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID_INIT;
constexpr uint32_t kAuthenticationNone = 0;

EFI_STATUS EFIAPI ReadSectionService(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                     EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                     UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  ServiceCall Call(Service::ReadSection, {U(This), SectionType, SectionInstance});
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  const std::vector<uint8_t> *Section = nullptr;
  for (const FvRawFile &File : Core().FvFiles) {
    if (File.Name == *NameGuid && SectionType == EFI_SECTION_RAW && SectionInstance < File.Sections.size()) {
      Section = &File.Sections[SectionInstance];
    }
  }
  if (Section == nullptr) return Call.Return(EFI_NOT_FOUND);
  *AuthenticationStatus = kAuthenticationNone;
  if (*Buffer == nullptr) {
    if (PoolAllocate(EfiBootServicesData, Section->size(), Buffer) != EFI_SUCCESS) {
      return Call.Return(EFI_OUT_OF_RESOURCES);
    }
  } else if (*BufferSize < Section->size()) {
    // A caller's buffer that is too small gets what fits (an empty section has no data
    // pointer to copy from, and needs no copy).
    if (*BufferSize != 0) std::memcpy(*Buffer, Section->data(), *BufferSize);
    *BufferSize = Section->size();
    return Call.Return(EFI_WARN_BUFFER_TOO_SMALL);
  }
  if (!Section->empty()) std::memcpy(*Buffer, Section->data(), Section->size());
  *BufferSize = Section->size();
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

void InitFirmwareVolume(Firmware::State &S) {
  FillUnimplemented(S.Volume);
  S.Volume.ReadSection = ReadSectionService;
  S.Volume.KeySize = 16;
}

void EnsureVolumeHandle(Firmware::State &S) {
  if (S.VolumeHandle == nullptr || !IsHandle(S.VolumeHandle)) {
    S.VolumeHandle = nullptr;
    InstallInterface(&S.VolumeHandle, kFirmwareVolume2Guid, &S.Volume);
  }
}

void Firmware::AddFvRawSection(const EFI_GUID &FileGuid, std::span<const uint8_t> Data) {
  for (FvRawFile &File : Impl->FvFiles) {
    if (File.Name == FileGuid) {
      File.Sections.emplace_back(Data.begin(), Data.end());
      return;
    }
  }
  Impl->FvFiles.push_back(FvRawFile{FileGuid, {std::vector<uint8_t>(Data.begin(), Data.end())}});
}

}  // namespace hostfw
