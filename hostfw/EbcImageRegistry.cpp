/*
 * Keeps a record per loaded image and answers questions about addresses from it. Add builds the
 * record from the loader's facts and attaches the symbols map and debug information that match the
 * file's bytes; MarkUnloaded sets a flag and keeps the record, so that a report can still name
 * code that is gone. Name, SymbolAt and SourceLine pick the image with At and go on by RVA in its
 * tables, while Resolve leads from a name back to an address. NameMap and SetApplication have to
 * come before CheckNamedMaps and Add, which match paths against what they stored.
 */
#include "hostfw/EbcImageRegistry.h"

#include <filesystem>
#include <string_view>

#include "tools/host-support/FileReader.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/Printable.h"

namespace hostfw {
namespace {

constexpr uint32_t kCodeOrExecutable = 0x20000020;  // IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE
constexpr uint16_t kMachineEbcImage = 0x0EBC;
// A map line per label, and a label per instruction at most, of an image of at most
// kPeImageLimit bytes.
constexpr size_t kSymbolsMapLimit = hostsupport::kPeImageLimit;

std::string FileName(const std::string &Path) { return std::filesystem::path(Path).filename().string(); }

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// NAME.dbg for the image file Bytes; null with Error when it cannot be read or belongs
// to other bytes.
std::shared_ptr<const hostsupport::EbcDebugInfo> LoadDebugInfo(const std::string &Path, std::span<const uint8_t> Bytes,
                                                               std::string &Error) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, kSymbolsMapLimit, "debug information");
  if (!File) {
    Error = File.Error;
    return nullptr;
  }
  auto Info = std::make_shared<hostsupport::EbcDebugInfo>();
  std::string_view Text(reinterpret_cast<const char *>(File.Bytes.data()), File.Bytes.size());
  if (!hostsupport::ParseEbcDebugInfo(Text, Path, *Info, Error)) return nullptr;
  // The identity in the file is compared with one computed from the image's bytes. A file without
  // an identity is refused as well, because line numbers of another build would mislead.
  if (!Info->Identity || !(*Info->Identity == hostsupport::IdentifyImage(Bytes))) {
    Error = hostsupport::Printable(Path) + ": the debug information of another image";
    return nullptr;
  }
  return Info;
}

}  // namespace

std::string EbcImageRegistry::SourceLine(uint64_t Address) const {
  const RegisteredImage *I = At(Address);
  if (I == nullptr || I->Debug == nullptr) return "";
  const hostsupport::EbcSourceRow *Row = I->Debug->RowAt(static_cast<uint32_t>(Address - I->Base));
  return Row == nullptr ? "" : I->Debug->FileName(Row->File) + ":" + std::to_string(Row->Line);
}

int RegisteredImage::SectionOf(uint32_t Rva) const {
  for (size_t Index = 0; Index < Sections.size(); Index++) {
    if (Rva >= Sections[Index].Start && Rva < Sections[Index].End) return static_cast<int>(Index);
  }
  return -1;
}

bool RegisteredImage::IsCode(uint64_t Address) const {
  if (!Contains(Address)) return false;
  // An address in the headers or in a gap between sections belongs to no section and so does not
  // count as code.
  int Section = SectionOf(static_cast<uint32_t>(Address - Base));
  return Section >= 0 && Sections[static_cast<size_t>(Section)].Code;
}

EbcImageRegistry &ImageRegistry() {
  // Built at the first call, then shared by every caller in the process.
  static EbcImageRegistry Registry;
  return Registry;
}

// An entry with an empty Image matches the application's path, once that is set; the others match
// by the path as given or by the bare file name. The first match wins. The pointer leads into
// Explicit, so it must not be kept across a NameMap.
EbcImageRegistry::NamedMap *EbcImageRegistry::NamedFor(const std::string &Path) {
  for (NamedMap &M : Explicit) {
    bool Named =
        M.Image.empty() ? !Application.empty() && Path == Application : M.Image == Path || M.Image == FileName(Path);
    if (Named) return &M;
  }
  return nullptr;
}

std::shared_ptr<const EbcSymbolMap> EbcImageRegistry::LoadMap(const std::string &Map, const std::string &ImagePath,
                                                              std::span<const uint8_t> Bytes, std::string &Error,
                                                              std::string &Warning) {
  hostsupport::FileContents File = hostsupport::ReadFile(Map, kSymbolsMapLimit, "a symbols map");
  if (!File) {
    Error = File.Error;
    return nullptr;
  }
  auto Symbols = std::make_shared<EbcSymbolMap>();
  std::string_view Text(reinterpret_cast<const char *>(File.Bytes.data()), File.Bytes.size());
  if (!hostsupport::ParseEbcSymbols(Text, Map, *Symbols, Error)) return nullptr;
  // A text returned here refuses the map, while a Warning can come with a map that is still used.
  Error = hostsupport::CheckMapIdentity(*Symbols, hostsupport::Printable(Map), hostsupport::Printable(ImagePath), Bytes,
                                        Warning);
  if (!Error.empty()) return nullptr;
  return Symbols;
}

std::string EbcImageRegistry::CheckNamedMaps(
    const std::vector<std::pair<std::string, std::span<const uint8_t>>> &Files) {
  for (const auto &[Path, Bytes] : Files) {
    if (NamedMap *M = NamedFor(Path)) {
      std::string Error, Warning;
      // The map is read for its verdict and dropped; Add reads it again when the image is loaded,
      // and passes on the warning ignored here.
      if (!LoadMap(M->Map, Path, Bytes, Error, Warning)) return Error;
    }
  }
  return "";
}

std::string EbcImageRegistry::Add(const ImageInfo &Info, std::span<const uint8_t> Bytes,
                                  std::vector<std::string> &Warnings) {
  RegisteredImage I;
  I.Path = Info.Name;
  I.Name = FileName(Info.Name);
  I.Base = reinterpret_cast<uint64_t>(Info.MappedBase);
  I.Size = Info.SizeOfImage;
  I.Entry = I.Base + Info.AddressOfEntryPoint;
  I.Ebc = Info.Machine == kMachineEbcImage;
  for (const ImageSection &S : Info.Sections) {
    I.Sections.push_back(
        {S.VirtualAddress, S.VirtualAddress + S.VirtualSize, (S.Characteristics & kCodeOrExecutable) != 0});
  }
  std::string Error;
  // Without the file's bytes there is nothing to check an identity against, so such an image gets
  // neither a map nor debug information.
  if (I.Ebc && !Bytes.empty()) {
    std::string Warning;
    // A map named for the image is binding: its failure becomes the result, and the .map file
    // beside the image is not tried in its place.
    if (NamedMap *M = NamedFor(Info.Name)) {
      M->Used = true;
      I.Symbols = LoadMap(M->Map, Info.Name, Bytes, Error, Warning);
      I.MapFile = M->Map;
    } else if (std::filesystem::path Beside = std::filesystem::path(Info.Name).replace_extension(".map");
               std::filesystem::is_regular_file(Beside)) {
      std::string BesideError;
      I.Symbols = LoadMap(Beside.string(), Info.Name, Bytes, BesideError, Warning);
      I.MapFile = Beside.string();
      // A stale map beside a rebuilt image is set aside, not fatal: the run goes on unnamed.
      if (!BesideError.empty()) Warnings.push_back(BesideError + ": not used");
    }
    if (!Warning.empty()) Warnings.push_back(Warning);
    // MapFile stays set only when a map was accepted.
    if (!I.Symbols) I.MapFile.clear();
    if (std::filesystem::path Beside = std::filesystem::path(Info.Name).replace_extension(".dbg");
        std::filesystem::is_regular_file(Beside)) {
      std::string DebugError;
      I.Debug = LoadDebugInfo(Beside.string(), Bytes, DebugError);
      if (!DebugError.empty()) Warnings.push_back(DebugError + ": not used");
    }
  }
  // The record is added even when Error is set, so that its addresses can be looked up. Growing
  // the vector may move the records: a pointer from At() must not be kept across an Add.
  All.push_back(std::move(I));
  return Error;
}

void EbcImageRegistry::MarkUnloaded(uint64_t Base) {
  for (RegisteredImage &I : All) {
    if (I.Base == Base) I.Unloaded = true;
  }
}

void EbcImageRegistry::MarkInterpreterAt(uint64_t Address) {
  for (RegisteredImage &I : All) {
    if (!I.Unloaded && I.Contains(Address)) I.Interpreter = true;
  }
}

const RegisteredImage *EbcImageRegistry::At(uint64_t Address) const {
  // The latest first: an image loaded where an unloaded one was wins.
  for (auto I = All.rbegin(); I != All.rend(); ++I) {
    if (I->Contains(Address)) return &*I;
  }
  return nullptr;
}

const EbcSymbol *EbcImageRegistry::SymbolAt(uint64_t Address, uint64_t *Offset) const {
  const RegisteredImage *I = At(Address);
  if (I == nullptr || I->Symbols == nullptr) return nullptr;
  // At() has placed Address inside the image, so the difference is an offset within it.
  uint32_t Rva = static_cast<uint32_t>(Address - I->Base);
  const EbcSymbol *S = I->Symbols->Covering(Rva);
  // A label names what follows it up to the end of its section, not beyond.
  if (S == nullptr || I->SectionOf(S->Rva) != I->SectionOf(Rva)) return nullptr;
  if (Offset != nullptr) *Offset = Rva - S->Rva;
  return S;
}

std::string EbcImageRegistry::Name(uint64_t Address) const {
  const RegisteredImage *I = At(Address);
  if (I == nullptr) return "";
  uint64_t Offset = 0;
  // The label itself is named without an offset: with a label Main at RVA 0x1000, RVA 0x1000 gives
  // "Main" and RVA 0x1004 gives "Main+0x4".
  if (const EbcSymbol *S = SymbolAt(Address, &Offset)) return Offset == 0 ? S->Name : S->Name + "+" + Hex(Offset);
  return I->Name + "+" + Hex(Address - I->Base);
}

std::optional<uint64_t> EbcImageRegistry::Resolve(const std::string &Text) const {
  size_t Plus = Text.find('+');
  // The text is split at the first '+', so "Main+16" gives the label Main and the offset 16.
  // Without a '+' Plus is npos and substr takes the whole text.
  std::string Label = Text.substr(0, Plus);
  uint64_t Offset = 0;
  if (Plus != std::string::npos) {
    std::optional<uint64_t> Value = hostsupport::ParseUnsignedArgument(Text.substr(Plus + 1));
    if (!Value) return std::nullopt;
    Offset = *Value;
  }
  for (auto I = All.rbegin(); I != All.rend(); ++I) {
    if (I->Unloaded || I->Symbols == nullptr) continue;
    if (std::optional<uint32_t> Rva = I->Symbols->Find(Label)) return I->Base + *Rva + Offset;
  }
  // The names Name() gives outside the symbols: an image's file name and an offset.
  for (auto I = All.rbegin(); I != All.rend(); ++I) {
    if (!I->Unloaded && I->Name == Label) return I->Base + Offset;
  }
  return std::nullopt;
}

std::vector<std::string> EbcImageRegistry::UnusedNamedMaps() const {
  std::vector<std::string> Unused;
  for (const NamedMap &M : Explicit) {
    // Add sets Used when it matches an entry, so the answer is complete only after the last image
    // has been loaded.
    if (!M.Used) Unused.push_back((M.Image.empty() ? "the application" : M.Image) + "=" + M.Map);
  }
  return Unused;
}

}  // namespace hostfw
