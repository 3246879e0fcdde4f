#include "tools/host-support/NumberArgument.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace hostsupport {

std::optional<uint64_t> ParseUnsignedArgument(std::string_view Text, uint64_t Max) {
  // strtoull would skip leading space and accept a sign (negating the value).
  if (Text.empty() || !std::isdigit(static_cast<unsigned char>(Text[0]))) return std::nullopt;
  std::string Copy(Text);
  char *End = nullptr;
  errno = 0;
  unsigned long long Value = std::strtoull(Copy.c_str(), &End, 0);
  if (errno == ERANGE || *End != 0 || End == Copy.c_str() || Value > Max) return std::nullopt;
  return static_cast<uint64_t>(Value);
}

}  // namespace hostsupport
