// Numbers given on a command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hostsupport {

// Text as an unsigned number in C syntax (decimal, 0x hexadecimal, 0 octal), or nullopt
// when it is empty, signed, has anything after the digits, or exceeds Max: a number too
// large is refused, never saturated.
std::optional<uint64_t> ParseUnsignedArgument(std::string_view Text, uint64_t Max = UINT64_MAX);

}  // namespace hostsupport
