// Images: LoadImage from a buffer, from a file on a simple file system, from LoadFile and
// LoadFile2; StartImage, Exit with exit data, UnloadImage through the image's Unload; an
// EBC image started through the EFI_EBC_PROTOCOL installed. The images are made here: a
// header and one section whose code jumps into this application, to ChildEntry, which
// does what the case asks.
#include "base/BaseLib.h"
#include "platform/EbcProtocol.h"
#include "platform/LoadFile.h"
#include "platform/LoadedImage.h"
#include "platform/SimpleFileSystem.h"
#include "tests/conformance/Conformance.h"

static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
static const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
static const EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
static const EFI_GUID LoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID_INIT;
static const EFI_GUID LoadFile2Guid = EFI_LOAD_FILE2_PROTOCOL_GUID_INIT;
static const EFI_GUID EbcGuid = EFI_EBC_PROTOCOL_GUID_INIT;

#define SUBSYSTEM_APPLICATION 10
#define SUBSYSTEM_DRIVER 11
#define IMAGE_SIZE 0x400
#define MARKER EFI_WARN_STALE_DATA

// What ChildEntry does, and what it saw.
enum CHILD_MODE { RETURN_MARKER, EXIT_WITH_DATA, STAY_WITH_UNLOAD };
static CHILD_MODE Mode;
static EFI_HANDLE ChildSeen;
static UINTN UnloadCalls;

static EFI_STATUS EFIAPI ChildUnload(EFI_HANDLE Image) {
  UnloadCalls++;
  return Image == ChildSeen ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

static EFI_STATUS EFIAPI ChildEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *) {
  ChildSeen = Image;
  switch (Mode) {
    case EXIT_WITH_DATA: {
      CHAR16 *Data = NULL;
      gBS->AllocatePool(EfiBootServicesData, 8, (VOID **)&Data);
      CopyMem(Data, u"bye", 8);
      gBS->Exit(Image, EFI_ABORTED, 8, Data);
      return EFI_DEVICE_ERROR;  // Exit does not return
    }
    case STAY_WITH_UNLOAD: {
      EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
      gBS->HandleProtocol(Image, (EFI_GUID *)&LoadedImageGuid, (VOID **)&Loaded);
      if (Loaded != NULL) Loaded->Unload = ChildUnload;
      return EFI_SUCCESS;
    }
    default: return MARKER;
  }
}

// A PE32+ image of Machine: headers in the first 0x200 bytes, one code section of 0x200
// bytes at RVA 0x1000 holding "mov rax, ChildEntry; jmp rax".
static UINT8 Image[IMAGE_SIZE];

static VOID BuildImage(UINT16 Machine, UINT16 Subsystem) {
  ZeroMem(Image, sizeof(Image));
  Image[0] = 'M';
  Image[1] = 'Z';
  WriteUnaligned32(Image + 0x3C, 0x40);
  CopyMem(Image + 0x40, "PE\0\0", 4);
  UINT8 *Coff = Image + 0x44;
  WriteUnaligned16(Coff + 0, Machine);
  WriteUnaligned16(Coff + 2, 1);        // sections
  WriteUnaligned16(Coff + 16, 0xF0);    // optional header: the fixed part and 16 directories
  WriteUnaligned16(Coff + 18, 0x0022);  // executable, large-address aware
  UINT8 *Opt = Coff + 20;
  WriteUnaligned16(Opt + 0, 0x20B);
  WriteUnaligned32(Opt + 4, 0x200);    // SizeOfCode
  WriteUnaligned32(Opt + 16, 0x1000);  // AddressOfEntryPoint
  WriteUnaligned32(Opt + 20, 0x1000);  // BaseOfCode
  WriteUnaligned64(Opt + 24, 0x10000000);
  WriteUnaligned32(Opt + 32, 0x1000);  // SectionAlignment
  WriteUnaligned32(Opt + 36, 0x200);   // FileAlignment
  WriteUnaligned32(Opt + 56, 0x2000);  // SizeOfImage
  WriteUnaligned32(Opt + 60, 0x200);   // SizeOfHeaders
  WriteUnaligned16(Opt + 68, Subsystem);
  WriteUnaligned64(Opt + 72, 0x10000);  // stack and heap, reserve and commit
  WriteUnaligned64(Opt + 80, 0x10000);
  WriteUnaligned64(Opt + 88, 0x10000);
  WriteUnaligned64(Opt + 96, 0x10000);
  WriteUnaligned32(Opt + 108, 16);
  UINT8 *Section = Opt + 0xF0;
  CopyMem(Section, ".text", 5);
  WriteUnaligned32(Section + 8, 0x200);
  WriteUnaligned32(Section + 12, 0x1000);
  WriteUnaligned32(Section + 16, 0x200);
  WriteUnaligned32(Section + 20, 0x200);
  WriteUnaligned32(Section + 36, 0x60000020);  // code, execute, read
  UINT8 *Code = Image + 0x200;
  Code[0] = 0x48;
  Code[1] = 0xB8;
  WriteUnaligned64(Code + 2, (UINT64)(UINTN)ChildEntry);
  Code[10] = 0xFF;
  Code[11] = 0xE0;
}

static EFI_STATUS LoadBuilt(EFI_HANDLE *Child) {
  return gBS->LoadImage(FALSE, gImage, NULL, Image, sizeof(Image), Child);
}

// U-Boot: ImageSize is the extent of the sections (0x1200 here), not SizeOfImage.
static BOOLEAN LoadFromBuffer() {
  BuildImage(0x8664, SUBSYSTEM_APPLICATION);
  EFI_HANDLE Child = NULL;
  BOOLEAN Ok = CheckStatus(LoadBuilt(&Child), EFI_SUCCESS, "LoadImage from a buffer");
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Ok = Ok && CheckStatus(gBS->HandleProtocol(Child, (EFI_GUID *)&LoadedImageGuid, (VOID **)&Loaded), EFI_SUCCESS,
                         "the loaded image protocol");
  Ok = Ok && Check(Loaded->ParentHandle == gImage, "ParentHandle is not the caller") &&
       Check(Loaded->ImageBase != NULL, "ImageBase is null") &&
       CheckValue(Loaded->ImageSize, 0x2000, "ImageSize is not the image's SizeOfImage") &&
       Check(Loaded->ImageCodeType == EfiLoaderCode, "an application's code is not EfiLoaderCode") &&
       Check(Loaded->SystemTable == gST, "SystemTable is another");
  if (Child != NULL) gBS->UnloadImage(Child);
  return Ok;
}

// U-Boot: neither a buffer nor a path gives EFI_INVALID_PARAMETER, not EFI_NOT_FOUND.
static BOOLEAN LoadErrors() {
  EFI_HANDLE Child = NULL;
  BuildImage(0x8664, SUBSYSTEM_APPLICATION);
  BOOLEAN Ok =
      CheckStatus(gBS->LoadImage(FALSE, gImage, NULL, NULL, 0, &Child), EFI_NOT_FOUND, "neither a buffer nor a path");
  Ok &= CheckStatus(gBS->LoadImage(FALSE, gImage, NULL, Image, sizeof(Image), NULL), EFI_INVALID_PARAMETER,
                    "no place for the handle");
  UINT32 NotAnImage = 0;
  Ok &= CheckStatus(gBS->LoadImage(FALSE, &NotAnImage, NULL, Image, sizeof(Image), &Child), EFI_INVALID_PARAMETER,
                    "a parent that is no image");
  static UINT8 Garbage[64];
  SetMem(Garbage, sizeof(Garbage), 0x5A);
  Ok &= CheckStatus(gBS->LoadImage(FALSE, gImage, NULL, Garbage, sizeof(Garbage), &Child), EFI_LOAD_ERROR,
                    "bytes that are no image");
  // U-Boot: an image of another processor (here 32-bit ARM) gives EFI_LOAD_ERROR.
  BuildImage(0x01C2, SUBSYSTEM_APPLICATION);
  Ok &= CheckStatus(gBS->LoadImage(FALSE, gImage, NULL, Image, sizeof(Image), &Child), EFI_UNSUPPORTED,
                    "an image for another processor");
  return Ok;
}

// U-Boot: an image that returns from its entry point leaves ExitDataSize and ExitData
// as the caller had them; a return is an Exit without exit data.
static BOOLEAN ApplicationReturnsAndGoes() {
  BuildImage(0x8664, SUBSYSTEM_APPLICATION);
  Mode = RETURN_MARKER;
  EFI_HANDLE Child = NULL;
  BOOLEAN Ok = CheckStatus(LoadBuilt(&Child), EFI_SUCCESS, "LoadImage");
  UINTN Size = 99;
  CHAR16 *Data = (CHAR16 *)&Size;
  Ok = Ok && CheckStatus(gBS->StartImage(Child, &Size, &Data), MARKER, "StartImage returns the entry's status") &&
       Check(ChildSeen == Child, "the entry point got another handle") &&
       Check(Size == 0 && Data == NULL, "exit data without an Exit");
  // An application is unloaded when it returns.
  Ok = Ok && CheckStatus(gBS->StartImage(Child, NULL, NULL), EFI_INVALID_PARAMETER, "starting it again");
  return Ok;
}

static BOOLEAN ExitHandsBackItsData() {
  BuildImage(0x8664, SUBSYSTEM_APPLICATION);
  Mode = EXIT_WITH_DATA;
  EFI_HANDLE Child = NULL;
  BOOLEAN Ok = CheckStatus(LoadBuilt(&Child), EFI_SUCCESS, "LoadImage");
  UINTN Size = 0;
  CHAR16 *Data = NULL;
  Ok = Ok && CheckStatus(gBS->StartImage(Child, &Size, &Data), EFI_ABORTED, "StartImage returns Exit's status") &&
       Check(Size == 8 && Data != NULL && StrCmp(Data, u"bye") == 0, "the exit data did not come back");
  if (Data != NULL) gBS->FreePool(Data);
  return Ok;
}

static BOOLEAN DriverStaysUntilUnloaded() {
  BuildImage(0x8664, SUBSYSTEM_DRIVER);
  Mode = STAY_WITH_UNLOAD;
  UnloadCalls = 0;
  EFI_HANDLE Child = NULL;
  BOOLEAN Ok = CheckStatus(LoadBuilt(&Child), EFI_SUCCESS, "LoadImage");
  Ok = Ok && CheckStatus(gBS->StartImage(Child, NULL, NULL), EFI_SUCCESS, "StartImage");
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Ok = Ok &&
       CheckStatus(gBS->HandleProtocol(Child, (EFI_GUID *)&LoadedImageGuid, (VOID **)&Loaded), EFI_SUCCESS,
                   "the driver stays loaded") &&
       Check(Loaded->ImageCodeType == EfiBootServicesCode, "a driver's code is not EfiBootServicesCode");
  Ok = Ok && CheckStatus(gBS->StartImage(Child, NULL, NULL), EFI_INVALID_PARAMETER, "starting it twice");
  Ok = Ok && CheckStatus(gBS->UnloadImage(Child), EFI_SUCCESS, "UnloadImage") &&
       Check(UnloadCalls == 1, "the image's Unload was not called once") &&
       Check(!HandleExists(Child), "the image handle stayed");
  return Ok;
}

static BOOLEAN NotStartedGoesWithoutUnload() {
  BuildImage(0x8664, SUBSYSTEM_DRIVER);
  EFI_HANDLE Child = NULL, Other = NULL;
  BOOLEAN Ok = CheckStatus(LoadBuilt(&Child), EFI_SUCCESS, "LoadImage");
  Ok = Ok && CheckStatus(gBS->UnloadImage(Child), EFI_SUCCESS, "unloading an image never started") &&
       Check(!HandleExists(Child), "the image handle stayed");
  Ok = Ok && CheckStatus(LoadBuilt(&Other), EFI_SUCCESS, "LoadImage");
  Ok = Ok && CheckStatus(gBS->Exit(Other, EFI_SUCCESS, 0, NULL), EFI_SUCCESS, "Exit of an image never started") &&
       Check(!HandleExists(Other), "Exit left the image loaded");
  return Ok;
}

// A file system of one file, "\child.efi", which is the image built.
struct FAKE_FILE {
  EFI_FILE_PROTOCOL Protocol;
  UINT64 Position;
};
static FAKE_FILE Root, File;
static EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem;

static EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64, UINT64) {
  while (*Name == u'\\') Name++;
  if (StrCmp(Name, u"child.efi") != 0) return EFI_NOT_FOUND;
  File.Position = 0;
  *New = &File.Protocol;
  return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
static EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FAKE_FILE *F = (FAKE_FILE *)This;
  UINTN Left = sizeof(Image) - (UINTN)F->Position;
  if (*Size > Left) *Size = Left;
  CopyMem(Buffer, Image + F->Position, *Size);
  F->Position += *Size;
  return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  *Position = ((FAKE_FILE *)This)->Position;
  return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  ((FAKE_FILE *)This)->Position = Position == EFI_FILE_POSITION_END ? sizeof(Image) : Position;
  return EFI_SUCCESS;
}
// EFI_FILE_INFO: sizes, three times, the attributes, then the name.
static EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *Size, VOID *Buffer) {
  const UINTN Needed = 80 + sizeof(u"child.efi");
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 *Info = (UINT8 *)Buffer;
  ZeroMem(Info, Needed);
  WriteUnaligned64(Info, Needed);
  WriteUnaligned64(Info + 8, sizeof(Image));
  WriteUnaligned64(Info + 16, sizeof(Image));
  CopyMem(Info + 80, u"child.efi", sizeof(u"child.efi"));
  *Size = Needed;
  return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Out) {
  *Out = &Root.Protocol;
  return EFI_SUCCESS;
}

// The device path of the file: the device's vendor node, a file node, the end.
static UINT8 DevicePath[24];
static UINT8 FilePath[20 + 4 + sizeof(u"\\child.efi") + 4];

static VOID MakeFilePath(UINT32 Tag) {
  MakeVendorPath(DevicePath, Tag);
  CopyMem(FilePath, DevicePath, 20);
  UINT8 *Node = FilePath + 20;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  WriteUnaligned16(Node + 2, 4 + sizeof(u"\\child.efi"));
  CopyMem(Node + 4, u"\\child.efi", sizeof(u"\\child.efi"));
  UINT8 *End = Node + 4 + sizeof(u"\\child.efi");
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;
}

static BOOLEAN LoadedFromTheDevice(EFI_HANDLE Child, EFI_HANDLE Device) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!CheckStatus(gBS->HandleProtocol(Child, (EFI_GUID *)&LoadedImageGuid, (VOID **)&Loaded), EFI_SUCCESS,
                   "the loaded image protocol")) {
    return FALSE;
  }
  return Check(Loaded->DeviceHandle == Device, "DeviceHandle is not the device") &&
         Check(Loaded->FilePath != NULL && CompareMem(Loaded->FilePath, FilePath + 20, sizeof(FilePath) - 20) == 0,
               "FilePath is not the rest of the path");
}

static BOOLEAN LoadFromFileSystem() {
  BuildImage(0x8664, SUBSYSTEM_APPLICATION);
  // A revision-1 file protocol: the Ex members stay empty.
  Root.Protocol = {
      0x00010000, FileOpen, FileClose, NULL, FileRead, NULL, FileGetPosition, FileSetPosition, (VOID *)FileGetInfo,
      NULL,       NULL,     NULL,      NULL, NULL,     NULL};
  File.Protocol = Root.Protocol;
  FileSystem = {0x00010000, OpenVolume};
  MakeFilePath(0x61);
  EFI_HANDLE Device = NULL, Child = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Device, &DevicePathGuid, DevicePath, &FileSystemGuid, &FileSystem, NULL);
  BOOLEAN Ok = CheckStatus(gBS->LoadImage(FALSE, gImage, FilePath, NULL, 0, &Child), EFI_SUCCESS,
                           "LoadImage from a simple file system");
  Ok = Ok && LoadedFromTheDevice(Child, Device);
  if (Child != NULL) gBS->UnloadImage(Child);
  gBS->UninstallMultipleProtocolInterfaces(Device, &DevicePathGuid, DevicePath, &FileSystemGuid, &FileSystem, NULL);
  return Ok;
}

static UINTN LoadFileCalls;
static BOOLEAN LoadFileBootPolicy;
static EFI_STATUS EFIAPI ServeImage(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN BootPolicy,
                                    UINTN *Size, VOID *Buffer) {
  LoadFileCalls++;
  LoadFileBootPolicy = BootPolicy;
  if (Buffer == NULL || *Size < sizeof(Image)) {
    *Size = sizeof(Image);
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(Buffer, Image, sizeof(Image));
  *Size = sizeof(Image);
  return EFI_SUCCESS;
}
static EFI_LOAD_FILE_PROTOCOL Loader = {ServeImage};

static BOOLEAN LoadThrough(const EFI_GUID *Protocol, BOOLEAN BootPolicy, UINT32 Tag) {
  BuildImage(0x8664, SUBSYSTEM_APPLICATION);
  MakeFilePath(Tag);
  EFI_HANDLE Device = NULL, Child = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Device, &DevicePathGuid, DevicePath, Protocol, &Loader, NULL);
  LoadFileCalls = 0;
  BOOLEAN Ok = CheckStatus(gBS->LoadImage(BootPolicy, gImage, FilePath, NULL, 0, &Child), EFI_SUCCESS,
                           "LoadImage through the device's protocol") &&
               Check(LoadFileCalls >= 1 && LoadFileBootPolicy == BootPolicy, "LoadFile was not asked as it should");
  Ok = Ok && LoadedFromTheDevice(Child, Device);
  if (Child != NULL) gBS->UnloadImage(Child);
  gBS->UninstallMultipleProtocolInterfaces(Device, &DevicePathGuid, DevicePath, Protocol, &Loader, NULL);
  return Ok;
}

static BOOLEAN LoadFromLoadFile() { return LoadThrough(&LoadFileGuid, TRUE, 0x62); }
static BOOLEAN LoadFromLoadFile2() { return LoadThrough(&LoadFile2Guid, FALSE, 0x63); }

// A stand-in EBC interpreter: its thunk is ChildEntry itself.
static EFI_HANDLE ThunkImage;
static VOID *ThunkEntry;
static EFI_STATUS EFIAPI FakeCreateThunk(EFI_EBC_PROTOCOL *, EFI_HANDLE Image, VOID *Entry, VOID **Thunk) {
  ThunkImage = Image;
  ThunkEntry = Entry;
  *Thunk = (VOID *)ChildEntry;
  return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI FakeUnloadImage(EFI_EBC_PROTOCOL *, EFI_HANDLE) { return EFI_SUCCESS; }
static EFI_STATUS EFIAPI FakeRegisterFlush(EFI_EBC_PROTOCOL *, EBC_ICACHE_FLUSH) { return EFI_SUCCESS; }
static EFI_STATUS EFIAPI FakeGetVersion(EFI_EBC_PROTOCOL *, UINT64 *Version) {
  *Version = 0x10000;
  return EFI_SUCCESS;
}
static EFI_EBC_PROTOCOL FakeEbc = {FakeCreateThunk, FakeUnloadImage, FakeRegisterFlush, FakeGetVersion};

// U-Boot: it has no EBC support and refuses the image at LoadImage (EFI_LOAD_ERROR).
static BOOLEAN EbcThroughTheProtocol() {
  VOID *Existing = NULL;
  if (gBS->LocateProtocol((EFI_GUID *)&EbcGuid, NULL, &Existing) == EFI_SUCCESS) {
    return Check(FALSE, "an EBC interpreter is already installed: the stand-in cannot be checked");
  }
  EFI_HANDLE Interpreter = NewHandle(&EbcGuid, &FakeEbc);
  BuildImage(0x0EBC, SUBSYSTEM_APPLICATION);
  Mode = RETURN_MARKER;
  ThunkImage = NULL;
  EFI_HANDLE Child = NULL;
  BOOLEAN Ok = CheckStatus(LoadBuilt(&Child), EFI_SUCCESS, "LoadImage of an EBC image");
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (Ok) gBS->HandleProtocol(Child, (EFI_GUID *)&LoadedImageGuid, (VOID **)&Loaded);
  Ok = Ok && CheckStatus(gBS->StartImage(Child, NULL, NULL), MARKER, "StartImage through the thunk") &&
       Check(ThunkImage == Child, "CreateThunk was not asked for the image") &&
       Check(Loaded != NULL && ThunkEntry == (UINT8 *)Loaded->ImageBase + 0x1000,
             "CreateThunk was not given the entry point");
  gBS->UninstallProtocolInterface(Interpreter, (EFI_GUID *)&EbcGuid, &FakeEbc);
  return Ok;
}

static const CONFORMANCE_CASE Cases[] = {
    {"load-from-buffer", LoadFromBuffer},
    {"load-errors", LoadErrors},
    {"application-returns", ApplicationReturnsAndGoes},
    {"exit-data", ExitHandsBackItsData},
    {"driver-unload", DriverStaysUntilUnloaded},
    {"load-from-file-system", LoadFromFileSystem},
    {"load-from-load-file", LoadFromLoadFile},
    {"load-from-load-file2", LoadFromLoadFile2},
    {"ebc-through-protocol", EbcThroughTheProtocol},
    {"unload-not-started", NotStartedGoesWithoutUnload},
};

const CONFORMANCE_FAMILY ImageFamily = CONFORMANCE_FAMILY_OF("image", Cases);
