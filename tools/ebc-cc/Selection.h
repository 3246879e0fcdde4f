// Instruction selection: one function's IR to EBC instructions, each value in a frame
// slot, and what the selection of every function shares. The selector's members are
// defined by family: values and accesses (SelectValues.cpp), ordinary instructions
// (SelectInstructions.cpp), intrinsics (SelectIntrinsics.cpp), wide integers
// (SelectWide.cpp), frame layout (FrameLayout.cpp) and the copies into phis
// (PhiCopies.cpp).
//
// Every IR value lives in an 8-byte slot of its function's frame; an instruction loads
// its operands into scratch registers, computes, and stores its result back. Values of
// an integer type narrower than 64 bits hold their low bits in a slot and anything above
// them; operations that look at the upper bits (compares, division, right shifts,
// extensions) extend first. i1 values are always exactly 0 or 1. Selection relies on
// this slot form alone; the passes over the machine code (Pipeline.cpp) run on the
// selected instructions afterwards and keep the same meaning.
//
// Frame, from R0 after the prologue upward: the outgoing argument slots (argument k at
// R0 + 8k), allocas, copies of by-value arguments, value slots, phi input slots; then the
// return address, the saved frame pointer and the incoming arguments (argument k at
// R0 + FrameSize + 16 + 8k); the save area for R4-R6 goes between the two, last of all
// (SavedRegisters.h). R1-R3 and R7 are free across every call, R4-R6 across calls to
// anything but the program's own functions; R7 carries the result.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Operator.h"
#include "llvm/Support/raw_ostream.h"
#include "tools/ebc-cc/CodeGen.h"
#include "tools/ebc-cc/MachineCode.h"
#include "tools/ebc-cc/MachineQueries.h"
#include "tools/ebc-cc/NaturalLayout.h"

namespace ebccc {

using ebc::Op;

// Scratch registers by role, so that nested helpers never clobber what a caller holds.
constexpr unsigned R1 = 1, R2 = 2, R3 = 3, kExtendScratch = 4, kGepIndex = 5, kGepStride = 6;

const char *const kEntryRoutine = "__EbcEntry";
const char *const kMemCopy = "__EbcMemCopy";
const char *const kMemMove = "__EbcMemMove";
const char *const kMemSet = "__EbcMemSet";

// "file:line:column" of I, or of the first of its users that has one (an alloca has
// none of its own), or of the nearest instruction before it in its block that has one
// (what the optimizer makes may carry none), or the function's name.
std::string Position(const llvm::Instruction *I);

[[noreturn]] void Refuse(const llvm::Instruction *I, const std::string &What);

// V as the IR prints it, for messages.
template <typename T>
std::string Printed(const T *V) {
  std::string Text;
  llvm::raw_string_ostream Out(Text);
  V->print(Out);
  return Out.str();
}

inline bool FitsSigned(int64_t V, unsigned Bits) {
  int64_t Limit = int64_t{1} << (Bits - 1);
  return V >= -Limit && V < Limit;
}

// Integers of 65 to 128 bits (bit-field storage units, mostly) live in two 8-byte
// halves of their slot, low half first.
inline bool IsWide(llvm::Type *T) {
  auto *I = llvm::dyn_cast<llvm::IntegerType>(T);
  return I && I->getBitWidth() > 64;
}

inline unsigned WordCount(llvm::Type *T) { return IsWide(T) ? (T->getIntegerBitWidth() + 63) / 64 : 1; }

inline bool IsWholeAccess(unsigned Size) { return Size == 0 || Size == 1 || Size == 2 || Size == 4 || Size == 8; }

// A conditional branch whose successors both lie elsewhere costs two jumps: a
// successor that only this block enters is placed right after it, as is a switch's
// default that only the switch enters (FrameLayout.cpp).
void LayOutBlocks(llvm::Function &F);

class ProgramGen;

class FunctionGen {
 public:
  FunctionGen(ProgramGen &Program, llvm::Function &F, MFunction &Out);
  // F's name label, the prologue and every block, in the order of F's blocks; every
  // value in its frame slot.
  void Select();
  int64_t FrameBytes() const { return FrameSize; }
  int64_t FirstValueSlotOffset() const { return FirstValueSlot; }
  // The slot of the dynamic area's size, or -1 where the function has no dynamic alloca
  // (DynamicStack.h).
  int64_t DynamicSlotOffset() const { return DynamicSlot; }
  int64_t OutgoingBytes() const { return OutgoingSize; }
  // The slot selection keeps V in, if it has one.
  std::optional<int64_t> ValueSlot(const llvm::Value *V) const {
    auto It = Slots.find(V);
    return It == Slots.end() ? std::nullopt : std::optional<int64_t>(It->second);
  }
  std::string BlockLabelOf(const llvm::BasicBlock *B) const {
    return BlockLabelPrefix + std::to_string(BlockNumber.at(B));
  }

 private:
  // Emission helpers.
  void Emit(MInst I) {
    if (I.SourceLine == 0) I.SourceFile = SourceFile, I.SourceLine = SourceLine;
    Out.Code.push_back(std::move(I));
  }
  // What the instructions emitted from now on are stamped with: Loc's line, if it has one.
  void NoteLocation(const llvm::DebugLoc &Loc);
  void Label(const std::string &Name) { Emit({.Kind = MKind::Label, .Symbol = Name}); }
  void Mov(unsigned Size, MOperand A, MOperand B);  // Size 1, 2, 4, 8 bytes or 0 (natural)
  void Movi(unsigned R, int64_t Value) { Emit({.Kind = MKind::Movi, .MoveBits = 64, .A = Reg(R), .Imm = Value}); }
  void DataOp(Op O, bool Is64, unsigned A, unsigned B) {
    Emit({.Kind = MKind::DataOp, .Op = O, .Is64 = Is64, .A = Reg(A), .B = Reg(B)});
  }
  void AddOffset(unsigned R, NaturalOffset Offset);
  void LoadSlot(unsigned R, int64_t Offset) { Mov(8, Reg(R), Mem(kStackPointer, {0, Offset})); }
  void StoreSlot(int64_t Offset, unsigned R) { Mov(8, Mem(kStackPointer, {0, Offset}), Reg(R)); }
  void ZeroExtend(unsigned R, unsigned Bits);
  void SignExtend(unsigned R, unsigned Bits);
  void AndOne(unsigned R);
  std::string LocalLabel() { return BlockLabelPrefix + "t" + std::to_string(NextLocal++); }

  // Values.
  void Load(unsigned R, llvm::Value *V);
  void Store(const llvm::Value *V, unsigned R) { StoreSlot(SlotOf(V), R); }
  int64_t SlotOf(const llvm::Value *V);
  void EmitGep(unsigned R, llvm::GEPOperator *G);

  // Layout (FrameLayout.cpp) and the copies into phis (PhiCopies.cpp).
  void LayOutFrame();
  void ChooseCoalescedPhis();
  void EmitPhiEntryCopies(llvm::BasicBlock &B);
  void EmitPhiCopies(llvm::BasicBlock &From, llvm::BasicBlock &To);
  void EmitSuccessorCopies(llvm::BasicBlock &From);
  llvm::Value *IncomingFrom(const llvm::PHINode &Phi, const llvm::BasicBlock &From);

  // Instructions.
  void EmitBlock(llvm::BasicBlock &B);
  void EmitInstruction(llvm::Instruction &I);
  void EmitBinary(llvm::BinaryOperator &I);
  void EmitCast(llvm::CastInst &I);
  void EmitLoad(llvm::LoadInst &I);
  bool ConstantAddress(llvm::Value *Pointer, llvm::Value *&Base, NaturalOffset &Offset) const;
  NaturalOffset LoadAddress(unsigned R, llvm::Value *Pointer);
  bool FoldedIntoAccesses(const llvm::Instruction &I) const;
  void EmitStore(llvm::StoreInst &I);
  void EmitCompare(llvm::ICmpInst &I);
  bool EmitCompareFlags(llvm::ICmpInst &I);  // returns the flag's sense: set means true
  void EmitSelect(llvm::SelectInst &I);
  void EmitBranch(llvm::BranchInst &I);
  void EmitSwitch(llvm::SwitchInst &I);
  void EmitReturn(llvm::ReturnInst &I);
  void EmitCall(llvm::CallInst &I);
  // Intrinsics (SelectIntrinsics.cpp).
  void EmitIntrinsic(llvm::IntrinsicInst &I);
  void EmitOverflow(llvm::IntrinsicInst &I);
  void EmitFunnelShift(llvm::IntrinsicInst &I);
  void EmitBitIntrinsic(llvm::IntrinsicInst &I);
  void EmitSaturating(llvm::IntrinsicInst &I);
  // Integers wider than 64 bits (SelectWide.cpp).
  void EmitWide(llvm::Instruction &I);
  void LoadWord(unsigned R, llvm::Value *V, unsigned K, const llvm::Instruction &At, int Extend);
  // Accesses of any size up to 8 bytes.
  void LoadPieces(unsigned Into, unsigned Pointer, int64_t Offset, unsigned Bytes);
  void StorePieces(unsigned Pointer, int64_t Offset, unsigned Bytes, unsigned From);
  void ShiftConstant(Op O, unsigned R, unsigned By);
  void EmitVaArg(llvm::VAArgInst &I);
  // Variable-length arrays, alloca and the stack's save and restore (DynamicStack.cpp).
  void EmitDynamicAlloca(llvm::AllocaInst &I);
  void EmitStackSave(llvm::IntrinsicInst &I);
  void EmitStackRestore(llvm::IntrinsicInst &I);
  void EmitExtractValue(llvm::ExtractValueInst &I);
  void EmitJump(llvm::BasicBlock &Target, llvm::BasicBlock *Next);
  void Epilogue();
  bool FusedIntoBranch(const llvm::Instruction &I) const;
  // A && B or A || B (an i1 AND or OR, or a select with a constant arm) whose one use is
  // its block's branch or such a value of the branch: tested as branches, the compares
  // among the operands made there (SelectConditions.cpp).
  bool FusedLogic(const llvm::Value *V) const;
  bool FusedIntoLogic(const llvm::Instruction &I) const;
  // The values a conditional branch reads after its block's phi copies.
  std::vector<const llvm::Value *> ReadAtBranch(const llvm::BranchInst &Br) const;
  void JumpWhen(llvm::Value *Condition, bool When, const std::string &Target);
  bool EmitTest(llvm::Value *Condition);  // returns the flag's sense: set means true
  bool FusedIntoSelect(const llvm::Instruction &I) const;
  std::string BlockLabel(const llvm::BasicBlock *B) { return BlockLabelPrefix + std::to_string(BlockNumber.at(B)); }
  unsigned MemorySize(llvm::Type *T, const llvm::Instruction &At);
  unsigned Width(llvm::Type *T, const llvm::Instruction &At);

  ProgramGen &Program;
  llvm::Function &F;
  MFunction &Out;
  const llvm::DataLayout &DL;
  std::string BlockLabelPrefix;
  std::map<const llvm::BasicBlock *, unsigned> BlockNumber;
  llvm::DenseMap<const llvm::Value *, int64_t> Slots;  // one per value: looked up, never walked
  std::map<const llvm::Value *, int64_t> SecondSlots;  // the i1 of *.with.overflow results
  std::map<const llvm::PHINode *, int64_t> PhiInputs;
  std::set<const llvm::PHINode *> Coalesced;  // written in place by the predecessors
  std::set<const llvm::BasicBlock *> HasCoalesced;
  // Each phi's incoming values by block, for phis of many predecessors (a switch's
  // join), whose own lookup is linear.
  std::map<const llvm::PHINode *, llvm::DenseMap<const llvm::BasicBlock *, llvm::Value *>> IncomingByBlock;
  std::map<const llvm::AllocaInst *, int64_t> Allocas;
  std::map<const llvm::CallInst *, std::vector<int64_t>> ByValCopies;
  int64_t FrameSize = 0;
  int64_t OutgoingSize = 0;    // the outgoing argument slots
  int64_t FirstValueSlot = 0;  // below: outgoing argument slots and locals
  int64_t FrameBaseSlot = -1;  // R0 after the prologue, where the function has locals
  int64_t DynamicSlot = -1;
  unsigned NextLocal = 0;
  unsigned SourceFile = 0, SourceLine = 0;

 public:
  // The frame offset selection gave an alloca (from R0 once the frame is set up).
  std::optional<int64_t> AllocaOffset(const llvm::AllocaInst *A) const {
    auto It = Allocas.find(A);
    return It == Allocas.end() ? std::nullopt : std::optional<int64_t>(It->second);
  }
};

class ProgramGen {
 public:
  ProgramGen(llvm::Module &Module, const CodeGenOptions &Opts)
      : M(Module), Options(Opts), Layout(Module.getDataLayout()) {}

  // The data slot that holds a native-callable address of F once the entry routine has
  // run.
  std::string FunctionSlot(const llvm::Function &F) {
    std::string Name = "__slot_" + SymbolName(F.getName());
    AddressTaken.insert(&F);
    return Name;
  }
  void UseRuntime(const char *Name) { Runtime.insert(Name); }
  // The number of a source file in Result.SourceFiles (from 1), added when new.
  unsigned SourceFileNumber(const std::string &Path) {
    auto [It, New] = SourceNumbers.try_emplace(Path, static_cast<unsigned>(Result.SourceFiles.size() + 1));
    if (New) Result.SourceFiles.push_back(Path);
    return It->second;
  }

  llvm::Module &M;
  const CodeGenOptions &Options;
  NaturalLayout Layout;

  // Program data (ProgramData.cpp): a global's initialised data, and the function
  // slots, once every function is selected.
  void EmitGlobal(llvm::GlobalVariable &G);
  void EmitFunctionSlots();
  // The routines the image brings along (RuntimeRoutines.cpp): the entry routine, once
  // every function is selected, and the memory helpers the program uses.
  void EmitEntryRoutine(MFunction &Entry);
  void EmitRuntime(MProgram &P);

  // The entry routine and the data slots follow this order: the module's, once every
  // function is selected (an order of pointers would differ from run to run).
  llvm::SetVector<const llvm::Function *> AddressTaken;
  // Function addresses in initialised data, patched by the entry routine.
  struct Patch {
    std::string DataSymbol;
    int64_t Offset;
    const llvm::Function *Target;
  };
  std::vector<Patch> Patches;
  std::set<std::string> Runtime;
  MProgram Result;
  // Bytes of initialised and of zero-initialised data so far, held to the image's limits.
  uint64_t DataBytes = 0, ZeroFillBytes = 0;

 private:
  std::map<std::string, unsigned> SourceNumbers;
  void EmitConstant(MData &D, const std::string &Symbol, llvm::Constant *C, const llvm::GlobalVariable &G);
};

}  // namespace ebccc
