// The conditions of branches: compares and the && and || of them tested as jumps.
#include "tools/ebc-cc/Selection.h"

namespace ebccc {
namespace {

// The operands of A && B or A || B as an i1 value forms it (handed out for selection,
// which changes no IR).
bool LogicOperands(const llvm::Value *V, llvm::Value *&A, llvm::Value *&B, bool &And) {
  auto *I = llvm::dyn_cast<llvm::Instruction>(const_cast<llvm::Value *>(V));
  if (!I || !I->getType()->isIntegerTy(1)) return false;
  if (I->getOpcode() == llvm::Instruction::And || I->getOpcode() == llvm::Instruction::Or) {
    A = I->getOperand(0);
    B = I->getOperand(1);
    And = I->getOpcode() == llvm::Instruction::And;
    return true;
  }
  auto *S = llvm::dyn_cast<llvm::SelectInst>(I);
  if (!S) return false;
  auto *True = llvm::dyn_cast<llvm::ConstantInt>(S->getTrueValue());
  auto *False = llvm::dyn_cast<llvm::ConstantInt>(S->getFalseValue());
  // select A, B, false is A && B, and select A, true, B is A || B. The test below rejects a select
  // with neither constant, and also select A, true, false, which would match both forms.
  And = False && False->isZero();
  if (And == (True && True->isOne())) return false;
  A = S->getCondition();
  B = And ? S->getTrueValue() : S->getFalseValue();
  return true;
}

}  // namespace

// Follows the single use upward: the value qualifies when a chain of && and || within one block
// ends at a conditional branch. JumpWhen then tests it, so EmitInstruction emits nothing for it. A
// second use, or a use in another block, needs the 0 or 1 itself.
bool FunctionGen::FusedLogic(const llvm::Value *V) const {
  llvm::Value *A, *B;
  bool And;
  auto *I = llvm::dyn_cast<llvm::Instruction>(V);
  if (!I || !I->hasOneUse() || !LogicOperands(I, A, B, And)) return false;
  auto *User = llvm::cast<llvm::Instruction>(*I->user_begin());
  if (User->getParent() != I->getParent()) return false;
  if (auto *Br = llvm::dyn_cast<llvm::BranchInst>(User)) return Br->isConditional() && Br->getCondition() == I;
  llvm::Value *UA, *UB;
  return LogicOperands(User, UA, UB, And) && (UA == I || UB == I) && FusedLogic(User);
}

bool FunctionGen::FusedIntoLogic(const llvm::Instruction &I) const {
  if (!llvm::isa<llvm::ICmpInst>(I) || IsWide(I.getOperand(0)->getType()) || !I.hasOneUse()) return false;
  llvm::Value *A, *B;
  bool And;
  const llvm::User *User = *I.user_begin();
  return FusedLogic(User) && LogicOperands(User, A, B, And) && (A == &I || B == &I);
}

// Lists the values the branch code loads: a fused && or || is replaced by its operands, a fused
// compare by the two values it compares, and anything else stands for itself. The same value can
// appear twice.
std::vector<const llvm::Value *> FunctionGen::ReadAtBranch(const llvm::BranchInst &Br) const {
  std::vector<const llvm::Value *> Read;
  std::vector<const llvm::Value *> Work;
  if (Br.isConditional()) Work.push_back(Br.getCondition());
  while (!Work.empty()) {
    const llvm::Value *V = Work.back();
    Work.pop_back();
    llvm::Value *A, *B;
    bool And;
    auto *C = llvm::dyn_cast<llvm::ICmpInst>(V);
    if (FusedLogic(V) && LogicOperands(V, A, B, And)) {
      Work.push_back(A);
      Work.push_back(B);
    } else if (C && (FusedIntoBranch(*C) || FusedIntoLogic(*C))) {
      Read.insert(Read.end(), C->op_begin(), C->op_end());
    } else {
      Read.push_back(V);
    }
  }
  return Read;
}

// Returns the flag state that means Condition is true. A plain value is compared with 0, so there
// a set flag means false.
bool FunctionGen::EmitTest(llvm::Value *Condition) {
  auto *C = llvm::dyn_cast<llvm::ICmpInst>(Condition);
  if (C && (FusedIntoBranch(*C) || FusedIntoLogic(*C))) return EmitCompareFlags(*C);
  Load(R1, Condition);
  Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R1), .Imm = 0});
  return false;
}

// Jumps to Target when Condition is When, else goes on: either operand of A && B decides
// it false, of A || B true; the other outcome needs both.
void FunctionGen::JumpWhen(llvm::Value *Condition, bool When, const std::string &Target) {
  llvm::Value *A, *B;
  bool And;
  if (FusedLogic(Condition) && LogicOperands(Condition, A, B, And)) {
    if (And != When) {
      JumpWhen(A, When, Target);
      JumpWhen(B, When, Target);
    } else {
      // For A && B with When true, a false A jumps past B's test to Decided, and a true B jumps to
      // Target. With When false, the code above sends either false operand straight to Target.
      std::string Decided = LocalLabel();
      JumpWhen(A, !When, Decided);
      JumpWhen(B, When, Target);
      Label(Decided);
    }
    return;
  }
  bool Sense = EmitTest(Condition);
  Emit({.Kind = MKind::Jmp, .Cond = Sense == When ? ebc::Cond::IfSet : ebc::Cond::IfClear, .Symbol = Target});
}

}  // namespace ebccc
