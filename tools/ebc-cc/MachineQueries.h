// What an instruction of MachineCode.h reads and writes, as every pass over the machine
// code asks it: one definition of each question.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

constexpr unsigned kStackPointer = 0;
constexpr unsigned kResult = 7;  // R7 carries results

inline bool IsEightByteMove(const MInst &I) {
  return I.Kind == MKind::Mov && (I.Op == ebc::Op::MOVqw || I.Op == ebc::Op::MOVqd || I.Op == ebc::Op::MOVqq);
}

// A register operand without index or indirection, other than R0.
inline bool IsPlainRegister(const MOperand &O) { return !O.Indirect && O.Kind == FieldKind::None && O.Reg != 0; }

// The offset of a value slot operand @R0(+0,+offset).
inline std::optional<int64_t> SlotOffset(const MOperand &O) {
  if (O.Reg != 0 || !O.Indirect) return std::nullopt;
  if (O.Kind == FieldKind::None) return 0;
  if (O.Kind == FieldKind::Index && O.Index.Units == 0) return O.Index.Constant;
  return std::nullopt;
}

inline bool IsSaved(unsigned R) { return R >= kFirstSaved && R <= kLastSaved; }

// R0 = R0 +/- size: the frame's set-up and release.
inline bool IsFrameAdjust(const MInst &I) { return I.Kind == MKind::Mov && !I.A.Indirect && I.A.Reg == 0; }

inline bool IsCommutative(ebc::Op O) {
  return O == ebc::Op::ADD || O == ebc::Op::MUL || O == ebc::Op::MULU || O == ebc::Op::AND || O == ebc::Op::OR ||
         O == ebc::Op::XOR;
}

// An AND mask that a narrow move onto the register itself does (use folding's).
inline bool IsNarrowMask(int64_t V) { return V == 0xFF || V == 0xFFFF || V == 0xFFFFFFFF; }

inline bool IsCall(const MInst &I) { return I.Kind == MKind::Call || I.Kind == MKind::CallEx; }
inline bool IsJump(const MInst &I) { return I.Kind == MKind::Jmp || I.Kind == MKind::Jmp8; }

// The operands an instruction of each kind carries.
inline bool HasA(const MInst &I) {
  switch (I.Kind) {
    case MKind::Mov:
    case MKind::Movi:
    case MKind::Movin:
    case MKind::Movrel:
    case MKind::DataOp:
    case MKind::Cmp:
    case MKind::Cmpi: return true;
    default: return false;
  }
}
inline bool HasB(const MInst &I) { return I.Kind == MKind::Mov || I.Kind == MKind::DataOp || I.Kind == MKind::Cmp; }

// Whether operand A is only written (a move into a register).
inline bool WritesAOnly(const MInst &I) {
  return !I.A.Indirect &&
         (I.Kind == MKind::Mov || I.Kind == MKind::Movi || I.Kind == MKind::Movin || I.Kind == MKind::Movrel);
}
// Whether the instruction writes the register of operand A (R0 included).
inline bool WritesA(const MInst &I) { return !I.A.Indirect && (WritesAOnly(I) || I.Kind == MKind::DataOp); }

// The register an instruction writes, if any.
inline std::optional<unsigned> WrittenRegister(const MInst &I) {
  if (HasA(I) && WritesA(I)) return I.A.Reg;
  return std::nullopt;
}

inline bool Writes(const MInst &I, unsigned R) { return HasA(I) && WritesA(I) && I.A.Reg == R; }
inline bool Reads(const MInst &I, unsigned R) {
  if (HasB(I) && I.B.Reg == R) return true;
  if (HasA(I) && I.A.Reg == R && (I.A.Indirect || !WritesAOnly(I))) return true;
  if (I.Kind == MKind::CallEx && I.A.Reg == R) return true;
  return I.Kind == MKind::Ret && R == kResult;
}

// The end of straight-line code for the folds, calls included.
inline bool EndsBlock(const MInst &I) {
  return I.Kind == MKind::Label || IsJump(I) || I.Kind == MKind::Ret || IsCall(I);
}

// The registers an instruction names: its operands' and a CALLEX target's.
inline std::vector<unsigned> RegistersNamed(const MInst &I) {
  std::vector<unsigned> Named;
  if (HasA(I) || I.Kind == MKind::CallEx) Named.push_back(I.A.Reg);
  if (HasB(I)) Named.push_back(I.B.Reg);
  return Named;
}

// Drops register moves onto themselves; narrows the encoding of 8-byte moves that lost
// their indexes.
void TidyMoves(std::vector<MInst> &Code);

}  // namespace ebccc
