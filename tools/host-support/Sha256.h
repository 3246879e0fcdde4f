// SHA-256 of a byte string, as 64 lower-case hex digits: the identity of an image that
// its symbols map records.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hostsupport {

std::string Sha256Hex(std::span<const uint8_t> Bytes);

}  // namespace hostsupport
