// Image handles: loading PE32+ images with a loaded-image protocol each, starting x64
// images by their entry point and EBC images through EFI_EBC_PROTOCOL, Exit, unloading.
// The StartImage, Exit and UnloadImage services and the Firmware methods share this
// logic, so an EBC image that efihost starts and one that a program starts through the
// boot services take one path. Where LoadImage finds the bytes is ImageSources.cpp.
#include <csetjmp>
#include <cstdio>

#include "hostfw/Core.h"
#include "tools/host-support/FileReader.h"

namespace hostfw {
namespace {

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
const EFI_GUID kEbcProtocolGuid = EFI_EBC_PROTOCOL_GUID_INIT;
const EFI_GUID kLoadedImageDevicePathGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID_INIT;
constexpr uint16_t kSubsystemApplication = 10;
constexpr uint16_t kSubsystemRuntimeDriver = 12;

LoadedImageRecord *FindRecord(EFI_HANDLE Image) {
  auto &Images = Core().Images;
  auto It = Images.find(Image);
  return It == Images.end() ? nullptr : It->second.get();
}

// Gives the record a handle carrying its loaded-image protocol (and the device path it
// came from, when it has one).
EFI_HANDLE Publish(Firmware::State &S, std::unique_ptr<LoadedImageRecord> Record, const ImageOrigin &Origin) {
  EFI_LOADED_IMAGE_PROTOCOL &Protocol = Record->Protocol;
  uint16_t Subsystem = Record->Info.Subsystem;
  Protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Protocol.ParentHandle = Origin.Parent;
  Protocol.SystemTable = &S.System;
  Protocol.DeviceHandle = Origin.Device;
  Record->FilePath = Origin.FilePath;
  Record->DevicePath = Origin.DevicePath;
  Protocol.FilePath = Record->FilePath.empty() ? nullptr : Record->FilePath.data();
  Protocol.ImageBase = Record->Info.MappedBase;
  Protocol.ImageSize = Record->Info.SizeOfImage;
  Protocol.ImageCodeType = Subsystem == kSubsystemApplication     ? EfiLoaderCode
                           : Subsystem == kSubsystemRuntimeDriver ? EfiRuntimeServicesCode
                                                                  : EfiBootServicesCode;
  Protocol.ImageDataType = static_cast<EFI_MEMORY_TYPE>(Protocol.ImageCodeType + 1);
  EFI_HANDLE Handle = nullptr;
  InstallInterface(&Handle, kLoadedImageGuid, &Protocol);
  if (!Record->DevicePath.empty()) InstallInterface(&Handle, kLoadedImageDevicePathGuid, Record->DevicePath.data());
  S.Images[Handle] = std::move(Record);
  return Handle;
}

// Calls Entry(Image, SystemTable); an Exit of this image returns here with its status.
EFI_STATUS CallEntry(Firmware::State &S, EFI_HANDLE Image, EFI_IMAGE_ENTRY_POINT Entry) {
  Firmware::State::ExitFrame Frame{};
  Frame.Image = Image;
  // The list holds a pointer to this stack frame, and it has to be there before the entry point
  // runs for Exit to find it.
  S.ExitFrames.push_back(&Frame);
  volatile EFI_STATUS Status = EFI_SUCCESS;
  // setjmp returns 0 on the direct call, which runs the image; the longjmp in ExitService makes it
  // return 1, and the status then comes from the frame.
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
    LoadedImageRecord *Record = FindRecord(ImageHandle);
    // An image loaded and never started just goes.
    if (Record != nullptr && !Record->Host && !Record->Info.Started) {
      return Call.Return(UnloadLoadedImage(ImageHandle));
    }
    // Only the image that runs now may exit: its start is the innermost one.
    if (!S.ExitFrames.empty() && S.ExitFrames.back()->Image == ImageHandle) Frame = S.ExitFrames.back();
    if (Frame == nullptr || Record == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
    Record->ExitDataSize = ExitData == nullptr ? 0 : ExitDataSize;
    Record->ExitData = ExitData;
  }
  // Frames between here and the image's start are the image's own: nothing to destroy.
  Frame->Status = ExitStatus;
  std::longjmp(Frame->Jump, 1);
}

EFI_STATUS EFIAPI StartImageService(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  ServiceCall Call(Service::StartImage, {U(ImageHandle)});
  LoadedImageRecord *Record = FindRecord(ImageHandle);
  if (Record == nullptr || Record->Host || Record->Info.Started) return Call.Return(EFI_INVALID_PARAMETER);
  EFI_STATUS Status = StartLoadedImage(ImageHandle);
  Record = FindRecord(ImageHandle);
  if (Record == nullptr) return Call.Return(Status);
  // The exit data becomes the caller's; a caller that does not take it leaves it to us.
  if (ExitDataSize != nullptr) *ExitDataSize = Record->ExitDataSize;
  if (ExitData != nullptr) {
    *ExitData = Record->ExitData;
  } else if (Record->ExitData != nullptr) {
    PoolFree(Record->ExitData);
  }
  Record->ExitData = nullptr;
  Record->ExitDataSize = 0;
  // An application that ended, or a driver that failed, is unloaded at once.
  if (Record->Info.Started && (Record->Info.Subsystem == kSubsystemApplication || EFI_ERROR(Status))) {
    UnloadLoadedImage(ImageHandle);
  }
  return Call.Return(Status);
}

EFI_STATUS EFIAPI UnloadImageService(EFI_HANDLE ImageHandle) {
  ServiceCall Call(Service::UnloadImage, {U(ImageHandle)});
  return Call.Return(UnloadLoadedImage(ImageHandle));
}

}  // namespace

void InitImageServices(EFI_BOOT_SERVICES &Boot) {
  Boot.Exit = ExitService;
  Boot.StartImage = StartImageService;
  Boot.UnloadImage = UnloadImageService;
  InitLoadImageService(Boot);
}

EFI_STATUS LoadImageFromBytes(std::span<const uint8_t> Bytes, const std::string &Name, const ImageOrigin &Origin,
                              EFI_HANDLE *Image) {
  Firmware::State &S = Core();
  MappedPe Mapped = MapPeImage(Bytes, Name);
  if (Mapped.MappedSize == 0) {
    S.LastError = Mapped.Error;
    return EFI_LOAD_ERROR;
  }
  auto Record = std::make_unique<LoadedImageRecord>();
  Record->Info = std::move(Mapped.Info);
  Record->MappedSize = Mapped.MappedSize;
  Record->Ebc = Record->Info.Machine == kMachineEbc;
  MemoryMapChanged(S);
  *Image = Publish(S, std::move(Record), Origin);
  if (S.ImageEvents) S.ImageEvents(ImageEvent::Loaded, *Image, S.Images[*Image]->Info, Bytes);
  return EFI_SUCCESS;
}

EFI_STATUS StartLoadedImage(EFI_HANDLE Image) {
  Firmware::State &S = Core();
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

EFI_STATUS UnloadLoadedImage(EFI_HANDLE Image) {
  Firmware::State &S = Core();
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
    Record = FindRecord(Image);
    if (Record == nullptr) return EFI_SUCCESS;
  }
  if (Record->Ebc && Info.Started) {
    if (auto *Ebc = static_cast<EFI_EBC_PROTOCOL *>(FirstInterface(kEbcProtocolGuid)); Ebc != nullptr) {
      Ebc->UnloadImage(Ebc, Image);
    }
  }
  if (S.ImageEvents) S.ImageEvents(ImageEvent::Unloading, Image, Record->Info, {});
  hostfw::CheckPoolGuards(S, "when " + Record->Info.Name + " is unloaded");
  // What the image still holds open is closed for it.
  CloseEveryOpenBy(Image);
  if (!Record->DevicePath.empty()) {
    UninstallInterface(Image, kLoadedImageDevicePathGuid, Record->DevicePath.data(), /*KeepHandle=*/true);
  }
  UninstallInterface(Image, kLoadedImageGuid, &Record->Protocol);
  if (Record->ExitData != nullptr) PoolFree(Record->ExitData);
  if (!Record->Host) UnmapPeImage(Record->Info.MappedBase, Record->MappedSize);
  S.Images.erase(Image);
  MemoryMapChanged(S);
  return EFI_SUCCESS;
}

bool IsImageHandle(EFI_HANDLE Image) { return FindRecord(Image) != nullptr; }

void Firmware::SetImageHook(ImageHook Hook) { Impl->ImageEvents = std::move(Hook); }

ImageLoad Firmware::LoadImageFile(const std::string &Path) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kPeImageLimit, "a PE image");
  if (!File) return ImageLoad{nullptr, File.Error};
  return LoadImageBytes(File.Bytes, Path);
}

ImageLoad Firmware::LoadImageBytes(std::span<const uint8_t> Bytes, const std::string &Name) {
  EnsureVolumeHandle(*Impl);
  ImageOrigin Origin;
  Origin.Device = Impl->VolumeHandle;
  EFI_HANDLE Image = nullptr;
  if (LoadImageFromBytes(Bytes, Name, Origin, &Image) != EFI_SUCCESS) return ImageLoad{nullptr, Impl->LastError};
  return ImageLoad{Image, ""};
}

EFI_HANDLE Firmware::CreateHostImageHandle(const std::string &Name) {
  auto Record = std::make_unique<LoadedImageRecord>();
  Record->Info.Name = Name;
  Record->Host = true;
  EnsureVolumeHandle(*Impl);
  ImageOrigin Origin;
  Origin.Device = Impl->VolumeHandle;
  return Publish(*Impl, std::move(Record), Origin);
}

void Firmware::SetLoadOptions(EFI_HANDLE Image, std::u16string_view Options) {
  LoadedImageRecord *Record = FindRecord(Image);
  if (Record == nullptr) return;
  Record->LoadOptions.assign(Options);
  Record->Protocol.LoadOptions = Record->LoadOptions.data();
  // The size is in bytes and counts the terminating null: "abc" gives (3 + 1) * 2 = 8.
  Record->Protocol.LoadOptionsSize = static_cast<UINT32>((Record->LoadOptions.size() + 1) * sizeof(CHAR16));
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE Image) {
  EFI_STATUS Status = StartLoadedImage(Image);
  // Exit data that nobody asks for here is freed as firmware frees it.
  if (LoadedImageRecord *Record = FindRecord(Image); Record != nullptr && Record->ExitData != nullptr) {
    PoolFree(Record->ExitData);
    Record->ExitData = nullptr;
    Record->ExitDataSize = 0;
  }
  return Status;
}

EFI_STATUS Firmware::UnloadImage(EFI_HANDLE Image) { return UnloadLoadedImage(Image); }

// The result points into the record and is valid until UnloadImage erases it; an unknown handle
// gives null.
const ImageInfo *Firmware::FindImage(EFI_HANDLE Image) const {
  auto It = Impl->Images.find(Image);
  return It == Impl->Images.end() ? nullptr : &It->second->Info;
}

}  // namespace hostfw
