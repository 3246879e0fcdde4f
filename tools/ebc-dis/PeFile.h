// What the disassembler needs from a PE32+ file: headers, sections with their bytes, the
// entry point and the DIR64 relocation sites. Read from the file as it stands (nothing is
// mapped or relocated); every refusal names the file offset and field at fault.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace ebcdis {

struct PeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;
  std::vector<uint8_t> Bytes;  // the raw data, at most VirtualSize bytes of it (all of it when VirtualSize is 0)
  uint32_t ZeroFill = 0;       // VirtualSize beyond the raw data: zeros that the file does not hold

  bool IsCode() const { return (Characteristics & 0x20000020) != 0; }  // code, or executable
  bool IsRelocations() const { return Name == ".reloc"; }
};

struct PeFile {
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfInitializedData = 0;
  uint32_t EntryPoint = 0;  // RVA
  std::vector<PeSection> Sections;
  std::set<uint32_t> Relocations;     // RVAs of DIR64 sites
  std::vector<std::string> Warnings;  // relocation entries of other types, and the like

  // The section holding Rva, or null.
  const PeSection *SectionAt(uint64_t Rva) const;
};

// Reads Bytes as a PE32+ image. False, with Error naming Name, the offset and the field,
// when it is not one.
bool ReadPeFile(std::span<const uint8_t> Bytes, const std::string &Name, PeFile &Out, std::string &Error);

// "EFI application" and the like, or "unknown".
const char *SubsystemName(uint16_t Subsystem);

}  // namespace ebcdis
