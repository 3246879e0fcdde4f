// A small interpreter of ebc-cc's machine code, for the pass tests: the 64-bit
// integer subset the selector emits for i64 code without calls (8-byte moves, MOVI,
// MOVREL, 64-bit data operations, compares and jumps). Anything else fails the test.
// MOVREL gives each symbol an address of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

struct MachineRun {
  std::optional<uint64_t> Result;  // R7 at RET; empty when the code did something else
  uint64_t Registers[8] = {};
};

// Runs Code (its name label first) with Arguments where a caller puts them: argument k
// at R0 + 16 + 8k on entry. R1-R6 start as sentinels; R0 must be back at RET.
inline MachineRun Interpret(const std::vector<MInst> &Code, const std::vector<uint64_t> &Arguments) {
  constexpr uint64_t kStack = 0x100000;
  MachineRun Run;
  uint64_t *R = Run.Registers;
  for (unsigned K = 1; K < 8; ++K) R[K] = 0xA5A5000000000000 + K;
  R[0] = kStack;
  std::map<uint64_t, uint64_t> Memory;
  for (size_t K = 0; K < Arguments.size(); ++K) Memory[kStack + 16 + 8 * K] = Arguments[K];
  std::map<std::string, size_t> Labels;
  std::map<std::string, uint64_t> Symbols;
  for (size_t K = 0; K < Code.size(); ++K)
    if (Code[K].Kind == MKind::Label) Labels[Code[K].Symbol] = K;
  auto Index = [](const MOperand &O) -> int64_t {
    if (O.Kind == FieldKind::Index) return O.Index.Bytes64();
    if (O.Kind == FieldKind::Immediate) return O.Value;
    return 0;
  };
  auto Address = [&](const MOperand &O) { return R[O.Reg] + static_cast<uint64_t>(Index(O)); };
  auto Read = [&](const MOperand &O) -> uint64_t {
    if (O.Indirect) return Memory[Address(O)];
    return R[O.Reg] + static_cast<uint64_t>(Index(O));
  };
  auto Write = [&](const MOperand &O, uint64_t V) {
    if (O.Indirect)
      Memory[Address(O)] = V;
    else
      R[O.Reg] = V;
  };
  bool Flag = false;
  size_t Steps = 0;
  for (size_t Pc = 0; Pc < Code.size(); ++Pc) {
    if (++Steps > 1000000) return Run;
    const MInst &I = Code[Pc];
    switch (I.Kind) {
      case MKind::Label:
      case MKind::Comment: break;
      case MKind::Mov:
        if (I.Op != ebc::Op::MOVqw && I.Op != ebc::Op::MOVqd && I.Op != ebc::Op::MOVqq) return Run;
        Write(I.A, Read(I.B));
        break;
      case MKind::Movi:
        if (I.MoveBits != 64 || I.A.Indirect) return Run;
        R[I.A.Reg] = static_cast<uint64_t>(I.Imm);
        break;
      case MKind::Movrel: {
        if (I.A.Indirect) return Run;
        auto [It, New] = Symbols.try_emplace(I.Symbol, 0x7000000000 + 0x1000 * Symbols.size());
        R[I.A.Reg] = It->second;
        break;
      }
      case MKind::DataOp: {
        if (!I.Is64) return Run;
        uint64_t A = Read(I.A), B = Read(I.B), V;
        switch (I.Op) {
          case ebc::Op::ADD: V = A + B; break;
          case ebc::Op::SUB: V = A - B; break;
          case ebc::Op::MUL: V = A * B; break;
          case ebc::Op::AND: V = A & B; break;
          case ebc::Op::OR: V = A | B; break;
          case ebc::Op::XOR: V = A ^ B; break;
          case ebc::Op::NEG: V = 0 - B; break;
          case ebc::Op::SHL: V = A << (B & 63); break;
          case ebc::Op::SHR: V = A >> (B & 63); break;
          default: return Run;
        }
        Write(I.A, V);
        break;
      }
      case MKind::Cmp:
      case MKind::Cmpi: {
        if (!I.Is64) return Run;
        uint64_t A = R[I.A.Reg], B = I.Kind == MKind::Cmp ? Read(I.B) : static_cast<uint64_t>(I.Imm);
        // As the VM does, the unsigned 64-bit CMPI takes its immediate's low 32 bits.
        if (I.Op == ebc::Op::CMPIulte || I.Op == ebc::Op::CMPIugte) B = static_cast<uint32_t>(I.Imm);
        switch (I.Op) {
          case ebc::Op::CMPeq:
          case ebc::Op::CMPIeq: Flag = A == B; break;
          case ebc::Op::CMPlte:
          case ebc::Op::CMPIlte: Flag = static_cast<int64_t>(A) <= static_cast<int64_t>(B); break;
          case ebc::Op::CMPgte:
          case ebc::Op::CMPIgte: Flag = static_cast<int64_t>(A) >= static_cast<int64_t>(B); break;
          case ebc::Op::CMPulte:
          case ebc::Op::CMPIulte: Flag = A <= B; break;
          case ebc::Op::CMPugte:
          case ebc::Op::CMPIugte: Flag = A >= B; break;
          default: return Run;
        }
        break;
      }
      case MKind::Jmp:
      case MKind::Jmp8:
        if (I.Cond == ebc::Cond::Always || (I.Cond == ebc::Cond::IfSet) == Flag) {
          auto It = Labels.find(I.Symbol);
          if (It == Labels.end()) return Run;
          Pc = It->second;
        }
        break;
      case MKind::Ret:
        if (R[0] == kStack) Run.Result = R[7];
        return Run;
      default: return Run;
    }
  }
  return Run;
}

}  // namespace ebccc
