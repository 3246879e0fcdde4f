// Image handles: loading PE32+ images with a loaded-image protocol each, starting x64
// images by their entry point and EBC images through EFI_EBC_PROTOCOL, Exit, unloading.
#include <csetjmp>
#include <cstdio>

#include "hostfw/Core.h"
#include "tools/host-support/FileReader.h"

namespace hostfw {
namespace {

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
const EFI_GUID kEbcProtocolGuid = EFI_EBC_PROTOCOL_GUID_INIT;
constexpr uint16_t kSubsystemApplication = 10;

LoadedImageRecord *FindRecord(EFI_HANDLE Image) {
  auto &Images = Core().Images;
  auto It = Images.find(Image);
  return It == Images.end() ? nullptr : It->second.get();
}

// Gives the record a handle carrying its loaded-image protocol, on the volume's device.
EFI_HANDLE Publish(Firmware::State &S, std::unique_ptr<LoadedImageRecord> Record, bool Application) {
  EnsureVolumeHandle(S);
  EFI_LOADED_IMAGE_PROTOCOL &Protocol = Record->Protocol;
  Protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Protocol.SystemTable = &S.System;
  Protocol.DeviceHandle = S.VolumeHandle;
  Protocol.ImageBase = Record->Info.MappedBase;
  Protocol.ImageSize = Record->Info.SizeOfImage;
  Protocol.ImageCodeType = Application ? EfiLoaderCode : EfiBootServicesCode;
  Protocol.ImageDataType = Application ? EfiLoaderData : EfiBootServicesData;
  EFI_HANDLE Handle = nullptr;
  InstallInterface(&Handle, kLoadedImageGuid, &Protocol);
  S.Images[Handle] = std::move(Record);
  return Handle;
}

// Calls Entry(Image, SystemTable); an Exit of this image returns here with its status.
EFI_STATUS CallEntry(Firmware::State &S, EFI_HANDLE Image, EFI_IMAGE_ENTRY_POINT Entry) {
  Firmware::State::ExitFrame Frame{};
  Frame.Image = Image;
  S.ExitFrames.push_back(&Frame);
  volatile EFI_STATUS Status = EFI_SUCCESS;
  if (setjmp(Frame.Jump) == 0) {
    Status = Entry(Image, &S.System);
  } else {
    Status = Frame.Status;
  }
  S.ExitFrames.pop_back();
  return Status;
}

EFI_STATUS StartEbc(Firmware::State &S, EFI_HANDLE Image, LoadedImageRecord &Record) {
  auto *Ebc = static_cast<EFI_EBC_PROTOCOL *>(FirstInterface(kEbcProtocolGuid));
  if (Ebc == nullptr) {
    S.LastError =
        Record.Info.Name + ": EBC image (machine 0xEBC) needs EFI_EBC_PROTOCOL, which no driver has installed";
    return EFI_UNSUPPORTED;
  }
  VOID *Thunk = nullptr;
  VOID *Entry = Record.Info.MappedBase + Record.Info.AddressOfEntryPoint;
  EFI_STATUS Status = Ebc->CreateThunk(Ebc, Image, Entry, &Thunk);
  if (Status != EFI_SUCCESS || Thunk == nullptr) {
    S.LastError = Record.Info.Name + ": EFI_EBC_PROTOCOL.CreateThunk failed with " + StatusName(Status);
    return EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
  }
  Record.Info.Started = true;
  Record.Info.EntryStatus = CallEntry(S, Image, reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Thunk));
  return *Record.Info.EntryStatus;
}

EFI_STATUS EFIAPI ExitService(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  Firmware::State &S = Core();
  Firmware::State::ExitFrame *Frame = nullptr;
  {
    ServiceCall Call(Service::Exit, {U(ImageHandle), ExitStatus});
    for (auto It = S.ExitFrames.rbegin(); It != S.ExitFrames.rend() && Frame == nullptr; ++It) {
      if ((*It)->Image == ImageHandle) Frame = *It;
    }
    if (Frame == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  }
  // Frames between here and the image's start are the image's own: nothing to destroy.
  Frame->Status = ExitStatus;
  std::longjmp(Frame->Jump, 1);
}

}  // namespace

void InitImageServices(EFI_BOOT_SERVICES &Boot) { Boot.Exit = ExitService; }

void Firmware::SetImageHook(ImageHook Hook) { Impl->ImageEvents = std::move(Hook); }

ImageLoad Firmware::LoadImageFile(const std::string &Path) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kPeImageLimit, "a PE image");
  if (!File) return ImageLoad{nullptr, File.Error};
  return LoadImageBytes(File.Bytes, Path);
}

ImageLoad Firmware::LoadImageBytes(std::span<const uint8_t> Bytes, const std::string &Name) {
  MappedPe Mapped = MapPeImage(Bytes, Name);
  if (Mapped.MappedSize == 0) return ImageLoad{nullptr, Mapped.Error};
  auto Record = std::make_unique<LoadedImageRecord>();
  Record->Info = std::move(Mapped.Info);
  Record->MappedSize = Mapped.MappedSize;
  Record->Ebc = Record->Info.Machine == kMachineEbc;
  Impl->MemoryMapKey++;
  bool Application = Record->Info.Subsystem == kSubsystemApplication;
  EFI_HANDLE Handle = Publish(*Impl, std::move(Record), Application);
  if (Impl->ImageEvents) Impl->ImageEvents(ImageEvent::Loaded, Handle, Impl->Images[Handle]->Info, Bytes);
  return ImageLoad{Handle, ""};
}

EFI_HANDLE Firmware::CreateHostImageHandle(const std::string &Name) {
  auto Record = std::make_unique<LoadedImageRecord>();
  Record->Info.Name = Name;
  Record->Host = true;
  return Publish(*Impl, std::move(Record), false);
}

void Firmware::SetLoadOptions(EFI_HANDLE Image, std::u16string_view Options) {
  LoadedImageRecord *Record = FindRecord(Image);
  if (Record == nullptr) return;
  Record->LoadOptions.assign(Options);
  Record->Protocol.LoadOptions = Record->LoadOptions.data();
  Record->Protocol.LoadOptionsSize = static_cast<UINT32>((Record->LoadOptions.size() + 1) * sizeof(CHAR16));
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE Image) {
  State &S = *Impl;
  S.LastError.clear();
  LoadedImageRecord *Record = FindRecord(Image);
  if (Record == nullptr || Record->Host || Record->Info.Started) {
    S.LastError = Record == nullptr ? "StartImage: not a loaded image handle"
                  : Record->Host    ? "StartImage: " + Record->Info.Name + " is a host image without an entry point"
                                    : "StartImage: " + Record->Info.Name + " has already been started";
    return EFI_INVALID_PARAMETER;
  }
  S.AnyImageStarted = true;
  if (S.ImageEvents) S.ImageEvents(ImageEvent::Starting, Image, Record->Info, {});
  if (Record->Ebc) return StartEbc(S, Image, *Record);
  Record->Info.Started = true;
  auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Record->Info.MappedBase + Record->Info.AddressOfEntryPoint);
  Record->Info.EntryStatus = CallEntry(S, Image, Entry);
  return *Record->Info.EntryStatus;
}

EFI_STATUS Firmware::UnloadImage(EFI_HANDLE Image) {
  State &S = *Impl;
  LoadedImageRecord *Record = FindRecord(Image);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  const ImageInfo &Info = Record->Info;
  bool Returned = Info.EntryStatus.has_value();
  bool Resident =
      Record->Host ||
      (Info.Started && !(Returned && (Info.Subsystem == kSubsystemApplication || EFI_ERROR(*Info.EntryStatus))));
  // A host image handle has no image to keep: without an Unload function it just goes.
  if (Resident && Record->Protocol.Unload == nullptr && !Record->Host) return EFI_UNSUPPORTED;
  if (Resident && Record->Protocol.Unload != nullptr) {
    EFI_STATUS Status = Record->Protocol.Unload(Image);
    if (EFI_ERROR(Status)) return Status;
  }
  if (Record->Ebc && Info.Started) {
    if (auto *Ebc = static_cast<EFI_EBC_PROTOCOL *>(FirstInterface(kEbcProtocolGuid)); Ebc != nullptr) {
      Ebc->UnloadImage(Ebc, Image);
    }
  }
  if (S.ImageEvents) S.ImageEvents(ImageEvent::Unloading, Image, Record->Info, {});
  hostfw::CheckPoolGuards(S, "when " + Record->Info.Name + " is unloaded");
  UninstallInterface(Image, kLoadedImageGuid, &Record->Protocol);
  if (!Record->Host) UnmapPeImage(Record->Info.MappedBase, Record->MappedSize);
  S.Images.erase(Image);
  return EFI_SUCCESS;
}

const ImageInfo *Firmware::FindImage(EFI_HANDLE Image) const {
  auto It = Impl->Images.find(Image);
  return It == Impl->Images.end() ? nullptr : &It->second->Info;
}

}  // namespace hostfw
