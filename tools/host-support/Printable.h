// Input echoed in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hostsupport {

// Text with every byte outside printable ASCII written \xHH, for echoing input in
// messages without sending control characters to a terminal.
std::string Printable(std::string_view Text);

// A number in messages: "0x" and upper-case hexadecimal digits ("0x1F").
std::string HexNumber(uint64_t Value);

}  // namespace hostsupport
