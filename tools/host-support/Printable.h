// Input echoed in messages.
#pragma once

#include <string>
#include <string_view>

namespace hostsupport {

// Text with every byte outside printable ASCII written \xHH, for echoing input in
// messages without sending control characters to a terminal.
std::string Printable(std::string_view Text);

}  // namespace hostsupport
