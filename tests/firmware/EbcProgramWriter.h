// The pieces the EBC programs of the firmware test share: a program with its image
// contents, relocated addresses of .data, native calls, and the table offsets they use.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>

#include "platform/Uefi.h"
#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace firmwaretest {

// Natural-unit offsets of table fields after each table's 24-byte header.
constexpr uint64_t kBootServicesUnits = (OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) - 24) / 8;

struct EbcProgramWriter {
  ebc::Program P;
  ebcimage::EbcImageContents Image;

  // MOVIqq Rn, address of DataOffset in .data (a relocated 64-bit immediate).
  void LoadDataAddress(unsigned Reg, uint32_t DataOffset) {
    Image.Addresses.push_back(
        {ebcimage::Section::Text, static_cast<uint32_t>(P.Size() + 2), ebcimage::Section::Data, DataOffset});
    P.Movi(64, ebc::R(Reg), 0);
  }
  // R2 = SystemTable->BootServices, R3 = its member at Offset (R1 = SystemTable).
  void LoadBootService(size_t Offset) {
    using namespace ebc;
    P.Mov(Op::MOVnw, R(1), At(0, Nat(3)))
        .Mov(Op::MOVnd, R(2), At(1, Nat(kBootServicesUnits, 24)))
        .Mov(Op::MOVnd, R(3), At(2, Nat((Offset - 24) / 8, 24)));
  }
  // CALLEX Rn with Arguments pushed before; drops them again into R5.
  void CallNative(unsigned Reg, unsigned Arguments) {
    P.Call32(ebc::R(Reg), /*Relative=*/false, /*Native=*/true);
    for (unsigned Arg = 0; Arg < Arguments; ++Arg) P.Popn(ebc::R(5));
  }
};

// main() of a generator: Build fills the writer, which is then written to argv[1].
inline int WriteEbcProgram(int argc, char **argv, const std::function<void(EbcProgramWriter &)> &Build) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.efi\n", argv[0]);
    return 2;
  }
  try {
    EbcProgramWriter W;
    Build(W);
    W.Image.Code = W.P.Finish();
    ebcimage::WriteEbcImageFile(argv[1], W.Image);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], Error.what());
    return 1;
  }
  return 0;
}

}  // namespace firmwaretest
