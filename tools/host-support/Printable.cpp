#include "tools/host-support/Printable.h"

#include <cstdio>

namespace hostsupport {

std::string Printable(std::string_view Text) {
  std::string Out;
  for (char C : Text) {
    unsigned char Byte = static_cast<unsigned char>(C);
    if (Byte >= 0x20 && Byte < 0x7F) {
      Out += C;
    } else {
      // An escape takes four characters plus the terminating null.
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", Byte);
      Out += Escape;
    }
  }
  return Out;
}

std::string HexNumber(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace hostsupport
