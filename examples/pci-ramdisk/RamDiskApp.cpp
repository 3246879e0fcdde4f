// pci-ramdisk-app: a native application that finds the card's Block I/O, shows its
// medium, writes a pattern across three blocks, reads it back and compares, and checks
// that the driver refuses a transfer past the last block and one of part of a block.
#include "apps/support/Console.h"
#include "base/BaseLib.h"
#include "platform/BlockIo.h"
#include "platform/DriverGlobals.h"

namespace {

constexpr UINTN kPatternBlocks = 3;
constexpr EFI_LBA kPatternLba = 1;
constexpr UINTN kMaxBlockSize = 4096;

UINT8 Written[kPatternBlocks * kMaxBlockSize];
UINT8 Read[kPatternBlocks * kMaxBlockSize];

// A line "NAME: STATUS" for a call whose status is checked against Expected.
bool Expect(const CHAR8 *Name, EFI_STATUS Status, EFI_STATUS Expected) {
  PutText(Name);
  PutText(Status == Expected ? ": as expected" : ": UNEXPECTED");
  EndLineWithStatus(Status);
  return Status == Expected;
}

EFI_BLOCK_IO_PROTOCOL *FindBlockIo() {
  EFI_GUID Guid = EFI_BLOCK_IO_PROTOCOL_GUID_INIT;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &Guid, NULL, &Count, &Handles)) || Count == 0) {
    return NULL;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  BootServices->HandleProtocol(Handles[0], &Guid, (VOID **)&BlockIo);
  BootServices->FreePool(Handles);
  return BlockIo;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI RamDiskAppMain(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = FindBlockIo();
  if (BlockIo == NULL) {
    PutText("pci-ramdisk-app: no Block I/O: is the card's driver connected?");
    EndLine();
    return EFI_NOT_FOUND;
  }
  EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  PutText("pci-ramdisk-app: ");
  PutDecimal(Media->LastBlock + 1);
  PutText(" blocks of ");
  PutDecimal(Media->BlockSize);
  PutText(" bytes, media ");
  PutDecimal(Media->MediaId);
  EndLine();
  if (Media->BlockSize > kMaxBlockSize || Media->LastBlock < kPatternLba + kPatternBlocks) {
    PutText("pci-ramdisk-app: the medium is too small for the test or its blocks too large");
    EndLine();
    return EFI_UNSUPPORTED;
  }
  UINTN Bytes = kPatternBlocks * Media->BlockSize;
  for (UINTN Index = 0; Index < Bytes; Index++) Written[Index] = (UINT8)(Index * 7 + Index / Media->BlockSize);
  bool Good = Expect("WriteBlocks(LBA 1, 3 blocks)",
                     BlockIo->WriteBlocks(BlockIo, Media->MediaId, kPatternLba, Bytes, Written), EFI_SUCCESS);
  Good &= Expect("ReadBlocks(LBA 1, 3 blocks)", BlockIo->ReadBlocks(BlockIo, Media->MediaId, kPatternLba, Bytes, Read),
                 EFI_SUCCESS);
  bool Same = CompareMem(Read, Written, Bytes) == 0;
  PutText(Same ? "pci-ramdisk-app: read back what was written: " : "pci-ramdisk-app: MISMATCH: ");
  PutBytes(Read, Bytes, 8);
  EndLine();
  Good &= Same;
  Good &= Expect("ReadBlocks(LBA 0, 1 block)", BlockIo->ReadBlocks(BlockIo, Media->MediaId, 0, Media->BlockSize, Read),
                 EFI_SUCCESS);
  Good &= Expect("ReadBlocks(past the last block)",
                 BlockIo->ReadBlocks(BlockIo, Media->MediaId, Media->LastBlock, 2 * Media->BlockSize, Read),
                 EFI_INVALID_PARAMETER);
  Good &= Expect("WriteBlocks(half a block)",
                 BlockIo->WriteBlocks(BlockIo, Media->MediaId, 0, Media->BlockSize / 2, Written), EFI_BAD_BUFFER_SIZE);
  Good &= Expect("ReadBlocks(another media ID)",
                 BlockIo->ReadBlocks(BlockIo, Media->MediaId + 1, 0, Media->BlockSize, Read), EFI_MEDIA_CHANGED);
  PutText(Good ? "pci-ramdisk-app: all checks passed" : "pci-ramdisk-app: a check failed");
  EndLine();
  return Good ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
