// Emulated PCI functions: each is a controller handle with the device path
// PciRoot(0)/Pci(Device,0) and an EFI_PCI_IO_PROTOCOL over a configuration space read
// from a file, BARs backed by host memory, and optionally an expansion ROM and a device
// model that gives the registers behaviour.
//
// Configuration space: the raw bytes of a type 0 header function, 256 or 4,096 of them.
// Each BAR holds what software reads back after writing all ones to it, as hardware
// answers the sizing probe: the type bits, zeros in the address bits below the size and
// ones above. 0xFFFFF000 is "BAR 0 is 4 KiB of 32-bit memory", 0xFFFFFFE1 "32 bytes of
// I/O", 0xFFFF000C with 0xFFFFFFFF in the next BAR "64 KiB of prefetchable 64-bit
// memory"; 0 is a BAR the function does not implement. The core assigns each BAR a bus
// address (memory from 0x80000000, I/O from 0x1000, each aligned to its size), which
// the BAR then reads as; sizing writes work as on hardware. Memory BARs hold up to
// 16 MiB, I/O BARs up to 256 bytes. The IDs, class, header type, capability pointer and
// interrupt pin are read-only; the command register follows the Attributes calls; the
// expansion ROM BAR is sized from the ROM given.
//
// Device accesses go to the PCI trace hook, one line each (see FormatPciAccess in
// PciIo.cpp and the README's efihost section):
//   pci 0000:00:01.0 Mem.Write u32 bar0+0x24 x1 = 0x1
//   pci 0000:00:01.0 Pci.Read u16 cfg+0x0 x1 = 0x1234
//   pci 0000:00:01.0 Map BusMasterWrite 1024 bytes = 0x10000000
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostfw/Firmware.h"
#include "platform/DevicePath.h"
#include "platform/PciIo.h"

namespace hostfw {

class PciFunction;

// What a card does behind its registers. The PCI I/O members store and fetch the BAR
// bytes; the model reacts to them.
class PciDeviceModel {
 public:
  virtual ~PciDeviceModel() = default;
  virtual const char *Name() const = 0;
  // Called once the BARs are backed and addressed: sets the registers' power-on values;
  // "" or why the model cannot run on the function's BARs.
  virtual std::string Attach(PciFunction &Function) = 0;
  // Before the bytes of a BAR read are fetched, after the bytes of a BAR write are stored.
  virtual void BeforeRead(PciFunction &, uint8_t Bar, uint64_t Offset, size_t Size) {}
  virtual void AfterWrite(PciFunction &, uint8_t Bar, uint64_t Offset, size_t Size) {}
};

// The RAM-backed storage card of examples/pci-ramdisk: Blocks blocks of 512 bytes behind
// registers in BAR 0 (4 KiB of memory at least), moved by DMA (PciRamDisk.cpp).
std::unique_ptr<PciDeviceModel> MakeRamDiskModel(uint64_t Blocks);

struct PciBar {
  bool Implemented = false;
  bool Io = false;
  bool Is64 = false;
  bool Prefetchable = false;
  uint64_t Size = 0;
  uint64_t Base = 0;  // bus address
  std::vector<uint64_t> Storage;
  uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(Storage.data()); }
};

struct DmaMapping {
  EFI_PCI_IO_PROTOCOL_OPERATION Operation;
  uint8_t *Host;
  uint64_t Bytes;
  uint64_t DeviceAddress;
};

struct PciDeviceSetup {
  std::string Name;             // the configuration file, for messages
  std::vector<uint8_t> Config;  // 256 or 4096 bytes
  std::string RomName;          // empty: no ROM
  std::vector<uint8_t> Rom;
  std::unique_ptr<PciDeviceModel> Model;
};

// One emulated function. The protocol comes first, so that This is the function.
class PciFunction {
 public:
  EFI_PCI_IO_PROTOCOL Protocol{};
  std::string Name;
  uint8_t Device = 0;
  uint8_t Function = 0;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> Config;
  std::vector<uint8_t> WriteMask;  // per configuration byte: the bits software may change
  PciBar Bars[6];
  std::string RomName;
  std::vector<uint8_t> Rom;  // what RomImage points at
  std::vector<uint8_t> DevicePath;
  std::vector<std::unique_ptr<DmaMapping>> Mappings;
  uint64_t NextDeviceAddress = 0x10000000;
  std::unique_ptr<PciDeviceModel> Model;

  uint16_t VendorId() const { return static_cast<uint16_t>(Config[0] | Config[1] << 8); }
  uint16_t DeviceId() const { return static_cast<uint16_t>(Config[2] | Config[3] << 8); }
  uint16_t Command() const { return static_cast<uint16_t>(Config[4] | Config[5] << 8); }
  // "0000:00:01.0".
  std::string Location() const;
  // DMA by the device into or out of memory mapped for it; false (and a trace line) when
  // bus mastering is off or the range is not wholly inside one mapping.
  bool DmaRead(uint64_t DeviceAddress, void *Into, size_t Size);
  bool DmaWrite(uint64_t DeviceAddress, const void *From, size_t Size);
  // A line for the PCI trace hook, prefixed with "pci " and the location.
  void Trace(const std::string &Line) const;
};

// Checks the configuration space and makes the function (see the top of this file). On
// a refusal the handle is null and Error names the file, the offset and the field.
EFI_HANDLE AddPciDevice(Firmware &Fw, PciDeviceSetup Setup, std::string &Error);
// The function on a handle, or null.
PciFunction *FindPciFunction(EFI_HANDLE Handle);
// Every device access is reported here while set.
void SetPciTraceHook(Firmware &Fw, std::function<void(const std::string &)> Hook);

// What firmware does with each card's ROM: the chain is read, each EFI image for the
// card is loaded (its device handle the card, its path the card's with an offset-range
// node) and started, x64 code directly and EBC code through EFI_EBC_PROTOCOL.
struct PciRomImageRun {
  std::string Name;  // "card.rom@0x0"
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Error;  // a refused ROM or image: why
};
std::vector<PciRomImageRun> StartPciOptionRoms(Firmware &Fw, std::vector<std::string> &Notes);
// ConnectController on every function, recursively; the first failure other than
// EFI_NOT_FOUND (no driver for it).
EFI_STATUS ConnectPciDevices(Firmware &Fw);

}  // namespace hostfw
