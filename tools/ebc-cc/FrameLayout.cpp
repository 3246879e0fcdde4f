#include "tools/ebc-cc/Selection.h"

#include <algorithm>

namespace ebccc {

void FunctionGen::LayOutFrame() {
  int64_t OutArea = 0;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B)
      if (auto *Call = llvm::dyn_cast<llvm::CallInst>(&I))
        OutArea = std::max<int64_t>(OutArea, 8 * static_cast<int64_t>(Call->arg_size()));
  // The memory helpers take three arguments.
  int64_t Offset = std::max<int64_t>(OutArea, 24);
  OutgoingSize = Offset;
  // The locals lie right above the outgoing slots, addressed from the frame base, below
  // the value slots that frame compaction packs.
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B)
      if (auto *A = llvm::dyn_cast<llvm::AllocaInst>(&I); A && A->isStaticAlloca()) {
        Allocas[A] = Offset;
        uint64_t Size = DL.getTypeAllocSize(A->getAllocatedType()).getFixedSize() *
                        llvm::cast<llvm::ConstantInt>(A->getArraySize())->getZExtValue();
        Offset += static_cast<int64_t>(llvm::alignTo(std::max<uint64_t>(Size, 1), 8));
      }
  FirstValueSlot = Offset;
  // Where R0 moves at run time (DynamicStack.h) it is still the frame base all through
  // the code, and the locals are addressed from it directly.
  bool Dynamic = false;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B)
      if (auto *A = llvm::dyn_cast<llvm::AllocaInst>(&I); A && !A->isStaticAlloca()) Dynamic = true;
  if (!Allocas.empty() && !Dynamic) {
    FrameBaseSlot = Offset;
    Offset += 8;
  }
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B)
      if (auto *Call = llvm::dyn_cast<llvm::CallInst>(&I)) {
        std::vector<int64_t> &Copies = ByValCopies[Call];
        for (unsigned A = 0; A < Call->arg_size(); ++A) {
          if (!Call->isByValArgument(A)) {
            Copies.push_back(-1);
            continue;
          }
          Copies.push_back(Offset);
          Offset +=
              static_cast<int64_t>(llvm::alignTo(DL.getTypeAllocSize(Call->getParamByValType(A)).getFixedSize(), 8));
        }
      }
  ChooseCoalescedPhis();
  for (llvm::Argument &A : F.args())
    if (A.getType()->isIntegerTy(1)) {
      Slots[&A] = Offset;
      Offset += 8;
    }
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B) {
      auto *A = llvm::dyn_cast<llvm::AllocaInst>(&I);
      if (A && !A->isStaticAlloca()) {
        // Allocated at run time below the frame (DynamicStack.h): a value slot holds its
        // address, aligned by its allocation.
        if (DynamicSlot < 0) {
          DynamicSlot = Offset;
          Offset += 8;
        }
        Slots[&I] = Offset;
        Offset += 8;
        continue;
      }
      if (A) {
        // The VM stack pointer is 8-byte aligned at every function entry, and no more.
        if (A->getAlign().value() > 8) Refuse(&I, "local variables aligned to more than 8 bytes are not supported");
        continue;
      }
      if (I.getType()->isVoidTy()) continue;
      int64_t Size = 8 * static_cast<int64_t>(WordCount(I.getType()));
      Slots[&I] = Offset;
      Offset += Size;
      if (llvm::isa<llvm::IntrinsicInst>(I) && I.getType()->isStructTy()) {
        SecondSlots[&I] = Offset;
        Offset += 8;
      }
      if (auto *Phi = llvm::dyn_cast<llvm::PHINode>(&I)) {
        if (Coalesced.count(Phi)) {
          PhiInputs[Phi] = Slots[&I];
        } else {
          PhiInputs[Phi] = Offset;
          Offset += Size;
        }
      }
    }
  FrameSize = Offset;
  unsigned Index = 0;
  for (llvm::Argument &A : F.args()) {
    if (!Slots.count(&A)) Slots[&A] = FrameSize + 16 + 8 * Index;
    ++Index;
  }
}

void LayOutBlocks(llvm::Function &F) {
  std::vector<llvm::BasicBlock *> Order;
  for (llvm::BasicBlock &B : F) Order.push_back(&B);
  for (llvm::BasicBlock *B : Order) {
    // A switch's search ends in a jump to its default, which can fall through instead.
    if (auto *Switch = llvm::dyn_cast<llvm::SwitchInst>(B->getTerminator())) {
      llvm::BasicBlock *Default = Switch->getDefaultDest();
      if (Default != B && Default != &F.getEntryBlock() && Default->getSinglePredecessor() == B &&
          Default != B->getNextNode())
        Default->moveAfter(B);
      continue;
    }
    auto *Br = llvm::dyn_cast<llvm::BranchInst>(B->getTerminator());
    if (!Br || !Br->isConditional()) continue;
    llvm::BasicBlock *Next = B->getNextNode();
    if (Br->getSuccessor(0) == Next || Br->getSuccessor(1) == Next) continue;
    for (llvm::BasicBlock *S : {Br->getSuccessor(1), Br->getSuccessor(0)})
      if (S != B && S != &F.getEntryBlock() && S->getSinglePredecessor() == B) {
        S->moveAfter(B);
        break;
      }
  }
}

}  // namespace ebccc
