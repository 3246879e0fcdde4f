// The symbols map of an EBC image: one label a line, "XXXXXXXX NAME" (the label's RVA in
// eight hex digits, a space, the name), sorted by RVA; lines starting with # are comments,
// one of which, "# image SIZE sha256 HEX", identifies the image the map belongs to.
// The assemblers write it (ebc-as --map, ebc-cc -g); efihost reads it to name addresses
// and to take breakpoints by label, ebc-dis to name its labels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host-support/ImageIdentity.h"

namespace hostsupport {

struct EbcSymbol {
  uint32_t Rva = 0;
  std::string Name;
};

struct EbcSymbolMap {
  std::vector<EbcSymbol> Symbols;  // by RVA, then in file order
  std::optional<hostsupport::ImageIdentity> Identity;

  // The last symbol at or below Rva, or null.
  const EbcSymbol *Covering(uint32_t Rva) const;
  // The RVA of the symbol Name, if there is one.
  std::optional<uint32_t> Find(std::string_view Name) const;
};

// Reads the map in Text (named File in messages). False, with Error "FILE:LINE: what is
// wrong", at the first bad line.
bool ParseEbcSymbols(std::string_view Text, const std::string &File, EbcSymbolMap &Out, std::string &Error);

// Whether Map (named MapName) belongs to the image file Bytes (named ImageName): "" when
// its identity line names these bytes, else the refusal ("MAP: the symbols map of another
// image (...), not of IMAGE (...)"). A map without the line is accepted with Warning set.
std::string CheckMapIdentity(const EbcSymbolMap &Map, const std::string &MapName, const std::string &ImageName,
                             std::span<const uint8_t> Bytes, std::string &Warning);

}  // namespace hostsupport
