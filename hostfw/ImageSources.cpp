// The LoadImage service: where the bytes of an image come from. A source buffer is the
// image itself; otherwise the device path leads to a simple file system (the rest of
// the path names the file), or to a LoadFile2 (not for a boot-policy load) or LoadFile
// protocol that hands the file out. An EBC image is refused with EFI_UNSUPPORTED while
// no driver has installed EFI_EBC_PROTOCOL, as it could never start.
#include <cstring>

#include "hostfw/Core.h"
#include "hostfw/PeImage.h"
#include "platform/LoadFile.h"
#include "platform/SimpleFileSystem.h"
#include "tools/host-support/FileReader.h"

namespace hostfw {
namespace {

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
const EFI_GUID kLoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID_INIT;
const EFI_GUID kLoadFile2Guid = EFI_LOAD_FILE2_PROTOCOL_GUID_INIT;
const EFI_GUID kEbcProtocolGuid = EFI_EBC_PROTOCOL_GUID_INIT;

std::vector<uint8_t> CopyPath(const uint8_t *Path) {
  size_t Size = DevicePathSize(Path);
  return std::vector<uint8_t>(Path, Path + Size);
}

// The file name that the file path nodes of Path spell, "\\" between nodes; nullopt
// when a node is not a file path.
std::optional<std::u16string> FileName(const uint8_t *Path) {
  std::u16string Name;
  for (const uint8_t *Node = Path; Node[0] != END_DEVICE_PATH_TYPE;) {
    uint16_t Length = static_cast<uint16_t>(Node[2] | (Node[3] << 8));
    if (Node[0] != MEDIA_DEVICE_PATH || Node[1] != MEDIA_FILEPATH_DP || Length < 4) return std::nullopt;
    std::u16string Part;
    for (size_t At = 4; At + 1 < Length; At += 2) {
      char16_t Unit;
      std::memcpy(&Unit, Node + At, 2);
      if (Unit == 0) break;
      Part += Unit;
    }
    if (!Name.empty() && Name.back() != u'\\' && !Part.empty() && Part.front() != u'\\') Name += u'\\';
    Name += Part;
    Node += Length;
  }
  return Name;
}

EFI_STATUS ReadFromFileSystem(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume, const uint8_t *Rest,
                              std::vector<uint8_t> &Bytes) {
  std::optional<std::u16string> Name = FileName(Rest);
  if (!Name || Name->empty()) return EFI_NOT_FOUND;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (Volume->OpenVolume(Volume, &Root) != EFI_SUCCESS || Root == nullptr) return EFI_LOAD_ERROR;
  EFI_STATUS Status = Root->Open(Root, &File, const_cast<CHAR16 *>(Name->c_str()), EFI_FILE_MODE_READ, 0);
  if (Status == EFI_SUCCESS && File != nullptr) {
    uint8_t Chunk[4096];
    for (;;) {
      UINTN Size = sizeof(Chunk);
      Status = File->Read(File, &Size, Chunk);
      if (Status != EFI_SUCCESS || Size == 0) break;
      if (Bytes.size() + Size > hostsupport::kPeImageLimit) {
        Status = EFI_LOAD_ERROR;
        break;
      }
      Bytes.insert(Bytes.end(), Chunk, Chunk + Size);
    }
    File->Close(File);
  } else {
    Status = EFI_NOT_FOUND;
  }
  Root->Close(Root);
  return Status;
}

EFI_STATUS ReadFromLoadFile(EFI_LOAD_FILE_PROTOCOL *Loader, const uint8_t *Rest, BOOLEAN BootPolicy,
                            std::vector<uint8_t> &Bytes) {
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Rest));
  UINTN Size = 0;
  EFI_STATUS Status = Loader->LoadFile(Loader, Path, BootPolicy, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status == EFI_SUCCESS ? EFI_LOAD_ERROR : Status;
  if (Size == 0 || Size > hostsupport::kPeImageLimit) return EFI_LOAD_ERROR;
  Bytes.resize(Size);
  Status = Loader->LoadFile(Loader, Path, BootPolicy, &Size, Bytes.data());
  Bytes.resize(std::min<size_t>(Size, Bytes.size()));
  return Status;
}

// Finds the device that serves Path and reads the image from it.
EFI_STATUS ReadFromDevicePath(const uint8_t *Path, BOOLEAN BootPolicy, std::vector<uint8_t> &Bytes,
                              ImageOrigin &Origin) {
  struct Source {
    const EFI_GUID *Protocol;
    bool FileSystem;
  };
  const Source Sources[] = {{&kFileSystemGuid, true}, {&kLoadFile2Guid, false}, {&kLoadFileGuid, false}};
  for (const Source &Each : Sources) {
    if (Each.Protocol == &kLoadFile2Guid && BootPolicy) continue;
    const uint8_t *Rest = Path;
    EFI_HANDLE Device = nullptr;
    if (LocateByDevicePath(*Each.Protocol, &Rest, &Device) != EFI_SUCCESS) continue;
    VOID *Interface = FindInterface(Device, *Each.Protocol);
    EFI_STATUS Status =
        Each.FileSystem ? ReadFromFileSystem(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface), Rest, Bytes)
                        : ReadFromLoadFile(static_cast<EFI_LOAD_FILE_PROTOCOL *>(Interface), Rest, BootPolicy, Bytes);
    if (Status != EFI_SUCCESS) return Status;
    Origin.Device = Device;
    Origin.FilePath = CopyPath(Rest);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The COFF machine of a PE image, or 0 when the bytes are not one.
uint16_t Machine(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < 0x40 || Bytes[0] != 'M' || Bytes[1] != 'Z') return 0;
  uint32_t PeOffset;
  std::memcpy(&PeOffset, Bytes.data() + 0x3C, 4);
  if (PeOffset > Bytes.size() - 6 || std::memcmp(Bytes.data() + PeOffset, "PE\0\0", 4) != 0) return 0;
  uint16_t Value;
  std::memcpy(&Value, Bytes.data() + PeOffset + 4, 2);
  return Value;
}

EFI_STATUS EFIAPI LoadImageService(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, VOID *DevicePath,
                                   VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  ServiceCall Call(Service::LoadImage, {BootPolicy, U(ParentImageHandle), U(DevicePath), U(SourceBuffer), SourceSize});
  if (ImageHandle == nullptr || !IsImageHandle(ParentImageHandle)) return Call.Return(EFI_INVALID_PARAMETER);
  if (SourceBuffer == nullptr && DevicePath == nullptr) return Call.Return(EFI_NOT_FOUND);
  const auto *Path = static_cast<const uint8_t *>(DevicePath);
  if (Path != nullptr && DevicePathSize(Path) == 0) return Call.Return(EFI_INVALID_PARAMETER);
  ImageOrigin Origin;
  Origin.Parent = ParentImageHandle;
  if (Path != nullptr) Origin.DevicePath = CopyPath(Path);
  std::vector<uint8_t> Read;
  std::span<const uint8_t> Bytes;
  if (SourceBuffer != nullptr) {
    Bytes = {static_cast<const uint8_t *>(SourceBuffer), SourceSize};
    if (Path != nullptr) {
      const uint8_t *Rest = Path;
      if (LocateByDevicePath(kDevicePathGuid, &Rest, &Origin.Device) == EFI_SUCCESS) Origin.FilePath = CopyPath(Rest);
    }
  } else {
    EFI_STATUS Status = ReadFromDevicePath(Path, BootPolicy, Read, Origin);
    if (Status != EFI_SUCCESS) return Call.Return(Status);
    Bytes = Read;
  }
  uint16_t Kind = Machine(Bytes);
  if (Kind != 0 && Kind != kMachineX64 && Kind != kMachineEbc) return Call.Return(EFI_UNSUPPORTED);
  if (Kind == kMachineEbc && FirstInterface(kEbcProtocolGuid) == nullptr) return Call.Return(EFI_UNSUPPORTED);
  return Call.Return(LoadImageFromBytes(Bytes, "LoadImage", Origin, ImageHandle));
}

}  // namespace

void InitLoadImageService(EFI_BOOT_SERVICES &Boot) { Boot.LoadImage = LoadImageService; }

}  // namespace hostfw
