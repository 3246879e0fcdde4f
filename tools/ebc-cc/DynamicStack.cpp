#include "tools/ebc-cc/DynamicStack.h"

#include "tools/ebc-cc/Selection.h"

namespace ebccc {

void FunctionGen::EmitDynamicAlloca(llvm::AllocaInst &I) {
  uint64_t Element = DL.getTypeAllocSize(I.getAllocatedType()).getFixedSize();
  int64_t Align = std::max<int64_t>(static_cast<int64_t>(I.getAlign().value()), 8);
  llvm::Value *Count = I.getArraySize();
  Load(R1, Count);
  ZeroExtend(R1, Width(Count->getType(), I));
  if (Element != 1) {
    Movi(R2, static_cast<int64_t>(Element));
    DataOp(Op::MUL, true, R1, R2);
  }
  // R3: the area's bottom. A size that reaches below address 0 gives the address 0, which
  // takes R0 past the stack's limit at the check below.
  LoadSlot(R2, DynamicSlot);
  Mov(8, Reg(R3), Reg(kStackPointer));
  DataOp(Op::SUB, true, R3, R2);
  std::string Fits = LocalLabel(), Placed = LocalLabel();
  Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(R1), .B = Reg(R3)});
  Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfClear, .Symbol = Fits});
  Movi(R3, 0);
  Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::Always, .Symbol = Placed});
  Label(Fits);
  DataOp(Op::SUB, true, R3, R1);
  Movi(R2, -Align);
  DataOp(Op::AND, true, R3, R2);
  Label(Placed);
  Mov(8, Reg(R2), Reg(kStackPointer));
  DataOp(Op::SUB, true, R2, R3);
  StoreSlot(DynamicSlot, R2);
  // The stack check runs after each instruction: R0 visits the area's bottom.
  DataOp(Op::SUB, true, kStackPointer, R2);
  DataOp(Op::ADD, true, kStackPointer, R2);
  Store(&I, R3);
}

void FunctionGen::EmitStackSave(llvm::IntrinsicInst &I) {
  LoadSlot(R1, DynamicSlot);
  Store(&I, R1);
}

void FunctionGen::EmitStackRestore(llvm::IntrinsicInst &I) {
  Load(R1, I.getArgOperand(0));
  StoreSlot(DynamicSlot, R1);
}

void CallBelowDynamicArea(std::vector<MInst> &Code, int64_t OutgoingBytes, int64_t DynamicSlot) {
  auto Move = [](MOperand A, MOperand B) { return MInst{.Kind = MKind::Mov, .Op = ebc::Op::MOVqq, .A = A, .B = B}; };
  auto Data = [](ebc::Op O, unsigned A, unsigned B) {
    return MInst{.Kind = MKind::DataOp, .Op = O, .Is64 = true, .A = Reg(A), .B = Reg(B)};
  };
  std::vector<MInst> Out;
  Out.reserve(Code.size());
  for (MInst &I : Code) {
    if (!IsCall(I)) {
      Out.push_back(std::move(I));
      continue;
    }
    // Only a call's target is live at a call: every value of these functions is in its
    // slot, and R1-R3 are the callee's anyway.
    unsigned Target = I.Kind == MKind::CallEx ? I.A.Reg : 0;
    unsigned Free[2], Count = 0;
    for (unsigned R = R1; R <= R3 && Count < 2; ++R)
      if (R != Target) Free[Count++] = R;
    unsigned Distance = Free[0], Base = Free[1];
    Out.push_back(Move(Reg(Distance), Mem(kStackPointer, {0, DynamicSlot})));
    Out.push_back({.Kind = MKind::Movi, .MoveBits = 64, .A = Reg(Base), .Imm = OutgoingBytes + 8});
    Out.push_back(Data(ebc::Op::ADD, Distance, Base));
    Out.push_back(Move(Reg(Base), Reg(kStackPointer)));
    Out.push_back(Data(ebc::Op::SUB, kStackPointer, Distance));
    Out.push_back(Move(Mem(kStackPointer, {0, OutgoingBytes}), Reg(Distance)));
    for (int64_t At = 0; At < OutgoingBytes; At += 8)
      Out.push_back(Move(Mem(kStackPointer, {0, At}), Mem(Base, {0, At})));
    Out.push_back(std::move(I));
    Out.push_back(Move(Reg(R1), Mem(kStackPointer, {0, OutgoingBytes})));
    Out.push_back(Data(ebc::Op::ADD, kStackPointer, R1));
  }
  Code = std::move(Out);
  TidyMoves(Code);
}

}  // namespace ebccc
