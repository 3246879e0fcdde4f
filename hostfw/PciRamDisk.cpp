// The RAM-backed storage card: Blocks blocks of 512 bytes (zeros at power-on) behind
// these registers in BAR 0, little-endian:
//   0x00 u32 SIGNATURE    "RDSK" (0x4B534452), read-only
//   0x04 u32 BLOCK_SIZE   512, read-only
//   0x08 u64 BLOCK_COUNT  read-only
//   0x10 u64 LBA          first block of the next command
//   0x18 u64 DMA_ADDRESS  device address (from Map) of the command's buffer
//   0x20 u32 BLOCKS       blocks the command moves, 1 or more
//   0x24 u32 COMMAND      writing 1 reads the blocks into the buffer, 2 writes them from
//                         it; reads as 0
//   0x28 u32 STATUS       bit 0 busy (2 us of virtual time a block after a command),
//                         bit 1 the last command failed; read-only
//   0x2C u32 ERROR        why it failed: 1 blocks outside the disk or none, 2 DMA
//                         refused (bus mastering off, buffer not mapped), 3 unknown
//                         command; read-only
// The data moves when the command is written; busy only says how long a card would take.
#include <cstdio>
#include <cstring>

#include "hostfw/Core.h"
#include "hostfw/PciDevice.h"
#include "tools/host-support/Printable.h"

namespace hostfw {
namespace {

constexpr uint32_t kSignature = 0x4B534452;
constexpr uint32_t kBlockSize = 512;
constexpr uint64_t kRegSignature = 0x00, kRegBlockSize = 0x04, kRegBlockCount = 0x08, kRegLba = 0x10,
                   kRegDmaAddress = 0x18, kRegBlocks = 0x20, kRegCommand = 0x24, kRegStatus = 0x28, kRegError = 0x2C,
                   kRegisterBytes = 0x30;
constexpr uint32_t kCommandRead = 1, kCommandWrite = 2;
constexpr uint32_t kStatusBusy = 1, kStatusError = 2;
constexpr uint32_t kErrorRange = 1, kErrorDma = 2, kErrorCommand = 3;
constexpr uint64_t kBusyPerBlock100ns = 20;

class RamDisk final : public PciDeviceModel {
 public:
  explicit RamDisk(uint64_t Blocks) : Disk(Blocks * kBlockSize) {}
  const char *Name() const override { return "ramdisk"; }

  std::string Attach(PciFunction &F) override {
    const PciBar &Bar = F.Bars[0];
    if (!Bar.Implemented || Bar.Io || Bar.Size < kRegisterBytes) return "needs BAR 0 to be memory of 64 bytes or more";
    Refresh(F);
    return "";
  }

  void BeforeRead(PciFunction &F, uint8_t Bar, uint64_t Offset, size_t Size) override {
    if (Bar != 0 || !Overlaps(Offset, Size, kRegStatus, 4)) return;
    uint32_t Status = Failed ? kStatusError : 0;
    if (Core().Clock < BusyUntil) Status |= kStatusBusy;
    Put32(F, kRegStatus, Status);
  }

  void AfterWrite(PciFunction &F, uint8_t Bar, uint64_t Offset, size_t Size) override {
    if (Bar != 0 || Offset >= kRegisterBytes) return;
    bool Command = Overlaps(Offset, Size, kRegCommand, 4);
    uint32_t Code = Get32(F, kRegCommand);
    Refresh(F);
    if (Command) Run(F, Code);
  }

 private:
  std::vector<uint8_t> Disk;
  uint64_t BusyUntil = 0;
  bool Failed = false;
  uint32_t Error = 0;

  static bool Overlaps(uint64_t Offset, size_t Size, uint64_t Register, size_t Bytes) {
    return Offset < Register + Bytes && Register < Offset + Size;
  }
  static uint8_t *At(PciFunction &F, uint64_t Register) { return F.Bars[0].Bytes() + Register; }
  static uint32_t Get32(PciFunction &F, uint64_t Register) {
    uint32_t Value;
    std::memcpy(&Value, At(F, Register), 4);
    return Value;
  }
  static uint64_t Get64(PciFunction &F, uint64_t Register) {
    uint64_t Value;
    std::memcpy(&Value, At(F, Register), 8);
    return Value;
  }
  static void Put32(PciFunction &F, uint64_t Register, uint32_t Value) { std::memcpy(At(F, Register), &Value, 4); }
  static void Put64(PciFunction &F, uint64_t Register, uint64_t Value) { std::memcpy(At(F, Register), &Value, 8); }

  // The read-only registers as the card holds them.
  void Refresh(PciFunction &F) {
    Put32(F, kRegSignature, kSignature);
    Put32(F, kRegBlockSize, kBlockSize);
    Put64(F, kRegBlockCount, Disk.size() / kBlockSize);
    Put32(F, kRegCommand, 0);
    Put32(F, kRegStatus, Failed ? kStatusError : 0);
    Put32(F, kRegError, Error);
  }

  void Run(PciFunction &F, uint32_t Code) {
    uint64_t Lba = Get64(F, kRegLba), Address = Get64(F, kRegDmaAddress);
    uint64_t Blocks = Get32(F, kRegBlocks);
    uint64_t Count = Disk.size() / kBlockSize;
    std::string Name = Code == kCommandRead    ? "read"
                       : Code == kCommandWrite ? "write"
                                               : "command " + std::to_string(Code);
    Error = 0;
    if (Code != kCommandRead && Code != kCommandWrite) {
      Error = kErrorCommand;
    } else if (Blocks == 0 || Lba >= Count || Blocks > Count - Lba) {
      Error = kErrorRange;
    } else {
      uint8_t *Data = Disk.data() + Lba * kBlockSize;
      size_t Bytes = Blocks * kBlockSize;
      bool Moved = Code == kCommandRead ? F.DmaWrite(Address, Data, Bytes) : F.DmaRead(Address, Data, Bytes);
      if (!Moved) Error = kErrorDma;
    }
    Failed = Error != 0;
    BusyUntil = Core().Clock + (Failed ? 0 : Blocks * kBusyPerBlock100ns);
    F.Trace(std::string("ramdisk ") + Name + " LBA " + std::to_string(Lba) + " x" + std::to_string(Blocks) +
            (Code == kCommandRead ? " to " : " from ") + hostsupport::HexNumber(Address) +
            (Failed ? ": error " + std::to_string(Error) : ""));
    Refresh(F);
  }
};

}  // namespace

std::unique_ptr<PciDeviceModel> MakeRamDiskModel(uint64_t Blocks) { return std::make_unique<RamDisk>(Blocks); }

}  // namespace hostfw
