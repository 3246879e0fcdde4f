/*
 * Turns the LLVM IR of one function into machine instructions, block by block in IR order. Most
 * emitters load their operands into scratch registers, compute there and store the result. A value
 * of N bits may carry stray bits above N, so code that depends on those bits extends it first; an
 * i1 is kept as 0 or 1, because tests compare the whole register. Fused compares and logic and
 * folded addresses emit nothing at their own place: their user makes them, so the predicates that
 * skip them must agree with the emitters that use them.
 */
#include "tools/ebc-cc/Selection.h"

#include <algorithm>

#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/GetElementPtrTypeIterator.h"
#include "tools/ebc-cc/FrameCompaction.h"

namespace ebccc {

void FunctionGen::Select() {
  unsigned N = 0;
  for (llvm::BasicBlock &B : F) BlockNumber[&B] = N++;
  LayOutFrame();
  if (const llvm::DISubprogram *S = F.getSubprogram())
    NoteLocation(llvm::DILocation::get(F.getContext(), S->getLine(), 0, const_cast<llvm::DISubprogram *>(S)));
  Label(SymbolName(F.getName()));
  // KeepSavedRegisters knows the frame setup by its place right behind the name label, so no
  // instruction may come between the two.
  if (FrameSize) Mov(8, Reg(kStackPointer), RegIdx(kStackPointer, {0, -FrameSize}));
  if (DynamicSlot >= 0) {
    Movi(R1, 0);
    StoreSlot(DynamicSlot, R1);
  }
  if (FrameBaseSlot >= 0) {
    Program.UseRuntime(kFrameBase);
    Emit({.Kind = MKind::Call, .Symbol = kFrameBase, .KeepsSaved = true});
    StoreSlot(FrameBaseSlot, kResult);
  }
  unsigned Index = 0;
  for (llvm::Argument &A : F.args()) {
    if (A.getType()->isIntegerTy(1)) {
      // Incoming arguments lie above the frame and 16 bytes more: with FrameSize 32 the third one
      // (Index 2) is at 32 + 16 + 16 = 64. The caller's upper bits are not relied on, so an i1 is
      // cut to 0 or 1 once here, before any block reads it.
      LoadSlot(R1, FrameSize + 16 + 8 * Index);
      AndOne(R1);
      StoreSlot(SlotOf(&A), R1);
    }
    ++Index;
  }
  for (llvm::BasicBlock &B : F) EmitBlock(B);
}

void FunctionGen::EmitBlock(llvm::BasicBlock &B) {
  Label(BlockLabel(&B));
  EmitPhiEntryCopies(B);
  for (llvm::Instruction &I : B)
    if (!llvm::isa<llvm::PHINode>(I)) {
      NoteLocation(I.getDebugLoc());
      EmitInstruction(I);
    }
}

// Sets the current source position, which stays in force until a later call replaces it; an
// instruction without a location therefore inherits the one before.
void FunctionGen::NoteLocation(const llvm::DebugLoc &Loc) {
  // Line 0 (code the optimizer merged from several lines) stays with the line before.
  if (!Loc || Loc.getLine() == 0) return;
  const llvm::DIScope *Scope = llvm::cast<llvm::DIScope>(Loc.getScope());
  std::string Path = Scope->getFilename().str();
  // A relative name is joined to its directory, so a.c in /src becomes /src/a.c; an absolute name
  // is kept as it is.
  if (!Path.empty() && Path[0] != '/' && !Scope->getDirectory().empty())
    Path = Scope->getDirectory().str() + "/" + Path;
  SourceFile = Program.SourceFileNumber(Path);
  SourceLine = Loc.getLine();
}

// The adjustment has to stand directly before the Ret: KeepSavedRegisters finds the place for its
// reloads by that pair. Without a frame there is just the Ret, and that pass adds the adjustment
// if it needs one.
void FunctionGen::Epilogue() {
  if (FrameSize) Mov(8, Reg(kStackPointer), RegIdx(kStackPointer, {0, FrameSize}));
  Emit({.Kind = MKind::Ret});
}

// A compare whose only use is the condition of a select sets the flag the select
// branches on (loads and moves leave the flag alone). A select of values wider than 64
// bits reads its condition from the slot, so that compare is computed into it.
bool FunctionGen::FusedIntoSelect(const llvm::Instruction &I) const {
  if (!llvm::isa<llvm::ICmpInst>(I) || IsWide(I.getOperand(0)->getType()) || !I.hasOneUse()) return false;
  auto *Select = llvm::dyn_cast<llvm::SelectInst>(*I.user_begin());
  return Select && Select->getCondition() == &I && !IsWide(Select->getType());
}

// A compare whose one use is its block's branch is made at the branch, from its operands'
// values (which nothing in between changes), instead of as a 0 or 1 tested there.
bool FunctionGen::FusedIntoBranch(const llvm::Instruction &I) const {
  if (!llvm::isa<llvm::ICmpInst>(I) || IsWide(I.getOperand(0)->getType()) || !I.hasOneUse()) return false;
  auto *Branch = llvm::dyn_cast<llvm::BranchInst>(*I.user_begin());
  return Branch && Branch->getParent() == I.getParent() && Branch->isConditional() && Branch->getCondition() == &I;
}

// Dispatches on the kind of instruction, and the order matters: unsupported types are refused
// before any emitter sees them, and values wider than 64 bits go to EmitWide before the emitters
// that work in single registers. What matches no case ends in the final Refuse.
void FunctionGen::EmitInstruction(llvm::Instruction &I) {
  for (llvm::Value *Operand : I.operands())
    if (Operand->getType()->isFloatingPointTy()) Refuse(&I, "floating point is not supported");
  if (I.getType()->isFloatingPointTy()) Refuse(&I, "floating point is not supported");
  if (I.getType()->isVectorTy()) Refuse(&I, "vector operations are not supported");
  bool Wide = IsWide(I.getType());
  for (llvm::Value *Operand : I.operands()) Wide |= IsWide(Operand->getType());
  if (Wide && !llvm::isa<llvm::PHINode>(I)) return EmitWide(I);
  // This must come before the binary and select cases, because an i1 && or || is an And, an Or or
  // a select, and would otherwise also be computed as a value.
  if (FusedLogic(&I)) return;
  if (auto *B = llvm::dyn_cast<llvm::BinaryOperator>(&I)) return EmitBinary(*B);
  if (auto *C = llvm::dyn_cast<llvm::CastInst>(&I)) return EmitCast(*C);
  if (auto *L = llvm::dyn_cast<llvm::LoadInst>(&I)) return EmitLoad(*L);
  if (auto *S = llvm::dyn_cast<llvm::StoreInst>(&I)) return EmitStore(*S);
  if (auto *C = llvm::dyn_cast<llvm::ICmpInst>(&I)) {
    // A fused compare is emitted by its user, right where the flag is tested; emitting it here
    // would set a flag that later code may overwrite.
    if (!FusedIntoBranch(I) && !FusedIntoSelect(I) && !FusedIntoLogic(I)) EmitCompare(*C);
    return;
  }
  if (auto *S = llvm::dyn_cast<llvm::SelectInst>(&I)) return EmitSelect(*S);
  if (auto *B = llvm::dyn_cast<llvm::BranchInst>(&I)) return EmitBranch(*B);
  if (auto *S = llvm::dyn_cast<llvm::SwitchInst>(&I)) return EmitSwitch(*S);
  if (auto *R = llvm::dyn_cast<llvm::ReturnInst>(&I)) return EmitReturn(*R);
  if (auto *C = llvm::dyn_cast<llvm::CallInst>(&I)) return EmitCall(*C);
  if (auto *V = llvm::dyn_cast<llvm::VAArgInst>(&I)) return EmitVaArg(*V);
  if (auto *E = llvm::dyn_cast<llvm::ExtractValueInst>(&I)) return EmitExtractValue(*E);
  if (auto *G = llvm::dyn_cast<llvm::GetElementPtrInst>(&I)) {
    if (G->getType()->isVectorTy()) Refuse(&I, "vector addresses are not supported");
    // Each load or store through this address adds the offset itself, so there is no value to
    // store.
    if (FoldedIntoAccesses(I)) return;
    EmitGep(R1, llvm::cast<llvm::GEPOperator>(G));
    Store(&I, R1);
    return;
  }
  if (auto *A = llvm::dyn_cast<llvm::AllocaInst>(&I)) {
    // A static alloca emits no code where it stands.
    if (!A->isStaticAlloca()) EmitDynamicAlloca(*A);
    return;
  }
  if (auto *Fr = llvm::dyn_cast<llvm::FreezeInst>(&I)) {
    Width(Fr->getType(), I);
    Load(R1, Fr->getOperand(0));
    Store(&I, R1);
    return;
  }
  if (llvm::isa<llvm::UnreachableInst>(I)) {
    // As long as this Break stays in the code, KeepSavedRegisters does no renaming in the
    // function.
    Emit({.Kind = MKind::Break, .Imm = 0});
    return;
  }
  if (llvm::isa<llvm::AtomicRMWInst>(I) || llvm::isa<llvm::AtomicCmpXchgInst>(I) || llvm::isa<llvm::FenceInst>(I))
    Refuse(&I, "atomic operations are not supported");
  if (llvm::isa<llvm::InvokeInst>(I) || llvm::isa<llvm::LandingPadInst>(I)) Refuse(&I, "exceptions are not supported");
  if (llvm::isa<llvm::IndirectBrInst>(I)) Refuse(&I, "computed goto is not supported");
  Refuse(&I, std::string("the IR instruction '") + I.getOpcodeName() + "' is not supported");
}

// Computes in R1 and R2, with 32-bit operations up to 32 bits and 64-bit ones above. The low N
// bits of a sum, difference, product or bitwise result depend only on the low N bits of the
// operands, so those need no extension; division and right shifts do.
void FunctionGen::EmitBinary(llvm::BinaryOperator &I) {
  unsigned N = Width(I.getType(), I);
  bool Is64 = N > 32;
  // Adding a constant is one MOV with the constant as the index (the low N bits are
  // those of the N-bit sum).
  if ((I.getOpcode() == llvm::Instruction::Add || I.getOpcode() == llvm::Instruction::Sub) && N > 1)
    if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(I.getOperand(1)); C && FitsSigned(C->getSExtValue(), 28)) {
      // Subtracting 5 becomes adding -5. An i1 is kept off this path because its result needs the
      // masking at the end.
      int64_t Addend = I.getOpcode() == llvm::Instruction::Add ? C->getSExtValue() : -C->getSExtValue();
      Load(R1, I.getOperand(0));
      AddOffset(R1, {0, Addend});
      Store(&I, R1);
      return;
    }
  Load(R1, I.getOperand(0));
  Load(R2, I.getOperand(1));
  // A quotient or remainder depends on every bit of the register, so operands of odd widths are
  // extended and divided as 64-bit values. An i8 0xF0 divided by 2 gives -16 / 2 = -8 when signed
  // and 240 / 2 = 120 when unsigned. Widths 32 and 64 have operations of their own.
  auto Extended = [&](bool Signed) {
    if (N == 32 || N == 64) return;
    if (Signed) {
      SignExtend(R1, N);
      SignExtend(R2, N);
    } else {
      ZeroExtend(R1, N);
      ZeroExtend(R2, N);
    }
    Is64 = true;
  };
  Op O;
  switch (I.getOpcode()) {
    case llvm::Instruction::Add: O = Op::ADD; break;
    case llvm::Instruction::Sub: O = Op::SUB; break;
    case llvm::Instruction::Mul: O = Op::MUL; break;
    case llvm::Instruction::And: O = Op::AND; break;
    case llvm::Instruction::Or: O = Op::OR; break;
    case llvm::Instruction::Xor: O = Op::XOR; break;
    case llvm::Instruction::Shl: O = Op::SHL; break;
    case llvm::Instruction::LShr:
      // A right shift moves the bits above N down into the result, so they must be zeros here and
      // copies of the sign for AShr: i8 0x80 shifted by 1 is 0x40 here and 0xC0 there.
      if (N != 32 && N != 64) {
        ZeroExtend(R1, N);
        Is64 = true;
      }
      O = Op::SHR;
      break;
    case llvm::Instruction::AShr:
      if (N != 32 && N != 64) {
        SignExtend(R1, N);
        Is64 = true;
      }
      O = Op::ASHR;
      break;
    case llvm::Instruction::UDiv:
      Extended(false);
      O = Op::DIVU;
      break;
    case llvm::Instruction::URem:
      Extended(false);
      O = Op::MODU;
      break;
    case llvm::Instruction::SDiv:
      Extended(true);
      O = Op::DIV;
      break;
    case llvm::Instruction::SRem:
      Extended(true);
      O = Op::MOD;
      break;
    // The code after the switch uses O, so it relies on Refuse not returning.
    default: Refuse(&I, std::string("the operation '") + I.getOpcodeName() + "' is not supported");
  }
  DataOp(O, Is64, R1, R2);
  // AND, OR and XOR of values 0 and 1 give 0 or 1.
  if (N == 1 && O != Op::AND && O != Op::OR && O != Op::XOR) AndOne(R1);
  Store(&I, R1);
}

void FunctionGen::EmitCast(llvm::CastInst &I) {
  llvm::Value *Source = I.getOperand(0);
  unsigned To = Width(I.getType(), I);
  unsigned From = Width(Source->getType(), I);
  Load(R1, Source);
  switch (I.getOpcode()) {
    case llvm::Instruction::Trunc:
      // Dropping upper bits takes no code, since they are allowed to be stray; only an i1 has to
      // be cut to 0 or 1.
      if (To == 1) AndOne(R1);
      break;
    case llvm::Instruction::ZExt:
    // Widening gives the stray bits a meaning, so they are cleared, or filled with the sign for
    // SExt: an i1 of 1 becomes 1 here and -1 there.
    case llvm::Instruction::IntToPtr: ZeroExtend(R1, From); break;
    case llvm::Instruction::SExt: SignExtend(R1, From); break;
    case llvm::Instruction::PtrToInt:
      if (To == 1) AndOne(R1);
      break;
    case llvm::Instruction::BitCast:
    case llvm::Instruction::AddrSpaceCast: break;
    default: Refuse(&I, std::string("the conversion '") + I.getOpcodeName() + "' is not supported");
  }
  Store(&I, R1);
}

// A pointer that is a base plus a constant offset (a GEP whose indices are all
// constants) is reached through the base register with the offset as the index.
bool FunctionGen::ConstantAddress(llvm::Value *Pointer, llvm::Value *&Base, NaturalOffset &Offset) const {
  // GEPOperator covers both the instruction and the constant expression. One level is taken apart:
  // when the base is itself a GEP, it is loaded as a value.
  auto *G = llvm::dyn_cast<llvm::GEPOperator>(Pointer);
  if (!G || G->getType()->isVectorTy()) return false;
  NaturalOffset Total;
  for (auto It = llvm::gep_type_begin(G), End = llvm::gep_type_end(G); It != End; ++It) {
    auto *C = llvm::dyn_cast<llvm::ConstantInt>(It.getOperand());
    if (!C) return false;
    if (llvm::StructType *S = It.getStructTypeOrNull()) {
      Total = Total + Program.Layout.FieldOffset(S, static_cast<unsigned>(C->getZExtValue()));
    } else {
      NaturalOffset Stride = Program.Layout.SizeOf(It.getIndexedType());
      // Units and plain bytes are scaled separately, because the size of a unit is not settled
      // here: a stride of {1, 4} with index 3 adds {3, 12}. The index is signed, so offsets can be
      // negative.
      Total = Total + NaturalOffset{Stride.Units * C->getSExtValue(), Stride.Constant * C->getSExtValue()};
    }
  }
  // Base and Offset are written only on success; callers may not read them after false.
  if (!IndexFits(Total, 32)) return false;
  Base = G->getPointerOperand();
  Offset = Total;
  return true;
}

// Loads the address for a memory access of Pointer into R: the base register and the
// index for the access.
NaturalOffset FunctionGen::LoadAddress(unsigned R, llvm::Value *Pointer) {
  llvm::Value *Base;
  NaturalOffset Offset;
  // This is the same test FoldedIntoAccesses makes. If the two differed, a GEP could be skipped
  // there and still be loaded as a value here.
  if (ConstantAddress(Pointer, Base, Offset)) {
    Load(R, Base);
    return Offset;
  }
  Load(R, Pointer);
  return {};
}

// A GEP whose every user reaches memory through it, with the offset folded in, needs
// no value of its own.
bool FunctionGen::FoldedIntoAccesses(const llvm::Instruction &I) const {
  llvm::Value *Base;
  NaturalOffset Offset;
  if (!llvm::isa<llvm::GetElementPtrInst>(I) || !ConstantAddress(const_cast<llvm::Instruction *>(&I), Base, Offset))
    return false;
  // One user of another kind is enough to need the value: a call, a wide access, or a store that
  // writes the address itself rather than through it. A GEP with no users also counts as folded
  // and emits nothing.
  for (const llvm::User *U : I.users()) {
    if (auto *L = llvm::dyn_cast<llvm::LoadInst>(U); L && L->getPointerOperand() == &I && !IsWide(L->getType()))
      continue;
    if (auto *S = llvm::dyn_cast<llvm::StoreInst>(U);
        S && S->getPointerOperand() == &I && S->getValueOperand() != &I && !IsWide(S->getValueOperand()->getType()))
      continue;
    return false;
  }
  return true;
}

void FunctionGen::EmitLoad(llvm::LoadInst &I) {
  if (I.isAtomic()) Refuse(&I, "atomic operations are not supported");
  unsigned Size = MemorySize(I.getType(), I);
  // The address goes into R2 so that R1 is free to receive the value.
  NaturalOffset Offset = LoadAddress(R2, I.getPointerOperand());
  if (IsWholeAccess(Size))
    Mov(Size, Reg(R1), Mem(R2, Offset));
  else
    LoadPieces(R1, R2, Offset.Bytes64(), Size);
  // Memory may hold other bits beside the lowest, and later tests compare the whole register with
  // 0.
  if (I.getType()->isIntegerTy(1)) AndOne(R1);
  Store(&I, R1);
}

void FunctionGen::EmitStore(llvm::StoreInst &I) {
  if (I.isAtomic()) Refuse(&I, "atomic operations are not supported");
  unsigned Size = MemorySize(I.getValueOperand()->getType(), I);
  Load(R1, I.getValueOperand());
  // R1 already holds the value to store, so loading the address may touch only R2.
  NaturalOffset Offset = LoadAddress(R2, I.getPointerOperand());
  if (IsWholeAccess(Size))
    Mov(Size, Mem(R2, Offset), Reg(R1));
  else
    StorePieces(R2, Offset.Bytes64(), Size, R1);
}

// Compares the operands and returns the flag state that means the predicate holds; the caller
// picks its jump by it. Strict orders are made from the opposite compare: A < B is CMPgte with
// Sense false, so a clear flag means less.
bool FunctionGen::EmitCompareFlags(llvm::ICmpInst &I) {
  llvm::Value *A = I.getOperand(0), *B = I.getOperand(1);
  if (A->getType()->isVectorTy()) Refuse(&I, "vector compares are not supported");
  unsigned N = Width(A->getType(), I);
  bool Signed = I.isSigned();
  Load(R1, A);
  bool Is64 = N != 32;
  // Narrow operands are extended by the signedness of the predicate and compared as 64-bit values.
  // Equality counts as unsigned here, so both sides are zero-extended.
  if (N != 32 && N != 64) (Signed ? SignExtend(R1, N) : ZeroExtend(R1, N));
  Op Condition;
  bool Sense;
  switch (I.getPredicate()) {
    case llvm::CmpInst::ICMP_EQ:
      Condition = Op::CMPeq;
      Sense = true;
      break;
    case llvm::CmpInst::ICMP_NE:
      Condition = Op::CMPeq;
      Sense = false;
      break;
    case llvm::CmpInst::ICMP_SLT:
      Condition = Op::CMPgte;
      Sense = false;
      break;
    case llvm::CmpInst::ICMP_SLE:
      Condition = Op::CMPlte;
      Sense = true;
      break;
    case llvm::CmpInst::ICMP_SGT:
      Condition = Op::CMPlte;
      Sense = false;
      break;
    case llvm::CmpInst::ICMP_SGE:
      Condition = Op::CMPgte;
      Sense = true;
      break;
    case llvm::CmpInst::ICMP_ULT:
      Condition = Op::CMPugte;
      Sense = false;
      break;
    case llvm::CmpInst::ICMP_ULE:
      Condition = Op::CMPulte;
      Sense = true;
      break;
    case llvm::CmpInst::ICMP_UGT:
      Condition = Op::CMPulte;
      Sense = false;
      break;
    default:
      Condition = Op::CMPugte;
      Sense = true;
      break;  // ICMP_UGE
  }
  // CMPI takes a 16- or 32-bit immediate, sign-extended; its unsigned 64-bit compares
  // zero-extend the low 32 bits instead, so only non-negative values serve there.
  // A null pointer compares as the immediate 0.
  if (llvm::isa<llvm::ConstantPointerNull>(B)) B = llvm::ConstantInt::get(DL.getIntPtrType(B->getType()), 0);
  if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(B)) {
    int64_t V = N == 1 ? static_cast<int64_t>(C->getZExtValue()) : C->getSExtValue();
    // The constant has to match the extension given to R1: an i8 -1 is 255 for equality and
    // unsigned compares, and stays -1 for signed ones.
    if (N < 64 && !Signed) V = static_cast<int64_t>(C->getZExtValue());
    bool Unsigned = !Signed && Condition != Op::CMPeq;
    bool Fits = N == 32 ? true : (Unsigned ? V >= 0 && V <= INT32_MAX : FitsSigned(V, 32));
    // A signed i1 compare is left to the registers: V would be 1, while R1 was sign-extended to
    // -1.
    if (Fits && (N != 1 || !Signed)) {
      // A 32-bit compare looks only at the low 32 bits, so the pattern 0xFFFFFFFF can be given as
      // -1.
      if (N == 32) V = static_cast<int32_t>(static_cast<uint32_t>(V));
      static const std::map<Op, Op> Immediate = {{Op::CMPeq, Op::CMPIeq},
                                                 {Op::CMPlte, Op::CMPIlte},
                                                 {Op::CMPgte, Op::CMPIgte},
                                                 {Op::CMPulte, Op::CMPIulte},
                                                 {Op::CMPugte, Op::CMPIugte}};
      Emit({.Kind = MKind::Cmpi, .Op = Immediate.at(Condition), .Is64 = Is64, .A = Reg(R1), .Imm = V});
      return Sense;
    }
  }
  Load(R2, B);
  if (N != 32 && N != 64) (Signed ? SignExtend(R2, N) : ZeroExtend(R2, N));
  Emit({.Kind = MKind::Cmp, .Op = Condition, .Is64 = Is64, .A = Reg(R1), .B = Reg(R2)});
  return Sense;
}

// Turns the flag into 0 or 1 by loading the answer for a set flag and replacing it when the flag
// is clear. For A < B, where Sense is false, R3 gets 0 and becomes 1 when the jump is not taken.
void FunctionGen::EmitCompare(llvm::ICmpInst &I) {
  bool Sense = EmitCompareFlags(I);
  std::string Skip = LocalLabel();
  Movi(R3, Sense ? 1 : 0);
  Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Skip});
  Movi(R3, Sense ? 0 : 1);
  Label(Skip);
  Store(&I, R3);
}

void FunctionGen::EmitSelect(llvm::SelectInst &I) {
  if (I.getCondition()->getType()->isVectorTy()) Refuse(&I, "vector selects are not supported");
  Width(I.getType(), I);
  if (auto *C = llvm::dyn_cast<llvm::ICmpInst>(I.getCondition()); C && FusedIntoSelect(*C)) {
    // The compare comes first because it uses R1 and R2 itself. R1 then takes the false value, and
    // the jump skips the true one when the condition fails; the load in between must not change
    // the flag.
    bool Sense = EmitCompareFlags(*C);
    std::string Skip = LocalLabel();
    Load(R1, I.getFalseValue());
    Emit({.Kind = MKind::Jmp8, .Cond = Sense ? ebc::Cond::IfClear : ebc::Cond::IfSet, .Symbol = Skip});
    Load(R1, I.getTrueValue());
    Label(Skip);
    Store(&I, R1);
    return;
  }
  Load(R1, I.getFalseValue());
  // The condition goes into R2 so that R1 keeps the false value. The flag is set when the
  // condition is 0, and then the true value is skipped.
  Load(R2, I.getCondition());
  std::string Skip = LocalLabel();
  Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R2), .Imm = 0});
  Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Skip});
  Load(R1, I.getTrueValue());
  Label(Skip);
  Store(&I, R1);
}

void FunctionGen::EmitJump(llvm::BasicBlock &Target, llvm::BasicBlock *Next) {
  // Blocks are emitted in function order, so a jump to the next one can be left out. Next is null
  // after the last block, and the jump is then made.
  if (&Target != Next) Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = BlockLabel(&Target)});
}

void FunctionGen::EmitBranch(llvm::BranchInst &I) {
  llvm::BasicBlock &From = *I.getParent();
  llvm::BasicBlock *Next = From.getNextNode();
  // These copies come before the condition is tested, so they must not overwrite a value the test
  // still reads; ReadAtBranch lists those values.
  EmitSuccessorCopies(From);
  if (I.isUnconditional()) {
    EmitJump(*I.getSuccessor(0), Next);
    return;
  }
  llvm::BasicBlock *True = I.getSuccessor(0), *False = I.getSuccessor(1);
  if (FusedLogic(I.getCondition())) {
    // When the true block follows, one jump on the false outcome is enough. Otherwise the code
    // jumps to the true block, and EmitJump adds the second jump unless the false block follows.
    if (True == Next) {
      JumpWhen(I.getCondition(), false, BlockLabel(False));
    } else {
      JumpWhen(I.getCondition(), true, BlockLabel(True));
      EmitJump(*False, Next);
    }
    return;
  }
  bool Sense = EmitTest(I.getCondition());
  ebc::Cond ToTrue = Sense ? ebc::Cond::IfSet : ebc::Cond::IfClear;
  ebc::Cond ToFalse = Sense ? ebc::Cond::IfClear : ebc::Cond::IfSet;
  if (True == Next) {
    Emit({.Kind = MKind::Jmp, .Cond = ToFalse, .Symbol = BlockLabel(False)});
  } else {
    Emit({.Kind = MKind::Jmp, .Cond = ToTrue, .Symbol = BlockLabel(True)});
    EmitJump(*False, Next);
  }
}

// Up to kLinearCases cases are compared one by one; more are searched by halves of
// the case values in unsigned order (two instructions a step), down to runs of that
// many.
constexpr size_t kLinearCases = 4;

// R1 holds the condition throughout the search; only R2 is used as scratch, for case values that
// do not fit an immediate.
void FunctionGen::EmitSwitch(llvm::SwitchInst &I) {
  llvm::BasicBlock &From = *I.getParent();
  EmitSuccessorCopies(From);
  unsigned N = Width(I.getCondition()->getType(), I);
  Load(R1, I.getCondition());
  // A 32-bit condition is compared by 32-bit instructions, which ignore the upper half, so its
  // upper bits need no clearing.
  ZeroExtend(R1, N == 32 ? 64 : N);
  // Values as the compares see them: 32-bit ones sign-extended into the immediate,
  // the others zero-extended; the order is that of the unsigned N-bit values.
  std::vector<std::pair<uint64_t, llvm::BasicBlock *>> Cases;
  for (auto &Case : I.cases()) Cases.push_back({Case.getCaseValue()->getZExtValue(), Case.getCaseSuccessor()});
  std::sort(Cases.begin(), Cases.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
  auto Compare = [&](Op Cmp, Op Cmpi, uint64_t Pattern) {
    // For 32 bits the pattern 0x80000000 becomes the immediate -2147483648, which has the same low
    // 32 bits.
    int64_t Value = N == 32 ? static_cast<int32_t>(Pattern) : static_cast<int64_t>(Pattern);
    // The unsigned 64-bit CMPI zero-extends the low 32 bits of its immediate.
    bool Fits = Cmp == Op::CMPeq ? FitsSigned(Value, 32) : Value >= 0 && Value <= INT32_MAX;
    if (N == 32 || Fits) {
      Emit({.Kind = MKind::Cmpi, .Op = Cmpi, .Is64 = N != 32, .A = Reg(R1), .Imm = Value});
    } else {
      Movi(R2, Value);
      Emit({.Kind = MKind::Cmp, .Op = Cmp, .Is64 = true, .A = Reg(R1), .B = Reg(R2)});
    }
  };
  // Cases [Low, High); the last run falls through to the default's jump.
  auto Search = [&](auto &Self, size_t Low, size_t High, bool Last) -> void {
    if (High - Low <= kLinearCases) {
      for (size_t K = Low; K < High; ++K) {
        Compare(Op::CMPeq, Op::CMPIeq, Cases[K].first);
        Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::IfSet, .Symbol = BlockLabel(Cases[K].second)});
      }
      // Without this jump an unmatched value would run on into the code of the upper half.
      if (!Last) Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = BlockLabel(I.getDefaultDest())});
      return;
    }
    size_t Middle = Low + (High - Low) / 2;
    std::string Upper = LocalLabel();
    // The jump is taken for values equal to the middle case too, so that case belongs to the upper
    // half, as in the call for [Middle, High).
    Compare(Op::CMPugte, Op::CMPIugte, Cases[Middle].first);
    Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::IfSet, .Symbol = Upper});
    Self(Self, Low, Middle, false);
    Label(Upper);
    Self(Self, Middle, High, Last);
  };
  // With no cases the search emits nothing, and the jump to the default is all that remains.
  Search(Search, 0, Cases.size(), true);
  EmitJump(*I.getDefaultDest(), From.getNextNode());
}

void FunctionGen::EmitReturn(llvm::ReturnInst &I) {
  if (llvm::Value *V = I.getReturnValue()) {
    unsigned N = Width(V->getType(), I);
    Load(kResult, V);
    // Only a return marked signext or zeroext promises its upper bits to the caller; otherwise
    // they are left as they are.
    if (F.hasRetAttribute(llvm::Attribute::SExt)) SignExtend(kResult, N);
    if (F.hasRetAttribute(llvm::Attribute::ZExt)) ZeroExtend(kResult, N);
  }
  Epilogue();
}

void FunctionGen::EmitCall(llvm::CallInst &I) {
  if (I.isInlineAsm()) Refuse(&I, "inline assembly is not supported");
  if (auto *Intrinsic = llvm::dyn_cast<llvm::IntrinsicInst>(&I)) return EmitIntrinsic(*Intrinsic);
  // A call through a cast of a function (a prototype that does not match the
  // definition) is still a direct call.
  llvm::Function *Callee = llvm::dyn_cast<llvm::Function>(I.getCalledOperand()->stripPointerCasts());
  if (Callee) {
    llvm::StringRef Name = Callee->getName();
    if (Name == "setjmp" || Name == "_setjmp" || Name == "longjmp" || Name == "__builtin_setjmp")
      Refuse(&I, "setjmp and longjmp are not supported");
    if (Callee->isDeclaration() && !Program.Options.ExternalSymbols && !Program.Options.SourceOnly)
      Refuse(&I, "undefined function '" + Name.str() + "'");
  }
  if (!I.getType()->isVoidTy() && !I.getType()->isIntegerTy() && !I.getType()->isPointerTy())
    Refuse(&I, "a call returning " + Printed(I.getType()) + " is not supported");
  const std::vector<int64_t> &Copies = ByValCopies.at(&I);
  // By-value copies are all made before any argument is stored, because each kMemCopy call takes
  // its own arguments in the stack slots 0, 8 and 16, which the second loop then fills for the
  // real call.
  for (unsigned A = 0; A < I.arg_size(); ++A) {
    llvm::Value *Arg = I.getArgOperand(A);
    if (Copies[A] >= 0) {
      // A by-value aggregate goes as the address of the caller's own copy.
      uint64_t Size = DL.getTypeAllocSize(I.getParamByValType(A)).getFixedSize();
      Mov(8, Reg(R1), RegIdx(kStackPointer, {0, Copies[A]}));
      StoreSlot(0, R1);
      Load(R1, Arg);
      StoreSlot(8, R1);
      Movi(R1, static_cast<int64_t>(Size));
      StoreSlot(16, R1);
      Program.UseRuntime(kMemCopy);
      Emit({.Kind = MKind::Call, .Symbol = kMemCopy, .KeepsSaved = true});
      continue;
    }
    Width(Arg->getType(), I);
  }
  for (unsigned A = 0; A < I.arg_size(); ++A) {
    llvm::Value *Arg = I.getArgOperand(A);
    if (Copies[A] >= 0) {
      Mov(8, Reg(R1), RegIdx(kStackPointer, {0, Copies[A]}));
    } else {
      Load(R1, Arg);
      unsigned N = Width(Arg->getType(), I);
      if (I.paramHasAttr(A, llvm::Attribute::SExt)) SignExtend(R1, N);
      if (I.paramHasAttr(A, llvm::Attribute::ZExt)) ZeroExtend(R1, N);
    }
    // Argument A goes to 8 * A from the stack pointer, so the third is at 16; the callee finds it
    // at its own FrameSize + 16 + 16.
    StoreSlot(8 * A, R1);
  }
  if (Callee) {
    // A callee with a body here goes through KeepSavedRegisters, which keeps R4-R6 for its caller;
    // for one that is just declared, nothing of the kind is assumed.
    Emit({.Kind = MKind::Call, .Symbol = SymbolName(Callee->getName()), .KeepsSaved = !Callee->isDeclaration()});
  } else {
    // The target is loaded last, since storing the arguments uses R1.
    Load(R1, I.getCalledOperand());
    Emit({.Kind = MKind::CallEx, .A = Reg(R1)});
  }
  if (!I.getType()->isVoidTy()) {
    if (I.getType()->isIntegerTy(1)) AndOne(kResult);
    Store(&I, kResult);
  }
}

void FunctionGen::EmitExtractValue(llvm::ExtractValueInst &I) {
  auto *Source = llvm::dyn_cast<llvm::IntrinsicInst>(I.getAggregateOperand());
  // The one aggregate handled is the pair an intrinsic returns: its first member is in the slot of
  // the call itself, its second in SecondSlots. Any other source is refused.
  if (!Source || I.getNumIndices() != 1 || !SecondSlots.count(Source))
    Refuse(&I, "aggregate values in registers are not supported");
  LoadSlot(R1, I.getIndices()[0] == 0 ? SlotOf(Source) : SecondSlots.at(Source));
  Store(&I, R1);
}

void FunctionGen::EmitVaArg(llvm::VAArgInst &I) {
  unsigned Size = MemorySize(I.getType(), I);
  if (!IsWholeAccess(Size)) Refuse(&I, "a variable argument of this type is not supported");
  // R2 holds the address of the argument list to the end, since the advanced position is written
  // back through it. R3 holds the position: a 4-byte argument at 0x1000 is read from there, and
  // 0x1008 is stored, because EmitCall gives each argument 8 bytes whatever its size.
  Load(R2, I.getPointerOperand());
  Mov(8, Reg(R3), Mem(R2));
  Mov(Size, Reg(R1), Mem(R3));
  Mov(8, Reg(R3), RegIdx(R3, {0, 8}));
  Mov(8, Mem(R2), Reg(R3));
  Store(&I, R1);
}

}  // namespace ebccc
