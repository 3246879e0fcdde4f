/*
 * Emits code for integers too wide for one register by working on their 64-bit words in frame
 * slots. EmitWide tries the instruction kinds in turn, and whatever matches none of them is
 * refused. Operand words come through LoadWord, which also supplies the words above a value's own
 * width, so conversions, right shifts and compares need no special case at the top. Results go
 * word by word to the instruction's slot, or through Store when they are narrow. Addition and
 * subtraction carry state from one word to the next and must run from the low word up, while
 * ordered compares run from the top down.
 */
#include "tools/ebc-cc/Selection.h"

#include <algorithm>

#include "llvm/IR/Constants.h"

namespace ebccc {

// Word K (64 bits) of a wide value; the top word may hold anything above the type's
// width unless Extend asks for it zero- or sign-extended.
void FunctionGen::LoadWord(unsigned R, llvm::Value *V, unsigned K, const llvm::Instruction &At, int Extend) {
  // Extend is positive for sign extension, negative for zero extension, and 0 when the bits above
  // the width do not matter.
  unsigned Bits = V->getType()->getIntegerBitWidth();
  unsigned Count = (Bits + 63) / 64;
  if (K >= Count) {
    // Above the value: zeros, or copies of the sign.
    if (Extend > 0) {
      // The top word arrives sign-extended, so shifting it right by 63 leaves 64 copies of the
      // sign. For an i32 of -5 widened to 128 bits, word 1 becomes -1.
      LoadWord(R, V, Count - 1, At, Extend);
      ShiftConstant(Op::ASHR, R, 63);
    } else {
      // With Extend at 0 this is also zero, though callers then have no claim on those bits.
      Movi(R, 0);
    }
    return;
  }
  if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(V)) {
    // The top word may be partial: for a 96-bit constant, word 1 takes only the 32 bits from bit
    // 64 up.
    Movi(R, static_cast<int64_t>(C->getValue().extractBitsAsZExtValue(std::min(64u, Bits - 64 * K), 64 * K)));
  } else if (llvm::isa<llvm::UndefValue>(V)) {
    Movi(R, 0);
  } else if (llvm::isa<llvm::Constant>(V)) {
    Refuse(&At, "the constant " + Printed(V) + " is not supported");
  } else if (Bits <= 64) {
    Load(R, V);
  } else {
    LoadSlot(R, SlotOf(V) + 8 * static_cast<int64_t>(K));
  }
  // Only the top word has bits beyond the type. For 96 bits, TopBits is 32; for 128 it is 64 and
  // the extension emits nothing.
  if (K == Count - 1 && Extend) {
    unsigned TopBits = Bits - 64 * K;
    Extend > 0 ? SignExtend(R, TopBits) : ZeroExtend(R, TopBits);
  }
}

// Integers of 65 to 256 bits (bit-field storage units, mostly) in 64-bit words, low
// word first: memory, bitwise operations, shifts by constants, addition and
// subtraction, equality, conversions, select. The top word holds anything above the
// type's width, as narrow values do.
void FunctionGen::EmitWide(llvm::Instruction &I) {
  // Refuse throws, so the code after a call to this is reached only for supported input.
  auto Unsupported = [&] { Refuse(&I, "this operation on integers wider than 64 bits is not supported"); };
  auto WordsOf = [](llvm::Type *T) { return (T->getIntegerBitWidth() + 63) / 64; };
  for (llvm::Value *V : I.operands())
    if (V->getType()->isIntegerTy() && V->getType()->getIntegerBitWidth() > 256) Unsupported();
  if (I.getType()->isIntegerTy() && I.getType()->getIntegerBitWidth() > 256) Unsupported();
  auto Result = [&](unsigned K) { return SlotOf(&I) + 8 * static_cast<int64_t>(K); };
  unsigned Count = I.getType()->isIntegerTy() ? WordsOf(I.getType()) : 0;
  constexpr unsigned Pointer = 4;  // beside R1-R3 and the extension scratch's users
  if (auto *L = llvm::dyn_cast<llvm::LoadInst>(&I)) {
    unsigned Bytes = I.getType()->getIntegerBitWidth() / 8;
    if (L->isAtomic() || I.getType()->getIntegerBitWidth() % 8) Unsupported();
    for (unsigned K = 0; K < Count; ++K) {
      Load(kGepIndex, L->getPointerOperand());
      // The last word may be short: a 96-bit load reads 8 bytes at 0 and 4 at 8. LoadPieces may
      // use R3 for the odd sizes, so nothing may be kept there across it.
      LoadPieces(R1, kGepIndex, 8 * K, std::min(8u, Bytes - 8 * K));
      StoreSlot(Result(K), R1);
    }
    return;
  }
  if (auto *S = llvm::dyn_cast<llvm::StoreInst>(&I)) {
    llvm::Type *T = S->getValueOperand()->getType();
    // A narrow value is refused here, since only a wide one is expected in this path.
    if (S->isAtomic() || !IsWide(T) || T->getIntegerBitWidth() % 8) Unsupported();
    unsigned Bytes = T->getIntegerBitWidth() / 8;
    for (unsigned K = 0; K < WordsOf(T); ++K) {
      // Bits above the type's width need no clearing, because only the type's own bytes are
      // stored.
      LoadWord(R1, S->getValueOperand(), K, I, 0);
      Load(kGepIndex, S->getPointerOperand());
      StorePieces(kGepIndex, 8 * K, std::min(8u, Bytes - 8 * K), R1);
    }
    return;
  }
  (void)Pointer;
  if (auto *B = llvm::dyn_cast<llvm::BinaryOperator>(&I)) {
    llvm::Value *A = B->getOperand(0), *C = B->getOperand(1);
    switch (B->getOpcode()) {
      case llvm::Instruction::And:
      case llvm::Instruction::Or:
      case llvm::Instruction::Xor: {
        Op O = B->getOpcode() == llvm::Instruction::And  ? Op::AND
               : B->getOpcode() == llvm::Instruction::Or ? Op::OR
                                                         : Op::XOR;
        for (unsigned K = 0; K < Count; ++K) {
          LoadWord(R1, A, K, I, 0);
          LoadWord(R2, C, K, I, 0);
          DataOp(O, true, R1, R2);
          StoreSlot(Result(K), R1);
        }
        return;
      }
      case llvm::Instruction::Add:
      case llvm::Instruction::Sub: {
        // Word by word with the carry (a borrow for Sub) in R3.
        bool Add = B->getOpcode() == llvm::Instruction::Add;
        constexpr unsigned Carry = 3, Next = 6;
        // No carry enters the lowest word.
        Movi(Carry, 0);
        for (unsigned K = 0; K < Count; ++K) {
          LoadWord(R1, A, K, I, 0);
          LoadWord(R2, C, K, I, 0);
          std::string First = LocalLabel(), Second = LocalLabel();
          // Next collects the carry out of this word while Carry still holds the one coming in,
          // which is needed further down.
          Movi(Next, 0);
          // Carry out of a + b when the sum is below a; borrow of a - b when b > a.
          Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(Add ? R2 : R1), .B = Reg(Add ? R1 : R2)});
          if (Add) {
            DataOp(Op::ADD, true, R2, R1);
            Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(R2), .B = Reg(R1)});
          }
          // Taken when the first step did not wrap. The subtraction's compare has to come before
          // its SUB, which overwrites R1.
          Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = First});
          Movi(Next, 1);
          Label(First);
          if (Add) {
            DataOp(Op::ADD, true, R2, Carry);
            // Adding a carry of 1 wraps only from all ones to 0, and 0 is below 1, so the flag is
            // clear. With a carry of 0 the flag is set. The two steps cannot both wrap, so a
            // single bit is enough for Next.
            Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(R2), .B = Reg(Carry)});
          } else {
            DataOp(Op::SUB, true, R1, R2);
            // The borrow is tested before it is taken off: only a difference of 0 with a borrow of
            // 1 goes below zero. The flag survives the SUB and the move that follow.
            Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(R1), .B = Reg(Carry)});
            DataOp(Op::SUB, true, R1, Carry);
            Mov(8, Reg(R2), Reg(R1));
          }
          Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Second});
          Movi(Next, 1);
          Label(Second);
          Mov(8, Reg(Carry), Reg(Next));
          StoreSlot(Result(K), R2);
        }
        return;
      }
      case llvm::Instruction::Shl:
      case llvm::Instruction::LShr:
      case llvm::Instruction::AShr: {
        auto *Amount = llvm::dyn_cast<llvm::ConstantInt>(C);
        // The amount must be a constant below the width; LLVM gives larger shifts no defined
        // result.
        if (!Amount || Amount->getZExtValue() >= I.getType()->getIntegerBitWidth()) Unsupported();
        unsigned Shift = static_cast<unsigned>(Amount->getZExtValue());
        int Words = static_cast<int>(Shift / 64);
        unsigned Bits = Shift % 64;
        bool Left = B->getOpcode() == llvm::Instruction::Shl;
        // Right shifts bring bits down from above the type, so those must be zeros or sign copies.
        // A left shift only pushes them further up.
        int Extend = B->getOpcode() == llvm::Instruction::AShr ? 1 : Left ? 0 : -1;
        auto Source = [&](unsigned R, int K) {
          if (K < 0)
            Movi(R, 0);
          else
            LoadWord(R, A, static_cast<unsigned>(K), I, Extend);
        };
        for (unsigned K = 0; K < Count; ++K) {
          // A shift splits into whole words and leftover bits: shifting right by 72 has Words 1
          // and Bits 8, so result word 0 starts from source word 1.
          int From = Left ? static_cast<int>(K) - Words : static_cast<int>(K) + Words;
          Source(R1, From);
          // With no leftover bits the neighbour would have to be shifted by 64, so the word is
          // copied as it is.
          if (Bits) {
            // Only the top source word, or the sign copies above it, may be shifted
            // arithmetically. In a lower word the top bit is plain data and must not spread over
            // the bits taken from the neighbour.
            ShiftConstant(Left ? Op::SHL : (Extend > 0 && From >= static_cast<int>(Count) - 1 ? Op::ASHR : Op::SHR), R1,
                          Bits);
            // The neighbour fills the gap: for a right shift by 72, the low 8 bits of the next
            // word up land in the top 8 bits of this one.
            Source(R2, Left ? From - 1 : From + 1);
            ShiftConstant(Left ? Op::SHR : Op::SHL, R2, 64 - Bits);
            DataOp(Op::OR, true, R1, R2);
          }
          StoreSlot(Result(K), R1);
        }
        return;
      }
      default: Unsupported();
    }
  }
  if (auto *Cast = llvm::dyn_cast<llvm::CastInst>(&I)) {
    llvm::Type *From = Cast->getOperand(0)->getType(), *To = I.getType();
    if (!From->isIntegerTy() || !To->isIntegerTy()) Unsupported();
    int Extend = Cast->getOpcode() == llvm::Instruction::SExt   ? 1
                 : Cast->getOpcode() == llvm::Instruction::ZExt ? -1
                                                                : 0;
    if (Cast->getOpcode() == llvm::Instruction::Trunc && !IsWide(To)) {
      LoadWord(R1, Cast->getOperand(0), 0, I, 0);
      // A narrow result may keep stray upper bits, but an i1 must be exactly 0 or 1.
      if (To->isIntegerTy(1)) AndOne(R1);
      return Store(&I, R1);
    }
    if (!Extend && Cast->getOpcode() != llvm::Instruction::Trunc) Unsupported();
    for (unsigned K = 0; K < Count; ++K) {
      // Words past the source come from LoadWord as zeros or sign copies, so extending an i64 to
      // i128 needs no separate step for word 1. A truncation to a wide type just copies the lower
      // words.
      LoadWord(R1, Cast->getOperand(0), K, I, Extend);
      StoreSlot(Result(K), R1);
    }
    return;
  }
  if (auto *Cmp = llvm::dyn_cast<llvm::ICmpInst>(&I); Cmp && !Cmp->isEquality()) {
    // Ordered: the first word from the top where the two differ decides (signed for
    // the top word of a signed compare, unsigned below); all equal, the non-strict
    // predicates hold.
    bool Signed = Cmp->isSigned();
    llvm::CmpInst::Predicate P = Cmp->getPredicate();
    bool Less = P == llvm::CmpInst::ICMP_ULT || P == llvm::CmpInst::ICMP_ULE || P == llvm::CmpInst::ICMP_SLT ||
                P == llvm::CmpInst::ICMP_SLE;
    bool OrEqual = P == llvm::CmpInst::ICMP_ULE || P == llvm::CmpInst::ICMP_UGE || P == llvm::CmpInst::ICMP_SLE ||
                   P == llvm::CmpInst::ICMP_SGE;
    unsigned Words = WordsOf(Cmp->getOperand(0)->getType());
    std::string Done = LocalLabel();
    // Counts down safely with an unsigned K: the test sees K before the decrement, so the last
    // round has K at 0.
    for (unsigned K = Words; K-- > 0;) {
      // The top words must be extended, or stray bits above the width would decide the compare.
      LoadWord(R1, Cmp->getOperand(0), K, I, Signed ? 1 : -1);
      LoadWord(R2, Cmp->getOperand(1), K, I, Signed ? 1 : -1);
      std::string Same = LocalLabel(), Decided = LocalLabel();
      Emit({.Kind = MKind::Cmp, .Op = Op::CMPeq, .Is64 = true, .A = Reg(R1), .B = Reg(R2)});
      Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::IfSet, .Symbol = Same});
      // The flag set means "not the strict relation": a >= b for Less, a <= b otherwise.
      bool SignedWord = Signed && K == Words - 1;
      // For top words -1 and 0, a signed less-than tests -1 >= 0, finds it false and gives 1; the
      // unsigned one sees the greatest value, finds the test true and gives 0.
      Op NotStrict = Less ? (SignedWord ? Op::CMPgte : Op::CMPugte) : (SignedWord ? Op::CMPlte : Op::CMPulte);
      Movi(R3, 0);
      Emit({.Kind = MKind::Cmp, .Op = NotStrict, .Is64 = true, .A = Reg(R1), .B = Reg(R2)});
      Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Decided});
      Movi(R3, 1);
      Label(Decided);
      Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = Done});
      Label(Same);
    }
    Movi(R3, OrEqual ? 1 : 0);
    Label(Done);
    return Store(&I, R3);
  }
  if (auto *Cmp = llvm::dyn_cast<llvm::ICmpInst>(&I)) {
    // R3 gathers the differing bits of all words and stays 0 only when the operands are equal.
    // Both sides are zero-extended so that stray bits in the top word do not count as a
    // difference.
    Movi(R3, 0);
    for (unsigned K = 0; K < WordsOf(Cmp->getOperand(0)->getType()); ++K) {
      LoadWord(R1, Cmp->getOperand(0), K, I, -1);
      LoadWord(R2, Cmp->getOperand(1), K, I, -1);
      DataOp(Op::XOR, true, R1, R2);
      DataOp(Op::OR, true, R3, R1);
    }
    bool Equal = Cmp->getPredicate() == llvm::CmpInst::ICMP_EQ;
    std::string Skip = LocalLabel();
    // The answer for equal operands is set before the compare and replaced only if some bit
    // differed.
    Movi(R1, Equal ? 1 : 0);
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R3), .Imm = 0});
    Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Skip});
    Movi(R1, Equal ? 0 : 1);
    Label(Skip);
    return Store(&I, R1);
  }
  if (auto *Sel = llvm::dyn_cast<llvm::SelectInst>(&I)) {
    std::string False = LocalLabel(), Done = LocalLabel();
    // The condition is an i1 held as 0 or 1, so a test of the whole register against 0 is enough.
    Load(R3, Sel->getCondition());
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R3), .Imm = 0});
    Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::IfSet, .Symbol = False});
    for (unsigned K = 0; K < Count; ++K) {
      LoadWord(R1, Sel->getTrueValue(), K, I, 0);
      StoreSlot(Result(K), R1);
    }
    Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = Done});
    // Only the chosen operand's words are read at run time; both branches write the same result
    // slots.
    Label(False);
    for (unsigned K = 0; K < Count; ++K) {
      LoadWord(R1, Sel->getFalseValue(), K, I, 0);
      StoreSlot(Result(K), R1);
    }
    Label(Done);
    return;
  }
  if (llvm::isa<llvm::FreezeInst>(I)) {
    // Copying the words is enough: an undefined operand loads as zeros, and after the copy each
    // use reads the same stored words.
    for (unsigned K = 0; K < Count; ++K) {
      LoadWord(R1, I.getOperand(0), K, I, 0);
      StoreSlot(Result(K), R1);
    }
    return;
  }
  Unsupported();
}

}  // namespace ebccc
