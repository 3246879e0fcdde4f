// UTF-8 text to the UTF-16 that UEFI strings hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hostsupport {

// The UTF-16 form of Text (characters beyond the first plane become surrogate pairs),
// or nullopt when Text is not well-formed UTF-8: a stray or missing continuation byte,
// an overlong form, a surrogate code point or one above U+10FFFF. Then *BadOffset, when
// given, is the offset of the first byte of the malformed sequence.
std::optional<std::u16string> Utf8ToUtf16(std::string_view Text, size_t *BadOffset = nullptr);

// "malformed UTF-8 at byte N" for the failure of Utf8ToUtf16 at N.
std::string MalformedUtf8Message(size_t BadOffset);

}  // namespace hostsupport
