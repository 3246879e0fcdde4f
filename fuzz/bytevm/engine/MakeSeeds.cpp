// Writes the engine fuzzer's seed corpus: small programs from the EBC encoder, each
// behind the input header (flags, then R1 to R7 as arena offsets).
//   make-ebc-seeds fuzz/bytevm/engine/corpus
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/ebc-as/EbcEncoder.h"

using ebc::At;
using ebc::Nat;
using ebc::Op;
using ebc::R;

namespace {

void Write(const std::string &Dir, const std::string &Name, uint8_t Flags, const ebc::Program &P) {
  std::vector<uint8_t> Input{Flags};
  for (unsigned Reg = 1; Reg < 8; Reg++) {
    uint16_t Offset = (uint16_t)(0x4000 + 0x100 * Reg);
    Input.push_back((uint8_t)Offset);
    Input.push_back((uint8_t)(Offset >> 8));
  }
  std::vector<uint8_t> Code = P.Finish();
  Input.insert(Input.end(), Code.begin(), Code.end());
  std::ofstream(Dir + "/" + Name, std::ios::binary).write((const char *)Input.data(), (std::streamsize)Input.size());
}

}  // namespace

int main(int Count, char **Arguments) {
  if (Count != 2) return 2;
  std::string Dir = Arguments[1];
  {
    ebc::Program P;
    ebc::Label Loop = P.NewLabel();
    P.Movi(64, R(1), 10).Movi(64, R(2), 1).Bind(Loop).DataOp(Op::SUB, true, R(1), R(2));
    P.Cmpi(Op::CMPIeq, true, R(1), 0).Jmp8(ebc::Cond::IfClear, Loop).Ret();
    Write(Dir, "countdown-loop", 0, P);
  }
  {
    ebc::Program P;
    ebc::Label Sub = P.NewLabel();
    P.Push(true, R(1)).Call(Sub).Pop(true, R(2)).Ret();
    P.Bind(Sub).Movi(64, R(7), 42).Pushn(R(3)).Popn(R(4)).Ret();
    Write(Dir, "call-push-pop", 0, P);
  }
  {
    ebc::Program P;
    P.Mov(Op::MOVnw, At(1, Nat(1, 8)), R(2)).Mov(Op::MOVqq, R(3), At(1, Nat(1, 8)));
    P.Mov(Op::MOVdd, At(2, Nat(2, 3)), At(1)).Movsn(Op::MOVsnw, R(4), At(1, Nat(0, 1)));
    P.Movin(R(5), {1, 4, false}).Movrel(R(6), 16).Ret();
    Write(Dir, "moves-natural-unaligned", 0, P);
  }
  {
    ebc::Program P;
    P.Movi(64, R(2), 0).DataOp(Op::DIV, true, R(1), R(2)).DataOp(Op::MODU, false, R(1), R(2));
    P.DataOp(Op::SHL, true, R(1), R(3)).DataOp(Op::ASHR, true, R(1), R(3)).DataOp(Op::EXTNDW, true, R(4), At(1));
    P.Cmp(Op::CMPugte, true, 1, R(2)).Ret();
    Write(Dir, "divide-by-zero-and-shifts", 0, P);
  }
  {
    ebc::Program P;
    P.Call32(R(1), false, /*Native=*/true)
        .Call64(0x1000, /*Native=*/true)
        .Break(1)
        .Break(3)
        .Movrel(R(7), 8)
        .Break(5)
        .Ret();
    P.Raw32(0xFFFFFFF0);
    Write(Dir, "callex-and-breaks", 0, P);
  }
  {
    ebc::Program P;
    P.Storesp(1, 0).Loadsp(0, 1).Movi(16, R(1), -1, 16).Jmp8(ebc::Cond::Always, 2).Raw({0x3F, 0x00}).Ret();
    Write(Dir, "single-step-flags", 2, P);
  }
  {
    ebc::Program P;
    P.Movi(64, R(0), 0x8100).Push(true, R(1)).Ret();
    Write(Dir, "stack-below-limit", 0, P);
  }
  return 0;
}
