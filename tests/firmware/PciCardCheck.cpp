// pci-card-check: the storage card example's EBC driver (pci-ramdisk.efi, kept resident
// by ebc-run) under the firmware's own ConnectController, on a card this application
// stands in for: a controller handle with PciRoot(0x0)/Pci(0x1,0x0) and a PCI I/O of its
// own whose BAR 0 registers and blocks are RAM here (the card of
// examples/pci-ramdisk/RamDiskCard.h; DMA device addresses are host addresses). It
// connects the controller (the driver's Supported reads the IDs, Start turns the card on
// and installs Block I/O), writes, reads back and compares blocks through Block I/O,
// disconnects (Stop) and takes its protocols away again. Each line starts
// "pci-card-check: ".
#include "apps/support/Console.h"
#include "base/BaseLib.h"
#include "examples/pci-ramdisk/RamDiskCard.h"
#include "platform/BlockIo.h"
#include "platform/BootServiceTypes.h"
#include "platform/DevicePath.h"
#include "platform/DriverGlobals.h"
#include "platform/PciIo.h"

namespace {

// Sixteen blocks of 512 bytes make a disk of 8192 bytes, so the valid block addresses run from 0
// to 15.
constexpr UINTN kBlocks = 16;
constexpr UINTN kBlockSize = 512;
constexpr UINTN kBarSize = 4096;

// The card: its registers (BAR 0), its blocks, and its command register.
UINT8 Bar0[kBarSize];
UINT8 Disk[kBlocks * kBlockSize];
// Holds just two bits, 0x2 for memory decoding and 0x4 for bus mastering. Attributes sets them,
// PciRead shows them at config offset 4, and RunCommand refuses to move data while 0x4 is clear.
UINT16 Command;
// Counts the register and config accesses that passed their checks; a refused one adds nothing.
UINTN Accesses;

// Nodes follow each other without padding.
#pragma pack(push, 1)
struct CARD_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
// The ACPI node takes 12 bytes, the PCI node 6 and the end node 4. A reader of the path steps from
// node to node by these lengths, so padding would lead it astray.
static_assert(sizeof(CARD_PATH) == 22);

// Each length is stored low byte first, and all three sizes fit in the low byte. The PCI node
// gives the function before the device, so "0, 1" is Pci(0x1,0x0).
CARD_PATH Path = {{{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0A03), 0},
                  {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, 0, 1},
                  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Goes from TRUE to FALSE and never back, so one failed check decides the result while the later
// checks still run and print.
BOOLEAN Passed = TRUE;

VOID Begin() { PutText("pci-card-check: "); }

// Ends a line that the caller opened with Begin and PutText. It prints the status received, so an
// expected error shows up as an error although the check passes.
VOID Expect(EFI_STATUS Status, EFI_STATUS Expected) {
  Passed = Passed && Status == Expected;
  EndLineWithStatus(Status);
}

VOID ExpectTrue(BOOLEAN Holds, const CHAR8 *What) {
  Begin();
  PutText(What);
  PutText(Holds ? ": yes" : ": NO");
  EndLine();
  Passed = Passed && Holds;
}

// Runs the command just written, as the card would: blocks moved between the disk and
// the buffer at the device address, which is the host address here.
VOID RunCommand() {
  UINT64 Lba = ReadUnaligned64(Bar0 + RAMDISK_REG_LBA);
  UINT64 Address = ReadUnaligned64(Bar0 + RAMDISK_REG_DMA_ADDRESS);
  // Widened to 64 bits so that the range check and the byte counts below are computed without
  // 32-bit wrapping.
  UINT64 Blocks = ReadUnaligned32(Bar0 + RAMDISK_REG_BLOCKS);
  UINT32 Code = ReadUnaligned32(Bar0 + RAMDISK_REG_COMMAND);
  UINT32 Error = 0;
  if (Code != RAMDISK_COMMAND_READ && Code != RAMDISK_COMMAND_WRITE) {
    Error = 3;
  } else if (Blocks == 0 || Lba >= kBlocks || Blocks > kBlocks - Lba) {
    // The range test subtracts instead of adding, so a huge count cannot wrap around: LBA 15 with
    // 2 blocks fails because 2 > 16 - 15. Lba is tested first, which keeps the subtraction from
    // going below zero.
    Error = 1;
  } else if ((Command & 0x4) == 0 || Address == 0) {
    // Without bus mastering a card cannot reach host memory, so a driver that skips enabling it
    // gets an error and no data.
    Error = 2;
  } else if (Code == RAMDISK_COMMAND_READ) {
    CopyMem((VOID *)(UINTN)Address, Disk + Lba * kBlockSize, Blocks * kBlockSize);
  } else {
    CopyMem(Disk + Lba * kBlockSize, (const VOID *)(UINTN)Address, Blocks * kBlockSize);
  }
  // The command is over before the MemWrite that started it returns. A zero command register tells
  // the driver so, and status and error describe the command just run.
  WriteUnaligned32(Bar0 + RAMDISK_REG_COMMAND, 0);
  WriteUnaligned32(Bar0 + RAMDISK_REG_STATUS, Error != 0 ? RAMDISK_STATUS_ERROR : 0);
  WriteUnaligned32(Bar0 + RAMDISK_REG_ERROR, Error);
}

EFI_STATUS CheckBar(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer) {
  if (Width > EfiPciIoWidthUint64 || Buffer == NULL) return EFI_INVALID_PARAMETER;
  // The plain widths Uint8 to Uint64 are numbered 0 to 3, so the shift gives 1, 2, 4 or 8 bytes.
  // The FIFO and fill widths come after them and were refused above.
  UINTN Size = (UINTN)1 << Width;
  // Dividing the room left avoids multiplying a Count that could overflow. At offset 4088 with
  // 8-byte elements, (4096 - 4088) / 8 allows exactly one. The offset must also be a multiple of
  // the element size.
  if (BarIndex != RAMDISK_BAR || Offset % Size != 0 || Offset > kBarSize || Count > (kBarSize - Offset) / Size)
    return EFI_UNSUPPORTED;
  Accesses++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  EFI_STATUS Status = CheckBar(Width, BarIndex, Offset, Count, Buffer);
  if (!EFI_ERROR(Status)) CopyMem(Buffer, Bar0 + Offset, Count << Width);
  return Status;
}

EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                           UINTN Count, VOID *Buffer) {
  EFI_STATUS Status = CheckBar(Width, BarIndex, Offset, Count, Buffer);
  // A write that ends at or before the LBA register reports success and changes nothing, though
  // CheckBar has already counted it.
  if (EFI_ERROR(Status) || Offset + (Count << Width) <= RAMDISK_REG_LBA) return Status;  // read-only identity
  CopyMem(Bar0 + Offset, Buffer, Count << Width);
  // Triggers when the written range covers the first byte of the command register, including when
  // a longer write runs across it. It has to follow the copy, because RunCommand takes the command
  // and its parameters from Bar0.
  if (Offset <= RAMDISK_REG_COMMAND && Offset + (Count << Width) > RAMDISK_REG_COMMAND) RunCommand();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  if (Result == NULL) return EFI_INVALID_PARAMETER;
  *Result = 0;
  EFI_STATUS Status = CheckBar(Width, BarIndex, Offset, 1, Result);
  if (EFI_ERROR(Status)) return Status;
  // Copies only the bytes of this width. The rest of Result is still zero, so the comparison with
  // a 64-bit mask and value works for narrow registers too.
  CopyMem(Result, Bar0 + Offset, (UINTN)1 << Width);
  // The register is read once and Delay is not used: commands finish inside MemWrite, so waiting
  // could not change the value.
  return (*Result & Mask) == Value ? EFI_SUCCESS : EFI_TIMEOUT;  // the card is never busy
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  // Starts as zeros, so the config bytes not filled in below read as zero. Command is copied in on
  // each call because Attributes may have changed it since the last one.
  static UINT8 Config[256];
  WriteUnaligned16(Config, RAMDISK_VENDOR_ID);
  WriteUnaligned16(Config + 2, RAMDISK_DEVICE_ID);
  WriteUnaligned16(Config + 4, Command);
  if (Width > EfiPciIoWidthUint64 || Buffer == NULL) return EFI_INVALID_PARAMETER;
  // Testing Offset first keeps the subtraction from wrapping. For 4-byte elements at offset 0, 256
  // >> 2 allows 64 of them.
  if (Offset > sizeof(Config) || Count > (sizeof(Config) - Offset) >> Width) return EFI_UNSUPPORTED;
  Accesses++;
  CopyMem(Buffer, Config + Offset, Count << Width);
  return EFI_SUCCESS;
}

// An identity mapping: the device address is the host pointer and NumberOfBytes stays as it was,
// so the whole buffer is mapped at once. The same non-null pointer serves as the mapping token
// that Unmap checks.
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                      UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  if (Operation >= EfiPciIoOperationMaximum || HostAddress == NULL || NumberOfBytes == NULL || DeviceAddress == NULL ||
      Mapping == NULL)
    return EFI_INVALID_PARAMETER;
  *DeviceAddress = (EFI_PHYSICAL_ADDRESS)(UINTN)HostAddress;
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}

// There is nothing to release or copy back, since Map allocates nothing and RunCommand works on
// the caller's buffer directly.
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *, VOID *Mapping) {
  return Mapping == NULL ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

constexpr UINT64 kSupported = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64 *Result) {
  // Worked out from Command on each call, so the attributes and the command register cannot
  // disagree.
  UINT64 Current =
      ((Command & 0x2) ? EFI_PCI_IO_ATTRIBUTE_MEMORY : 0) | ((Command & 0x4) ? EFI_PCI_IO_ATTRIBUTE_BUS_MASTER : 0);
  // Both queries answer through Result and leave the card alone; the operations further down
  // change Command and do not touch Result.
  if (Operation == EfiPciIoAttributeOperationGet || Operation == EfiPciIoAttributeOperationSupported) {
    if (Result == NULL) return EFI_INVALID_PARAMETER;
    *Result = Operation == EfiPciIoAttributeOperationGet ? Current : kSupported;
    return EFI_SUCCESS;
  }
  if (Operation >= EfiPciIoAttributeOperationMaximum) return EFI_INVALID_PARAMETER;
  if ((Attributes & ~kSupported) != 0) return EFI_UNSUPPORTED;
  // Only Set, Enable and Disable get this far, so the last branch is Disable. Enabling bus
  // mastering while memory decoding is on keeps both, and Command becomes 0x6.
  UINT64 New = Operation == EfiPciIoAttributeOperationSet      ? Attributes
               : Operation == EfiPciIoAttributeOperationEnable ? Current | Attributes
                                                               : Current & ~Attributes;
  Command =
      (UINT16)(((New & EFI_PCI_IO_ATTRIBUTE_MEMORY) ? 0x2 : 0) | ((New & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) ? 0x4 : 0));
  return EFI_SUCCESS;
}

// What the driver does not use.
EFI_STATUS EFIAPI NoIo(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoPoll(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                         UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoPciWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoCopy(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoAllocate(EFI_PCI_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID **, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoFree(EFI_PCI_IO_PROTOCOL *, UINTN, VOID *) { return EFI_UNSUPPORTED; }
// Transfers are plain memory copies that are complete when RunCommand returns, so nothing can be
// pending here.
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *) { return EFI_SUCCESS; }
// Must agree with the PCI node of Path: bus 0, device 1, function 0.
EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  if (Segment == NULL || Bus == NULL || Device == NULL || Function == NULL) return EFI_INVALID_PARAMETER;
  *Segment = *Bus = *Function = 0;
  *Device = 1;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoGetBar(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetBar(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *) { return EFI_UNSUPPORTED; }

// Filled by position, so the order has to match the protocol structure, with each access pair
// given as read, then write. The final 0 and NULL say that the card has no option ROM.
EFI_PCI_IO_PROTOCOL PciIo = {PollMem,
                             NoPoll,
                             {MemRead, MemWrite},
                             {NoIo, NoIo},
                             {PciRead, NoPciWrite},
                             NoCopy,
                             Map,
                             Unmap,
                             NoAllocate,
                             NoFree,
                             Flush,
                             GetLocation,
                             Attributes,
                             NoGetBar,
                             NoSetBar,
                             0,
                             NULL};

UINT8 Written[3 * kBlockSize];
UINT8 Read[3 * kBlockSize];

VOID UseBlockIo(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  Begin();
  PutText("Block I/O: ");
  // LastBlock is the highest block address, one less than the number of blocks.
  PutDecimal(Media->LastBlock + 1);
  PutText(" blocks of ");
  PutDecimal(Media->BlockSize);
  EndLine();
  Passed = Passed && Media->LastBlock + 1 == kBlocks && Media->BlockSize == kBlockSize;
  // Gives 1, 6, 11 and so on, cut to a byte. Disk and Read start as zeros, so neither can match
  // until data has really been moved.
  for (UINTN Index = 0; Index < sizeof(Written); Index++) Written[Index] = (UINT8)(Index * 5 + 1);
  Begin();
  PutText("WriteBlocks(LBA 2, 3 blocks)");
  Expect(BlockIo->WriteBlocks(BlockIo, Media->MediaId, 2, sizeof(Written), Written), EFI_SUCCESS);
  // Looks into the card's memory at byte 1024 directly, so a write to the wrong place is caught
  // even if ReadBlocks would make the same mistake.
  ExpectTrue(CompareMem(Disk + 2 * kBlockSize, Written, sizeof(Written)) == 0, "the card's blocks hold them");
  Begin();
  PutText("ReadBlocks(LBA 2, 3 blocks)");
  Expect(BlockIo->ReadBlocks(BlockIo, Media->MediaId, 2, sizeof(Read), Read), EFI_SUCCESS);
  ExpectTrue(CompareMem(Read, Written, sizeof(Read)) == 0, "read back what was written");
  Begin();
  PutText("ReadBlocks(past the last block)");
  // Starts at block 15 and asks for two blocks, one more than remain.
  Expect(BlockIo->ReadBlocks(BlockIo, Media->MediaId, kBlocks - 1, 2 * kBlockSize, Read), EFI_INVALID_PARAMETER);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PciCardCheckMain(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID_INIT;
  EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  EFI_GUID BlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID_INIT;
  // The identity registers are filled before PCI I/O is installed, so a driver that probes the
  // controller finds a complete card.
  WriteUnaligned32(Bar0 + RAMDISK_REG_SIGNATURE, RAMDISK_SIGNATURE);
  WriteUnaligned32(Bar0 + RAMDISK_REG_BLOCK_SIZE, kBlockSize);
  WriteUnaligned64(Bar0 + RAMDISK_REG_BLOCK_COUNT, kBlocks);
  // A NULL handle makes the install call create a new one and store it here.
  EFI_HANDLE Controller = NULL;
  Begin();
  PutText("controller with PCI I/O and PciRoot(0x0)/Pci(0x1,0x0)");
  Expect(BootServices->InstallMultipleProtocolInterfaces(&Controller, &PathGuid, &Path, &PciIoGuid, &PciIo, NULL),
         EFI_SUCCESS);
  auto Connect = (EFI_CONNECT_CONTROLLER)BootServices->ConnectController;
  auto Disconnect = (EFI_DISCONNECT_CONTROLLER)BootServices->DisconnectController;
  Begin();
  PutText("ConnectController");
  // No driver is named and the call is not recursive, so the firmware itself has to find the
  // resident driver through its Supported check.
  Expect(Connect(Controller, NULL, NULL, FALSE), EFI_SUCCESS);
  ExpectTrue(Command == 0x6, "the driver turned on memory decoding and bus mastering");
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  Begin();
  PutText("Block I/O on the controller");
  // The status is kept because UseBlockIo reads through the pointer and may run only if the lookup
  // succeeded.
  EFI_STATUS Status = BootServices->HandleProtocol(Controller, &BlockIoGuid, (VOID **)&BlockIo);
  Expect(Status, EFI_SUCCESS);
  if (!EFI_ERROR(Status)) UseBlockIo(BlockIo);
  Begin();
  PutText("DisconnectController");
  Expect(Disconnect(Controller, NULL, NULL), EFI_SUCCESS);
  Begin();
  PutText("Block I/O after the disconnect");
  // The handle still carries its path and PCI I/O, so the lookup fails for the missing protocol
  // and not for a bad handle.
  Expect(BootServices->HandleProtocol(Controller, &BlockIoGuid, (VOID **)&BlockIo), EFI_UNSUPPORTED);
  // Command started at zero, so zero again means that Stop restored what Start had changed.
  ExpectTrue(Command == 0, "the driver gave the card its attributes back");
  Begin();
  PutText("controller protocols removed");
  // Comes after the disconnect, when the driver should no longer hold PCI I/O open. The interface
  // pointers must be the ones installed.
  Expect(BootServices->UninstallMultipleProtocolInterfaces(Controller, &PathGuid, &Path, &PciIoGuid, &PciIo, NULL),
         EFI_SUCCESS);
  Begin();
  PutText("device accesses ");
  PutDecimal(Accesses);
  EndLine();
  Begin();
  PutText(Passed ? "passed" : "FAILED");
  EndLine();
  return Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
