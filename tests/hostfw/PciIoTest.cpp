// EFI_PCI_IO_PROTOCOL of an emulated function: every width with its FIFO and fill
// forms, the refusals of indexes and ranges it cannot reach, configuration writes as
// hardware takes them, polling on the virtual clock, copies, DMA mappings and buffers,
// attributes and BAR attributes, and the trace lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/hostfw/PciTestCard.h"

namespace {

using pcitest::CardTest;

// The offsets in these tests rest on the default card's layout: BAR 0 is 4 KiB of memory, BAR 1 is
// absent, BAR 2 is 32 bytes of I/O, and BAR 3 is 64 KiB of 64-bit memory that takes up BAR 4 as
// well.
class PciIoTest : public CardTest {
 protected:
  PciIoTest() { Io = Add(pcitest::ConfigBytes(pcitest::DefaultCard())); }
  // Reads byte by byte, so that any offset will do whatever width the data was written with.
  // Should the read fail, the failure is recorded and the result is all zeros.
  std::vector<uint8_t> BarBytes(uint8_t Bar, uint64_t Offset, size_t Size) {
    std::vector<uint8_t> Bytes(Size);
    EXPECT_EQ(Io->Mem.Read(Io, EfiPciIoWidthUint8, Bar, Offset, Size, Bytes.data()), EFI_SUCCESS);
    return Bytes;
  }
  EFI_PCI_IO_PROTOCOL *Io = nullptr;
};

using Bytes = std::vector<uint8_t>;

// A write of Buffer at Offset of BAR 0, and what BAR 0 holds from Offset after it.
struct WriteCase {
  const char *Name;
  EFI_PCI_IO_PROTOCOL_WIDTH Width;
  uint64_t Offset;
  // Counts elements of Width, not bytes: u32 with a count of 2 moves 8 bytes. A fill takes a
  // single element from Buffer whatever the count.
  UINTN Count;
  Bytes Buffer;
  // Longer than what the write should touch, so that the zeros at its end show a write that runs
  // too far.
  Bytes Expected;
};

// The FIFO and fill rows differ in which side moves. FIFO u16 with {1, 2, 3, 4} writes 1, 2 and
// then 3, 4 to the same address, which leaves 3, 4. Fill u16 with {9, 8} and a count of 2 writes
// the pair at 0x10 and again at 0x12.
TEST_F(PciIoTest, WritesAtEveryWidthAndForm) {
  const WriteCase Cases[] = {
      {"u8", EfiPciIoWidthUint8, 0x10, 3, {1, 2, 3}, {1, 2, 3, 0}},
      {"u16", EfiPciIoWidthUint16, 0x10, 2, {1, 2, 3, 4}, {1, 2, 3, 4, 0}},
      {"u32", EfiPciIoWidthUint32, 0x10, 1, {1, 2, 3, 4}, {1, 2, 3, 4, 0}},
      {"u64", EfiPciIoWidthUint64, 0x10, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
      // FIFO: one address, the buffer advancing: the last element stays.
      {"fifo u8", EfiPciIoWidthFifoUint8, 0x10, 3, {1, 2, 3}, {3, 0, 0}},
      {"fifo u16", EfiPciIoWidthFifoUint16, 0x10, 2, {1, 2, 3, 4}, {3, 4, 0, 0}},
      {"fifo u32", EfiPciIoWidthFifoUint32, 0x10, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 0}},
      {"fifo u64", EfiPciIoWidthFifoUint64, 0x10, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
      // Fill: one buffer element, the address advancing.
      {"fill u8", EfiPciIoWidthFillUint8, 0x10, 3, {9}, {9, 9, 9, 0}},
      {"fill u16", EfiPciIoWidthFillUint16, 0x10, 2, {9, 8}, {9, 8, 9, 8, 0}},
      {"fill u32", EfiPciIoWidthFillUint32, 0x10, 2, {1, 2, 3, 4}, {1, 2, 3, 4, 1, 2, 3, 4, 0}},
      {"fill u64", EfiPciIoWidthFillUint64, 0x10, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
  };
  for (const WriteCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // All cases write to the same offset, so what the last one left is cleared first. 16 bytes
    // cover the longest expected result, which is 9.
    Bytes Zeros(16, 0);
    ASSERT_EQ(Io->Mem.Write(Io, EfiPciIoWidthUint8, 0, 0x10, Zeros.size(), Zeros.data()), EFI_SUCCESS);
    // The protocol takes a pointer to non-const data even for a write, and the table is const,
    // hence the copy.
    Bytes Buffer = Case.Buffer;
    EXPECT_EQ(Io->Mem.Write(Io, Case.Width, 0, Case.Offset, Case.Count, Buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(BarBytes(0, Case.Offset, Case.Expected.size()), Case.Expected);
  }
}

TEST_F(PciIoTest, ReadsInTheFifoAndFillFormsAndThroughTheIoBar) {
  Bytes Pattern = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  ASSERT_EQ(Io->Io.Write(Io, EfiPciIoWidthUint8, 2, 8, Pattern.size(), Pattern.data()), EFI_SUCCESS);
  uint16_t Fifo[3] = {};
  // The three elements all come from offset 8, so each one holds the first two bytes of the
  // pattern, 0x11 and 0x22, in little-endian order.
  EXPECT_EQ(Io->Io.Read(Io, EfiPciIoWidthFifoUint16, 2, 8, 3, Fifo), EFI_SUCCESS);
  EXPECT_EQ(Fifo[0], 0x2211);
  EXPECT_EQ(Fifo[2], 0x2211);
  uint8_t Fill = 0;
  // The address moves from 8 to 15 while the buffer stays put: each byte overwrites the one
  // before, and one byte of buffer is enough for eight reads.
  EXPECT_EQ(Io->Io.Read(Io, EfiPciIoWidthFillUint8, 2, 8, 8, &Fill), EFI_SUCCESS);
  EXPECT_EQ(Fill, 0x88);  // the last address read
  uint64_t Whole = 0;
  EXPECT_EQ(Io->Io.Read(Io, EfiPciIoWidthUint64, 2, 8, 1, &Whole), EFI_SUCCESS);
  EXPECT_EQ(Whole, 0x8877665544332211u);
  // The pass-through index takes the bus address the BAR was given.
  uint32_t Bar2 = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x18, 1, &Bar2), EFI_SUCCESS);
  uint32_t Through = 0;
  // The low two bits of an I/O BAR are flags and not address, so they are cleared before the
  // offset is added.
  EXPECT_EQ(Io->Io.Read(Io, EfiPciIoWidthUint32, EFI_PCI_IO_PASS_THROUGH_BAR, (Bar2 & ~3u) + 8, 1, &Through),
            EFI_SUCCESS);
  EXPECT_EQ(Through, 0x44332211u);
}

struct RefusalCase {
  const char *Name;
  // Takes the protocol and a buffer, so that a row can make any call it likes; a row that tests a
  // null buffer ignores the second argument.
  std::function<EFI_STATUS(EFI_PCI_IO_PROTOCOL *, void *)> Call;
  EFI_STATUS Expected;
};

// A range is refused if its last byte lies outside the BAR: 4088 + 3 * 4 is 4100, past 4096, and
// in the I/O BAR 30 + 2 * 2 is 34, past 32. The overflow row is chosen so that plain 64-bit
// arithmetic would let it through: (UINT64_MAX / 4) * 8 wraps to -8, and with the offset 8 the end
// comes out as 0.
TEST_F(PciIoTest, RefusesWhatNoBarOrWidthCovers) {
  // 32 bytes, the size of the largest transfer here that is to succeed: four 8-byte elements from
  // the FIFO.
  uint64_t Buffer[4] = {};
  using W = EFI_PCI_IO_PROTOCOL_WIDTH;
  const RefusalCase Cases[] = {
      {"width past the last", [](auto *P, void *B) { return P->Mem.Read(P, W(12), 0, 0, 1, B); },
       EFI_INVALID_PARAMETER},
      {"no buffer", [](auto *P, void *) { return P->Mem.Read(P, EfiPciIoWidthUint8, 0, 0, 1, nullptr); },
       EFI_INVALID_PARAMETER},
      {"BAR 6", [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint8, 6, 0, 1, B); }, EFI_UNSUPPORTED},
      {"BAR 1, not implemented", [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint8, 1, 0, 1, B); },
       EFI_UNSUPPORTED},
      {"BAR 4, the upper half of BAR 3",
       [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint8, 4, 0, 1, B); }, EFI_UNSUPPORTED},
      {"memory access to the I/O BAR", [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint8, 2, 0, 1, B); },
       EFI_UNSUPPORTED},
      {"I/O access to a memory BAR", [](auto *P, void *B) { return P->Io.Write(P, EfiPciIoWidthUint8, 0, 0, 1, B); },
       EFI_UNSUPPORTED},
      {"offset at the end", [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint8, 0, 4096, 1, B); },
       EFI_UNSUPPORTED},
      {"last element past the end", [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint32, 0, 4088, 3, B); },
       EFI_UNSUPPORTED},
      {"fill past the end", [](auto *P, void *B) { return P->Mem.Write(P, EfiPciIoWidthFillUint32, 0, 4088, 3, B); },
       EFI_UNSUPPORTED},
      {"count that overflows",
       [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint64, 0, 8, UINT64_MAX / 4, B); }, EFI_UNSUPPORTED},
      {"misaligned", [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint32, 0, 2, 1, B); }, EFI_UNSUPPORTED},
      {"pass-through outside every BAR",
       [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, 0x10, 1, B); },
       EFI_UNSUPPORTED},
      {"configuration space end", [](auto *P, void *B) { return P->Pci.Read(P, EfiPciIoWidthUint32, 256, 1, B); },
       EFI_UNSUPPORTED},
      {"I/O BAR end", [](auto *P, void *B) { return P->Io.Read(P, EfiPciIoWidthUint16, 2, 30, 2, B); },
       EFI_UNSUPPORTED},
      // A FIFO touches one address however many elements it moves.
      {"FIFO at the last element",
       [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthFifoUint64, 0, 4088, 4, B); }, EFI_SUCCESS},
      {"no elements", [](auto *P, void *B) { return P->Mem.Read(P, EfiPciIoWidthUint32, 0, 4096, 0, B); }, EFI_SUCCESS},
  };
  for (const RefusalCase &Case : Cases) {
    EXPECT_EQ(Case.Call(Io, Buffer), Case.Expected) << Case.Name;
  }
  // Each call leaves one trace line, refused or not, so index 2 is the third row, BAR 6. A row
  // added above it would move the index.
  EXPECT_EQ(Trace[2], "pci 0000:00:01.0 Mem.Read width 0 bar6+0x0 x1: EFI_UNSUPPORTED");
}

TEST_F(PciIoTest, ConfigurationWritesTakeOnlyTheWritableBitsAndBarsAnswerTheSizingProbe) {
  uint16_t Ids[2] = {};
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint16, 0, 2, Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids[0], pcitest::kVendor);
  EXPECT_EQ(Ids[1], pcitest::kDevice);
  uint32_t Ones = 0xFFFFFFFF;
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint32, 0, 1, &Ones), EFI_SUCCESS);
  uint32_t Id = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0, 1, &Id), EFI_SUCCESS);
  // The write of all ones was accepted but changed nothing. The vendor ID is the low half of the
  // doubleword and the device ID the high half.
  EXPECT_EQ(Id, uint32_t{pcitest::kDevice} << 16 | pcitest::kVendor);  // read-only
  // BAR 0 reads its assigned address; all ones read back as the size mask.
  uint32_t Bar0 = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x10, 1, &Bar0), EFI_SUCCESS);
  EXPECT_EQ(Bar0, 0x80000000u);
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint32, 0x10, 1, &Ones), EFI_SUCCESS);
  uint32_t Probe = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x10, 1, &Probe), EFI_SUCCESS);
  // Inverting the mask and adding 1 gives the size: 0xFFFFF000 becomes 0x1000, the 4 KiB of BAR 0.
  EXPECT_EQ(Probe, 0xFFFFF000u);
  uint32_t Io2 = 0;
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint32, 0x18, 1, &Ones), EFI_SUCCESS);
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x18, 1, &Io2), EFI_SUCCESS);
  // Bit 0 is the I/O flag and stays set during the probe. Without it 0xFFFFFFE0 is left, which
  // means 32 bytes.
  EXPECT_EQ(Io2, 0xFFFFFFE1u);
  // The 64-bit BAR: the type bits stay, the upper half is all address.
  uint32_t Bar3[2] = {};
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x1C, 2, Bar3), EFI_SUCCESS);
  // 0xC is type 2 in bits 1 and 2, for 64-bit, together with the prefetchable flag in bit 3.
  EXPECT_EQ(Bar3[0] & 0xF, 0xCu);
  // Nothing but the flags remains below 64 KiB, so the BAR is aligned to its own size.
  EXPECT_EQ(Bar3[0] % 65536, 0xCu);
  EXPECT_EQ(Bar3[1], 0u);
  // Writable bytes past the header hold what is written; a FIFO write leaves the last.
  uint8_t Values[3] = {1, 2, 3};
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthFifoUint8, 0x40, 3, Values), EFI_SUCCESS);
  uint8_t Back = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint8, 0x40, 1, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, 3);
  EXPECT_EQ(Trace.back(), "pci 0000:00:01.0 Pci.Read u8 cfg+0x40 x1 = 0x3");
}

// The delay is in units of 100 ns. The first read comes before any waiting, so a value that
// already matches, or a delay of 0, costs no time.
TEST_F(PciIoTest, PollsUntilTheValueOrTheDelayOnTheVirtualClock) {
  uint32_t Value = 0x5;
  ASSERT_EQ(Io->Mem.Write(Io, EfiPciIoWidthUint32, 0, 0x20, 1, &Value), EFI_SUCCESS);
  uint64_t Result = 0;
  uint64_t Start = Fw.Now();
  // The register holds 5, and 5 & 4 is 4, so the first read matches. Result gets the whole value
  // 5, not the masked one.
  EXPECT_EQ(Io->PollMem(Io, EfiPciIoWidthUint32, 0, 0x20, 0x4, 0x4, 1000, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, 5u);
  EXPECT_EQ(Fw.Now(), Start);
  // 5 & 2 is 0 and nothing changes the register, so the full delay passes: 1000 units, which the
  // trace shows as 100000 ns.
  EXPECT_EQ(Io->PollMem(Io, EfiPciIoWidthUint32, 0, 0x20, 0x2, 0x2, 1000, &Result), EFI_TIMEOUT);
  EXPECT_EQ(Fw.Now(), Start + 1000);
  EXPECT_EQ(Trace.back(),
            "pci 0000:00:01.0 PollMem u32 bar0+0x20 mask 0x2 value 0x2 = 0x5 after 100000 ns: EFI_TIMEOUT");
  // Matches at once, since nothing has written to the I/O BAR and its first byte reads 0.
  EXPECT_EQ(Io->PollIo(Io, EfiPciIoWidthUint8, 2, 0, 0xFF, 0, 0, &Result), EFI_SUCCESS);
  // A poll reads one element, so the FIFO form of a width is refused as a bad parameter, unlike a
  // BAR or range that does not fit, which is unsupported.
  EXPECT_EQ(Io->PollMem(Io, EfiPciIoWidthFifoUint32, 0, 0x20, 1, 1, 0, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->PollMem(Io, EfiPciIoWidthUint32, 0, 0x20, 1, 1, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->PollMem(Io, EfiPciIoWidthUint64, 0, 4096, 1, 1, 0, &Result), EFI_UNSUPPORTED);
  EXPECT_EQ(Io->PollIo(Io, EfiPciIoWidthUint8, 0, 0, 1, 1, 0, &Result), EFI_UNSUPPORTED);
}

// The arguments are destination BAR and offset, then source BAR and offset, then a count of
// elements.
TEST_F(PciIoTest, CopiesBetweenBarsAsMemmoveDoes) {
  Bytes Pattern = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(Io->Mem.Write(Io, EfiPciIoWidthUint8, 0, 0, 8, Pattern.data()), EFI_SUCCESS);
  // Overlapping upwards and downwards in one BAR, then into the other.
  EXPECT_EQ(Io->CopyMem(Io, EfiPciIoWidthUint16, 0, 2, 0, 0, 3), EFI_SUCCESS);
  // Six bytes moved up by two. A plain forward copy would read bytes it had already overwritten
  // and leave 1, 2 repeated to the end.
  EXPECT_EQ(BarBytes(0, 0, 8), (Bytes{1, 2, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Io->CopyMem(Io, EfiPciIoWidthUint8, 0, 0, 0, 1, 4), EFI_SUCCESS);
  // Here the destination lies below the source: bytes 1 to 4, which are 2, 1, 2, 3, move down by
  // one and byte 4 keeps its 3.
  EXPECT_EQ(BarBytes(0, 0, 8), (Bytes{2, 1, 2, 3, 3, 4, 5, 6}));
  EXPECT_EQ(Io->CopyMem(Io, EfiPciIoWidthUint64, 3, 0x100, 0, 0, 1), EFI_SUCCESS);
  EXPECT_EQ(BarBytes(3, 0x100, 8), (Bytes{2, 1, 2, 3, 3, 4, 5, 6}));
  EXPECT_EQ(Io->CopyMem(Io, EfiPciIoWidthFifoUint8, 0, 0, 0, 1, 1), EFI_INVALID_PARAMETER);
  // BAR 2 is I/O space, and CopyMem works between memory BARs only.
  EXPECT_EQ(Io->CopyMem(Io, EfiPciIoWidthUint8, 2, 0, 0, 1, 1), EFI_UNSUPPORTED);
  // The source range fits, but the destination would end at 4092 + 8 = 4100, past the end of BAR
  // 0.
  EXPECT_EQ(Io->CopyMem(Io, EfiPciIoWidthUint32, 0, 4092, 0, 0, 2), EFI_UNSUPPORTED);
}

TEST_F(PciIoTest, MapsAtDeviceAddressesOfItsOwnAndHandsOutBuffers) {
  uint8_t Host[100];
  UINTN Size = sizeof(Host);
  EFI_PHYSICAL_ADDRESS First = 0, Second = 0;
  VOID *MapFirst = nullptr, *MapSecond = nullptr;
  ASSERT_EQ(Io->Map(Io, EfiPciIoOperationBusMasterRead, Host, &Size, &First, &MapFirst), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(Host));
  ASSERT_EQ(Io->Map(Io, EfiPciIoOperationBusMasterWrite, Host, &Size, &Second, &MapSecond), EFI_SUCCESS);
  // The card gets an address from a range of its own, not the host pointer. Each mapping here
  // starts on a new 4 KiB page, so 100 bytes at 0x10000000 put the next one at 0x10001000, even
  // for the same host buffer.
  EXPECT_EQ(First, 0x10000000u);
  EXPECT_EQ(Second, 0x10001000u);
  EXPECT_EQ(Trace.back(), "pci 0000:00:01.0 Map BusMasterWrite 100 bytes = 0x10001000");
  EXPECT_EQ(Io->Unmap(Io, MapFirst), EFI_SUCCESS);
  // A mapping is gone after its first Unmap, so the same token is then refused.
  EXPECT_EQ(Io->Unmap(Io, MapFirst), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Unmap(Io, MapSecond), EFI_SUCCESS);
  // EfiPciIoOperationMaximum marks the end of the enumeration and is not an operation itself.
  EXPECT_EQ(Io->Map(Io, EfiPciIoOperationMaximum, Host, &Size, &First, &MapFirst), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Map(Io, EfiPciIoOperationBusMasterRead, Host, nullptr, &First, &MapFirst), EFI_INVALID_PARAMETER);

  VOID *Buffer = nullptr;
  // The memory type is checked: loader data is refused, while boot services data is accepted
  // below.
  EXPECT_EQ(Io->AllocateBuffer(Io, AllocateAnyPages, EfiLoaderData, 1, &Buffer, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->AllocateBuffer(Io, AllocateAnyPages, EfiBootServicesData, 1, &Buffer, EFI_PCI_IO_ATTRIBUTE_IO),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Io->AllocateBuffer(Io, AllocateAnyPages, EfiBootServicesData, 1, nullptr, 0), EFI_INVALID_PARAMETER);
  ASSERT_EQ(
      Io->AllocateBuffer(Io, AllocateMaxAddress, EfiBootServicesData, 2, &Buffer, EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED),
      EFI_SUCCESS);
  // Two pages of 4096 bytes; filling them shows that the whole buffer can be written.
  std::memset(Buffer, 0xA5, 8192);
  // The page count has to be given again and matches the one allocated.
  EXPECT_EQ(Io->FreeBuffer(Io, 2, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Io->Flush(Io), EFI_SUCCESS);
}

TEST_F(PciIoTest, AttributesFollowTheCommandRegister) {
  // Current starts at 1 so that the 0 expected from the first Get must have been written by the
  // call.
  uint64_t Supported = 0, Current = 1;
  ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationSupported, 0, &Supported), EFI_SUCCESS);
  EXPECT_EQ(Supported, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationGet, 0, &Current), EFI_SUCCESS);
  EXPECT_EQ(Current, 0u);
  EXPECT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationEnable,
                           EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  uint16_t Command = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint16, 4, 1, &Command), EFI_SUCCESS);
  // Memory is bit 1 of the command register and bus master bit 2, which gives 0x6. I/O, bit 0, was
  // not asked for and stays off.
  EXPECT_EQ(Command, 0x6);
  EXPECT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationGet, 0, &Current), EFI_SUCCESS);
  EXPECT_EQ(Current, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  // The write replaces the whole register: bus master, still on until now, goes off and I/O comes
  // on, and Get reports just that.
  Command = 0x1;  // software may also write the register itself
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint16, 4, 1, &Command), EFI_SUCCESS);
  ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationGet, 0, &Current), EFI_SUCCESS);
  EXPECT_EQ(Current, EFI_PCI_IO_ATTRIBUTE_IO);
  EXPECT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationMaximum, 0, &Current), EFI_INVALID_PARAMETER);

  // None of the expected results is 9, so a value the call failed to write would show.
  UINTN Segment = 9, Bus = 9, Device = 9, Function = 9;
  EXPECT_EQ(Io->GetLocation(Io, &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ(Segment + Bus + Function, 0u);
  EXPECT_EQ(Device, 1u);
  EXPECT_EQ(Io->GetLocation(Io, &Segment, nullptr, &Device, &Function), EFI_INVALID_PARAMETER);
}

TEST_F(PciIoTest, BarAttributesDescribeEachBar) {
  uint64_t Supports = 1;
  VOID *Resources = nullptr;
  ASSERT_EQ(Io->GetBarAttributes(Io, 3, &Supports, &Resources), EFI_SUCCESS);
  EXPECT_EQ(Supports, EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED);
  // The descriptor is packed and followed by an end tag, so it is copied out whole. Its length
  // field counts what comes after the type byte and the two length bytes: 0x2B is 46 - 3.
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Descriptor;
  std::memcpy(&Descriptor, Resources, sizeof(Descriptor));
  EXPECT_EQ(Descriptor.Desc, ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR);
  // Packed members are copied out before the comparisons take references to them.
  EXPECT_EQ(uint16_t{Descriptor.Len}, 0x2B);
  EXPECT_EQ(Descriptor.ResType, ACPI_ADDRESS_SPACE_TYPE_MEM);
  // For a memory range, the granularity field says whether addresses are 32 or 64 bits wide, and
  // BAR 3 is a 64-bit BAR.
  EXPECT_EQ(uint64_t{Descriptor.AddrSpaceGranularity}, 64u);
  EXPECT_EQ(uint64_t{Descriptor.AddrLen}, 65536u);
  // The maximum is the last address inside the range, so the difference is one less than the
  // length.
  EXPECT_EQ(uint64_t{Descriptor.AddrRangeMax - Descriptor.AddrRangeMin}, 65535u);
  EXPECT_EQ(static_cast<uint8_t *>(Resources)[sizeof(Descriptor)], ACPI_END_TAG_DESCRIPTOR);
  // The list comes from pool memory and belongs to the caller, who has to free it.
  EXPECT_EQ(Fw.BootServices()->FreePool(Resources), EFI_SUCCESS);
  ASSERT_EQ(Io->GetBarAttributes(Io, 2, nullptr, &Resources), EFI_SUCCESS);
  // Byte 3 is the resource type, after one byte of descriptor type and two of length.
  EXPECT_EQ(static_cast<uint8_t *>(Resources)[3], ACPI_ADDRESS_SPACE_TYPE_IO);
  EXPECT_EQ(Fw.BootServices()->FreePool(Resources), EFI_SUCCESS);
  // Either output may be left out, but not both, as the null pair below shows.
  EXPECT_EQ(Io->GetBarAttributes(Io, 0, &Supports, nullptr), EFI_SUCCESS);
  // BAR 0 is not prefetchable, so unlike BAR 3 it offers neither write combining nor caching.
  EXPECT_EQ(Supports, 0u);
  EXPECT_EQ(Io->GetBarAttributes(Io, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->GetBarAttributes(Io, 1, &Supports, nullptr), EFI_UNSUPPORTED);

  uint64_t Offset = 0x1000, Length = 0x1000;
  EXPECT_EQ(Io->SetBarAttributes(Io, EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED, 3, &Offset, &Length), EFI_SUCCESS);
  // The range now ends at 0x1000 + 0x10000 = 0x11000, past the 64 KiB of BAR 3.
  Length = 0x10000;
  EXPECT_EQ(Io->SetBarAttributes(Io, EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED, 3, &Offset, &Length), EFI_UNSUPPORTED);
  Length = 0x10;
  EXPECT_EQ(Io->SetBarAttributes(Io, EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED, 0, &Offset, &Length), EFI_UNSUPPORTED);
  EXPECT_EQ(Io->SetBarAttributes(Io, 0, 0, nullptr, &Length), EFI_INVALID_PARAMETER);
}

}  // namespace
