#include "tools/ebc-image/EbcImageWriter.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

namespace ebcimage {
namespace {

constexpr uint16_t kMachineEbc = 0x0EBC;
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalHeaderSize = 240;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSectionCount = 3;
constexpr uint32_t kHeadersSize =
    kDosHeaderSize + 4 + kFileHeaderSize + kOptionalHeaderSize + kSectionCount * kSectionHeaderSize;
constexpr uint16_t kRelocationDir64 = 10;
constexpr uint32_t kBaseRelocationDirectory = 5;

// Rounds up to a multiple of Alignment, which must not be zero: 450 with alignment 32 gives 481 /
// 32 * 32 = 480. An exact multiple stays as it is.
uint32_t AlignUp(uint32_t Value, uint32_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// The Put functions store little-endian values by index and never grow Out, so the caller must
// have sized it first.
void Put16(std::vector<uint8_t> &Out, uint32_t At, uint16_t Value) {
  Out[At] = Value & 0xFF;
  Out[At + 1] = Value >> 8;
}
void Put32(std::vector<uint8_t> &Out, uint32_t At, uint32_t Value) {
  for (int Byte = 0; Byte < 4; ++Byte) Out[At + Byte] = (Value >> (8 * Byte)) & 0xFF;
}
void Put64(std::vector<uint8_t> &Out, uint32_t At, uint64_t Value) {
  for (int Byte = 0; Byte < 8; ++Byte) Out[At + Byte] = (Value >> (8 * Byte)) & 0xFF;
}

// Sizes and RVAs in 64 bits, so that contents too large for an image are refused rather
// than wrapped.
struct Layout {
  uint64_t TextRva, TextSize;
  uint64_t DataRva, DataSize;
  uint64_t ZeroFillRva;  // the end of .data's raw bytes
  uint64_t RelocRva;     // after the zero fill; in the file, right after .data's raw bytes
};

uint64_t AlignUp64(uint64_t Value, uint32_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// The .data section always exists so that the section list is the same for every image;
// an empty one gets a single zero byte. Without zero fill, file offsets equal RVAs.
Layout ComputeLayout(size_t CodeSize, size_t DataSize, uint32_t ZeroFill) {
  Layout L{};
  L.TextRva = AlignUp(kHeadersSize, kSectionAlignment);
  L.TextSize = std::max<uint64_t>(CodeSize, 1);
  L.DataRva = AlignUp64(L.TextRva + L.TextSize, kSectionAlignment);
  L.DataSize = std::max<uint64_t>(DataSize, 1);
  L.ZeroFillRva = AlignUp64(L.DataRva + L.DataSize, kFileAlignment);
  L.RelocRva = AlignUp64(L.ZeroFillRva + ZeroFill, kSectionAlignment);
  return L;
}

Layout ComputeLayout(const EbcImageContents &Contents) {
  return ComputeLayout(Contents.Code.size(), Contents.Data.size(), Contents.ZeroFill);
}

// Base relocation blocks: one per 4 KiB page, entries sorted, each block padded to a
// multiple of 4 bytes with an absolute (type 0) entry.
std::vector<uint8_t> BuildRelocations(const std::vector<uint32_t> &Rvas) {
  // The ordered map yields pages in ascending order whatever the order of Rvas. Sites 0xFF8 and
  // 0x1000 land in separate blocks, for pages 0 and 0x1000.
  std::map<uint32_t, std::vector<uint16_t>> Pages;
  for (uint32_t Rva : Rvas) {
    // Type in the top 4 bits, page offset in the low 12: RVA 0x1C8 becomes 0xA1C8 in page 0.
    Pages[Rva & ~0xFFFu].push_back(static_cast<uint16_t>((kRelocationDir64 << 12) | (Rva & 0xFFF)));
  }
  std::vector<uint8_t> Out;
  for (auto &[Page, Entries] : Pages) {
    std::sort(Entries.begin(), Entries.end());
    // Padding comes after the sort, which would otherwise move the zero entry to the front. A
    // single entry thus gives a block of 8 + 2 * 2 = 12 bytes.
    if (Entries.size() % 2 != 0) Entries.push_back(0);
    uint32_t At = static_cast<uint32_t>(Out.size());
    Out.resize(At + 8 + 2 * Entries.size());
    Put32(Out, At, Page);
    Put32(Out, At + 4, static_cast<uint32_t>(8 + 2 * Entries.size()));
    for (size_t Index = 0; Index < Entries.size(); ++Index) Put16(Out, At + 8 + 2 * Index, Entries[Index]);
  }
  return Out;
}

void WriteSectionHeader(std::vector<uint8_t> &Out, uint32_t At, const char *Name, uint32_t VirtualSize, uint32_t Rva,
                        uint32_t RawSize, uint32_t RawOffset, uint32_t Characteristics) {
  for (int Index = 0; Index < 8 && Name[Index] != '\0'; ++Index) Out[At + Index] = Name[Index];
  Put32(Out, At + 8, VirtualSize);
  Put32(Out, At + 12, Rva);
  Put32(Out, At + 16, RawSize);
  Put32(Out, At + 20, RawOffset);
  Put32(Out, At + 36, Characteristics);
}

}  // namespace

uint32_t SectionRva(size_t CodeSize, size_t DataSize, Section Which) {
  Layout L = ComputeLayout(CodeSize, DataSize, 0);
  return static_cast<uint32_t>(Which == Section::Text ? L.TextRva : Which == Section::Data ? L.DataRva : L.ZeroFillRva);
}

uint32_t SectionRva(const EbcImageContents &Contents, Section Which) {
  return SectionRva(Contents.Code.size(), Contents.Data.size(), Which);
}

std::vector<uint8_t> WriteEbcImage(const EbcImageContents &Contents) {
  if (Contents.EntryOffset % 2 != 0) throw std::invalid_argument("EntryOffset: EBC entry points are 2-byte aligned");
  if (Contents.EntryOffset >= Contents.Code.size()) throw std::invalid_argument("EntryOffset: outside the code");
  Layout L = ComputeLayout(Contents);
  auto SizeOf = [&](Section S) -> size_t {
    return S == Section::Text ? Contents.Code.size() : S == Section::Data ? Contents.Data.size() : Contents.ZeroFill;
  };
  auto RvaOf = [&](Section S) {
    return static_cast<uint32_t>(S == Section::Text ? L.TextRva : S == Section::Data ? L.DataRva : L.ZeroFillRva);
  };

  std::vector<uint8_t> Text = Contents.Code, Data = Contents.Data;
  Text.resize(L.TextSize);
  Data.resize(L.DataSize);
  std::vector<uint32_t> RelocRvas;
  for (size_t Index = 0; Index < Contents.Addresses.size(); ++Index) {
    const AbsoluteAddress &A = Contents.Addresses[Index];
    std::string Where = "Addresses[" + std::to_string(Index) + "]";
    if (uint64_t{A.Offset} + 8 > SizeOf(A.Where) || A.Where == Section::ZeroFill)
      throw std::invalid_argument(Where + ".Offset: slot outside its section");
    if (A.TargetOffset > SizeOf(A.Target)) throw std::invalid_argument(Where + ".TargetOffset: outside its section");
    // Image base 0: the stored value is the target's RVA until the loader relocates it.
    Put64(A.Where == Section::Text ? Text : Data, A.Offset, uint64_t{RvaOf(A.Target)} + A.TargetOffset);
    RelocRvas.push_back(RvaOf(A.Where) + A.Offset);
  }
  std::vector<uint8_t> Reloc = BuildRelocations(RelocRvas);
  // The directory covers the blocks; the section keeps at least one byte.
  uint32_t RelocDirectorySize = static_cast<uint32_t>(Reloc.size());
  uint32_t RelocSize = std::max<uint32_t>(RelocDirectorySize, 1);
  Reloc.resize(RelocSize);
  uint32_t RelocRva = static_cast<uint32_t>(L.RelocRva);
  uint64_t ImageEnd = AlignUp64(L.RelocRva + RelocSize, kSectionAlignment);
  if (ImageEnd > kMaxImageSize)
    throw std::invalid_argument("ZeroFill: the image would be larger than " + std::to_string(kMaxImageSize) + " bytes");
  uint32_t SizeOfImage = static_cast<uint32_t>(ImageEnd);
  uint32_t TextRva = static_cast<uint32_t>(L.TextRva), TextSize = static_cast<uint32_t>(L.TextSize);
  uint32_t DataRva = static_cast<uint32_t>(L.DataRva), DataSize = static_cast<uint32_t>(L.DataSize);
  // File offsets equal RVAs up to the end of .data's raw bytes (both alignments are 32);
  // .reloc follows them in the file, after the zero fill in the image.
  uint32_t DataRawSize = AlignUp(DataSize, kFileAlignment);
  uint32_t RelocRaw = DataRva + DataRawSize;
  std::vector<uint8_t> Out(AlignUp(RelocRaw + RelocSize, kFileAlignment), 0);
  Out[0] = 'M';
  Out[1] = 'Z';
  Put32(Out, 0x3C, kDosHeaderSize);
  uint32_t Pe = kDosHeaderSize;
  Out[Pe] = 'P';
  Out[Pe + 1] = 'E';
  uint32_t File = Pe + 4;
  Put16(Out, File + 0, kMachineEbc);
  Put16(Out, File + 2, kSectionCount);
  Put16(Out, File + 16, kOptionalHeaderSize);
  Put16(Out, File + 18, 0x0022);  // executable image, large address aware
  uint32_t Opt = File + kFileHeaderSize;
  Put16(Out, Opt + 0, 0x20B);
  Put32(Out, Opt + 4, TextSize);            // SizeOfCode
  Put32(Out, Opt + 8, DataSize);            // SizeOfInitializedData
  Put32(Out, Opt + 12, Contents.ZeroFill);  // SizeOfUninitializedData
  Put32(Out, Opt + 16, TextRva + Contents.EntryOffset);
  Put32(Out, Opt + 20, TextRva);  // BaseOfCode
  Put64(Out, Opt + 24, 0);        // ImageBase
  Put32(Out, Opt + 32, kSectionAlignment);
  Put32(Out, Opt + 36, kFileAlignment);
  Put32(Out, Opt + 56, SizeOfImage);
  Put32(Out, Opt + 60, TextRva);  // SizeOfHeaders
  Put16(Out, Opt + 68, Contents.Subsystem);
  Put64(Out, Opt + 72, 0x100000);  // stack reserve and commit, heap reserve and commit
  Put64(Out, Opt + 80, 0x1000);
  Put64(Out, Opt + 88, 0x100000);
  Put64(Out, Opt + 96, 0x1000);
  Put32(Out, Opt + 108, 16);  // NumberOfRvaAndSizes
  uint32_t Directory = Opt + 112 + 8 * kBaseRelocationDirectory;
  if (!RelocRvas.empty()) {
    Put32(Out, Directory, RelocRva);
    Put32(Out, Directory + 4, RelocDirectorySize);
  }
  uint32_t Sections = Opt + kOptionalHeaderSize;
  uint32_t DataVirtualSize = Contents.ZeroFill != 0 ? DataRawSize + Contents.ZeroFill : DataSize;
  WriteSectionHeader(Out, Sections, ".text", TextSize, TextRva, AlignUp(TextSize, kFileAlignment), TextRva, 0x60000020);
  WriteSectionHeader(Out, Sections + 40, ".data", DataVirtualSize, DataRva, DataRawSize, DataRva, 0xC0000040);
  WriteSectionHeader(Out, Sections + 80, ".reloc", RelocSize, RelocRva, AlignUp(RelocSize, kFileAlignment), RelocRaw,
                     0x42000040);
  std::copy(Text.begin(), Text.end(), Out.begin() + TextRva);
  std::copy(Data.begin(), Data.end(), Out.begin() + DataRva);
  std::copy(Reloc.begin(), Reloc.end(), Out.begin() + RelocRaw);
  return Out;
}

void WriteEbcImageFile(const std::string &Path, const EbcImageContents &Contents) {
  // Building the image before opening the file means that invalid contents throw without
  // truncating an existing file at Path.
  std::vector<uint8_t> Image = WriteEbcImage(Contents);
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
  // A failed open leaves the stream in its error state, so this one test covers that as well.
  if (!File) throw std::runtime_error(Path + ": cannot write the image");
}

}  // namespace ebcimage
