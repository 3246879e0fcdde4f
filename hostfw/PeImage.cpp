/*
 * Turns the bytes of a PE file into a relocated image in fresh memory. MapPeImage drives three
 * stages: Parser checks the headers and fills an ImageInfo, the headers and sections are copied to
 * their RVAs, and Relocate patches absolute addresses in that copy. The order matters, because the
 * copying and patching do few bounds checks of their own and rely on the ranges Parser has
 * accepted. File offsets and RVAs are different scales here: Parser reads by file offset, Relocate
 * by RVA, and FileOffsetOf converts back for error messages.
 */
#include "hostfw/PeImage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hostfw {
namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kLfanewOffset = 0x3C;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalFixedSize = 112;  // PE32+ optional header before the directories
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMaxSections = 96;
// 256 MiB; caps what a header can make MapPeImage ask mmap for.
constexpr uint32_t kMaxImageSize = 256u << 20;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint32_t kMaxDirectories = 16;
// Padding entry that fills up a relocation block; Relocate skips it.
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocDir64 = 10;

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Copies the value out because header fields need not be aligned in the buffer. There is no bounds
// check here, so the range must already have been accepted by Need or an equivalent test. The
// bytes are taken in host order, which matches the file on a little-endian host.
template <typename T>
T Read(std::span<const uint8_t> Bytes, size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

bool IsPowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Checks run in file order; the first failure is the answer.
class Parser {
 public:
  // Keeps a view of the bytes and a reference to the name, so both must outlive the parser.
  Parser(std::span<const uint8_t> Bytes, const std::string &Name) : Bytes(Bytes), Name(Name) {}

  // Fills Info while it checks, so after false Info may hold some fields and sections; the caller
  // has to discard it.
  bool Parse(ImageInfo &Info);
  const std::string &Error() const { return Message; }

 private:
  bool Refuse(const std::string &What) {
    Message = Name + ": " + What;
    return false;
  }
  // Compares by subtraction so that a huge Offset or Size cannot wrap round. In a file of 0x100
  // bytes, offset 0xF0 with size 0x20 is refused because 0x20 exceeds the 0x10 bytes left.
  bool Need(size_t Offset, size_t Size, const char *What) {
    if (Offset > Bytes.size() || Size > Bytes.size() - Offset) {
      return Refuse(std::string("truncated: ") + What + " at file offset " + Hex(Offset) + "+" + Hex(Size) +
                    " lies beyond the end of the file (size " + Hex(Bytes.size()) + ")");
    }
    return true;
  }
  bool ParseSections(ImageInfo &Info, size_t TableOffset, uint16_t Count);

  std::span<const uint8_t> Bytes;
  const std::string &Name;
  std::string Message;
};

bool Parser::Parse(ImageInfo &Info) {
  if (!Need(0, kDosHeaderSize, "DOS header")) return false;
  if (Bytes[0] != 'M' || Bytes[1] != 'Z') {
    return Refuse("bad magic: DOS header e_magic is " + Hex(Read<uint16_t>(Bytes, 0)) + ", expected 0x5A4D (\"MZ\")");
  }
  // This offset can be any 32-bit value, so the signature and the COFF header behind it are
  // bounds-checked together before either is read.
  uint32_t PeOffset = Read<uint32_t>(Bytes, kLfanewOffset);
  if (!Need(PeOffset, 4 + kCoffHeaderSize, "PE signature and COFF header (e_lfanew)")) return false;
  if (std::memcmp(Bytes.data() + PeOffset, "PE\0\0", 4) != 0) {
    return Refuse("bad magic: PE signature at file offset " + Hex(PeOffset) + " is " +
                  Hex(Read<uint32_t>(Bytes, PeOffset)) + ", expected 0x4550 (\"PE\\0\\0\")");
  }
  size_t Coff = PeOffset + 4;
  Info.Machine = Read<uint16_t>(Bytes, Coff);
  uint16_t SectionCount = Read<uint16_t>(Bytes, Coff + 2);
  Info.TimeDateStamp = Read<uint32_t>(Bytes, Coff + 4);
  uint16_t OptionalSize = Read<uint16_t>(Bytes, Coff + 16);
  uint16_t Characteristics = Read<uint16_t>(Bytes, Coff + 18);
  if (Info.Machine != kMachineX64 && Info.Machine != kMachineEbc) {
    return Refuse("COFF Machine " + Hex(Info.Machine) + " is not x64 (0x8664) or EBC (0xEBC)");
  }
  if (SectionCount == 0 || SectionCount > kMaxSections) {
    return Refuse("COFF NumberOfSections " + std::to_string(SectionCount) + " is outside 1.." +
                  std::to_string(kMaxSections));
  }
  if ((Characteristics & kExecutableImage) == 0) {
    return Refuse("COFF Characteristics " + Hex(Characteristics) + " lack IMAGE_FILE_EXECUTABLE_IMAGE (0x2)");
  }
  // With at least 112 bytes here and the whole header inside the file, the fixed-offset reads
  // below, the last at 108, need no checks of their own.
  if (OptionalSize < kOptionalFixedSize) {
    return Refuse("COFF SizeOfOptionalHeader " + Hex(OptionalSize) + " is below the PE32+ minimum 0x70");
  }
  size_t Opt = Coff + kCoffHeaderSize;
  if (!Need(Opt, OptionalSize, "optional header")) return false;
  Info.Magic = Read<uint16_t>(Bytes, Opt);
  if (Info.Magic != kPe32PlusMagic) {
    return Refuse("bad magic: optional header Magic " + Hex(Info.Magic) + " is not PE32+ (0x20B)");
  }
  Info.AddressOfEntryPoint = Read<uint32_t>(Bytes, Opt + 16);
  Info.ImageBase = Read<uint64_t>(Bytes, Opt + 24);
  Info.SectionAlignment = Read<uint32_t>(Bytes, Opt + 32);
  Info.FileAlignment = Read<uint32_t>(Bytes, Opt + 36);
  Info.SizeOfImage = Read<uint32_t>(Bytes, Opt + 56);
  Info.SizeOfHeaders = Read<uint32_t>(Bytes, Opt + 60);
  Info.Subsystem = Read<uint16_t>(Bytes, Opt + 68);
  uint32_t DirectoryCount = Read<uint32_t>(Bytes, Opt + 108);
  if (!IsPowerOfTwo(Info.SectionAlignment)) {
    return Refuse("optional header SectionAlignment " + Hex(Info.SectionAlignment) + " is not a power of two");
  }
  if (!IsPowerOfTwo(Info.FileAlignment) || Info.FileAlignment > Info.SectionAlignment) {
    return Refuse("optional header FileAlignment " + Hex(Info.FileAlignment) +
                  " is not a power of two at most SectionAlignment");
  }
  // The alignment was found to be a power of two above, hence not zero, so the remainder is
  // defined.
  if (Info.SizeOfImage == 0 || Info.SizeOfImage > kMaxImageSize || Info.SizeOfImage % Info.SectionAlignment != 0) {
    return Refuse("optional header SizeOfImage " + Hex(Info.SizeOfImage) +
                  " is 0, above 256 MiB or not a multiple of SectionAlignment");
  }
  // Each directory takes 8 bytes after the fixed part: 16 of them need 112 + 128 = 240 bytes. The
  // 64-bit factor keeps a large count from wrapping.
  if (DirectoryCount > kMaxDirectories || kOptionalFixedSize + 8ull * DirectoryCount > OptionalSize) {
    return Refuse("optional header NumberOfRvaAndSizes " + std::to_string(DirectoryCount) +
                  " exceeds 16 or the SizeOfOptionalHeader " + Hex(OptionalSize));
  }
  // The section table follows the declared optional header size, not the last directory, so extra
  // bytes between them are skipped.
  size_t TableOffset = Opt + OptionalSize;
  size_t HeadersEnd = TableOffset + kSectionHeaderSize * SectionCount;
  if (!Need(TableOffset, kSectionHeaderSize * SectionCount, "section table")) return false;
  // These three bounds let MapPeImage copy SizeOfHeaders bytes without reading past the file or
  // writing past the mapping.
  if (Info.SizeOfHeaders < HeadersEnd || Info.SizeOfHeaders > Bytes.size() || Info.SizeOfHeaders > Info.SizeOfImage) {
    return Refuse("optional header SizeOfHeaders " + Hex(Info.SizeOfHeaders) + " does not cover the section table (" +
                  Hex(HeadersEnd) + ") within the file and the image");
  }
  // Entries are stored in file order, empty ones included, so the index in Directories is the
  // directory number and its size tells whether an entry exists. The end is summed in 64 bits; an
  // entry of size 0 passes with whatever RVA it has.
  for (uint32_t Index = 0; Index < DirectoryCount; Index++) {
    ImageInfo::Directory Dir{Read<uint32_t>(Bytes, Opt + 112 + 8 * Index),
                             Read<uint32_t>(Bytes, Opt + 116 + 8 * Index)};
    if (Dir.Size != 0 && (uint64_t)Dir.VirtualAddress + Dir.Size > Info.SizeOfImage) {
      return Refuse("data directory " + std::to_string(Index) + " (RVA " + Hex(Dir.VirtualAddress) + ", size " +
                    Hex(Dir.Size) + ") lies outside SizeOfImage " + Hex(Info.SizeOfImage));
    }
    Info.Directories.push_back(Dir);
  }
  if (!ParseSections(Info, TableOffset, SectionCount)) return false;
  // The image is mapped wherever the process has room, never at its ImageBase: without a
  // base relocation directory its absolute addresses keep the values they were linked
  // with. A .reloc section says it has such addresses; an ImageBase of 0 cannot be where
  // it runs.
  if (DirectoryCount <= kBaseRelocationDirectory) {
    bool RelocSection = std::any_of(Info.Sections.begin(), Info.Sections.end(),
                                    [](const ImageSection &Section) { return Section.Name == ".reloc"; });
    if (RelocSection || Info.ImageBase == 0) {
      return Refuse("optional header NumberOfRvaAndSizes " + std::to_string(DirectoryCount) +
                    " leaves out the base relocation directory (entry 5), yet " +
                    (RelocSection ? std::string("the image has a .reloc section") : "its ImageBase is 0x0") +
                    ": its absolute addresses would never be relocated");
    }
  }
  // An entry point of 0 fails here too, since sections start at or after SizeOfHeaders, which is
  // above 0.
  bool EntryInSection = false;
  for (const ImageSection &Section : Info.Sections) {
    uint32_t Span = std::max(Section.VirtualSize, Section.RawSize);
    EntryInSection |= Info.AddressOfEntryPoint >= Section.VirtualAddress &&
                      Info.AddressOfEntryPoint < (uint64_t)Section.VirtualAddress + Span;
  }
  if (!EntryInSection) {
    return Refuse("optional header AddressOfEntryPoint " + Hex(Info.AddressOfEntryPoint) + " lies in no section");
  }
  if (Info.Directories.size() > kImportDirectory && Info.Directories[kImportDirectory].Size != 0) {
    return Refuse("import directory is not empty (RVA " + Hex(Info.Directories[kImportDirectory].VirtualAddress) +
                  "): firmware images import nothing");
  }
  return true;
}

bool Parser::ParseSections(ImageInfo &Info, size_t TableOffset, uint16_t Count) {
  // Starting at the end of the headers keeps the first section off them. Sections must then come
  // in ascending order: with an alignment of 0x1000, one at 0x1000 spanning 0x1234 ends at 0x2234,
  // so the next can start at 0x3000 at the earliest.
  uint64_t PreviousEnd = Info.SizeOfHeaders;
  for (uint16_t Index = 0; Index < Count; Index++) {
    size_t At = TableOffset + kSectionHeaderSize * Index;
    ImageSection Section;
    // A name that uses all 8 bytes has no terminator in the file; the ninth byte supplies it.
    char RawName[9] = {};
    std::memcpy(RawName, Bytes.data() + At, 8);
    Section.Name = RawName;
    Section.VirtualSize = Read<uint32_t>(Bytes, At + 8);
    Section.VirtualAddress = Read<uint32_t>(Bytes, At + 12);
    Section.RawSize = Read<uint32_t>(Bytes, At + 16);
    Section.RawOffset = Read<uint32_t>(Bytes, At + 20);
    Section.Characteristics = Read<uint32_t>(Bytes, At + 36);
    std::string Label = "section " + std::to_string(Index) + " (" + Section.Name + ")";
    // Takes the larger size because MapPeImage copies RawSize bytes when VirtualSize is 0. Being
    // 64 bits wide, it also keeps the sum with VirtualAddress from wrapping.
    uint64_t Span = std::max(Section.VirtualSize, Section.RawSize);
    if (Section.VirtualAddress % Info.SectionAlignment != 0 || Section.VirtualAddress < PreviousEnd) {
      return Refuse(Label + " VirtualAddress " + Hex(Section.VirtualAddress) +
                    " is unaligned or overlaps the headers or the previous section");
    }
    if (Section.VirtualAddress + Span > Info.SizeOfImage) {
      return Refuse(Label + " RVA " + Hex(Section.VirtualAddress) + "+" + Hex(Span) + " lies outside SizeOfImage " +
                    Hex(Info.SizeOfImage));
    }
    // A section without raw data may carry any file offset, as nothing is read from it.
    if (Section.RawSize != 0 && (uint64_t)Section.RawOffset + Section.RawSize > Bytes.size()) {
      return Refuse(Label + " raw data at file offset " + Hex(Section.RawOffset) + "+" + Hex(Section.RawSize) +
                    " lies outside the file (size " + Hex(Bytes.size()) + ")");
    }
    PreviousEnd = Section.VirtualAddress + Span;
    Info.Sections.push_back(Section);
  }
  return true;
}

// The file offset that holds Rva, for messages; the RVA itself when no section holds it.
uint64_t FileOffsetOf(const ImageInfo &Info, uint32_t Rva) {
  for (const ImageSection &Section : Info.Sections) {
    // Tests RawSize, since bytes beyond it have no place in the file. With a section at RVA 0x2000
    // and raw offset 0x600, RVA 0x2010 gives 0x610.
    if (Rva >= Section.VirtualAddress && Rva < Section.VirtualAddress + Section.RawSize) {
      return Section.RawOffset + (Rva - Section.VirtualAddress);
    }
  }
  return Rva;
}

// Walks the relocation blocks in the mapped image and applies every DIR64 entry.
std::string Relocate(ImageInfo &Info, const std::string &Name) {
  if (Info.Directories.size() <= kBaseRelocationDirectory) return "";
  ImageInfo::Directory Dir = Info.Directories[kBaseRelocationDirectory];
  uint8_t *Base = Info.MappedBase;
  // Unsigned, so a mapping below ImageBase works as well: the difference wraps and the addition
  // wraps back. An ImageBase of 0x10000000 mapped at 0x50000000 gives 0x40000000, turning
  // 0x10001234 into 0x50001234.
  uint64_t Delta = reinterpret_cast<uintptr_t>(Base) - Info.ImageBase;
  uint32_t Offset = 0;
  while (Offset < Dir.Size) {
    uint32_t BlockRva = Dir.VirtualAddress + Offset;
    if (Dir.Size - Offset < 8) {
      return Name + ": relocation block header at file offset " + Hex(FileOffsetOf(Info, BlockRva)) +
             " is cut off by the directory end";
    }
    uint32_t PageRva;
    uint32_t BlockSize;
    std::memcpy(&PageRva, Base + BlockRva, 4);
    std::memcpy(&BlockSize, Base + BlockRva + 4, 4);
    // The minimum of 8 guarantees progress, as a size of 0 would loop forever. An even size holds
    // whole 2-byte entries, and the upper limit keeps reads inside the directory, which Parse has
    // placed inside the image.
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Dir.Size - Offset) {
      return Name + ": relocation block at file offset " + Hex(FileOffsetOf(Info, BlockRva)) + " has SizeOfBlock " +
             Hex(BlockSize) + " (below 8, odd or past the directory)";
    }
    for (uint32_t Entry = 8; Entry < BlockSize; Entry += 2) {
      uint16_t Word;
      std::memcpy(&Word, Base + BlockRva + Entry, 2);
      // The top 4 bits are the type, the low 12 the offset in the page: 0xA123 with PageRva 0x1000
      // is type 10 at RVA 0x1123.
      uint16_t Type = Word >> 12;
      uint64_t Target = (uint64_t)PageRva + (Word & 0xFFF);
      uint64_t EntryOffset = FileOffsetOf(Info, BlockRva + Entry);
      if (Type == kRelocAbsolute) continue;
      if (Type != kRelocDir64) {
        return Name + ": unknown relocation type " + std::to_string(Type) + " at file offset " + Hex(EntryOffset);
      }
      // All 8 bytes must fit, since PageRva comes from the file unchecked.
      if (Target + 8 > Info.SizeOfImage) {
        return Name + ": relocation at file offset " + Hex(EntryOffset) + " targets RVA " + Hex(Target) +
               " outside the image";
      }
      uint64_t Value;
      std::memcpy(&Value, Base + Target, 8);
      Value += Delta;
      std::memcpy(Base + Target, &Value, 8);
      Info.RelocationCount++;
    }
    Offset += BlockSize;
  }
  return "";
}

}  // namespace

MappedPe MapPeImage(std::span<const uint8_t> Bytes, const std::string &Name) {
  MappedPe Result;
  Result.Info.Name = Name;
  Parser Checks(Bytes, Name);
  if (!Checks.Parse(Result.Info)) {
    Result.Error = Checks.Error();
    // Drops the fields a failed parse has already filled.
    Result.Info = ImageInfo{};
    return Result;
  }
  ImageInfo &Info = Result.Info;
  // Anonymous pages start as zeros, which supplies the gaps between sections and the parts with no
  // file data.
  void *Memory =
      mmap(nullptr, Info.SizeOfImage, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    Result.Error = Name + ": cannot map " + Hex(Info.SizeOfImage) + " bytes of executable memory";
    return Result;
  }
  Info.MappedBase = static_cast<uint8_t *>(Memory);
  std::memcpy(Info.MappedBase, Bytes.data(), Info.SizeOfHeaders);
  for (const ImageSection &Section : Info.Sections) {
    // File padding past VirtualSize is left out: sizes 0x10 virtual and 0x200 raw copy 0x10 bytes.
    // With 0x300 virtual and 0x200 raw, 0x200 are copied and the rest stays zero.
    uint32_t Copy = Section.VirtualSize != 0 ? std::min(Section.VirtualSize, Section.RawSize) : Section.RawSize;
    if (Copy != 0) std::memcpy(Info.MappedBase + Section.VirtualAddress, Bytes.data() + Section.RawOffset, Copy);
  }
  // Runs after all sections are in place, because the relocation blocks are themselves read from
  // the mapped image.
  std::string Error = Relocate(Info, Name);
  if (!Error.empty()) {
    // Unmaps before Info is cleared, since Info holds the only base and size used for it here.
    UnmapPeImage(Info.MappedBase, Info.SizeOfImage);
    Result.Info = ImageInfo{};
    Result.Error = Error;
    return Result;
  }
  Result.MappedSize = Info.SizeOfImage;
  return Result;
}

// Size must be the full mapped size, as in MappedSize; a null Base does nothing.
void UnmapPeImage(uint8_t *Base, size_t Size) {
  if (Base != nullptr) munmap(Base, Size);
}

}  // namespace hostfw
