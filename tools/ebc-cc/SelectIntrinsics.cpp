#include "tools/ebc-cc/Selection.h"

#include <limits>

namespace ebccc {

void FunctionGen::EmitIntrinsic(llvm::IntrinsicInst &I) {
  auto MemoryHelper = [&](const char *Helper) {
    Load(R1, I.getArgOperand(0));
    StoreSlot(0, R1);
    Load(R1, I.getArgOperand(1));
    StoreSlot(8, R1);
    Load(R1, I.getArgOperand(2));
    StoreSlot(16, R1);
    Program.UseRuntime(Helper);
    Emit({.Kind = MKind::Call, .Symbol = Helper, .KeepsSaved = true});
  };
  switch (I.getIntrinsicID()) {
    case llvm::Intrinsic::lifetime_start:
    case llvm::Intrinsic::lifetime_end:
    case llvm::Intrinsic::dbg_declare:
    case llvm::Intrinsic::dbg_value:
    case llvm::Intrinsic::dbg_label:
    case llvm::Intrinsic::assume:
    case llvm::Intrinsic::experimental_noalias_scope_decl:
    case llvm::Intrinsic::donothing:
    case llvm::Intrinsic::prefetch:
    case llvm::Intrinsic::vaend:
    case llvm::Intrinsic::sideeffect: return;
    case llvm::Intrinsic::stacksave: return EmitStackSave(I);
    case llvm::Intrinsic::stackrestore: return EmitStackRestore(I);
    case llvm::Intrinsic::memcpy: return MemoryHelper(kMemCopy);
    case llvm::Intrinsic::memmove: return MemoryHelper(kMemMove);
    case llvm::Intrinsic::memset: return MemoryHelper(kMemSet);
    case llvm::Intrinsic::expect:
      Load(R1, I.getArgOperand(0));
      Store(&I, R1);
      return;
    case llvm::Intrinsic::trap:
    case llvm::Intrinsic::debugtrap:
    case llvm::Intrinsic::ubsantrap: Emit({.Kind = MKind::Break, .Imm = 0}); return;
    case llvm::Intrinsic::vastart: {
      Mov(8, Reg(R1), RegIdx(kStackPointer, {0, FrameSize + 16 + 8 * static_cast<int64_t>(F.arg_size())}));
      Load(R2, I.getArgOperand(0));
      Mov(8, Mem(R2), Reg(R1));
      return;
    }
    case llvm::Intrinsic::vacopy:
      Load(R2, I.getArgOperand(1));
      Mov(8, Reg(R1), Mem(R2));
      Load(R2, I.getArgOperand(0));
      Mov(8, Mem(R2), Reg(R1));
      return;
    case llvm::Intrinsic::smax:
    case llvm::Intrinsic::smin:
    case llvm::Intrinsic::umax:
    case llvm::Intrinsic::umin: {
      unsigned N = Width(I.getType(), I);
      bool Signed = I.getIntrinsicID() == llvm::Intrinsic::smax || I.getIntrinsicID() == llvm::Intrinsic::smin;
      bool Max = I.getIntrinsicID() == llvm::Intrinsic::smax || I.getIntrinsicID() == llvm::Intrinsic::umax;
      Load(R1, I.getArgOperand(0));
      Load(R2, I.getArgOperand(1));
      (Signed ? SignExtend(R1, N) : ZeroExtend(R1, N));
      (Signed ? SignExtend(R2, N) : ZeroExtend(R2, N));
      // R1 stays when it is already the answer: R1 >= R2 for max, R1 <= R2 for min.
      Op Condition = Max ? (Signed ? Op::CMPgte : Op::CMPugte) : (Signed ? Op::CMPlte : Op::CMPulte);
      std::string Skip = LocalLabel();
      Emit({.Kind = MKind::Cmp, .Op = Condition, .Is64 = true, .A = Reg(R1), .B = Reg(R2)});
      Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Skip});
      Mov(8, Reg(R1), Reg(R2));
      Label(Skip);
      Store(&I, R1);
      return;
    }
    case llvm::Intrinsic::abs: {
      unsigned N = Width(I.getType(), I);
      Load(R1, I.getArgOperand(0));
      SignExtend(R1, N);
      std::string Skip = LocalLabel();
      Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIgte, .Is64 = true, .A = Reg(R1), .Imm = 0});
      Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Skip});
      DataOp(Op::NEG, true, R1, R1);
      Label(Skip);
      Store(&I, R1);
      return;
    }
    case llvm::Intrinsic::fshl:
    case llvm::Intrinsic::fshr: return EmitFunnelShift(I);
    case llvm::Intrinsic::bswap:
    case llvm::Intrinsic::bitreverse:
    case llvm::Intrinsic::ctpop:
    case llvm::Intrinsic::ctlz:
    case llvm::Intrinsic::cttz: return EmitBitIntrinsic(I);
    case llvm::Intrinsic::uadd_sat:
    case llvm::Intrinsic::usub_sat:
    case llvm::Intrinsic::sadd_sat:
    case llvm::Intrinsic::ssub_sat: return EmitSaturating(I);
    case llvm::Intrinsic::uadd_with_overflow:
    case llvm::Intrinsic::sadd_with_overflow:
    case llvm::Intrinsic::usub_with_overflow:
    case llvm::Intrinsic::ssub_with_overflow:
    case llvm::Intrinsic::umul_with_overflow:
    case llvm::Intrinsic::smul_with_overflow: return EmitOverflow(I);
    default: Refuse(&I, "the intrinsic '" + I.getCalledFunction()->getName().str() + "' is not supported");
  }
}

// {result, overflowed} into the two slots of the intrinsic. Operands of up to 32 bits
// are extended and combined exactly in 64 bits; the overflow is then whether the exact
// value differs from the result extended back.
void FunctionGen::EmitOverflow(llvm::IntrinsicInst &I) {
  llvm::Intrinsic::ID Id = I.getIntrinsicID();
  unsigned N = Width(I.getArgOperand(0)->getType(), I);
  bool Signed = Id == llvm::Intrinsic::sadd_with_overflow || Id == llvm::Intrinsic::ssub_with_overflow ||
                Id == llvm::Intrinsic::smul_with_overflow;
  Op O = (Id == llvm::Intrinsic::uadd_with_overflow || Id == llvm::Intrinsic::sadd_with_overflow)   ? Op::ADD
         : (Id == llvm::Intrinsic::usub_with_overflow || Id == llvm::Intrinsic::ssub_with_overflow) ? Op::SUB
                                                                                                    : Op::MUL;
  Load(R1, I.getArgOperand(0));
  Load(R2, I.getArgOperand(1));
  std::string Done = LocalLabel();
  if (N > 32 && N < 64) Refuse(&I, "overflow checks on " + std::to_string(N) + "-bit values are not supported");
  if (N < 64) {
    (Signed ? SignExtend(R1, N) : ZeroExtend(R1, N));
    (Signed ? SignExtend(R2, N) : ZeroExtend(R2, N));
    DataOp(O, true, R1, R2);  // exact for N <= 32
    Mov(8, Reg(R3), Reg(R1));
    (Signed ? SignExtend(R3, N) : ZeroExtend(R3, N));
    Store(&I, R1);
    Movi(R2, 0);
    Emit({.Kind = MKind::Cmp, .Op = Op::CMPeq, .Is64 = true, .A = Reg(R1), .B = Reg(R3)});
  } else if (O == Op::MUL) {
    // a * b overflows exactly when a != 0 and (a * b) / a != b; signed, a = -1 is apart
    // (the division could overflow itself): then exactly when b is the least value.
    Mov(8, Reg(R3), Reg(R1));
    DataOp(Signed ? Op::MUL : Op::MULU, true, R3, R2);
    StoreSlot(SlotOf(&I), R3);
    Movi(R2, 0);
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R1), .Imm = 0});
    Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Done});
    std::string Divide = LocalLabel(), Check = LocalLabel();
    if (Signed) {
      Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R1), .Imm = -1});
      Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfClear, .Symbol = Divide});
      Load(R1, I.getArgOperand(1));
      Movi(R3, std::numeric_limits<int64_t>::min() + 1);
      Emit({.Kind = MKind::Cmp, .Op = Op::CMPgte, .Is64 = true, .A = Reg(R1), .B = Reg(R3)});
      Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::Always, .Symbol = Check});
      Label(Divide);
    }
    DataOp(Signed ? Op::DIV : Op::DIVU, true, R3, R1);
    Load(R1, I.getArgOperand(1));
    Emit({.Kind = MKind::Cmp, .Op = Op::CMPeq, .Is64 = true, .A = Reg(R1), .B = Reg(R3)});
    if (Signed) Label(Check);
  } else {
    Mov(8, Reg(R3), Reg(R1));
    DataOp(O, true, R3, R2);
    StoreSlot(SlotOf(&I), R3);
    if (!Signed) {
      // Unsigned: the sum wrapped when it is below a; the difference when b > a.
      Emit({.Kind = MKind::Cmp,
            .Op = Op::CMPugte,
            .Is64 = true,
            .A = Reg(O == Op::ADD ? R3 : R1),
            .B = Reg(O == Op::ADD ? R1 : R2)});
    } else {
      // Signed: the sign of (a ^ r) & (b ^ r) for a sum, (a ^ b) & (a ^ r) for a difference.
      if (O == Op::ADD) {
        DataOp(Op::XOR, true, R2, R3);
        DataOp(Op::XOR, true, R1, R3);
      } else {
        DataOp(Op::XOR, true, R2, R1);
        DataOp(Op::XOR, true, R1, R3);
      }
      DataOp(Op::AND, true, R1, R2);
      Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIgte, .Is64 = true, .A = Reg(R1), .Imm = 0});
    }
    Movi(R2, 0);
  }
  // Flag set: no overflow.
  Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Done});
  Movi(R2, 1);
  Label(Done);
  StoreSlot(SecondSlots.at(&I), R2);
}

// Byte swap, bit reversal and bit counts, by loops over the bits or bytes: R1 holds
// what is left of the operand, R2 the result.
void FunctionGen::EmitBitIntrinsic(llvm::IntrinsicInst &I) {
  llvm::Intrinsic::ID Id = I.getIntrinsicID();
  unsigned N = Width(I.getType(), I);
  Load(R1, I.getArgOperand(0));
  ZeroExtend(R1, N);
  std::string Loop = LocalLabel(), Done = LocalLabel();
  auto Jump = [&](ebc::Cond C, const std::string &To) { Emit({.Kind = MKind::Jmp8, .Cond = C, .Symbol = To}); };
  auto IfZero = [&](unsigned R, ebc::Cond C, const std::string &To) {
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R), .Imm = 0});
    Jump(C, To);
  };
  switch (Id) {
    case llvm::Intrinsic::bswap:
      // Bytes move from the bottom of R1 to the bottom of R2, which shifts up.
      Movi(R2, 0);
      Movi(kExtendScratch, 8);
      for (unsigned Byte = 0; Byte < N / 8; ++Byte) {
        Mov(8, Reg(R3), Reg(R1));
        ZeroExtend(R3, 8);
        if (Byte) DataOp(Op::SHL, true, R2, kExtendScratch);
        DataOp(Op::OR, true, R2, R3);
        if (Byte + 1 < N / 8) DataOp(Op::SHR, true, R1, kExtendScratch);
      }
      break;
    case llvm::Intrinsic::bitreverse:
      Movi(R2, 0);
      Movi(R3, N);
      Movi(kExtendScratch, 1);
      Label(Loop);
      IfZero(R3, ebc::Cond::IfSet, Done);
      DataOp(Op::ADD, true, R2, R2);
      Mov(8, Reg(kGepIndex), Reg(R1));
      DataOp(Op::AND, true, kGepIndex, kExtendScratch);
      DataOp(Op::OR, true, R2, kGepIndex);
      DataOp(Op::SHR, true, R1, kExtendScratch);
      AddOffset(R3, {0, -1});
      Jump(ebc::Cond::Always, Loop);
      break;
    case llvm::Intrinsic::ctpop:
      // Each round clears the lowest set bit.
      Movi(R2, 0);
      Label(Loop);
      IfZero(R1, ebc::Cond::IfSet, Done);
      Mov(8, Reg(R3), RegIdx(R1, {0, -1}));
      DataOp(Op::AND, true, R1, R3);
      AddOffset(R2, {0, 1});
      Jump(ebc::Cond::Always, Loop);
      break;
    case llvm::Intrinsic::ctlz:
      // Zero gives N whether or not the IR calls it poison.
      Movi(R2, N);
      IfZero(R1, ebc::Cond::IfSet, Done);
      Movi(R2, 0);
      ShiftConstant(Op::SHL, R1, 64 - N);
      Label(Loop);
      Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIgte, .Is64 = true, .A = Reg(R1), .Imm = 0});
      Jump(ebc::Cond::IfClear, Done);
      DataOp(Op::ADD, true, R1, R1);
      AddOffset(R2, {0, 1});
      Jump(ebc::Cond::Always, Loop);
      break;
    default:  // cttz
      Movi(R2, N);
      IfZero(R1, ebc::Cond::IfSet, Done);
      Movi(R2, 0);
      Movi(kExtendScratch, 1);
      Label(Loop);
      Mov(8, Reg(R3), Reg(R1));
      DataOp(Op::AND, true, R3, kExtendScratch);
      IfZero(R3, ebc::Cond::IfClear, Done);
      DataOp(Op::SHR, true, R1, kExtendScratch);
      AddOffset(R2, {0, 1});
      Jump(ebc::Cond::Always, Loop);
      break;
  }
  Label(Done);
  Store(&I, R2);
}

// Saturating sums and differences. Below 64 bits the exact value in 64 bits is clamped
// to the type's range; at 64 bits the overflow checks of EmitOverflow decide, and the
// result is the bound on the side of the true value.
void FunctionGen::EmitSaturating(llvm::IntrinsicInst &I) {
  llvm::Intrinsic::ID Id = I.getIntrinsicID();
  unsigned N = Width(I.getType(), I);
  bool Signed = Id == llvm::Intrinsic::sadd_sat || Id == llvm::Intrinsic::ssub_sat;
  bool Add = Id == llvm::Intrinsic::uadd_sat || Id == llvm::Intrinsic::sadd_sat;
  Load(R1, I.getArgOperand(0));
  Load(R2, I.getArgOperand(1));
  (Signed ? SignExtend(R1, N) : ZeroExtend(R1, N));
  (Signed ? SignExtend(R2, N) : ZeroExtend(R2, N));
  std::string Done = LocalLabel();
  auto Cmp = [&](Op O, unsigned A, unsigned B) {
    Emit({.Kind = MKind::Cmp, .Op = O, .Is64 = true, .A = Reg(A), .B = Reg(B)});
  };
  auto IfSet = [&](const std::string &To) { Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = To}); };
  if (!Signed) {
    if (!Add) {
      // Flags survive the subtraction: a >= b keeps the difference, else 0.
      Cmp(Op::CMPugte, R1, R2);
      DataOp(Op::SUB, true, R1, R2);
      IfSet(Done);
      Movi(R1, 0);
    } else if (N < 64) {
      DataOp(Op::ADD, true, R1, R2);
      Movi(R3, static_cast<int64_t>((uint64_t{1} << N) - 1));
      Cmp(Op::CMPulte, R1, R3);
      IfSet(Done);
      Mov(8, Reg(R1), Reg(R3));
    } else {
      Mov(8, Reg(R3), Reg(R1));
      DataOp(Op::ADD, true, R1, R2);
      Cmp(Op::CMPugte, R1, R3);
      IfSet(Done);
      Movi(R1, -1);
    }
  } else if (N < 64) {
    int64_t Max = static_cast<int64_t>((uint64_t{1} << (N - 1)) - 1);
    std::string AboveMin = LocalLabel();
    DataOp(Add ? Op::ADD : Op::SUB, true, R1, R2);
    Movi(R3, Max);
    Cmp(Op::CMPlte, R1, R3);
    Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = AboveMin});
    Mov(8, Reg(R1), Reg(R3));
    Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::Always, .Symbol = Done});
    Label(AboveMin);
    Movi(R3, -Max - 1);
    Cmp(Op::CMPgte, R1, R3);
    IfSet(Done);
    Mov(8, Reg(R1), Reg(R3));
  } else {
    // Overflow when the sign of (a ^ r) & (b ^ r) (a sum) or (a ^ b) & (a ^ r) (a
    // difference) is set; the bound then has the sign of a.
    Mov(8, Reg(R3), Reg(R1));
    DataOp(Add ? Op::ADD : Op::SUB, true, R3, R2);
    Mov(8, Reg(kGepIndex), Reg(R1));
    DataOp(Op::XOR, true, kGepIndex, R3);
    DataOp(Op::XOR, true, R2, Add ? R3 : R1);
    DataOp(Op::AND, true, R2, kGepIndex);
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIgte, .Is64 = true, .A = Reg(R2), .Imm = 0});
    std::string Overflowed = LocalLabel();
    Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfClear, .Symbol = Overflowed});
    Mov(8, Reg(R1), Reg(R3));
    Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::Always, .Symbol = Done});
    Label(Overflowed);
    // a < 0: the least value; else the greatest, which is one below it.
    ShiftConstant(Op::ASHR, R1, 63);
    Movi(R3, std::numeric_limits<int64_t>::max());
    DataOp(Op::XOR, true, R1, R3);
  }
  Label(Done);
  Store(&I, R1);
}

// fshl(a, b, c): the high half of (a:b) << (c mod N); fshr: the low half of
// (a:b) >> (c mod N). A shift by 0 gives a (fshl) or b (fshr) unchanged.
void FunctionGen::EmitFunnelShift(llvm::IntrinsicInst &I) {
  unsigned N = Width(I.getType(), I);
  bool Left = I.getIntrinsicID() == llvm::Intrinsic::fshl;
  constexpr unsigned Count = 5, Rest = 6;
  Load(R1, I.getArgOperand(0));
  Load(R2, I.getArgOperand(1));
  Load(Count, I.getArgOperand(2));
  ZeroExtend(R2, N);
  ZeroExtend(Count, N);
  Movi(Rest, N);
  DataOp(Op::MODU, true, Count, Rest);
  DataOp(Op::SUB, true, Rest, Count);
  unsigned Result = Left ? R1 : R2;
  std::string Done = LocalLabel();
  Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(Count), .Imm = 0});
  Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Done});
  if (Left) {
    DataOp(Op::SHL, true, R1, Count);
    DataOp(Op::SHR, true, R2, Rest);
    DataOp(Op::OR, true, R1, R2);
  } else {
    DataOp(Op::SHR, true, R2, Count);
    DataOp(Op::SHL, true, R1, Rest);
    DataOp(Op::OR, true, R2, R1);
  }
  Label(Done);
  Store(&I, Result);
}

}  // namespace ebccc
