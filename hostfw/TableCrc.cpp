// The CRC32 of the table headers: computed over HeaderSize bytes with the CRC32 field
// zero, as a consumer checks it. The core calls UpdateTableCrcs after each change it
// makes to a table (its set-up, configuration tables, ExitBootServices).
#include "hostfw/Core.h"

namespace hostfw {
namespace {

template <typename Table>
void Seal(Table &T) {
  T.Hdr.CRC32 = 0;
  T.Hdr.CRC32 = Crc32Of(&T, T.Hdr.HeaderSize);
}

}  // namespace

uint32_t Crc32Of(const void *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  for (size_t Index = 0; Index < Size; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
  }
  return ~Crc;
}

void UpdateTableCrcs(Firmware::State &S) {
  Seal(S.Boot);
  Seal(S.Runtime);
  Seal(S.System);
}

}  // namespace hostfw
