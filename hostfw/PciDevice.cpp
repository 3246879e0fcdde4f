// Emulated PCI functions: creation from a configuration space, DMA, the trace, and what
// firmware does with their option ROMs (PciDevice.h).
#include "hostfw/PciDevice.h"

#include <cstdio>
#include <cstring>

#include "hostfw/Core.h"
#include "hostfw/OptionRom.h"
#include "tools/host-support/Printable.h"

namespace hostfw {

// Declared outside the unnamed namespace, which would give it internal linkage and keep it from
// matching a definition in another source file.
void InitPciIo(EFI_PCI_IO_PROTOCOL &Protocol);

namespace {

constexpr size_t kConfigBarOffset = 0x10;
constexpr size_t kConfigRomBarOffset = 0x30;
// AssignBars allocates real memory for the whole of a BAR, so its size has to be bounded.
constexpr uint64_t kMemoryBarLimit = uint64_t{16} << 20;
constexpr uint64_t kIoBarLimit = 256;
constexpr uint64_t kMinimumRomBar = 2048;
constexpr uint64_t kIoSpaceEnd = 0x10000;
constexpr uint64_t kMemorySpaceEnd32 = uint64_t{1} << 32;
constexpr uint64_t kMemorySpaceEnd64 = uint64_t{1} << 40;

uint32_t Dword(const std::vector<uint8_t> &Config, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, Config.data() + Offset, 4);
  return Value;
}

void SetDword(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) { std::memcpy(&Bytes[Offset], &Value, 4); }

// Alignment must be a power of two, as ReadBars ensures for BAR sizes. 0x1100 aligned to 0x1000
// gives 0x2000.
uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// Reads the BARs from their probe values; "" or the BAR and why it is refused.
std::string ReadBars(PciFunction &F) {
  // The configuration space passed in holds in each BAR what a sizing probe reads back after
  // writing all ones, not an address. The size follows from the lowest address bit that reads as
  // 1.
  for (size_t Index = 0; Index < 6; Index++) {
    size_t At = kConfigBarOffset + 4 * Index;
    uint32_t Probe = Dword(F.Config, At);
    std::string Where = "BAR " + std::to_string(Index) + " (at " + hostsupport::HexNumber(At) + ") " +
                        hostsupport::HexNumber(Probe) + ": ";
    if (Probe == 0) continue;
    PciBar &Bar = F.Bars[Index];
    Bar.Implemented = true;
    uint64_t Mask;
    if (Probe & 1) {
      Bar.Io = true;
      // Decoders of 16-bit I/O read the upper half back as zeros.
      Mask = (Probe & 0xFFFF0000) == 0 ? (Probe | 0xFFFF0000) & ~uint64_t{3} : Probe & ~uint64_t{3};
      // The upper half is filled with ones so that the 64-bit arithmetic below serves narrower
      // BARs too. An I/O probe of 0xFFE1 becomes a mask ending in FFFFFFE0, which is a size of
      // 0x20.
      Mask |= ~uint64_t{0xFFFFFFFF};
    } else {
      uint32_t Type = (Probe >> 1) & 3;
      if (Type == 1 || Type == 3) return Where + "memory type " + std::to_string(Type) + " is reserved";
      Bar.Prefetchable = (Probe & 8) != 0;
      Mask = Probe & ~uint64_t{0xF};
      if (Type == 2) {
        if (Index == 5) return Where + "a 64-bit BAR needs the next BAR for its upper half";
        Bar.Is64 = true;
        // The next register holds the upper half of the mask, not a BAR of its own.
        Mask |= uint64_t{Dword(F.Config, At + 4)} << 32;
      } else {
        Mask |= ~uint64_t{0xFFFFFFFF};
      }
    }
    if (Mask == ~uint64_t{0xFFFFFFFF} || (Mask & 0xFFFFFFFF) == 0)
      return Where + "no address bits set: not a value the sizing probe reads back";
    // Isolates the lowest set bit: a mask ending in FFFFF000 gives 0x1000. The test below then
    // fills in the bits under it and expects all ones, so a probe of 0xFFF0F000, with a gap in its
    // address bits, is refused.
    Bar.Size = Mask & (~Mask + 1);
    if ((Mask | (Bar.Size - 1)) != ~uint64_t{0})
      return Where + "the address bits above the lowest one set must all be set, as the sizing probe reads them";
    uint64_t Limit = Bar.Io ? kIoBarLimit : kMemoryBarLimit;
    if (Bar.Size > Limit)
      return Where + "size " + hostsupport::HexNumber(Bar.Size) + " exceeds the " + hostsupport::HexNumber(Limit) +
             " bytes an emulated " + (Bar.Io ? "I/O" : "memory") + " BAR may have";
    // Steps over the upper half, which would otherwise be read as a separate BAR. Its entry in
    // Bars stays unimplemented.
    if (Bar.Is64) Index++;
  }
  return "";
}

// The bits software may change in each configuration byte of a type 0 header.
void SetWriteMask(PciFunction &F) {
  // Starts with everything writable and then takes bits away, so the bytes from 0x40 on, the cache
  // line size, the latency timer and the interrupt line stay writable.
  F.WriteMask.assign(F.Config.size(), 0xFF);
  // IDs, status, revision and class, header type, BIST, subsystem IDs, capabilities,
  // the reserved bytes, interrupt pin, minimum grant and maximum latency.
  for (size_t Offset : {0x00, 0x01, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0x0F, 0x28, 0x29, 0x2A, 0x2B,
                        0x2C, 0x2D, 0x2E, 0x2F, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3D, 0x3E, 0x3F})
    F.WriteMask[Offset] = 0;
  // Command: I/O and memory decode, bus master, parity, SERR, interrupt disable.
  F.WriteMask[0x04] = 0x47;
  F.WriteMask[0x05] = 0x05;
  for (size_t Index = 0; Index < 6; Index++) {
    size_t At = kConfigBarOffset + 4 * Index;
    uint64_t Bits = 0;
    const PciBar &Bar = F.Bars[Index];
    // Address bits below the size, and the type bits, stay fixed, so that writing all ones reads
    // back the size. A 0x1000-byte memory BAR gets 0xFFFFF000; an unimplemented one gets 0.
    if (Bar.Implemented) Bits = ~(Bar.Size - 1) & ~uint64_t{Bar.Io ? 3u : 0xFu};
    SetDword(F.WriteMask, At, static_cast<uint32_t>(Bits));
    if (Bar.Is64) {
      SetDword(F.WriteMask, At + 4, static_cast<uint32_t>(Bits >> 32));
      Index++;
    }
  }
  uint32_t RomBits = 0;
  if (!F.Rom.empty()) {
    // The ROM BAR decodes a power of two, at least 2048 bytes: a ROM of 0x2600 bytes gets 0x4000
    // and the mask 0xFFFFC001, where bit 0 is the enable bit. Without a ROM the register cannot be
    // changed at all.
    uint64_t Size = kMinimumRomBar;
    while (Size < F.Rom.size()) Size <<= 1;
    RomBits = static_cast<uint32_t>(~(Size - 1)) | 1;
  }
  SetDword(F.WriteMask, kConfigRomBarOffset, RomBits);
}

// Hands out bus addresses as a resource allocator does, and backs the BARs with memory;
// "" or the BAR for which the bus has no room left.
std::string AssignBars(Firmware::State &S, PciFunction &F) {
  // Must run after ReadBars, because it replaces the probe values in Config with addresses; from
  // then on the sizes are known only from Bars.
  for (size_t Index = 0; Index < 6; Index++) {
    PciBar &Bar = F.Bars[Index];
    size_t At = kConfigBarOffset + 4 * Index;
    if (!Bar.Implemented) continue;
    // The counters belong to the firmware state and carry over from one function to the next,
    // which keeps the BARs of different devices apart. Memory BARs of 32 and 64 bits share a
    // counter and differ only in their limit.
    uint64_t &Next = Bar.Io ? S.NextIoBar : S.NextMemoryBar;
    // A BAR can hold only multiples of its size, since the address bits below that are fixed.
    uint64_t Base = AlignUp(Next, Bar.Size);
    uint64_t Limit = Bar.Io ? kIoSpaceEnd : Bar.Is64 ? kMemorySpaceEnd64 : kMemorySpaceEnd32;
    if (Base + Bar.Size > Limit)
      return "BAR " + std::to_string(Index) + ": the bus has no " + (Bar.Io ? "I/O" : "memory") + " space left for " +
             hostsupport::HexNumber(Bar.Size) + " bytes";
    Bar.Base = Base;
    Next = Bar.Base + Bar.Size;
    // Storage is counted in units of 8 bytes, rounded up, so a 4-byte I/O BAR still gets one.
    Bar.Storage.assign((Bar.Size + 7) / 8, 0);
    // The type bits are taken from the probe value before the address overwrites it.
    uint32_t Low = Dword(F.Config, At) & (Bar.Io ? 3u : 0xFu);
    SetDword(F.Config, At, static_cast<uint32_t>(Bar.Base) | Low);
    if (Bar.Is64) {
      SetDword(F.Config, At + 4, static_cast<uint32_t>(Bar.Base >> 32));
      Index++;
    }
  }
  SetDword(F.Config, kConfigRomBarOffset, 0);
  F.Config[0x04] = 0;  // decoding and bus mastering off until a driver enables them
  F.Config[0x05] &= static_cast<uint8_t>(~0x05);
  return "";
}

// Appends the raw bytes of Node, so T must be a plain structure laid out exactly as the device
// path stores it.
template <typename T>
void Append(std::vector<uint8_t> &Path, const T &Node) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Node);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Node));
}

// Length counts the whole node with these four header bytes, and is stored low byte first.
EFI_DEVICE_PATH_PROTOCOL Header(uint8_t Type, uint8_t SubType, size_t Length) {
  return {Type, SubType, {static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)}};
}

const EFI_DEVICE_PATH_PROTOCOL kEnd = Header(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);

}  // namespace

std::string PciFunction::Location() const {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0000:00:%02x.%x", Device, Function);
  return Text;
}

void PciFunction::Trace(const std::string &Line) const {
  Firmware::State &S = Core();
  if (S.PciTraceHook) S.PciTraceHook("pci " + Location() + " " + Line);
}

namespace {

// The mapping wholly holding [DeviceAddress, DeviceAddress + Size), or null.
DmaMapping *FindMapping(PciFunction &F, uint64_t DeviceAddress, size_t Size) {
  // An access that runs from one mapping into a neighbouring one is not found, even if both
  // together cover it.
  for (auto &Mapping : F.Mappings) {
    // Compares differences rather than end addresses, so nothing can overflow; testing Size first
    // keeps the last subtraction from wrapping. In a mapping of 0x100 bytes at 0x1000, 0x20 bytes
    // at 0x10F0 fail, as 0xF0 is more than 0xE0.
    if (DeviceAddress >= Mapping->DeviceAddress && Size <= Mapping->Bytes &&
        DeviceAddress - Mapping->DeviceAddress <= Mapping->Bytes - Size)
      return Mapping.get();
  }
  return nullptr;
}

// The common gate of DmaRead and DmaWrite: it turns a device address into a host pointer, or
// returns null, and traces the access either way. Direction is seen from the device, so a read
// takes data out of host memory.
uint8_t *DmaTarget(PciFunction &F, const char *Direction, uint64_t DeviceAddress, size_t Size) {
  std::string Line = std::string("DMA ") + Direction + " " + hostsupport::HexNumber(DeviceAddress) + " " +
                     std::to_string(Size) + " bytes";
  // Bit 2 of the command register is bus master enable. AssignBars clears it, so DMA is refused
  // until a driver sets it.
  if ((F.Command() & 0x04) == 0) {
    F.Trace(Line + ": refused, bus mastering is off");
    return nullptr;
  }
  DmaMapping *Mapping = FindMapping(F, DeviceAddress, Size);
  if (Mapping == nullptr) {
    F.Trace(Line + ": refused, not mapped");
    return nullptr;
  }
  F.Trace(Line);
  return Mapping->Host + (DeviceAddress - Mapping->DeviceAddress);
}

}  // namespace

// Copies everything or nothing: when the access is refused, Into is left untouched and the result
// is false.
bool PciFunction::DmaRead(uint64_t DeviceAddress, void *Into, size_t Size) {
  uint8_t *From = DmaTarget(*this, "read", DeviceAddress, Size);
  if (From != nullptr) std::memcpy(Into, From, Size);
  return From != nullptr;
}

bool PciFunction::DmaWrite(uint64_t DeviceAddress, const void *From, size_t Size) {
  uint8_t *Into = DmaTarget(*this, "write", DeviceAddress, Size);
  if (Into != nullptr) std::memcpy(Into, From, Size);
  return Into != nullptr;
}

// Checks the configuration space, then assigns addresses, attaches the model and publishes the
// handle. On failure it returns null with the reason in Error, and the function is not added to
// the firmware's list.
EFI_HANDLE AddPciDevice(Firmware &Fw, PciDeviceSetup Setup, std::string &Error) {
  Firmware::State &S = Fw.Internal();
  auto F = std::make_unique<PciFunction>();
  F->Name = Setup.Name;
  F->Config = std::move(Setup.Config);
  // Comes before all other checks because they read header fields at fixed offsets without testing
  // the size.
  if (F->Config.size() != 256 && F->Config.size() != 4096) {
    Error = Setup.Name + ": " + std::to_string(F->Config.size()) +
            " bytes: a configuration space has 256 bytes (PCI) or 4096 (PCI Express)";
    return nullptr;
  }
  if (F->VendorId() == 0xFFFF || F->VendorId() == 0) {
    Error = Setup.Name + ": vendor ID " + hostsupport::HexNumber(F->VendorId()) + " (at 0x0) names no function";
    return nullptr;
  }
  // Bit 7 only marks a multi-function device, so it is left out of the comparison.
  if ((F->Config[0x0E] & 0x7F) != 0) {
    Error = Setup.Name + ": header type " + std::to_string(F->Config[0x0E] & 0x7F) +
            " (at 0xE): only type 0 functions (not bridges) are emulated";
    return nullptr;
  }
  if (std::string Why = ReadBars(*F); !Why.empty()) {
    Error = Setup.Name + ": " + Why;
    return nullptr;
  }
  F->RomName = Setup.RomName;
  F->Rom = std::move(Setup.Rom);
  F->Model = std::move(Setup.Model);
  // Device numbers start at 1 and end at 31, the highest a bus has, which leaves room for 31
  // functions.
  if (S.PciFunctions.size() >= 31) {
    Error = Setup.Name + ": bus 0 has no device number left";
    return nullptr;
  }
  F->Device = static_cast<uint8_t>(S.PciFunctions.size() + 1);
  // Needs the sizes from ReadBars and the ROM moved in above, as both shape the mask.
  SetWriteMask(*F);
  if (std::string Why = AssignBars(S, *F); !Why.empty()) {
    Error = Setup.Name + ": " + Why;
    return nullptr;
  }
  // The model sees its BARs backed and addressed, and sets its registers' power-on values.
  if (F->Model) {
    if (std::string Why = F->Model->Attach(*F); !Why.empty()) {
      Error = Setup.Name + ": model " + F->Model->Name() + ": " + Why;
      return nullptr;
    }
  }
  InitPciIo(F->Protocol);
  if (!F->Rom.empty()) {
    F->Protocol.RomImage = F->Rom.data();
    F->Protocol.RomSize = F->Rom.size();
  }
  // The path is the PCI root bridge (PNP0A03, UID 0), the function's node and the end node. In the
  // PCI node the function number comes before the device number.
  ACPI_HID_DEVICE_PATH Root{Header(ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH)), EISA_PNP_ID(0x0A03), 0};
  PCI_DEVICE_PATH Node{Header(HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH)), F->Function, F->Device};
  Append(F->DevicePath, Root);
  Append(F->DevicePath, Node);
  Append(F->DevicePath, kEnd);
  const EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  const EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID_INIT;
  EFI_HANDLE Handle = nullptr;
  // The first call gets a null handle and creates one; the second adds PCI I/O to that same
  // handle.
  if (InstallInterface(&Handle, PathGuid, F->DevicePath.data()) != EFI_SUCCESS ||
      InstallInterface(&Handle, PciIoGuid, &F->Protocol) != EFI_SUCCESS) {
    Error = Setup.Name + ": the controller handle could not be made";
    return nullptr;
  }
  F->Handle = Handle;
  // Moving the unique_ptr leaves the PciFunction where it is, so the addresses given to
  // InstallInterface still hold. DevicePath must not be resized from here on.
  S.PciFunctions.push_back(std::move(F));
  return Handle;
}

PciFunction *FindPciFunction(EFI_HANDLE Handle) {
  for (auto &F : Core().PciFunctions) {
    if (F->Handle == Handle) return F.get();
  }
  return nullptr;
}

// Replaces the earlier hook; an empty function turns the trace off.
void SetPciTraceHook(Firmware &Fw, std::function<void(const std::string &)> Hook) {
  Fw.Internal().PciTraceHook = std::move(Hook);
}

// Loads and starts the matching EFI images of each ROM, in chain order. A malformed ROM yields a
// single run with EFI_LOAD_ERROR, and the other devices still get their turn.
std::vector<PciRomImageRun> StartPciOptionRoms(Firmware &Fw, std::vector<std::string> &Notes) {
  Firmware::State &S = Fw.Internal();
  std::vector<PciRomImageRun> Runs;
  for (auto &F : S.PciFunctions) {
    if (F->Rom.empty()) continue;
    OptionRomChain Chain = ParseOptionRom(F->Rom, F->RomName);
    if (!Chain) {
      Runs.push_back({F->RomName, EFI_LOAD_ERROR, Chain.Error});
      continue;
    }
    // A bus driver keeps what the chain covers, not the padding after it.
    F->Protocol.RomSize = Chain.End;
    std::vector<std::string> Skipped;
    std::vector<const OptionRomImage *> Images = SelectEfiImages(Chain, F->VendorId(), F->DeviceId(), Skipped);
    for (const std::string &Line : Skipped) Notes.push_back(F->RomName + ": " + Line);
    if (Images.empty()) Notes.push_back(F->RomName + ": no EFI image for " + F->Location());
    for (const OptionRomImage *Image : Images) {
      PciRomImageRun Run;
      Run.Name = F->RomName + "@" + hostsupport::HexNumber(Image->Offset);
      // Pe is a view into F->Rom, so the pointer difference is its offset from the start of the
      // ROM, not of the image.
      size_t PeOffset = static_cast<size_t>(Image->Pe.data() - F->Rom.data());
      // The end offset is inclusive, hence the -1: 0x5C8 bytes at 0x838 give the range 0x838 to
      // 0xDFF. Pe is never empty here, because ReadImage refuses such images.
      MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH Range{
          Header(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH)), 0,
          PeOffset, PeOffset + Image->Pe.size() - 1};
      ImageOrigin Origin;
      Origin.Device = F->Handle;
      Append(Origin.FilePath, Range);
      Append(Origin.FilePath, kEnd);
      // The controller's own end node is cut off first; left in place, it would end the path
      // before the range node.
      Origin.DevicePath.assign(F->DevicePath.begin(), F->DevicePath.end() - sizeof(kEnd));
      Origin.DevicePath.insert(Origin.DevicePath.end(), Origin.FilePath.begin(), Origin.FilePath.end());
      EFI_HANDLE ImageHandle = nullptr;
      Run.Status = LoadImageFromBytes(Image->Pe, Run.Name, Origin, &ImageHandle);
      if (Run.Status != EFI_SUCCESS) {
        Run.Error = S.LastError;
      } else {
        // Only an image that loaded is started, and its start status then replaces the load
        // status.
        Run.Status = Fw.StartImage(ImageHandle);
        Run.Error = S.LastError;
      }
      Runs.push_back(Run);
    }
  }
  return Runs;
}

// Tries every function even after a failure and returns the first error. EFI_NOT_FOUND does not
// count as one, since it means that no driver took the controller.
EFI_STATUS ConnectPciDevices(Firmware &Fw) {
  EFI_STATUS First = EFI_SUCCESS;
  for (auto &F : Fw.Internal().PciFunctions) {
    EFI_STATUS Status = Connect(F->Handle, nullptr, nullptr, /*Recursive=*/true);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND && First == EFI_SUCCESS) First = Status;
  }
  return First;
}

}  // namespace hostfw
