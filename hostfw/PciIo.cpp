// EFI_PCI_IO_PROTOCOL of the emulated functions: BAR and configuration accesses at every
// width with their FIFO and fill forms, polling on the virtual clock, copies between
// BARs, DMA mappings, buffers, location, attributes and BAR attributes. Each call is one
// line of the PCI trace:
//   pci LOCATION OP [fifo|fill] WIDTH WHERE xCOUNT = VALUE...    a completed access
//   pci LOCATION OP ...: STATUS                                   a refused call
// WHERE is barN+0xOFFSET or cfg+0xOFFSET; up to 8 values are shown, then "...".
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hostfw/Core.h"
#include "hostfw/PciDevice.h"
#include "tools/host-support/Printable.h"

namespace hostfw {
namespace {

// The hints AllocateBuffer accepts. They are checked and then dropped: the page allocation is not
// told about them, so a cached and a write-combining buffer come out alike.
constexpr uint64_t kBufferAttributes = EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED |
                                       EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
constexpr size_t kTracedValues = 8;
// PollMem and PollIo look again every microsecond of virtual time.
constexpr uint64_t kPollStep100ns = 10;

// Valid only for a Protocol that is the first member of a living PciFunction. A caller that copies
// the protocol structure elsewhere and passes the copy as This would have unrelated memory read as
// a function.
PciFunction &Of(EFI_PCI_IO_PROTOCOL *This) { return *reinterpret_cast<PciFunction *>(This); }

// The enumerators index kSpaceNames, so the two must keep the same order. Config never reaches
// FindBar, because Access handles it first and Poll and CopyMem deal with BARs.
enum class Space { Memory, Io, Config };
const char *const kSpaceNames[] = {"Mem", "Io", "Pci"};
const char *const kWidthNames[] = {"u8", "u16", "u32", "u64"};
const char *const kFormNames[] = {"", "fifo ", "fill "};

// Zero-extends Size bytes, at most 8, into a 64-bit value. This relies on a little-endian host:
// the bytes 34 12 with Size 2 give 0x1234. The memcpy also lets At be unaligned, as a caller's
// buffer may be.
uint64_t Load(const uint8_t *At, size_t Size) {
  uint64_t Value = 0;
  std::memcpy(&Value, At, Size);
  return Value;
}

// Where an access lands: the bytes of one BAR or of the configuration space.
struct Region {
  // Borrowed from the BAR's Storage or from Config. It is good for the current call, as long as
  // neither vector is resized.
  uint8_t *Bytes = nullptr;
  uint64_t Size = 0;
  // The resolved index, never the pass-through value, so the model and the trace are told the real
  // BAR. It is 0 for configuration space, where nothing uses it.
  uint8_t Bar = 0;
};

// The BAR BarIndex names in Kind's space, with Offset made relative to it for the
// pass-through index; EFI_UNSUPPORTED when there is none.
EFI_STATUS FindBar(PciFunction &F, Space Kind, uint8_t BarIndex, uint64_t &Offset, Region &Into) {
  // With the pass-through index, Offset is a bus address and the BAR containing it is searched
  // for. With a BAR at 0x80000000 of size 0x1000, 0x80000024 becomes offset 0x24 in that BAR.
  if (BarIndex == EFI_PCI_IO_PASS_THROUGH_BAR) {
    for (uint8_t Index = 0; Index < 6; Index++) {
      PciBar &Bar = F.Bars[Index];
      // Testing Offset >= Base first keeps the subtraction from wrapping, and comparing the
      // difference with Size avoids computing Base + Size. Only the start address is matched here;
      // the caller checks the length with InRange, so an access cannot run on into a neighbouring
      // BAR.
      if (Bar.Implemented && Bar.Io == (Kind == Space::Io) && Offset >= Bar.Base && Offset - Bar.Base < Bar.Size) {
        Offset -= Bar.Base;
        Into = {Bar.Bytes(), Bar.Size, Index};
        return EFI_SUCCESS;
      }
    }
    return EFI_UNSUPPORTED;
  }
  if (BarIndex >= 6) return EFI_UNSUPPORTED;
  PciBar &Bar = F.Bars[BarIndex];
  // The kind must match as well: a memory access to an I/O BAR is refused, and so is the reverse.
  if (!Bar.Implemented || Bar.Io != (Kind == Space::Io)) return EFI_UNSUPPORTED;
  Into = {Bar.Bytes(), Bar.Size, BarIndex};
  return EFI_SUCCESS;
}

// Whether Count elements of Size bytes from Offset (one element for a FIFO) lie within
// Limit, without overflow.
bool InRange(uint64_t Offset, uint64_t Size, uint64_t Count, bool Fifo, uint64_t Limit) {
  // An empty access may start right at the end of the region but not beyond it.
  if (Count == 0) return Offset <= Limit;
  uint64_t Elements = Fifo ? 1 : Count;
  // Dividing first means the product on the next line cannot overflow, whatever Count the caller
  // passes. With Limit 4096 and Size 4, up to 1024 elements get past this test; from offset 0xFFC
  // one element then fits and two do not.
  if (Elements > Limit / Size) return false;
  return Offset <= Limit && Elements * Size <= Limit - Offset;
}

// Merges byte by byte: bits set in the mask come from the caller, the others keep their value.
// This makes BAR sizing work: with mask 0xF0 over a byte of 0x00, writing 0xFF leaves 0xF0.
// Read-only bits are dropped silently, without an error. The range must already be checked, and
// WriteMask must be as long as Config.
void WriteConfig(PciFunction &F, uint64_t Offset, const uint8_t *From, size_t Size) {
  for (size_t Byte = 0; Byte < Size; Byte++) {
    uint8_t Mask = F.WriteMask[Offset + Byte];
    F.Config[Offset + Byte] = static_cast<uint8_t>((F.Config[Offset + Byte] & ~Mask) | (From[Byte] & Mask));
  }
}

// Common path of the memory, I/O and configuration accessors: validate, resolve the target, check
// the range, then move one element at a time. The checks all come before the first element moves,
// so a refused call changes neither the device nor the buffer.
EFI_STATUS Access(EFI_PCI_IO_PROTOCOL *This, Space Kind, bool Write, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint8_t BarIndex,
                  uint64_t Offset, UINTN Count, VOID *Buffer) {
  PciFunction &F = Of(This);
  std::string Op = std::string(kSpaceNames[static_cast<int>(Kind)]) + (Write ? ".Write" : ".Read");
  // Reports the index and offset as the caller gave them, since a refusal may come before a BAR
  // has been found. A completed access is traced with the resolved BAR and the offset inside it.
  auto Refuse = [&](EFI_STATUS Status) {
    F.Trace(Op + " width " + std::to_string(Width) + " " + (Kind == Space::Config ? "cfg" : "bar") +
            (Kind == Space::Config ? "" : std::to_string(BarIndex)) + "+" + hostsupport::HexNumber(Offset) + " x" +
            std::to_string(Count) + ": " + StatusName(Status));
    return Status;
  };
  // The width is checked before anything is derived from it, because it later indexes the name
  // tables. A null buffer is refused even when Count is 0.
  if (Width >= EfiPciIoWidthMaximum || Buffer == nullptr) return Refuse(EFI_INVALID_PARAMETER);
  // The width enumeration holds the element size in its low two bits and the form above them.
  // EfiPciIoWidthFifoUint32 is 6: 6 & 3 = 2 gives 4 bytes, and 6 / 4 = 1 gives FIFO.
  size_t Size = size_t{1} << (Width & 3);
  int Form = Width / 4;  // 0 plain, 1 FIFO, 2 fill
  // A copy, because FindBar rewrites it for the pass-through index while Refuse still needs the
  // original Offset.
  uint64_t Start = Offset;
  Region Target;
  if (Kind == Space::Config) {
    Target = {F.Config.data(), F.Config.size(), 0};
  } else if (EFI_STATUS Status = FindBar(F, Kind, BarIndex, Start, Target); Status != EFI_SUCCESS) {
    return Refuse(Status);
  }
  // Alignment is judged on the offset inside the region, after a bus address has been made
  // relative. A FIFO access needs room for one element only, however large Count is.
  if (Start % Size != 0 || !InRange(Start, Size, Count, Form == 1, Target.Size)) return Refuse(EFI_UNSUPPORTED);
  auto *Slots = static_cast<uint8_t *>(Buffer);
  // The fill form keeps using the first buffer element, so a fill write repeats one value over the
  // range and a fill read leaves the last element read in the buffer.
  auto SlotAt = [&](UINTN Index) { return Slots + (Form == 2 ? 0 : Index * Size); };
  // A write is traced before the card reacts to it, a read once its values are fetched.
  auto TraceAccess = [&] {
    std::string Values;
    // Runs one step past the limit so that the extra step can add the dots. Eight elements print
    // eight values and no dots; nine print eight values and " ...".
    for (UINTN Index = 0; Index < Count && Index <= kTracedValues; Index++)
      Values += Index == kTracedValues ? " ..." : " " + hostsupport::HexNumber(Load(SlotAt(Index), Size));
    std::string Where = Kind == Space::Config ? "cfg" : "bar" + std::to_string(Target.Bar);
    F.Trace(Op + " " + kFormNames[Form] + kWidthNames[Width & 3] + " " + Where + "+" + hostsupport::HexNumber(Start) +
            " x" + std::to_string(Count) + " =" + Values);
  };
  // Tracing first puts the write's line ahead of the lines the model causes in AfterWrite, such as
  // those of DMA it starts.
  if (Write) TraceAccess();
  for (UINTN Index = 0; Index < Count; Index++) {
    // The FIFO form stays on one register while the buffer advances. Three u32 elements from 0x10
    // touch 0x10, 0x14 and 0x18 in the plain and fill forms, and 0x10 three times as a FIFO.
    uint64_t At = Start + (Form == 1 ? 0 : Index * Size);
    uint8_t *Slot = SlotAt(Index);
    if (Write) {
      if (Kind == Space::Config) {
        WriteConfig(F, At, Slot, Size);
      } else {
        // The bytes are stored before the model is called, so it can read the new register value
        // from the BAR. It is called once per element, so a FIFO write of three elements gives it
        // three calls, each with its own value in place.
        std::memcpy(Target.Bytes + At, Slot, Size);
        if (F.Model) F.Model->AfterWrite(F, Target.Bar, At, Size);
      }
    } else {
      // The model may refresh the register just before it is fetched, so successive FIFO reads of
      // one offset can return different values. Configuration space has no model hook.
      if (Kind != Space::Config && F.Model) F.Model->BeforeRead(F, Target.Bar, At, Size);
      std::memcpy(Slot, Target.Bytes + At, Size);
    }
  }
  if (!Write) TraceAccess();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  return Access(This, Space::Memory, false, Width, BarIndex, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                           UINTN Count, VOID *Buffer) {
  return Access(This, Space::Memory, true, Width, BarIndex, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                         UINTN Count, VOID *Buffer) {
  return Access(This, Space::Io, false, Width, BarIndex, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  return Access(This, Space::Io, true, Width, BarIndex, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  // Configuration space has no BAR index; the 0 passed here is ignored by Access.
  return Access(This, Space::Config, false, Width, 0, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID *Buffer) {
  return Access(This, Space::Config, true, Width, 0, Offset, Count, Buffer);
}

// Reads one element until (value & Mask) == Value or Delay (100 ns units) has passed on
// the virtual clock; the reads themselves are not traced, the outcome is.
EFI_STATUS Poll(EFI_PCI_IO_PROTOCOL *This, Space Kind, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  PciFunction &F = Of(This);
  std::string Op = Kind == Space::Memory ? "PollMem" : "PollIo";
  auto Refuse = [&](EFI_STATUS Status) {
    F.Trace(Op + " width " + std::to_string(Width) + " bar" + std::to_string(BarIndex) + "+" +
            hostsupport::HexNumber(Offset) + ": " + StatusName(Status));
    return Status;
  };
  // Polling looks at a single element, so the FIFO and fill widths are refused. What remains, 0 to
  // 3, is the size as a power of two.
  if (Width > EfiPciIoWidthUint64 || Result == nullptr) return Refuse(EFI_INVALID_PARAMETER);
  size_t Size = size_t{1} << Width;
  uint64_t Start = Offset;
  Region Target;
  if (EFI_STATUS Status = FindBar(F, Kind, BarIndex, Start, Target); Status != EFI_SUCCESS) return Refuse(Status);
  if (Start % Size != 0 || !InRange(Start, Size, 1, false, Target.Size)) return Refuse(EFI_UNSUPPORTED);
  Firmware::State &S = Core();
  // Delay counts 100 ns units, like the clock.
  uint64_t Deadline = S.Clock + Delay;
  EFI_STATUS Status = EFI_SUCCESS;
  // Reads before looking at the clock, so a Delay of 0 still gets one read, and a register that
  // changes right at the deadline is still seen. Result is stored on each pass and holds the last
  // value read after a timeout.
  for (;;) {
    if (F.Model) F.Model->BeforeRead(F, Target.Bar, Start, Size);
    *Result = Load(Target.Bytes + Start, Size);
    // Value is not masked, so a Value with bits outside Mask can never match and the poll runs
    // until its timeout.
    if ((*Result & Mask) == Value) break;
    if (S.Clock >= Deadline) {
      Status = EFI_TIMEOUT;
      break;
    }
    // Moves virtual time on, without which the deadline would never come. The step is cut short at
    // the deadline: with a Delay of 25 the targets are 10, 20 and 25 units after the start.
    AdvanceTo(std::min(Deadline, S.Clock + kPollStep100ns));
  }
  // Deadline - Delay is the clock at the start, so the difference is the time spent in 100 ns
  // units. Appending "00 ns" turns it into nanoseconds: 20 units print as 2000 ns.
  F.Trace(Op + " " + kWidthNames[Width] + " bar" + std::to_string(Target.Bar) + "+" + hostsupport::HexNumber(Start) +
          " mask " + hostsupport::HexNumber(Mask) + " value " + hostsupport::HexNumber(Value) + " = " +
          hostsupport::HexNumber(*Result) + " after " + std::to_string(S.Clock - (Deadline - Delay)) +
          "00 ns: " + StatusName(Status));
  return Status;
}

EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  return Poll(This, Space::Memory, Width, BarIndex, Offset, Mask, Value, Delay, Result);
}
EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                         UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  return Poll(This, Space::Io, Width, BarIndex, Offset, Mask, Value, Delay, Result);
}

// Copies Count elements between memory BARs, as memmove does when the ranges overlap.
EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                          UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count) {
  PciFunction &F = Of(This);
  std::string Call = "CopyMem width " + std::to_string(Width) + " bar" + std::to_string(DestBarIndex) + "+" +
                     hostsupport::HexNumber(DestOffset) + " <- bar" + std::to_string(SrcBarIndex) + "+" +
                     hostsupport::HexNumber(SrcOffset) + " x" + std::to_string(Count);
  auto Refuse = [&](EFI_STATUS Status) {
    F.Trace(Call + ": " + StatusName(Status));
    return Status;
  };
  if (Width > EfiPciIoWidthUint64) return Refuse(EFI_INVALID_PARAMETER);
  size_t Size = size_t{1} << Width;
  Region Dest, Src;
  // FindBar changes these copies for pass-through indexes. Call was built earlier and keeps the
  // caller's own indexes and offsets.
  uint64_t DestStart = DestOffset, SrcStart = SrcOffset;
  if (FindBar(F, Space::Memory, DestBarIndex, DestStart, Dest) != EFI_SUCCESS ||
      FindBar(F, Space::Memory, SrcBarIndex, SrcStart, Src) != EFI_SUCCESS)
    return Refuse(EFI_UNSUPPORTED);
  if (DestStart % Size != 0 || SrcStart % Size != 0 || !InRange(DestStart, Size, Count, false, Dest.Size) ||
      !InRange(SrcStart, Size, Count, false, Src.Size))
    return Refuse(EFI_UNSUPPORTED);
  // Element by element in the direction that reads each source element before it is
  // overwritten, so that the model sees each access.
  bool Backward = Dest.Bytes == Src.Bytes && DestStart > SrcStart;
  for (UINTN Step = 0; Step < Count; Step++) {
    UINTN Index = Backward ? Count - 1 - Step : Step;
    uint64_t From = SrcStart + Index * Size, To = DestStart + Index * Size;
    if (F.Model) F.Model->BeforeRead(F, Src.Bar, From, Size);
    std::memmove(Dest.Bytes + To, Src.Bytes + From, Size);
    if (F.Model) F.Model->AfterWrite(F, Dest.Bar, To, Size);
  }
  // Written after the copy, so lines the model traces meanwhile come before this one, unlike with
  // a register write.
  F.Trace(Call);
  return EFI_SUCCESS;
}

// Indexed by the operation, so the order must follow the enumeration. Map refuses values past its
// end before using the table.
const char *const kOperationNames[] = {"BusMasterRead", "BusMasterWrite", "BusMasterCommonBuffer"};

// Device addresses are handed out from 0x10000000 on, a page-aligned range a mapping,
// so that a trace does not depend on where the host put the buffer.
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                      UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  PciFunction &F = Of(This);
  if (Operation >= EfiPciIoOperationMaximum || HostAddress == nullptr || NumberOfBytes == nullptr ||
      DeviceAddress == nullptr || Mapping == nullptr) {
    F.Trace("Map operation " + std::to_string(Operation) + ": " + StatusName(EFI_INVALID_PARAMETER));
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Bytes = *NumberOfBytes;
  // Records the caller's buffer without copying or owning it, so device DMA works on that memory
  // directly. NumberOfBytes is left as passed, which tells the caller that the whole request was
  // mapped.
  auto Record = std::make_unique<DmaMapping>(
      DmaMapping{Operation, static_cast<uint8_t *>(HostAddress), Bytes, F.NextDeviceAddress});
  // Rounds up to whole pages and takes at least one, so even an empty mapping gets an address of
  // its own. 1024 bytes advance the address by 4096, 4097 bytes by 8192. Unmap does not give
  // addresses back, so a stale one is not handed to a later mapping.
  F.NextDeviceAddress += std::max<uint64_t>(4096, (Bytes + 4095) & ~uint64_t{4095});
  *DeviceAddress = Record->DeviceAddress;
  *Mapping = Record.get();
  F.Trace(std::string("Map ") + kOperationNames[Operation] + " " + std::to_string(Bytes) +
          " bytes = " + hostsupport::HexNumber(Record->DeviceAddress));
  // Must come last, as the move empties Record. The pointer given out as Mapping stays valid when
  // the vector grows, because the vector holds pointers and the record itself does not move.
  F.Mappings.push_back(std::move(Record));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping) {
  PciFunction &F = Of(This);
  // Compares pointers without following the caller's, so an unknown or already unmapped value is
  // answered with EFI_INVALID_PARAMETER.
  auto Found = std::find_if(F.Mappings.begin(), F.Mappings.end(),
                            [&](const std::unique_ptr<DmaMapping> &Record) { return Record.get() == Mapping; });
  if (Found == F.Mappings.end()) {
    F.Trace("Unmap: " + StatusName(EFI_INVALID_PARAMETER));
    return EFI_INVALID_PARAMETER;
  }
  // Traced before the erase, which destroys the record and its address.
  F.Trace("Unmap " + hostsupport::HexNumber((*Found)->DeviceAddress));
  F.Mappings.erase(Found);
  return EFI_SUCCESS;
}

// Type is ignored, as the protocol says: the buffer may lie anywhere.
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                 UINTN Pages, VOID **HostAddress, UINT64 Attributes) {
  (void)Type;
  PciFunction &F = Of(This);
  std::string Call =
      "AllocateBuffer " + std::to_string(Pages) + " pages attributes " + hostsupport::HexNumber(Attributes);
  EFI_STATUS Status = EFI_SUCCESS;
  if (HostAddress == nullptr || (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData)) {
    Status = EFI_INVALID_PARAMETER;
  } else if ((Attributes & ~kBufferAttributes) != 0) {
    Status = EFI_UNSUPPORTED;
  } else {
    // Allocated into a local, so the caller's HostAddress is written only on success.
    EFI_PHYSICAL_ADDRESS Address = 0;
    Status = Core().Boot.AllocatePages(AllocateAnyPages, MemoryType, Pages, &Address);
    if (Status == EFI_SUCCESS) *HostAddress = reinterpret_cast<VOID *>(Address);
  }
  F.Trace(Call + ": " + StatusName(Status));
  return Status;
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress) {
  EFI_STATUS Status = HostAddress == nullptr ? EFI_INVALID_PARAMETER
                                             : Core().Boot.FreePages(reinterpret_cast<uintptr_t>(HostAddress), Pages);
  Of(This).Trace("FreeBuffer " + std::to_string(Pages) + " pages: " + StatusName(Status));
  return Status;
}

// Nothing to wait for: writes reach the BAR's bytes, and the model, before the write call returns.
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber, UINTN *DeviceNumber,
                              UINTN *FunctionNumber) {
  if (SegmentNumber == nullptr || BusNumber == nullptr || DeviceNumber == nullptr || FunctionNumber == nullptr)
    return EFI_INVALID_PARAMETER;
  PciFunction &F = Of(This);
  *SegmentNumber = 0;
  *BusNumber = 0;
  *DeviceNumber = F.Device;
  *FunctionNumber = F.Function;
  return EFI_SUCCESS;
}

// The attributes a function supports: decoding of the kinds of BAR it has, bus mastering.
uint64_t Supported(const PciFunction &F) {
  uint64_t Bits = EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
  for (const PciBar &Bar : F.Bars) {
    if (Bar.Implemented) Bits |= Bar.Io ? EFI_PCI_IO_ATTRIBUTE_IO : EFI_PCI_IO_ATTRIBUTE_MEMORY;
  }
  // The expansion ROM is decoded through memory space, so a function with a ROM and no memory BAR
  // still supports memory decoding.
  if (!F.Rom.empty()) Bits |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  return Bits;
}

// The command register's decode and bus master bits, as attributes.
uint64_t Current(const PciFunction &F) {
  uint64_t Bits = 0;
  if (F.Command() & 1) Bits |= EFI_PCI_IO_ATTRIBUTE_IO;
  if (F.Command() & 2) Bits |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if (F.Command() & 4) Bits |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
  return Bits;
}

const char *const kAttributeOperationNames[] = {"Get", "Set", "Enable", "Disable", "Supported"};

// Get and Supported only report. Set, Enable and Disable work out a new set and store it in the
// command register, which is the sole record of the attributes: Current derives them from it
// again.
EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64 *Result) {
  PciFunction &F = Of(This);
  EFI_STATUS Status = EFI_SUCCESS;
  uint64_t New = Current(F);
  if (Operation >= EfiPciIoAttributeOperationMaximum) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Operation == EfiPciIoAttributeOperationGet || Operation == EfiPciIoAttributeOperationSupported) {
    if (Result == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      *Result = Operation == EfiPciIoAttributeOperationGet ? Current(F) : Supported(F);
    }
  } else if ((Attributes & ~Supported(F)) != 0) {
    Status = EFI_UNSUPPORTED;
  } else {
    New = Operation == EfiPciIoAttributeOperationSet      ? Attributes
          : Operation == EfiPciIoAttributeOperationEnable ? New | Attributes
                                                          : New & ~Attributes;
    // Replaces the low three command bits and keeps the rest of the byte. With the command at
    // 0x03, enabling bus mastering gives 0x07, and disabling I/O after that gives 0x06. Config is
    // written directly here, not through WriteMask.
    F.Config[4] = static_cast<uint8_t>((F.Config[4] & ~7) | ((New & EFI_PCI_IO_ATTRIBUTE_IO) ? 1 : 0) |
                                       ((New & EFI_PCI_IO_ATTRIBUTE_MEMORY) ? 2 : 0) |
                                       ((New & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) ? 4 : 0));
  }
  // Refused operations are traced too, so the table must not be indexed with a value past its end.
  const char *Name = Operation < EfiPciIoAttributeOperationMaximum ? kAttributeOperationNames[Operation] : "?";
  // Shows the answer of a successful Get or Supported, otherwise the attributes in force after the
  // call. Result is read only for those two operations, as for the others it may be null or hold
  // nothing meaningful.
  F.Trace(std::string("Attributes ") + Name + " " + hostsupport::HexNumber(Attributes) + " = " +
          hostsupport::HexNumber(
              Status == EFI_SUCCESS && Result != nullptr &&
                      (Operation == EfiPciIoAttributeOperationGet || Operation == EfiPciIoAttributeOperationSupported)
                  ? *Result
                  : Current(F)) +
          ": " + StatusName(Status));
  return Status;
}

// The caching attributes a BAR may be given. A BAR that is not prefetchable has none, so
// SetBarAttributes accepts only 0 for it.
uint64_t BarSupports(const PciBar &Bar) {
  return Bar.Prefetchable ? EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED : 0;
}

// Either output may be left null, but not both. Resources receives a pool block holding one
// address space descriptor followed by an end tag. Nothing here keeps or frees the block: it is
// the caller's.
EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, VOID **Resources) {
  PciFunction &F = Of(This);
  if (Supports == nullptr && Resources == nullptr) return EFI_INVALID_PARAMETER;
  if (BarIndex >= 6 || !F.Bars[BarIndex].Implemented) return EFI_UNSUPPORTED;
  const PciBar &Bar = F.Bars[BarIndex];
  if (Resources != nullptr) {
    // Allocated before either output is written, so running out of memory leaves both untouched.
    VOID *Block = nullptr;
    EFI_STATUS Status = PoolAllocate(
        EfiBootServicesData, sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR), &Block);
    if (Status != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Descriptor{};
    Descriptor.Desc = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
    // The ACPI length field leaves out the tag byte and the two length bytes themselves.
    Descriptor.Len = sizeof(Descriptor) - 3;
    Descriptor.ResType = Bar.Io ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM;
    if (Bar.Prefetchable) Descriptor.SpecificFlag = EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE;
    Descriptor.AddrSpaceGranularity = Bar.Is64 ? 64 : 32;
    Descriptor.AddrRangeMin = Bar.Base;
    // The last address, inclusive: base 0x80000000 with size 0x1000 ends at 0x80000FFF. An
    // implemented BAR needs a nonzero Size for this.
    Descriptor.AddrRangeMax = Bar.Base + Bar.Size - 1;
    Descriptor.AddrLen = Bar.Size;
    // In ACPI a checksum of 0 in the end tag counts as valid, so none is computed.
    EFI_ACPI_END_TAG_DESCRIPTOR End{ACPI_END_TAG_DESCRIPTOR, 0};
    std::memcpy(Block, &Descriptor, sizeof(Descriptor));
    std::memcpy(static_cast<uint8_t *>(Block) + sizeof(Descriptor), &End, sizeof(End));
    *Resources = Block;
  }
  if (Supports != nullptr) *Supports = BarSupports(Bar);
  return EFI_SUCCESS;
}

// Checks the request and stores nothing, so GetBarAttributes answers the same afterwards. Offset
// and Length are left as given.
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes, UINT8 BarIndex, UINT64 *Offset,
                                   UINT64 *Length) {
  PciFunction &F = Of(This);
  if (Offset == nullptr || Length == nullptr) return EFI_INVALID_PARAMETER;
  if (BarIndex >= 6 || !F.Bars[BarIndex].Implemented) return EFI_UNSUPPORTED;
  const PciBar &Bar = F.Bars[BarIndex];
  // Compares Length with the room left after Offset, so the sum cannot overflow. In a BAR of
  // 0x1000 bytes, offset 0x800 takes a length of up to 0x800.
  if ((Attributes & ~BarSupports(Bar)) != 0 || *Offset > Bar.Size || *Length > Bar.Size - *Offset)
    return EFI_UNSUPPORTED;
  // The whole range takes the attributes: nothing narrows them in this emulation.
  return EFI_SUCCESS;
}

}  // namespace

// Fills the members by position, so the order must follow the protocol's declaration, with read
// before write in the access pairs. It overwrites the whole structure, including the ROM size and
// image at the end, so those have to be set after this call. Protocol must be the one inside a
// PciFunction, since these members find their function through it.
void InitPciIo(EFI_PCI_IO_PROTOCOL &Protocol) {
  Protocol = {PollMem,
              PollIo,
              {MemRead, MemWrite},
              {IoRead, IoWrite},
              {PciRead, PciWrite},
              CopyMem,
              Map,
              Unmap,
              AllocateBuffer,
              FreeBuffer,
              Flush,
              GetLocation,
              Attributes,
              GetBarAttributes,
              SetBarAttributes,
              0,
              nullptr};
}

}  // namespace hostfw
