#include "apps/support/BootFile.h"

#include "base/BaseLib.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"
#include "platform/LoadedImage.h"
#include "platform/SimpleFileSystem.h"

static EFI_STATUS OpenBootVolume(EFI_HANDLE Image, EFI_FILE_PROTOCOL **Root) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_STATUS Status = BootServices->HandleProtocol(Image, &LoadedImageGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BootServices->HandleProtocol(Loaded->DeviceHandle, &FileSystemGuid, (VOID **)&FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FileSystem->OpenVolume(FileSystem, Root);
}

// The size of an open file: the position at its end.
static EFI_STATUS FileSize(EFI_FILE_PROTOCOL *File, UINT64 *Size) {
  EFI_STATUS Status = File->SetPosition(File, EFI_FILE_POSITION_END);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, Size);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  return Status;
}

static EFI_STATUS ReadAll(EFI_FILE_PROTOCOL *File, UINT8 *Buffer, UINTN Size) {
  UINTN Done = 0;
  while (Done < Size) {
    UINTN Chunk = Size - Done;
    EFI_STATUS Status = File->Read(File, &Chunk, Buffer + Done);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      return EFI_END_OF_FILE;
    }
    Done += Chunk;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadBootFile(EFI_HANDLE Image, const CHAR16 *Name, VOID **Buffer, UINTN *Size) {
  *Buffer = NULL;
  *Size = 0;
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = OpenBootVolume(Image, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  Status = Root->Open(Root, &File, (CHAR16 *)Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    Root->Close(Root);
    return Status;
  }
  UINT64 Length = 0;
  Status = FileSize(File, &Length);
  if (!EFI_ERROR(Status) && Length > (UINT64)(UINTN)-1 - 1) {
    Status = EFI_BAD_BUFFER_SIZE;
  }
  UINT8 *Data = NULL;
  if (!EFI_ERROR(Status)) {
    // One byte more, so that an empty file still has a buffer.
    Data = (UINT8 *)AllocatePool((UINTN)Length + 1);
    Status = Data == NULL ? EFI_OUT_OF_RESOURCES : ReadAll(File, Data, (UINTN)Length);
  }
  File->Close(File);
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    if (Data != NULL) {
      FreePool(Data);
    }
    return Status;
  }
  *Buffer = Data;
  *Size = (UINTN)Length;
  return EFI_SUCCESS;
}

VOID LastLoadOption(EFI_HANDLE Image, CHAR16 *Word, UINTN Capacity) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  UINTN Length = 0;
  if (!EFI_ERROR(BootServices->HandleProtocol(Image, &LoadedImageGuid, (VOID **)&Loaded)) &&
      Loaded->LoadOptions != NULL) {
    const CHAR16 *Options = (const CHAR16 *)Loaded->LoadOptions;
    UINTN Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
    UINTN End = 0;
    while (End < Count && Options[End] != 0) {
      End++;
    }
    while (End > 0 && Options[End - 1] <= u' ') {
      End--;
    }
    UINTN Start = End;
    while (Start > 0 && Options[Start - 1] > u' ') {
      Start--;
    }
    for (UINTN Index = Start; Index < End && Length + 1 < Capacity; Index++) {
      Word[Length++] = Options[Index];
    }
  }
  Word[Length] = 0;
}
