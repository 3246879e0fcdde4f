/* pci-ramdisk: the EBC driver of the example storage card, as its option ROM carries it.
   Its Driver Binding takes controllers whose PCI I/O reads the card's vendor and device
   IDs; Start turns on memory decoding and bus mastering, checks the card's signature and
   installs Block I/O on the controller, whose reads and writes map the caller's buffer
   for DMA, program LBA, address and count, start the command and poll the status
   register until the card is done. Stop takes Block I/O away and gives the controller
   its attributes back. */
#include <EbcLib.h>

#include "RamDiskCard.h"

/* One managed card; BlockIo first, so that This of its members is the state. */
typedef struct CARD {
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_PCI_IO_PROTOCOL *PciIo;
  EFI_HANDLE Controller;
  UINT64 OriginalAttributes;
} CARD;

/* A command polls for up to 10 ms of firmware time (100 ns units). */
#define COMMAND_TIMEOUT 100000

static EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static EFI_GUID BlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

static EFI_STATUS Read32(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Register, UINT32 *Value) {
  return PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, RAMDISK_BAR, Register, 1, Value);
}

static EFI_STATUS Write32(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Register, UINT32 Value) {
  return PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, RAMDISK_BAR, Register, 1, &Value);
}

static EFI_STATUS Write64(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Register, UINT64 Value) {
  return PciIo->Mem.Write(PciIo, EfiPciIoWidthUint64, RAMDISK_BAR, Register, 1, &Value);
}

/* Moves Blocks blocks between the card and the device address given, and waits. */
static EFI_STATUS RunCommand(CARD *Card, UINT32 Command, EFI_LBA Lba, UINT32 Blocks, EFI_PHYSICAL_ADDRESS Address) {
  EFI_PCI_IO_PROTOCOL *PciIo = Card->PciIo;
  EFI_STATUS Status = Write64(PciIo, RAMDISK_REG_LBA, Lba);
  if (!EFI_ERROR(Status)) {
    Status = Write64(PciIo, RAMDISK_REG_DMA_ADDRESS, Address);
  }
  if (!EFI_ERROR(Status)) {
    Status = Write32(PciIo, RAMDISK_REG_BLOCKS, Blocks);
  }
  if (!EFI_ERROR(Status)) {
    Status = Write32(PciIo, RAMDISK_REG_COMMAND, Command);
  }
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 State = 0;
  Status = PciIo->PollMem(PciIo, EfiPciIoWidthUint32, RAMDISK_BAR, RAMDISK_REG_STATUS, RAMDISK_STATUS_BUSY, 0,
                          COMMAND_TIMEOUT, &State);
  if (EFI_ERROR(Status) || (State & RAMDISK_STATUS_ERROR) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

/* The checks every Block I/O transfer makes before touching the card. */
static EFI_STATUS CheckTransfer(CARD *Card, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (MediaId != Card->Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % Card->Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Blocks = BufferSize / Card->Media.BlockSize;
  if (Lba > Card->Media.LastBlock || Blocks > Card->Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

/* Maps the buffer piece by piece (a mapping may cover less than asked) and runs the
   command on each piece. */
static EFI_STATUS Transfer(CARD *Card, UINT32 Command, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status = CheckTransfer(Card, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  EFI_PCI_IO_PROTOCOL_OPERATION Operation =
      Command == RAMDISK_COMMAND_READ ? EfiPciIoOperationBusMasterWrite : EfiPciIoOperationBusMasterRead;
  UINT8 *Bytes = (UINT8 *)Buffer;
  UINTN BlockSize = Card->Media.BlockSize;
  while (BufferSize > 0) {
    UINTN Mapped = BufferSize;
    EFI_PHYSICAL_ADDRESS Address = 0;
    VOID *Mapping = NULL;
    Status = Card->PciIo->Map(Card->PciIo, Operation, Bytes, &Mapped, &Address, &Mapping);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINTN Blocks = Mapped / BlockSize;
    if (Blocks == 0) {
      Card->PciIo->Unmap(Card->PciIo, Mapping);
      return EFI_DEVICE_ERROR;
    }
    Status = RunCommand(Card, Command, Lba, (UINT32)Blocks, Address);
    Card->PciIo->Unmap(Card->PciIo, Mapping);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Bytes += Blocks * BlockSize;
    BufferSize -= Blocks * BlockSize;
    Lba += Blocks;
  }
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                    VOID *Buffer) {
  return Transfer((CARD *)This, RAMDISK_COMMAND_READ, MediaId, Lba, BufferSize, Buffer);
}

static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                     VOID *Buffer) {
  return Transfer((CARD *)This, RAMDISK_COMMAND_WRITE, MediaId, Lba, BufferSize, Buffer);
}

static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) { return EFI_SUCCESS; }

/* Every write reaches the card before WriteBlocks returns. */
static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) { return EFI_SUCCESS; }

/* Whether the function behind PciIo is the card: its IDs from configuration space. */
static BOOLEAN IsCard(EFI_PCI_IO_PROTOCOL *PciIo) {
  UINT16 Ids[2] = {0, 0};
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, 0, 2, Ids))) {
    return FALSE;
  }
  return Ids[0] == RAMDISK_VENDOR_ID && Ids[1] == RAMDISK_DEVICE_ID;
}

static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &PciIoGuid, (VOID **)&PciIo, This->DriverBindingHandle, Controller,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = IsCard(PciIo) ? EFI_SUCCESS : EFI_UNSUPPORTED;
  gBS->CloseProtocol(Controller, &PciIoGuid, This->DriverBindingHandle, Controller);
  return Status;
}

/* Turns the card on and describes its medium; the card's own registers say how big. */
static EFI_STATUS StartCard(CARD *Card) {
  EFI_PCI_IO_PROTOCOL *PciIo = Card->PciIo;
  UINT64 Supports = 0;
  EFI_STATUS Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Card->OriginalAttributes);
  if (!EFI_ERROR(Status)) {
    Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSupported, 0, &Supports);
  }
  if (!EFI_ERROR(Status)) {
    Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable,
                               Supports & (EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER), NULL);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Signature = 0, BlockSize = 0;
  UINT64 BlockCount = 0;
  Status = Read32(PciIo, RAMDISK_REG_SIGNATURE, &Signature);
  if (!EFI_ERROR(Status)) {
    Status = Read32(PciIo, RAMDISK_REG_BLOCK_SIZE, &BlockSize);
  }
  if (!EFI_ERROR(Status)) {
    Status = PciIo->Mem.Read(PciIo, EfiPciIoWidthUint64, RAMDISK_BAR, RAMDISK_REG_BLOCK_COUNT, 1, &BlockCount);
  }
  if (EFI_ERROR(Status) || Signature != RAMDISK_SIGNATURE || BlockSize == 0 || BlockCount == 0) {
    PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSet, Card->OriginalAttributes, NULL);
    return EFI_DEVICE_ERROR;
  }
  Card->Media.MediaId = 1;
  Card->Media.MediaPresent = TRUE;
  Card->Media.BlockSize = BlockSize;
  Card->Media.IoAlign = 0;
  Card->Media.LastBlock = BlockCount - 1;
  Card->Media.LogicalBlocksPerPhysicalBlock = 1;
  Card->BlockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  Card->BlockIo.Media = &Card->Media;
  Card->BlockIo.Reset = Reset;
  Card->BlockIo.ReadBlocks = ReadBlocks;
  Card->BlockIo.WriteBlocks = WriteBlocks;
  Card->BlockIo.FlushBlocks = FlushBlocks;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  CARD *Card = AllocateZeroPool(sizeof(*Card));
  if (Card == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Card->Controller = Controller;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &PciIoGuid, (VOID **)&Card->PciIo, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    FreePool(Card);
    return Status;
  }
  Status = StartCard(Card);
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&Controller, &BlockIoGuid, EFI_NATIVE_INTERFACE, &Card->BlockIo);
    if (EFI_ERROR(Status)) {
      Card->PciIo->Attributes(Card->PciIo, EfiPciIoAttributeOperationSet, Card->OriginalAttributes, NULL);
    }
  }
  if (EFI_ERROR(Status)) {
    gBS->CloseProtocol(Controller, &PciIoGuid, This->DriverBindingHandle, Controller);
    FreePool(Card);
    return Status;
  }
  Print("pci-ramdisk: Start: %d blocks of %d bytes\n", (int)(Card->Media.LastBlock + 1), (int)Card->Media.BlockSize);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                              EFI_HANDLE *ChildHandleBuffer) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &BlockIoGuid, (VOID **)&BlockIo, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  CARD *Card = (CARD *)BlockIo;
  Status = gBS->UninstallProtocolInterface(Controller, &BlockIoGuid, &Card->BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Card->PciIo->Attributes(Card->PciIo, EfiPciIoAttributeOperationSet, Card->OriginalAttributes, NULL);
  gBS->CloseProtocol(Controller, &PciIoGuid, This->DriverBindingHandle, Controller);
  FreePool(Card);
  return EFI_SUCCESS;
}

static EFI_DRIVER_BINDING_PROTOCOL Binding = {Supported, Start, Stop, 0x10, NULL, NULL};

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EbcLibInitialize(ImageHandle, SystemTable);
  EFI_GUID BindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  Binding.ImageHandle = ImageHandle;
  Binding.DriverBindingHandle = ImageHandle;
  return gBS->InstallProtocolInterface(&ImageHandle, &BindingGuid, EFI_NATIVE_INTERFACE, &Binding);
}
