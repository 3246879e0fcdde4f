// Writes ebc-crc.efi: EBC code that CALLEXes the firmware's BootServices->CalculateCrc32
// over "123456789" in its .data and returns the CRC the firmware wrote back into EBC
// memory (0xCBF43926), or the service's error status.
#include "tests/firmware/EbcProgramWriter.h"

namespace {
constexpr uint32_t kCrcAt = 0;  // UINT32 result, in an 8-byte slot read as 64 bits
constexpr uint32_t kDataAt = 8;
constexpr char kData[] = "123456789";
}  // namespace

int main(int argc, char **argv) {
  return firmwaretest::WriteEbcProgram(argc, argv, [](firmwaretest::EbcProgramWriter &W) {
    using namespace ebc;
    Label Done = W.P.NewLabel();
    // CalculateCrc32(Data, 9, &Crc)
    W.LoadBootService(OFFSET_OF(EFI_BOOT_SERVICES, CalculateCrc32));
    W.LoadDataAddress(4, kCrcAt);
    W.P.Pushn(R(4)).Movi(64, R(5), sizeof(kData) - 1).Pushn(R(5));
    W.LoadDataAddress(5, kDataAt);
    W.P.Pushn(R(5));
    W.CallNative(3, 3);
    W.P.Cmpi(Op::CMPIgte, true, R(7), 0).Jmp8(Cond::IfClear, Done);
    W.LoadDataAddress(4, kCrcAt);
    W.P.Mov(Op::MOVqw, R(7), At(4)).Bind(Done).Ret();
    W.Image.Data.resize(kDataAt, 0);
    W.Image.Data.insert(W.Image.Data.end(), kData, kData + sizeof(kData));
  });
}
