// Writes ebc-pcd-read.efi: an EBC application that finds EFI_PCD_PROTOCOL through
// BootServices->LocateProtocol, reads the sample database's PcdBoardId (Ex token 1 of
// gSampleBoardTokenSpaceGuid) with Get32, and prints "PcdBoardId = 0x%08X" through
// ConOut. Every call is a CALLEX to native code; a failing LocateProtocol is returned.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/PcdProtocol.h"
#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace {

using namespace ebc;
using ebcimage::Section;

// 7A9C4D12-3B5E-4F60-8172-93A4B5C6D7E8
constexpr EFI_GUID kBoardTokenSpace = {0x7A9C4D12, 0x3B5E, 0x4F60, {0x81, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8}};
constexpr EFI_GUID kPcdProtocol = EFI_PCD_PROTOCOL_GUID_INIT;
constexpr uint64_t kBoardIdToken = 1;

// .data layout.
constexpr uint32_t kPcdGuidAt = 0;
constexpr uint32_t kSpaceGuidAt = 16;
constexpr uint32_t kInterfaceAt = 32;
constexpr uint32_t kMessageAt = 40;
const std::u16string kMessage = u"PcdBoardId = 0x00000000\r\n";
// The last of the eight hexadecimal digits.
const uint32_t kLastDigitAt = kMessageAt + 2 * (static_cast<uint32_t>(kMessage.find(u"\r")) - 1);

// Natural-unit offsets of the table fields used; each table starts with a 24-byte header.
constexpr uint64_t kConOutUnits = (OFFSET_OF(EFI_SYSTEM_TABLE, ConOut) - 24) / 8;
constexpr uint64_t kBootServicesUnits = (OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) - 24) / 8;
constexpr uint64_t kLocateProtocolUnits = (OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) - 24) / 8;
constexpr uint64_t kGet32Units = OFFSET_OF(EFI_PCD_PROTOCOL, Get32) / 8;

struct Writer {
  Program P;
  ebcimage::EbcImageContents Image;
  // MOVIqq Rn, address of DataOffset in .data (a relocated 64-bit immediate).
  void LoadDataAddress(unsigned Reg, uint32_t DataOffset) {
    Image.Addresses.push_back({Section::Text, static_cast<uint32_t>(P.Size() + 2), Section::Data, DataOffset});
    P.Movi(64, R(Reg), 0);
  }
  void CallNative(unsigned Reg, unsigned Arguments) {
    P.Call32(R(Reg), /*Relative=*/false, /*Native=*/true);
    for (unsigned Arg = 0; Arg < Arguments; ++Arg) P.Popn(R(5));
  }
};

void AppendBytes(std::vector<uint8_t> &Out, const void *Data, size_t Size) {
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), Bytes, Bytes + Size);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.efi\n", argv[0]);
    return 2;
  }
  try {
    Writer W;
    Program &P = W.P;
    Label Found = P.NewLabel(), Next = P.NewLabel(), Digit = P.NewLabel(), Store = P.NewLabel();

    // LocateProtocol(&PcdProtocolGuid, NULL, &Interface)
    P.Mov(Op::MOVnw, R(1), At(0, Nat(3)))  // SystemTable
        .Mov(Op::MOVnd, R(2), At(1, Nat(kBootServicesUnits, 24)))
        .Mov(Op::MOVnd, R(3), At(2, Nat(kLocateProtocolUnits, 24)));
    W.LoadDataAddress(4, kInterfaceAt);
    P.Pushn(R(4)).Movi(64, R(5), 0).Pushn(R(5));
    W.LoadDataAddress(5, kPcdGuidAt);
    P.Pushn(R(5));
    W.CallNative(3, 3);
    P.Cmpi(Op::CMPIgte, true, R(7), 0).Jmp8(Cond::IfSet, Found).Ret();  // an error status is returned

    // Get32(&BoardTokenSpace, 1)
    P.Bind(Found).Mov(Op::MOVnw, R(4), At(4)).Mov(Op::MOVnw, R(3), At(4, Nat(kGet32Units)));
    P.Movi(64, R(5), kBoardIdToken).Pushn(R(5));
    W.LoadDataAddress(5, kSpaceGuidAt);
    P.Pushn(R(5));
    W.CallNative(3, 2);

    // Eight hexadecimal digits of R7, from the last one backwards.
    W.LoadDataAddress(1, kLastDigitAt);
    P.Movi(64, R(2), 8)
        .Bind(Next)
        .Mov(Op::MOVqw, R(3), R(7))
        .Movi(64, R(4), 0xF)
        .DataOp(Op::AND, true, R(3), R(4))
        .Cmpi(Op::CMPIulte, true, R(3), 9)
        .Jmp8(Cond::IfSet, Digit)
        .Movi(64, R(4), 'A' - 10)
        .Jmp8(Cond::Always, Store)
        .Bind(Digit)
        .Movi(64, R(4), '0')
        .Bind(Store)
        .DataOp(Op::ADD, true, R(3), R(4))
        .Mov(Op::MOVww, At(1), R(3))
        .Movi(64, R(4), 4)
        .DataOp(Op::SHR, true, R(7), R(4))
        .Movi(64, R(4), 2)
        .DataOp(Op::SUB, true, R(1), R(4))
        .Movi(64, R(4), 1)
        .DataOp(Op::SUB, true, R(2), R(4))
        .Cmpi(Op::CMPIeq, true, R(2), 0)
        .Jmp8(Cond::IfClear, Next);

    // ConOut->OutputString(ConOut, Message)
    P.Mov(Op::MOVnw, R(1), At(0, Nat(3)))
        .Mov(Op::MOVnw, R(2), At(1, Nat(kConOutUnits, 24)))
        .Mov(Op::MOVnw, R(3), At(2, Nat(1)));
    W.LoadDataAddress(4, kMessageAt);
    P.Pushn(R(4)).Pushn(R(2));
    W.CallNative(3, 2);
    P.Movi(64, R(7), 0).Ret();

    W.Image.Code = P.Finish();
    std::vector<uint8_t> &Data = W.Image.Data;
    AppendBytes(Data, &kPcdProtocol, sizeof(EFI_GUID));
    AppendBytes(Data, &kBoardTokenSpace, sizeof(EFI_GUID));
    Data.resize(kMessageAt, 0);
    for (char16_t C : kMessage) AppendBytes(Data, &C, 2);
    Data.insert(Data.end(), {0, 0});
    ebcimage::WriteEbcImageFile(argv[1], W.Image);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], Error.what());
    return 1;
  }
  return 0;
}
