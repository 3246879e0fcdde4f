// Writes ebc-hello.efi: an EBC application that prints a greeting through
// SystemTable->ConOut->OutputString (a CALLEX to native code) and returns EFI_SUCCESS.
//
//   MOVnw   R1, @R0(+3n)          ; SystemTable, the entry point's second argument
//   MOVnw   R2, @R1(+5n, +24)     ; SystemTable->ConOut
//   MOVnw   R3, @R2(+1n)          ; ConOut->OutputString
//   MOVIqq  R4, Greeting          ; absolute address in .data, relocated at load
//   PUSHn   R4                    ; OutputString(ConOut, Greeting)
//   PUSHn   R2
//   CALL32EXa R3
//   POPn    R2
//   POPn    R4
//   MOVIqq  R7, 0                 ; EFI_SUCCESS
//   RET
#include <cstdio>
#include <exception>
#include <string>

#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-image/EbcImageWriter.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.efi\n", argv[0]);
    return 2;
  }
  try {
    using namespace ebc;
    Program P;
    P.Mov(Op::MOVnw, R(1), At(0, Nat(3)))
        .Mov(Op::MOVnw, R(2), At(1, Nat(5, 24)))
        .Mov(Op::MOVnw, R(3), At(2, Nat(1)));
    // MOVIqq: opcode and operand bytes, then the 64-bit immediate.
    uint32_t GreetingSlot = static_cast<uint32_t>(P.Size() + 2);
    P.Movi(64, R(4), 0)
        .Pushn(R(4))
        .Pushn(R(2))
        .Call32(R(3), /*Relative=*/false, /*Native=*/true)
        .Popn(R(2))
        .Popn(R(4))
        .Movi(64, R(7), 0)
        .Ret();

    ebcimage::EbcImageContents Image;
    Image.Code = P.Finish();
    for (char16_t C : std::u16string(u"Hello from EBC!\r\n")) {
      Image.Data.push_back(static_cast<uint8_t>(C));
      Image.Data.push_back(static_cast<uint8_t>(C >> 8));
    }
    Image.Data.insert(Image.Data.end(), {0, 0});
    Image.Addresses.push_back({ebcimage::Section::Text, GreetingSlot, ebcimage::Section::Data, 0});
    ebcimage::WriteEbcImageFile(argv[1], Image);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], Error.what());
    return 1;
  }
  return 0;
}
