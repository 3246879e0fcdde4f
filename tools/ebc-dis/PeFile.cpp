/*
 * Parses a PE32+ file from a byte span into a PeFile. ReadPeFile goes through the DOS, COFF and
 * optional headers, copies the sections and, last, has ReadRelocations collect the DIR64 sites,
 * which needs the sections and SizeOfImage already filled in. Reader carries the file bytes and
 * the error text: Need checks a range, Get reads without checking, and Fail writes the message.
 * Problems that still allow a listing go to Warnings; the others end the read with false, and Out
 * may then be partly filled.
 */
#include "tools/ebc-dis/PeFile.h"

#include <algorithm>
#include <cstring>

#include "tools/ebc-dis/EbcDisassembler.h"

namespace ebcdis {
namespace {

constexpr uint16_t kMaxSections = 96;
// Padding entries, skipped without a warning.
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocDir64 = 10;

// Holds only a view and references; the bytes, the name and the error string belong to the caller
// and must outlive it.
class Reader {
 public:
  Reader(std::span<const uint8_t> Bytes, const std::string &Name, std::string &Error)
      : Bytes(Bytes), Name(Name), Error(Error) {}

  // False (and the error) when Size bytes at Offset are not all in the file.
  bool Need(uint64_t Offset, uint64_t Size, const std::string &What) {
    // Written without Offset + Size, which could wrap. A size of 0 at the very end of the file
    // passes.
    if (Offset > Bytes.size() || Size > Bytes.size() - Offset) {
      return Fail("truncated: " + What + " at file offset " + FormatHex(Offset) + " (" + std::to_string(Size) +
                  " bytes) lies beyond the end of the file (size " + FormatHex(Bytes.size()) + ")");
    }
    return true;
  }
  // The result is false in every case, so that a caller can report and leave in one statement.
  bool Fail(const std::string &What) {
    Error = Name + ": " + What;
    return false;
  }
  // Little-endian: the bytes 4D 5A read as 0x5A4D. The range must have passed Need first, and Size
  // must not exceed 8.
  uint64_t Get(uint64_t Offset, unsigned Size) const {
    uint64_t Value = 0;
    for (unsigned Byte = 0; Byte < Size; Byte++) Value |= static_cast<uint64_t>(Bytes[Offset + Byte]) << (8 * Byte);
    return Value;
  }

  std::span<const uint8_t> Bytes;
  const std::string &Name;
  std::string &Error;
};

// Walks the blocks of the directory, each an 8-byte header with page RVA and block size, followed
// by 2-byte entries. It reads from the section's Bytes, so a directory that reaches into zero fill
// is refused.
bool ReadRelocations(Reader &R, PeFile &Out, uint32_t DirectoryRva, uint32_t DirectorySize) {
  const PeSection *Section = Out.SectionAt(DirectoryRva);
  // The sums are done in 64 bits, as a 32-bit RVA plus size could wrap and pass.
  if (Section == nullptr ||
      uint64_t{DirectoryRva} + DirectorySize > uint64_t{Section->VirtualAddress} + Section->Bytes.size()) {
    return R.Fail("base relocation directory at RVA " + FormatHex(DirectoryRva) + " (" + std::to_string(DirectorySize) +
                  " bytes) lies outside every section");
  }
  const std::vector<uint8_t> &Data = Section->Bytes;
  uint32_t At = DirectoryRva - Section->VirtualAddress, End = At + DirectorySize;
  // Fewer than eight bytes left cannot hold a block header and are ignored.
  while (At + 8 <= End) {
    // The top byte is widened first, because shifting it by 24 as an int could reach the sign bit.
    uint32_t Page =
        static_cast<uint32_t>(Data[At] | Data[At + 1] << 8 | Data[At + 2] << 16 | uint32_t{Data[At + 3]} << 24);
    uint32_t Size =
        static_cast<uint32_t>(Data[At + 4] | Data[At + 5] << 8 | Data[At + 6] << 16 | uint32_t{Data[At + 7]} << 24);
    // A size of 0 would keep At in place forever, and an odd one would make the last entry read
    // past its block.
    if (Size < 8 || Size > End - At || Size % 2 != 0) {
      return R.Fail("base relocation block at RVA " + FormatHex(Section->VirtualAddress + At) + " has size " +
                    std::to_string(Size) + ", outside 8 to " + std::to_string(End - At) + " or odd");
    }
    for (uint32_t Entry = At + 8; Entry < At + Size; Entry += 2) {
      uint16_t Word = static_cast<uint16_t>(Data[Entry] | Data[Entry + 1] << 8);
      // The top four bits are the type, the low twelve the offset in the page: 0xA123 in page
      // 0x2000 is type 10 at RVA 0x2123.
      uint16_t Type = Word >> 12;
      uint64_t Target = uint64_t{Page} + (Word & 0xFFF);
      if (Type == kRelocDir64 && Target + 8 > Out.SizeOfImage) {
        // A site the loader could not patch: refused as the loader refuses it, never dropped.
        return R.Fail("base relocation at RVA " + FormatHex(Section->VirtualAddress + Entry) + " (block page RVA " +
                      FormatHex(Page) + ") targets RVA " + FormatHex(Target) + ", outside SizeOfImage " +
                      FormatHex(Out.SizeOfImage));
      }
      if (Type == kRelocDir64) {
        // Relocations is a set, so a site listed twice counts once.
        Out.Relocations.insert(static_cast<uint32_t>(Target));
      } else if (Type != kRelocAbsolute) {
        Out.Warnings.push_back("relocation of type " + std::to_string(Type) + " at RVA " +
                               FormatHex(Page + (Word & 0xFFF)) + " ignored");
      }
    }
    // Size was checked against End - At, so At cannot pass End.
    At += Size;
  }
  return true;
}

}  // namespace

// Only bytes the file holds count: an RVA in a section's zero fill gives null. If sections
// overlap, the first in the table wins.
const PeSection *PeFile::SectionAt(uint64_t Rva) const {
  for (const PeSection &S : Sections) {
    if (Rva >= S.VirtualAddress && Rva - S.VirtualAddress < S.Bytes.size()) return &S;
  }
  return nullptr;
}

const char *SubsystemName(uint16_t Subsystem) {
  switch (Subsystem) {
    case 10: return "EFI application";
    case 11: return "EFI boot service driver";
    case 12: return "EFI runtime driver";
    case 13: return "EFI ROM";
    default: return "unknown";
  }
}

// Expects a fresh Out, as sections, relocations and warnings are added to what it already holds.
bool ReadPeFile(std::span<const uint8_t> Bytes, const std::string &Name, PeFile &Out, std::string &Error) {
  Reader R(Bytes, Name, Error);
  // These 64 bytes take in e_lfanew, the last field, at 0x3C.
  if (!R.Need(0, 64, "DOS header")) return false;
  if (R.Get(0, 2) != 0x5A4D)
    return R.Fail("DOS header e_magic is " + FormatHex(R.Get(0, 2)) + ", expected 0x5A4D (\"MZ\")");
  // Held in 64 bits, so that the offsets added to this 32-bit value cannot wrap.
  uint64_t Pe = R.Get(0x3C, 4);
  // Four bytes of signature and twenty of COFF header.
  if (!R.Need(Pe, 24, "PE signature and COFF header (e_lfanew)")) return false;
  if (R.Get(Pe, 4) != 0x4550)
    return R.Fail("PE signature at file offset " + FormatHex(Pe) + " is " + FormatHex(R.Get(Pe, 4)) +
                  ", expected 0x4550");
  uint64_t Coff = Pe + 4;
  Out.Machine = static_cast<uint16_t>(R.Get(Coff, 2));
  uint16_t SectionCount = static_cast<uint16_t>(R.Get(Coff + 2, 2));
  uint16_t OptionalSize = static_cast<uint16_t>(R.Get(Coff + 16, 2));
  uint64_t Opt = Coff + 20;
  if (OptionalSize < 112 || !R.Need(Opt, OptionalSize, "optional header")) {
    // Need has already written its own message, so only the size problem calls Fail.
    return OptionalSize < 112
               ? R.Fail("COFF header SizeOfOptionalHeader at file offset " + FormatHex(Coff + 16) + " is " +
                        std::to_string(OptionalSize) + ", below the 112 bytes of a PE32+ optional header")
               : false;
  }
  if (R.Get(Opt, 2) != 0x20B)
    return R.Fail("optional header Magic at file offset " + FormatHex(Opt) + " is " + FormatHex(R.Get(Opt, 2)) +
                  ", expected 0x20B (PE32+)");
  // The fixed offsets from here to the directory count at 108 end within the 112 bytes required
  // above.
  Out.EntryPoint = static_cast<uint32_t>(R.Get(Opt + 16, 4));
  Out.ImageBase = R.Get(Opt + 24, 8);
  Out.SectionAlignment = static_cast<uint32_t>(R.Get(Opt + 32, 4));
  Out.FileAlignment = static_cast<uint32_t>(R.Get(Opt + 36, 4));
  Out.SizeOfImage = static_cast<uint32_t>(R.Get(Opt + 56, 4));
  Out.SizeOfInitializedData = static_cast<uint32_t>(R.Get(Opt + 8, 4));
  Out.Subsystem = static_cast<uint16_t>(R.Get(Opt + 68, 2));
  uint32_t Directories = static_cast<uint32_t>(R.Get(Opt + 108, 4));
  // Directories take 8 bytes each after the first 112, so a header of 240 bytes holds 16. This
  // also covers the read of entry 5 further down.
  if (Directories > (OptionalSize - 112u) / 8) {
    return R.Fail("optional header NumberOfRvaAndSizes at file offset " + FormatHex(Opt + 108) + " is " +
                  std::to_string(Directories) + ", more than the header holds");
  }
  if (SectionCount > kMaxSections) {
    return R.Fail("COFF header NumberOfSections at file offset " + FormatHex(Coff + 2) + " is " +
                  std::to_string(SectionCount) + ", above " + std::to_string(kMaxSections));
  }
  // The table follows the optional header at its stated size, which may exceed 112 bytes.
  uint64_t Table = Opt + OptionalSize;
  if (!R.Need(Table, uint64_t{SectionCount} * 40, "section table")) return false;
  // The firmware loader requires sections in ascending, disjoint RVAs within SizeOfImage,
  // and raw data within the file; an image it refuses is not printed as a sound one.
  // Sections that overlap are still listed, each within its own bytes, under a warning.
  uint64_t PreviousEnd = 0;
  for (uint16_t Index = 0; Index < SectionCount; Index++) {
    uint64_t At = Table + uint64_t{Index} * 40;
    PeSection S;
    const char *NameBytes = reinterpret_cast<const char *>(Bytes.data() + At);
    // A name of 8 characters has no terminator, hence strnlen.
    S.Name.assign(NameBytes, strnlen(NameBytes, 8));
    S.VirtualSize = static_cast<uint32_t>(R.Get(At + 8, 4));
    S.VirtualAddress = static_cast<uint32_t>(R.Get(At + 12, 4));
    S.RawSize = static_cast<uint32_t>(R.Get(At + 16, 4));
    S.RawOffset = static_cast<uint32_t>(R.Get(At + 20, 4));
    S.Characteristics = static_cast<uint32_t>(R.Get(At + 36, 4));
    // With a VirtualSize of 0 the raw size applies.
    uint32_t Size = S.VirtualSize != 0 ? S.VirtualSize : S.RawSize;
    std::string What = "section " + std::to_string(Index) + " (" + S.Name + ")";
    // Layout checks use the larger of the two sizes, in 64 bits so that adding VirtualAddress
    // cannot wrap.
    uint64_t Span = std::max(S.VirtualSize, S.RawSize);
    if (S.VirtualAddress < PreviousEnd) {
      Out.Warnings.push_back(What + " VirtualAddress " + FormatHex(S.VirtualAddress) +
                             " (section header at file offset " + FormatHex(At) +
                             ") overlaps the previous section, which ends at RVA " + FormatHex(PreviousEnd) +
                             ": the firmware loader refuses this image");
    }
    if (S.VirtualAddress + Span > Out.SizeOfImage) {
      return R.Fail(What + " VirtualSize " + FormatHex(S.VirtualSize) + " at RVA " + FormatHex(S.VirtualAddress) +
                    " (section header at file offset " + FormatHex(At) + ") lies outside SizeOfImage " +
                    FormatHex(Out.SizeOfImage));
    }
    // Checks the full raw size, including any part beyond VirtualSize that is not copied below.
    if (S.RawSize != 0 && !R.Need(S.RawOffset, S.RawSize, What + " raw data (SizeOfRawData)")) return false;
    // A section lying inside an earlier one must not lower the end, hence max.
    PreviousEnd = std::max(PreviousEnd, S.VirtualAddress + Span);
    // With VirtualSize 0x1234 and RawSize 0x1000, 0x1000 bytes are copied and 0x234 become
    // ZeroFill. With 0x123 and 0x200, 0x123 bytes are copied and ZeroFill is 0.
    uint32_t Raw = std::min(S.RawSize, Size);
    // Still needed when RawSize is 0: RawOffset must lie in the file even then, as the iterators
    // below are formed from it.
    if (!R.Need(S.RawOffset, Raw, What + " raw data")) return false;
    // Copied, so the PeFile does not depend on the caller's buffer.
    S.Bytes.assign(Bytes.begin() + S.RawOffset, Bytes.begin() + S.RawOffset + Raw);
    S.ZeroFill = Size - Raw;
    Out.Sections.push_back(std::move(S));
  }
  // The firmware loader maps an image anywhere, so it refuses one whose absolute addresses
  // could never be relocated: no base relocation directory, yet a .reloc section or an
  // ImageBase of 0.
  bool Loadable = Out.Machine == 0x0EBC || Out.Machine == 0x8664;
  // Directories count from 0, so entry 5 exists only if the count is at least 6.
  if (Loadable && Directories <= 5) {
    bool RelocSection =
        std::any_of(Out.Sections.begin(), Out.Sections.end(), [](const PeSection &S) { return S.Name == ".reloc"; });
    if (RelocSection || Out.ImageBase == 0) {
      return R.Fail("optional header NumberOfRvaAndSizes at file offset " + FormatHex(Opt + 108) + " is " +
                    std::to_string(Directories) + ", without the base relocation directory (entry 5), yet " +
                    (RelocSection ? std::string("the image has a .reloc section") : "its ImageBase is 0x0") +
                    ": the firmware loader refuses this image, whose absolute addresses would never be relocated");
    }
  }
  if (Directories > 5) {
    // Entry 5 is at offset 152 of the optional header, its RVA first and its size four bytes
    // later.
    uint32_t RelocRva = static_cast<uint32_t>(R.Get(Opt + 112 + 5 * 8, 4));
    uint32_t RelocSize = static_cast<uint32_t>(R.Get(Opt + 112 + 5 * 8 + 4, 4));
    // A size of 0 means no relocations, whatever the RVA.
    if (RelocSize != 0 && !ReadRelocations(R, Out, RelocRva, RelocSize)) return false;
  }
  return true;
}

}  // namespace ebcdis
