// EFI_FILE_PROTOCOL, of which the applications here open, read, seek and close files.
#pragma once

#include "platform/Uefi.h"

#define EFI_FILE_MODE_READ 0x0000000000000001ULL
// SetPosition to this position moves to the end of the file.
#define EFI_FILE_POSITION_END 0xFFFFFFFFFFFFFFFFULL

struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                          UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  VOID *Delete;
  EFI_FILE_READ Read;
  VOID *Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  VOID *Flush;
  // Revision 2 (EFI_FILE_PROTOCOL_REVISION2) and later.
  VOID *OpenEx;
  VOID *ReadEx;
  VOID *WriteEx;
  VOID *FlushEx;
};
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Read) == 32);
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, GetPosition) == 48);
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, SetPosition) == 56);
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120);
