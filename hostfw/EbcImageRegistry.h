// What efihost knows of every image it has loaded, for naming addresses in traces, the
// debugger, fault and memory-error reports: the mapped range, the sections and, for an
// EBC image, the symbols map (NAME.map beside NAME.efi, or one named for it). An
// address is named "FUNCTION+0xN" inside a label of the map, else "FILE.efi+0xN".
// Later facts about an image (a line table) join its record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hostfw/Firmware.h"
#include "tools/host-support/EbcDebugInfo.h"
#include "tools/host-support/EbcSymbols.h"

namespace hostfw {

using hostsupport::EbcSymbol;
using hostsupport::EbcSymbolMap;

struct RegisteredSection {
  uint32_t Start = 0;  // RVA range [Start, End)
  uint32_t End = 0;
  bool Code = false;  // code or executable
};

struct RegisteredImage {
  std::string Name;  // the file name, without its folder
  std::string Path;
  uint64_t Base = 0;
  uint64_t Size = 0;
  uint64_t Entry = 0;  // address of the entry point
  bool Ebc = false;
  bool Interpreter = false;  // the image that runs EBC code (publishes EFI_EBC_PROTOCOL)
  bool Unloaded = false;
  std::vector<RegisteredSection> Sections;
  std::shared_ptr<const EbcSymbolMap> Symbols;  // null without a map
  std::string MapFile;
  std::shared_ptr<const hostsupport::EbcDebugInfo> Debug;  // NAME.dbg beside NAME.efi, or null

  // The index of the section holding Rva, or -1.
  int SectionOf(uint32_t Rva) const;
  bool IsCode(uint64_t Address) const;
  bool Contains(uint64_t Address) const { return Address >= Base && Address - Base < Size; }
};

class EbcImageRegistry {
 public:
  // The map for the image named Image (its path as given, or its file name); Map is read
  // when such an image is loaded. An empty Image stands for the application.
  void NameMap(const std::string &Image, const std::string &Map) { Explicit.push_back({Image, Map, false}); }
  void SetApplication(const std::string &Path) { Application = Path; }
  // Reads and checks the maps named for the images in Files (path, bytes) before any runs;
  // the message of the first that cannot be read or belongs to another image, or "".
  std::string CheckNamedMaps(const std::vector<std::pair<std::string, std::span<const uint8_t>>> &Files);

  // Records a loaded image; Bytes is its file. Warnings (a map without identity, a map
  // found beside the image that belongs to another) are appended; the result is the
  // error of a named map that cannot be used, or "".
  std::string Add(const ImageInfo &Info, std::span<const uint8_t> Bytes, std::vector<std::string> &Warnings);
  void MarkUnloaded(uint64_t Base);
  // Marks the loaded image holding Address as the interpreter of EBC code.
  void MarkInterpreterAt(uint64_t Address);

  // The latest image, loaded or not, holding Address; null outside every image.
  const RegisteredImage *At(uint64_t Address) const;
  // "FUNCTION+0xN", "FILE.efi+0xN", or "" outside every image.
  std::string Name(uint64_t Address) const;
  // The symbol covering Address inside its section, or null; *Offset gets the distance.
  const EbcSymbol *SymbolAt(uint64_t Address, uint64_t *Offset = nullptr) const;
  // A label of any loaded EBC image (the latest first), LABEL+N, FILE.efi+N, or nullopt.
  std::optional<uint64_t> Resolve(const std::string &Text) const;
  const std::vector<RegisteredImage> &Images() const { return All; }
  // "FILE:LINE" of the C line Address belongs to, or "".
  std::string SourceLine(uint64_t Address) const;
  // The named maps that matched no loaded image, as "IMAGE=MAP".
  std::vector<std::string> UnusedNamedMaps() const;

 private:
  struct NamedMap {
    std::string Image, Map;
    bool Used;
  };
  // Reads Map and checks it against Bytes; null with Error, or the map.
  std::shared_ptr<const EbcSymbolMap> LoadMap(const std::string &Map, const std::string &ImagePath,
                                              std::span<const uint8_t> Bytes, std::string &Error, std::string &Warning);
  NamedMap *NamedFor(const std::string &Path);

  std::vector<NamedMap> Explicit;
  std::string Application;
  std::vector<RegisteredImage> All;
};

// The registry of the process, which the fault handler and the pool read too.
EbcImageRegistry &ImageRegistry();

}  // namespace hostfw
