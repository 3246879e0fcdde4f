#include "tools/host-support/EbcSymbols.h"

#include <algorithm>
#include <cctype>

namespace hostsupport {

const EbcSymbol *EbcSymbolMap::Covering(uint32_t Rva) const {
  auto After = std::upper_bound(Symbols.begin(), Symbols.end(), Rva,
                                [](uint32_t Value, const EbcSymbol &S) { return Value < S.Rva; });
  return After == Symbols.begin() ? nullptr : &*(After - 1);
}

std::optional<uint32_t> EbcSymbolMap::Find(std::string_view Name) const {
  for (const EbcSymbol &S : Symbols) {
    if (S.Name == Name) return S.Rva;
  }
  return std::nullopt;
}

bool ParseEbcSymbols(std::string_view Text, const std::string &File, EbcSymbolMap &Out, std::string &Error) {
  unsigned LineNumber = 0;
  while (!Text.empty()) {
    size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    LineNumber++;
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (!Line.empty() && Line[0] == '#' && !Out.Identity) Out.Identity = hostsupport::ParseImageIdentity(Line);
    if (Line.empty() || Line[0] == '#') continue;
    bool HexOk = Line.size() > 9 && Line[8] == ' ' && std::all_of(Line.begin(), Line.begin() + 8, [](char C) {
                   return std::isxdigit(static_cast<unsigned char>(C));
                 });
    std::string_view Name = HexOk ? Line.substr(9) : std::string_view();
    bool NameOk = !Name.empty() && std::none_of(Name.begin(), Name.end(), [](char C) {
      return std::isspace(static_cast<unsigned char>(C)) || !std::isprint(static_cast<unsigned char>(C));
    });
    if (!HexOk || !NameOk) {
      Error = File + ":" + std::to_string(LineNumber) +
              ": expected \"XXXXXXXX NAME\": an RVA of 8 hex digits, a space and a name without spaces";
      return false;
    }
    Out.Symbols.push_back(
        {static_cast<uint32_t>(std::stoul(std::string(Line.substr(0, 8)), nullptr, 16)), std::string(Name)});
  }
  // The assembler writes the lines sorted; a map put together by hand need not be.
  std::stable_sort(Out.Symbols.begin(), Out.Symbols.end(),
                   [](const EbcSymbol &A, const EbcSymbol &B) { return A.Rva < B.Rva; });
  return true;
}

std::string CheckMapIdentity(const EbcSymbolMap &Map, const std::string &MapName, const std::string &ImageName,
                             std::span<const uint8_t> Bytes, std::string &Warning) {
  if (!Map.Identity) {
    Warning = MapName + ": no \"# image SIZE sha256 HEX\" line, so nothing shows that it is the map of " + ImageName +
              ": used as it is";
    return "";
  }
  ImageIdentity Image = IdentifyImage(Bytes);
  if (*Map.Identity == Image) return "";
  return MapName + ": the symbols map of another image (" + std::to_string(Map.Identity->Size) + " bytes, sha256 " +
         Map.Identity->Sha256.substr(0, 16) + "...), not of " + ImageName + " (" + std::to_string(Image.Size) +
         " bytes, sha256 " + Image.Sha256.substr(0, 16) + "...)";
}

}  // namespace hostsupport
