#include "tools/host-support/ImageIdentity.h"

#include <algorithm>
#include <cctype>

#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/Sha256.h"

namespace hostsupport {
namespace {

constexpr std::string_view kPrefix = "# image ";
constexpr std::string_view kHashWord = " sha256 ";

}  // namespace

ImageIdentity IdentifyImage(std::span<const uint8_t> Bytes) { return {Bytes.size(), Sha256Hex(Bytes)}; }

std::string FormatImageIdentity(const ImageIdentity &Identity) {
  return std::string(kPrefix) + std::to_string(Identity.Size) + std::string(kHashWord) + Identity.Sha256;
}

std::optional<ImageIdentity> ParseImageIdentity(std::string_view Line) {
  if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
  if (Line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  Line.remove_prefix(kPrefix.size());
  size_t Word = Line.find(kHashWord);
  if (Word == std::string_view::npos || Word == 0) return std::nullopt;
  std::string_view SizeText = Line.substr(0, Word), Hash = Line.substr(Word + kHashWord.size());
  if (!std::all_of(SizeText.begin(), SizeText.end(),
                   [](char C) { return std::isdigit(static_cast<unsigned char>(C)); }))
    return std::nullopt;
  std::optional<uint64_t> Size = ParseUnsignedArgument(std::string(SizeText));
  bool HashOk = Hash.size() == 64 && std::all_of(Hash.begin(), Hash.end(), [](char C) {
                  return std::isdigit(static_cast<unsigned char>(C)) || (C >= 'a' && C <= 'f');
                });
  if (!Size || !HashOk) return std::nullopt;
  return ImageIdentity{*Size, std::string(Hash)};
}

}  // namespace hostsupport
