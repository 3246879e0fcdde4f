// What identifies the image a symbols map belongs to: the map's comment line
// "# image SIZE sha256 HEX", SIZE the image file's length in bytes (decimal) and HEX the
// SHA-256 of all its bytes. The assemblers write it; efihost refuses a map whose line
// names other bytes than the image it is given for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hostsupport {

struct ImageIdentity {
  uint64_t Size = 0;
  std::string Sha256;  // 64 lower-case hex digits

  bool operator==(const ImageIdentity &) const = default;
};

ImageIdentity IdentifyImage(std::span<const uint8_t> Bytes);
// "# image SIZE sha256 HEX" without a line break.
std::string FormatImageIdentity(const ImageIdentity &Identity);
// The identity a map line states; nullopt for any other line.
std::optional<ImageIdentity> ParseImageIdentity(std::string_view Line);

}  // namespace hostsupport
