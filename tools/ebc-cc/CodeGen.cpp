// Instruction selection and frame layout.
//
// Every IR value lives in an 8-byte slot of its function's frame; an instruction loads
// its operands into scratch registers, computes, and stores its result back. Values of
// an integer type narrower than 64 bits hold their low bits in a slot and anything above
// them; operations that look at the upper bits (compares, division, right shifts,
// extensions) extend first. i1 values are always exactly 0 or 1. Selection relies on
// this slot form alone; register allocation (RegisterAllocation.h) runs on the selected
// instructions afterwards and keeps the same meaning.
//
// Frame, from R0 after the prologue upward: the outgoing argument slots (argument k at
// R0 + 8k), copies of by-value arguments, value slots, phi input slots, allocas; then the
// return address, the saved frame pointer and the incoming arguments (argument k at
// R0 + FrameSize + 16 + 8k); the save area for R4-R6 goes between the two, last of all
// (RegisterAllocation.h). R1-R3 and R7 are free across every call, R4-R6 across calls to
// anything but the program's own functions; R7 carries the result.
#include "tools/ebc-cc/CodeGen.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/GetElementPtrTypeIterator.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Operator.h"
#include "llvm/IR/CFG.h"
#include "llvm/IR/Dominators.h"
#include "llvm/Support/raw_ostream.h"
#include "tools/ebc-cc/NaturalLayout.h"
#include "tools/ebc-cc/CopyFolding.h"
#include "tools/ebc-cc/FrameCompaction.h"
#include "tools/ebc-cc/LoopConstants.h"
#include "tools/ebc-cc/RegisterAllocation.h"
#include "tools/ebc-cc/SavedRegisters.h"
#include "tools/ebc-cc/SlotForwarding.h"

namespace ebccc {
namespace {

using ebc::Op;

// R0 is the virtual machine's stack pointer. It moves in the prologue and the epilogue only, so
// slot offsets hold for the whole body.
constexpr unsigned kStackPointer = 0;
constexpr unsigned kResult = 7;
// Scratch registers by role, so that nested helpers never clobber what a caller holds.
constexpr unsigned R1 = 1, R2 = 2, R3 = 3, kExtendScratch = 4, kGepIndex = 5, kGepStride = 6;

const char *const kEntryRoutine = "__EbcEntry";
const char *const kMemCopy = "__EbcMemCopy";
const char *const kMemMove = "__EbcMemMove";
const char *const kMemSet = "__EbcMemSet";

// "file:line:column" of I, or of the first of its users that has one (an alloca has
// none of its own), or of the nearest instruction before it in its block that has one
// (what the optimizer makes may carry none), or the function's name.
std::string Position(const llvm::Instruction *I) {
  // The fallbacks run in order: the instruction itself, its users, the instructions before it, the
  // function's name. A null instruction yields the tool's name.
  if (!I) return "ebc-cc";
  const llvm::Instruction *Located = I;
  if (!I->getDebugLoc())
    for (const llvm::User *U : I->users())
      if (auto *UI = llvm::dyn_cast<llvm::Instruction>(U); UI && UI->getDebugLoc()) {
        Located = UI;
        break;
      }
  for (const llvm::Instruction *Before = I; !Located->getDebugLoc() && Before; Before = Before->getPrevNode())
    if (Before->getDebugLoc()) Located = Before;
  if (const llvm::DebugLoc &Loc = Located->getDebugLoc())
    return Loc->getFilename().str() + ":" + std::to_string(Loc.getLine()) + ":" + std::to_string(Loc.getCol());
  return "in function '" + I->getFunction()->getName().str() + "'";
}

// Ends compilation by exception. Callers rely on it not returning, as in Width, which has no
// return after its last call.
[[noreturn]] void Refuse(const llvm::Instruction *I, const std::string &What) {
  throw CompileError(Position(I) + ": " + What);
}

template <typename T>
std::string Printed(const T *V);

// An instruction that uses V, directly or through constant expressions: the source
// position to name for a global the back end refuses.
const llvm::Instruction *FirstUse(const llvm::Value *V) {
  // Users that are neither instructions nor constant expressions, such as the initialiser of
  // another global, are passed over. The result is null when no instruction is reached.
  for (const llvm::User *U : V->users()) {
    if (auto *I = llvm::dyn_cast<llvm::Instruction>(U)) return I;
    if (llvm::isa<llvm::ConstantExpr>(U))
      if (const llvm::Instruction *I = FirstUse(U)) return I;
  }
  return nullptr;
}

template <typename T>
std::string Printed(const T *V) {
  std::string Text;
  llvm::raw_string_ostream Out(Text);
  V->print(Out);
  return Out.str();
}

// Bits has to lie between 1 and 63 for the shift to make sense. For 28 the range is -134217728 to
// 134217727.
bool FitsSigned(int64_t V, unsigned Bits) {
  int64_t Limit = int64_t{1} << (Bits - 1);
  return V >= -Limit && V < Limit;
}

// Constant expressions other than addresses (a global, plus offsets, cast) become
// instructions before their user, so that one selector serves both. For a phi the
// instruction goes at the end of the incoming block.
bool IsAddressConstant(const llvm::ConstantExpr *CE) {
  // Address constants are left alone because Load computes them in place. A GEP qualifies only
  // with integer constants as indices; then, as for the casts, what it is built on is checked down
  // to something that is no expression, such as a global.
  switch (CE->getOpcode()) {
    case llvm::Instruction::GetElementPtr:
      for (unsigned I = 1; I < CE->getNumOperands(); ++I)
        if (!llvm::isa<llvm::ConstantInt>(CE->getOperand(I))) return false;
      [[fallthrough]];
    case llvm::Instruction::BitCast:
    case llvm::Instruction::AddrSpaceCast:
    case llvm::Instruction::PtrToInt:
    case llvm::Instruction::IntToPtr: {
      auto *Inner = llvm::dyn_cast<llvm::ConstantExpr>(CE->getOperand(0));
      return !Inner || IsAddressConstant(Inner);
    }
    default: return false;
  }
}

// Replaces each remaining constant expression among the operands by a real instruction. The new
// instruction may have constant expressions as operands in turn, which the recursion at the end
// resolves.
void ExpandOperands(llvm::Instruction &I) {
  for (unsigned K = 0; K < I.getNumOperands(); ++K) {
    auto *CE = llvm::dyn_cast<llvm::ConstantExpr>(I.getOperand(K));
    if (!CE || IsAddressConstant(CE)) continue;
    llvm::Instruction *Expanded = CE->getAsInstruction();
    if (auto *Phi = llvm::dyn_cast<llvm::PHINode>(&I))
      Expanded->insertBefore(Phi->getIncomingBlock(K)->getTerminator());
    else
      Expanded->insertBefore(&I);
    Expanded->setDebugLoc(I.getDebugLoc());
    I.setOperand(K, Expanded);
    ExpandOperands(*Expanded);
  }
}

// The instructions are collected first, because expansion inserts new ones into the blocks being
// walked.
void ExpandConstantExpressions(llvm::Function &F) {
  std::vector<llvm::Instruction *> All;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B) All.push_back(&I);
  for (llvm::Instruction *I : All) ExpandOperands(*I);
}

// 64 serves as "not a power of two", and zero gives it as well: 8 gives 3, while 24 and 0 give 64.
unsigned Log2Exact(uint64_t V) { return V && !(V & (V - 1)) ? static_cast<unsigned>(__builtin_ctzll(V)) : 64; }

class ProgramGen;

// Generates one function. LayOutFrame first gives every value a place, the Emit methods then
// append instructions to Out.Code block by block, and Generate finally runs the passes over the
// whole list. No value stays in a register from one IR instruction to the next at this stage: each
// Emit method loads from slots and stores back, which is what lets them all share the same few
// registers.
class FunctionGen {
 public:
  FunctionGen(ProgramGen &Program, llvm::Function &F, MFunction &Out);
  void Generate();

 private:
  // Emission helpers.
  void Emit(MInst I) { Out.Code.push_back(std::move(I)); }
  void Label(const std::string &Name) { Emit({.Kind = MKind::Label, .Symbol = Name}); }
  void Mov(unsigned Size, MOperand A, MOperand B);  // Size 1, 2, 4, 8 bytes or 0 (natural)
  // The move is 64 bits wide whatever the value's type, so the whole register is defined.
  void Movi(unsigned R, int64_t Value) { Emit({.Kind = MKind::Movi, .MoveBits = 64, .A = Reg(R), .Imm = Value}); }
  void DataOp(Op O, bool Is64, unsigned A, unsigned B) {
    Emit({.Kind = MKind::DataOp, .Op = O, .Is64 = Is64, .A = Reg(A), .B = Reg(B)});
  }
  void AddOffset(unsigned R, NaturalOffset Offset);
  // Slots are moved as 8 bytes even for narrow types, so bits above the type's width travel along.
  void LoadSlot(unsigned R, int64_t Offset) { Mov(8, Reg(R), Mem(kStackPointer, {0, Offset})); }
  void StoreSlot(int64_t Offset, unsigned R) { Mov(8, Mem(kStackPointer, {0, Offset}), Reg(R)); }
  void ZeroExtend(unsigned R, unsigned Bits);
  void SignExtend(unsigned R, unsigned Bits);
  void AndOne(unsigned R);
  // The letter t keeps these apart from block labels, which have a bare number after the same
  // prefix.
  std::string LocalLabel() { return BlockLabelPrefix + "t" + std::to_string(NextLocal++); }

  // Values.
  void Load(unsigned R, llvm::Value *V);
  void Store(const llvm::Value *V, unsigned R) { StoreSlot(SlotOf(V), R); }
  // Throws for a value without a slot, so a value that LayOutFrame does not cover shows up as an
  // internal error.
  int64_t SlotOf(const llvm::Value *V);
  void EmitGep(unsigned R, llvm::GEPOperator *G);

  // Layout.
  void LayOutFrame();

  // Instructions.
  void EmitBlock(llvm::BasicBlock &B);
  void EmitInstruction(llvm::Instruction &I);
  void EmitBinary(llvm::BinaryOperator &I);
  void EmitCast(llvm::CastInst &I);
  void EmitLoad(llvm::LoadInst &I);
  // Base and Offset are set only when the result is true.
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
  void EmitIntrinsic(llvm::IntrinsicInst &I);
  void EmitOverflow(llvm::IntrinsicInst &I);
  void EmitFunnelShift(llvm::IntrinsicInst &I);
  void EmitBitIntrinsic(llvm::IntrinsicInst &I);
  void EmitSaturating(llvm::IntrinsicInst &I);
  void EmitWide(llvm::Instruction &I);
  // Extend is 1 for sign extension, -1 for zero extension and 0 when the bits above the type do
  // not matter.
  void LoadWord(unsigned R, llvm::Value *V, unsigned K, const llvm::Instruction &At, int Extend);
  void LoadPieces(unsigned Into, unsigned Pointer, int64_t Offset, unsigned Bytes);
  void StorePieces(unsigned Pointer, int64_t Offset, unsigned Bytes, unsigned From);
  void ShiftConstant(Op O, unsigned R, unsigned By);
  void EmitVaArg(llvm::VAArgInst &I);
  void EmitExtractValue(llvm::ExtractValueInst &I);
  void EmitPhiCopies(llvm::BasicBlock &From, llvm::BasicBlock &To);
  void EmitSuccessorCopies(llvm::BasicBlock &From);
  void ChooseCoalescedPhis();
  void EmitJump(llvm::BasicBlock &Target, llvm::BasicBlock *Next);
  void Epilogue();
  bool FusedIntoBranch(const llvm::Instruction &I) const;
  bool FusedIntoSelect(const llvm::Instruction &I) const;
  std::string BlockLabel(const llvm::BasicBlock *B) { return BlockLabelPrefix + std::to_string(BlockNumber.at(B)); }
  unsigned MemorySize(llvm::Type *T, const llvm::Instruction &At);
  unsigned Width(llvm::Type *T, const llvm::Instruction &At);

  ProgramGen &Program;
  llvm::Function &F;
  MFunction &Out;
  const llvm::DataLayout &DL;
  // Starts with L__ and the function's symbol, which tells the labels of different functions apart
  // in the one assembly text.
  std::string BlockLabelPrefix;
  // Filled after LayOutBlocks, so the numbers follow the final block order.
  std::map<const llvm::BasicBlock *, unsigned> BlockNumber;
  // Offsets from R0 as it stands after the prologue. Most arguments have no slot inside the frame
  // and map to the place where the caller put them.
  std::map<const llvm::Value *, int64_t> Slots;
  std::map<const llvm::Value *, int64_t> SecondSlots;  // the i1 of *.with.overflow results
  // Where predecessors write a phi's next value: a slot of its own, or for a coalesced phi the
  // same offset as in Slots.
  std::map<const llvm::PHINode *, int64_t> PhiInputs;
  std::set<const llvm::PHINode *> Coalesced;  // written in place by the predecessors
  std::set<const llvm::BasicBlock *> HasCoalesced;
  std::map<const llvm::AllocaInst *, int64_t> Allocas;
  // One entry per argument of the call: the offset of the caller's copy, or -1 for an argument
  // that is not passed by value.
  std::map<const llvm::CallInst *, std::vector<int64_t>> ByValCopies;
  // Set by LayOutFrame and used for every access to incoming arguments, so no code may be emitted
  // before. Generate replaces it with the compacted size once all code exists.
  int64_t FrameSize = 0;
  int64_t FirstValueSlot = 0;  // below: outgoing argument slots
  unsigned NextLocal = 0;
};

// Collects what functions and data ask for while they are generated: address slots, patches and
// memory helpers. The entry routine and the helpers are therefore produced after everything that
// can add to these sets.
class ProgramGen {
 public:
  ProgramGen(llvm::Module &Module, const CodeGenOptions &Opts)
      : M(Module), Options(Opts), Layout(Module.getDataLayout()) {}
  MProgram Generate();

  // The data slot that holds a native-callable address of F once the entry routine has
  // run.
  std::string FunctionSlot(const llvm::Function &F) {
    // Asking for the name also registers F, which makes Generate create the slot and the entry
    // routine fill it. The set makes repeated requests harmless.
    std::string Name = "__slot_" + SymbolName(F.getName());
    AddressTaken.insert(&F);
    return Name;
  }
  void UseRuntime(const char *Name) { Runtime.insert(Name); }

  llvm::Module &M;
  const CodeGenOptions &Options;
  NaturalLayout Layout;

 private:
  void EmitGlobal(llvm::GlobalVariable &G);
  void EmitConstant(MData &D, const std::string &Symbol, llvm::Constant *C, const llvm::GlobalVariable &G);
  void EmitEntryRoutine(MFunction &Entry);
  void EmitRuntime(MProgram &P);

  std::set<const llvm::Function *> AddressTaken;
  // Function addresses in initialised data, patched by the entry routine.
  struct Patch {
    // The eight bytes at DataSymbol + Offset are to receive the callable address of Target.
    std::string DataSymbol;
    int64_t Offset;
    const llvm::Function *Target;
  };
  std::vector<Patch> Patches;
  std::set<std::string> Runtime;
  MProgram Result;
};

// ---------------------------------------------------------------------------------------
// FunctionGen: emission helpers

FunctionGen::FunctionGen(ProgramGen &P, llvm::Function &Fn, MFunction &O)
    : Program(P), F(Fn), Out(O), DL(Fn.getParent()->getDataLayout()) {
  BlockLabelPrefix = "L__" + SymbolName(F.getName()) + "_";
}

// Picks the shortest encoding whose index fields hold both operands' offsets. Operands without an
// index fit any form.
void FunctionGen::Mov(unsigned Size, MOperand A, MOperand B) {
  // Indexed by the size in bytes, with 0 for a natural-size move. The entries for 3, 5, 6 and 7
  // are mere fillers, so callers must pass a size that IsWholeAccess accepts.
  static const Op Word[] = {Op::MOVnw, Op::MOVbw, Op::MOVww, Op::MOVnw, Op::MOVdw,
                            Op::MOVnw, Op::MOVnw, Op::MOVnw, Op::MOVqw};
  static const Op Double[] = {Op::MOVnd, Op::MOVbd, Op::MOVwd, Op::MOVnd, Op::MOVdd,
                              Op::MOVnd, Op::MOVnd, Op::MOVnd, Op::MOVqd};
  auto Fits = [&](unsigned W) {
    return (A.Kind != FieldKind::Index || IndexFits(A.Index, W)) &&
           (B.Kind != FieldKind::Index || IndexFits(B.Index, W));
  };
  Op Form;
  if (Fits(16))
    Form = Word[Size];
  else if (Fits(32))
    Form = Double[Size];
  else if (Size == 8 && Fits(64))
    Form = Op::MOVqq;
  else
    throw CompileError("in function '" + F.getName().str() + "': a frame or an offset too large for an index");
  // Every move of the function body passes through here, so later code can take the index of an
  // emitted move as encodable.
  Emit({.Kind = MKind::Mov, .Op = Form, .A = A, .B = B});
}

// Adds a constant offset to R with one MOV where possible. A large offset goes through kGepStride,
// so that register must not hold anything the caller still needs.
void FunctionGen::AddOffset(unsigned R, NaturalOffset Offset) {
  if (Offset == NaturalOffset{}) return;
  // One index field has a single sign for both parts. An offset such as 2 natural units minus 8
  // bytes is therefore added in two steps.
  if (!Offset.Encodable()) {
    AddOffset(R, {Offset.Units, 0});
    AddOffset(R, {0, Offset.Constant});
    return;
  }
  if (IndexFits(Offset, 64)) {
    Mov(8, Reg(R), RegIdx(R, Offset));
    return;
  }
  // No index form can hold the offset, so it is added as a plain byte count.
  Movi(kGepStride, Offset.Bytes64());
  DataOp(Op::ADD, true, R, kGepStride);
}

// Clears the bits above Bits. For 8, 16 and 32 a register move of that size is enough, since it
// zero-extends into the 64-bit register.
void FunctionGen::ZeroExtend(unsigned R, unsigned Bits) {
  switch (Bits) {
    case 1:  // i1 values are kept as 0 or 1
    case 64: return;
    case 8: Mov(1, Reg(R), Reg(R)); return;
    case 16: Mov(2, Reg(R), Reg(R)); return;
    case 32: Mov(4, Reg(R), Reg(R)); return;
    default:
      // The mask for 12 bits is 0xFFF. It goes through kExtendScratch, which is why R must be
      // another register.
      Movi(kExtendScratch, static_cast<int64_t>((uint64_t{1} << Bits) - 1));
      DataOp(Op::AND, true, R, kExtendScratch);
  }
}

void FunctionGen::SignExtend(unsigned R, unsigned Bits) {
  switch (Bits) {
    case 64: return;
    // An i1 is 0 or 1, and negating gives 0 or -1, the sign-extended form.
    case 1: DataOp(Op::NEG, true, R, R); return;
    case 8: DataOp(Op::EXTNDB, true, R, R); return;
    case 16: DataOp(Op::EXTNDW, true, R, R); return;
    case 32: DataOp(Op::EXTNDD, true, R, R); return;
    default:
      // Moves the value's top bit up to bit 63 and back down arithmetically: 12 bits shift by 52
      // both ways.
      Movi(kExtendScratch, 64 - Bits);
      DataOp(Op::SHL, true, R, kExtendScratch);
      DataOp(Op::ASHR, true, R, kExtendScratch);
  }
}

// Restores the rule that an i1 is exactly 0 or 1, which branches, selects and byte stores depend
// on. Needed after anything that may leave more bits set.
void FunctionGen::AndOne(unsigned R) {
  Movi(kExtendScratch, 1);
  DataOp(Op::AND, true, R, kExtendScratch);
}

// Also serves as the type check: several callers ignore the result and want only the refusal of
// unsupported types.
unsigned FunctionGen::Width(llvm::Type *T, const llvm::Instruction &At) {
  if (T->isPointerTy()) return 64;
  if (auto *I = llvm::dyn_cast<llvm::IntegerType>(T)) {
    if (I->getBitWidth() > 64) Refuse(&At, "integers wider than 64 bits are not supported");
    return I->getBitWidth();
  }
  if (T->isFloatingPointTy()) Refuse(&At, "floating point is not supported");
  Refuse(&At, "a value of type " + Printed(&At) + " is not supported");
}

// Pointers give 0 so that the access uses the natural size of the processor. An i1 occupies a
// whole byte in memory, and other widths must be whole bytes.
unsigned FunctionGen::MemorySize(llvm::Type *T, const llvm::Instruction &At) {
  if (T->isPointerTy()) return 0;  // natural
  unsigned Bits = Width(T, At);
  if (Bits == 1) return 1;
  if (Bits % 8) Refuse(&At, "a memory access of " + std::to_string(Bits) + " bits is not supported");
  return Bits / 8;
}

// A memory access of 3, 5, 6 or 7 bytes as accesses of 4, 2 and 1 bytes, low first.
std::vector<std::pair<int64_t, unsigned>> Pieces(unsigned Bytes) {
  // Takes the largest piece that still fits: 7 bytes give 4 at offset 0, 2 at 4 and 1 at 6; 3
  // bytes give 2 at 0 and 1 at 2.
  std::vector<std::pair<int64_t, unsigned>> Result;
  int64_t Offset = 0;
  for (unsigned Piece : {4u, 2u, 1u})
    if (Bytes - static_cast<unsigned>(Offset) >= Piece) {
      Result.push_back({Offset, Piece});
      Offset += Piece;
    }
  return Result;
}

// Integers of 65 to 128 bits (bit-field storage units, mostly) live in two 8-byte
// halves of their slot, low half first.
bool IsWide(llvm::Type *T) {
  auto *I = llvm::dyn_cast<llvm::IntegerType>(T);
  return I && I->getBitWidth() > 64;
}

// Rounds up to whole words: 65 bits take 2 and 200 bits take 4. Everything that is not a wide
// integer counts as one.
unsigned WordCount(llvm::Type *T) { return IsWide(T) ? (T->getIntegerBitWidth() + 63) / 64 : 1; }

bool IsWholeAccess(unsigned Size) { return Size == 0 || Size == 1 || Size == 2 || Size == 4 || Size == 8; }

// ---------------------------------------------------------------------------------------
// Values

int64_t FunctionGen::SlotOf(const llvm::Value *V) {
  auto It = Slots.find(V);
  if (It == Slots.end()) throw CompileError("internal: no frame slot for " + Printed(V));
  return It->second;
}

// Puts any operand into R: constants and addresses are built on the spot, everything else comes
// from its slot. Besides R it may use the extension and GEP scratch registers, so R1 to R3 keep
// what callers have loaded into them, except R itself.
void FunctionGen::Load(unsigned R, llvm::Value *V) {
  if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(V)) {
    // Sign extension would turn a true i1 into -1, so that width is read as unsigned.
    Movi(R, C->getBitWidth() == 1 ? static_cast<int64_t>(C->getZExtValue()) : C->getSExtValue());
    return;
  }
  // An undefined value may be anything, and zero is as good as any other.
  if (llvm::isa<llvm::ConstantPointerNull>(V) || llvm::isa<llvm::UndefValue>(V)) {
    Movi(R, 0);
    return;
  }
  if (auto *A = llvm::dyn_cast<llvm::AllocaInst>(V)) {
    // The value of an alloca is the address itself, computed from R0; no memory is read.
    Mov(8, Reg(R), RegIdx(kStackPointer, {0, Allocas.at(A)}));
    return;
  }
  if (auto *Fn = llvm::dyn_cast<llvm::Function>(V)) {
    if (Fn->isDeclaration())
      throw CompileError("in function '" + F.getName().str() + "': the address of the external function '" +
                         Fn->getName().str() + "' is not supported");
    // A function's value is read from its data slot instead of being the code address. The slot
    // holds a callable address only once the entry routine has run.
    Emit({.Kind = MKind::Movrel, .A = Reg(R), .Symbol = Program.FunctionSlot(*Fn)});
    Mov(8, Reg(R), Mem(R));
    return;
  }
  if (auto *G = llvm::dyn_cast<llvm::GlobalVariable>(V)) {
    // A global without an initialiser is accepted when the options allow external symbols or ask
    // for source text only.
    if (!G->hasInitializer() && !Program.Options.ExternalSymbols && !Program.Options.SourceOnly)
      throw CompileError("in function '" + F.getName().str() + "': undefined symbol '" + G->getName().str() + "'");
    Emit({.Kind = MKind::Movrel, .A = Reg(R), .Symbol = SymbolName(G->getName())});
    return;
  }
  if (auto *Alias = llvm::dyn_cast<llvm::GlobalAlias>(V)) {
    Load(R, Alias->getAliasee());
    return;
  }
  if (auto *G = llvm::dyn_cast<llvm::GEPOperator>(V); G && llvm::isa<llvm::Constant>(V)) {
    EmitGep(R, G);
    return;
  }
  if (auto *CE = llvm::dyn_cast<llvm::ConstantExpr>(V)) {
    switch (CE->getOpcode()) {
      case llvm::Instruction::BitCast:
      case llvm::Instruction::AddrSpaceCast:
      case llvm::Instruction::PtrToInt: Load(R, CE->getOperand(0)); return;
      case llvm::Instruction::IntToPtr:
        Load(R, CE->getOperand(0));
        // The source integer may carry stray bits above its width, which must not reach the
        // address.
        ZeroExtend(R, CE->getOperand(0)->getType()->getIntegerBitWidth());
        return;
      default: break;
    }
  }
  if (llvm::isa<llvm::Constant>(V))
    throw CompileError("in function '" + F.getName().str() + "': the constant " + Printed(V) + " is not supported");
  LoadSlot(R, SlotOf(V));
}

// R holds the running address. Constant indices are summed at compile time and added in one step
// at the end; a variable index is scaled and added at once. R must differ from the extension and
// GEP scratch registers, all of which may be overwritten.
void FunctionGen::EmitGep(unsigned R, llvm::GEPOperator *G) {
  Load(R, G->getPointerOperand());
  NaturalOffset Constant;
  for (auto It = llvm::gep_type_begin(G), End = llvm::gep_type_end(G); It != End; ++It) {
    llvm::Value *Index = It.getOperand();
    if (llvm::StructType *S = It.getStructTypeOrNull()) {
      // Field offsets come from the natural layout, not from LLVM's, because they can depend on
      // the processor's natural size.
      Constant = Constant + Program.Layout.FieldOffset(
                                S, static_cast<unsigned>(llvm::cast<llvm::ConstantInt>(Index)->getZExtValue()));
      continue;
    }
    NaturalOffset Stride = Program.Layout.SizeOf(It.getIndexedType());
    if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(Index)) {
      int64_t K = C->getSExtValue();
      Constant = Constant + NaturalOffset{Stride.Units * K, Stride.Constant * K};
      continue;
    }
    if (llvm::isa<llvm::Constant>(Index))
      throw CompileError("in function '" + F.getName().str() + "': the address index " + Printed(Index) +
                         " is not supported");
    Load(kGepIndex, Index);
    // GEP indices are signed, so a narrow one such as an i32 of -1 has to become a 64-bit -1
    // before it is scaled.
    SignExtend(kGepIndex, Index->getType()->getIntegerBitWidth());
    // A stride without natural units that is a power of two is applied by a shift: 8 shifts by 3,
    // and 1 needs no instruction. A stride of 24 or of 0 takes the multiplication below.
    if (Stride.Units == 0 && Log2Exact(static_cast<uint64_t>(Stride.Constant)) < 64) {
      unsigned Shift = Log2Exact(static_cast<uint64_t>(Stride.Constant));
      if (Shift) {
        Movi(kGepStride, Shift);
        DataOp(Op::SHL, true, kGepIndex, kGepStride);
      }
    } else {
      // A stride containing natural units is not known at compile time; MOVIn computes its byte
      // size on the processor that runs the program.
      if (Stride.Units == 0)
        Movi(kGepStride, Stride.Constant);
      else
        Emit({.Kind = MKind::Movin, .A = Reg(kGepStride), .Nat = Stride});
      DataOp(Op::MUL, true, kGepIndex, kGepStride);
    }
    DataOp(Op::ADD, true, R, kGepIndex);
  }
  AddOffset(R, Constant);
}

// ---------------------------------------------------------------------------------------
// Frame layout

void FunctionGen::LayOutFrame() {
  // Hands out frame offsets from the bottom up and must run before any code is emitted. The
  // outgoing argument area is sized for the call with the most arguments and shared by all calls.
  int64_t OutArea = 0;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B)
      if (auto *Call = llvm::dyn_cast<llvm::CallInst>(&I))
        OutArea = std::max<int64_t>(OutArea, 8 * static_cast<int64_t>(Call->arg_size()));
  // The memory helpers take three arguments.
  int64_t Offset = std::max<int64_t>(OutArea, 24);
  // The passes after selection get this limit so that they can tell argument slots, which callees
  // read, from the function's own slots.
  FirstValueSlot = Offset;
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
  // Has to be settled before the loop over the instructions, where a phi either shares its slot or
  // gets an input slot.
  ChooseCoalescedPhis();
  // An incoming i1 may have other bits set in the caller's slot. It gets a slot in this frame, to
  // which Generate writes the masked value.
  for (llvm::Argument &A : F.args())
    if (A.getType()->isIntegerTy(1)) {
      Slots[&A] = Offset;
      Offset += 8;
    }
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B) {
      if (auto *A = llvm::dyn_cast<llvm::AllocaInst>(&I)) {
        if (!A->isStaticAlloca()) Refuse(&I, "variable-length arrays and alloca are not supported");
        // The VM stack pointer is 8-byte aligned at every function entry, and no more.
        if (A->getAlign().value() > 8) Refuse(&I, "local variables aligned to more than 8 bytes are not supported");
        continue;
      }
      if (I.getType()->isVoidTy()) continue;
      int64_t Size = 8 * static_cast<int64_t>(WordCount(I.getType()));
      Slots[&I] = Offset;
      Offset += Size;
      // Intrinsics returning a structure need a second slot for the second member;
      // EmitExtractValue reads either of the two.
      if (llvm::isa<llvm::IntrinsicInst>(I) && I.getType()->isStructTy()) {
        SecondSlots[&I] = Offset;
        Offset += 8;
      }
      if (auto *Phi = llvm::dyn_cast<llvm::PHINode>(&I)) {
        if (Coalesced.count(Phi)) {
          PhiInputs[Phi] = Slots[&I];
        } else {
          PhiInputs[Phi] = Offset;
          // As many words as the phi itself, since wide phis are copied word by word.
          Offset += Size;
        }
      }
    }
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B)
      if (auto *A = llvm::dyn_cast<llvm::AllocaInst>(&I)) {
        Allocas[A] = Offset;
        uint64_t Size = DL.getTypeAllocSize(A->getAllocatedType()).getFixedSize() *
                        llvm::cast<llvm::ConstantInt>(A->getArraySize())->getZExtValue();
        // An empty object still takes one slot, so that two allocas never share an address.
        Offset += static_cast<int64_t>(llvm::alignTo(std::max<uint64_t>(Size, 1), 8));
      }
  FrameSize = Offset;
  unsigned Index = 0;
  for (llvm::Argument &A : F.args()) {
    // The return address and the saved frame pointer take the 16 bytes above the frame: with
    // FrameSize 64, argument 0 is at 80 and argument 1 at 88. The count goes on over i1 arguments,
    // which occupy a place there too.
    if (!Slots.count(&A)) Slots[&A] = FrameSize + 16 + 8 * Index;
    ++Index;
  }
}

// ---------------------------------------------------------------------------------------
// Instructions

// A phi normally has an input slot that its predecessors write and that the block
// copies into the phi's own slot on entry, so that every predecessor's copies happen at
// once. The predecessors may write the phi's own slot directly when nothing can still
// need the value it held: no phi of the block takes another of its phis from that
// predecessor, the predecessor's branch does not read the phi, no use of the phi is
// reachable from the predecessor's other successors without passing through the
// block, and those other successors have no such phis (their copies, which may read
// the old value, are emitted first).
// Loop headers (blocks that dominate one of their predecessors) choose first, as their
// copies run on every iteration.
void FunctionGen::ChooseCoalescedPhis() {
  llvm::DominatorTree Dominators(F);
  auto LoopHeader = [&](llvm::BasicBlock &S) {
    // The dominator tree tells a back edge: a predecessor dominated by the block can be reached
    // only through it.
    for (llvm::BasicBlock *B : llvm::predecessors(&S))
      if (Dominators.dominates(&S, B)) return true;
    return false;
  };
  // Pass 0 handles loop headers, pass 1 the other blocks. The order matters because a block
  // accepted early bars others that share a predecessor with it.
  for (int Pass = 0; Pass < 2; ++Pass)
    for (llvm::BasicBlock &S : F)
      for (llvm::PHINode &P : S.phis()) {
        if (LoopHeader(S) != (Pass == 0)) continue;
        if (IsWide(P.getType())) continue;
        bool Ok = true;
        for (llvm::BasicBlock *B : llvm::predecessors(&S)) {
          llvm::Instruction *T = B->getTerminator();
          // Phi copies are emitted for branches and switches alone, so other terminators rule the
          // phi out.
          if (!llvm::isa<llvm::BranchInst>(T) && !llvm::isa<llvm::SwitchInst>(T)) Ok = false;
          for (llvm::PHINode &Q : S.phis())
            if (auto *V = llvm::dyn_cast<llvm::PHINode>(Q.getIncomingValueForBlock(B)); V && V->getParent() == &S)
              Ok = false;
          // The successor with phis written in place gets its copies last, and there can be only
          // one such successor.
          for (llvm::BasicBlock *Y : llvm::successors(B))
            if (Y != &S && HasCoalesced.count(Y)) Ok = false;
          for (llvm::Value *Operand : T->operands())
            if (Operand == &P) Ok = false;
          // A fused compare is emitted at the branch, after the copies, so it would read the new
          // value of the phi in place of the old one.
          if (auto *Br = llvm::dyn_cast<llvm::BranchInst>(T); Br && Br->isConditional())
            if (auto *C = llvm::dyn_cast<llvm::ICmpInst>(Br->getCondition()); C && FusedIntoBranch(*C))
              for (llvm::Value *Operand : C->operands())
                if (Operand == &P) Ok = false;
          // Collects the blocks that can run after the predecessor without entering the phi's
          // block again.
          std::set<const llvm::BasicBlock *> Reach;
          std::vector<const llvm::BasicBlock *> Work;
          for (llvm::BasicBlock *Y : llvm::successors(B))
            if (Y != &S && Reach.insert(Y).second) Work.push_back(Y);
          while (!Work.empty()) {
            const llvm::BasicBlock *X = Work.back();
            Work.pop_back();
            for (const llvm::BasicBlock *Z : llvm::successors(X))
              if (Z != &S && Reach.insert(Z).second) Work.push_back(Z);
          }
          for (llvm::User *U : P.users()) {
            auto *UI = llvm::cast<llvm::Instruction>(U);
            // A phi reads its input at the end of the incoming block, so that block is looked up
            // and not the one holding the phi.
            if (auto *Q = llvm::dyn_cast<llvm::PHINode>(UI)) {
              for (unsigned K = 0; K < Q->getNumIncomingValues(); ++K)
                if (Q->getIncomingValue(K) == &P && Reach.count(Q->getIncomingBlock(K))) Ok = false;
              continue;
            }
            if (Reach.count(UI->getParent())) Ok = false;
          }
          if (!Ok) break;
        }
        if (Ok) {
          Coalesced.insert(&P);
          HasCoalesced.insert(&S);
        }
      }
}

// The copies into the phis of every successor: first those of successors whose phis
// are written in place (see ChooseCoalescedPhis), last the one that has such phis.
void FunctionGen::EmitSuccessorCopies(llvm::BasicBlock &From) {
  // Done is needed because a switch can list the same successor several times, and its copies
  // should be made once.
  std::set<llvm::BasicBlock *> Done;
  for (int InPlace = 0; InPlace < 2; ++InPlace)
    for (llvm::BasicBlock *S : llvm::successors(&From))
      if (HasCoalesced.count(S) == static_cast<size_t>(InPlace) && Done.insert(S).second) EmitPhiCopies(From, *S);
}

// A conditional branch whose successors both lie elsewhere costs two jumps: a
// successor that only this block enters is placed right after it.
void LayOutBlocks(llvm::Function &F) {
  // The order is saved first, since moving blocks changes the list being walked.
  std::vector<llvm::BasicBlock *> Order;
  for (llvm::BasicBlock &B : F) Order.push_back(&B);
  for (llvm::BasicBlock *B : Order) {
    auto *Br = llvm::dyn_cast<llvm::BranchInst>(B->getTerminator());
    if (!Br || !Br->isConditional()) continue;
    llvm::BasicBlock *Next = B->getNextNode();
    // One successor already follows, so the branch falls through to it and one jump suffices.
    if (Br->getSuccessor(0) == Next || Br->getSuccessor(1) == Next) continue;
    for (llvm::BasicBlock *S : {Br->getSuccessor(1), Br->getSuccessor(0)})
      if (S != B && S != &F.getEntryBlock() && S->getSinglePredecessor() == B) {
        S->moveAfter(B);
        break;
      }
  }
}

// Runs the steps in the order they depend on each other: block order, block numbers, frame, code,
// then the passes. The passes see the complete instruction list and may rewrite it, so nothing is
// emitted in this method after they start.
void FunctionGen::Generate() {
  LayOutBlocks(F);
  unsigned N = 0;
  for (llvm::BasicBlock &B : F) BlockNumber[&B] = N++;
  LayOutFrame();
  Label(SymbolName(F.getName()));
  // One MOV computes R0 - FrameSize into R0 and so reserves the whole frame.
  if (FrameSize) Mov(8, Reg(kStackPointer), RegIdx(kStackPointer, {0, -FrameSize}));
  unsigned Index = 0;
  for (llvm::Argument &A : F.args()) {
    if (A.getType()->isIntegerTy(1)) {
      // Index counts all arguments, including those that need no masking, because it stands for
      // the caller's slot number.
      LoadSlot(R1, FrameSize + 16 + 8 * Index);
      AndOne(R1);
      StoreSlot(Slots.at(&A), R1);
    }
    ++Index;
  }
  for (llvm::BasicBlock &B : F) EmitBlock(B);
  ForwardSlots(Out.Code);
  RemoveDeadSlotStores(Out.Code, FirstValueSlot);
  AllocateRegisters(Out.Code, FirstValueSlot);
  // Forwarding and dead store removal run a second time on the code that register allocation has
  // left.
  ForwardSlots(Out.Code);
  RemoveDeadSlotStores(Out.Code, FirstValueSlot);
  HoistLoopConstants(Out.Code);
  FoldCopies(Out.Code);
  // The size returned replaces the old one and is what KeepSavedRegisters gets; false from that
  // call means that an offset no longer fits an index.
  FrameSize = CompactFrame(Out.Code, FirstValueSlot, FrameSize);
  if (!KeepSavedRegisters(Out.Code, FrameSize))
    throw CompileError("in function '" + F.getName().str() + "': a frame or an offset too large for an index");
}

// Copies phi inputs into the phis before anything else in the block. Inputs are separate slots, so
// the order of the phis does not matter here.
void FunctionGen::EmitBlock(llvm::BasicBlock &B) {
  Label(BlockLabel(&B));
  for (llvm::PHINode &Phi : B.phis()) {
    // Called for its refusal of unsupported types; wide integers are allowed and skip it.
    if (!IsWide(Phi.getType())) Width(Phi.getType(), Phi);
    // The predecessors have already written this phi's own slot.
    if (Coalesced.count(&Phi)) continue;
    for (int64_t Word = 0; Word < 8 * static_cast<int64_t>(WordCount(Phi.getType())); Word += 8) {
      LoadSlot(R1, PhiInputs.at(&Phi) + Word);
      StoreSlot(SlotOf(&Phi) + Word, R1);
    }
  }
  for (llvm::Instruction &I : B)
    if (!llvm::isa<llvm::PHINode>(I)) EmitInstruction(I);
}

// Emitted at every return. Moves R0 back up to the return address, which RET needs.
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

// The compare must stand directly before the branch, so no instruction comes between them, and
// must have no other use, because its result is then never stored. A terminator has no next node,
// hence the cast that accepts null.
bool FunctionGen::FusedIntoBranch(const llvm::Instruction &I) const {
  auto *Branch = llvm::dyn_cast_or_null<llvm::BranchInst>(I.getNextNode());
  return llvm::isa<llvm::ICmpInst>(I) && !IsWide(I.getOperand(0)->getType()) && I.hasOneUse() && Branch &&
         Branch->isConditional() && Branch->getCondition() == &I;
}

// Dispatches on the kind of instruction. Unsupported types are refused first, then everything
// touching a wide integer goes to EmitWide, so the narrow methods below may assume values of up to
// 64 bits.
void FunctionGen::EmitInstruction(llvm::Instruction &I) {
  for (llvm::Value *Operand : I.operands())
    if (Operand->getType()->isFloatingPointTy()) Refuse(&I, "floating point is not supported");
  if (I.getType()->isFloatingPointTy()) Refuse(&I, "floating point is not supported");
  if (I.getType()->isVectorTy()) Refuse(&I, "vector operations are not supported");
  bool Wide = IsWide(I.getType());
  // Operands count as well as the result: a truncation or a compare of wide values has a narrow
  // result but still needs word-wise code.
  for (llvm::Value *Operand : I.operands()) Wide |= IsWide(Operand->getType());
  if (Wide && !llvm::isa<llvm::PHINode>(I)) return EmitWide(I);
  if (auto *B = llvm::dyn_cast<llvm::BinaryOperator>(&I)) return EmitBinary(*B);
  if (auto *C = llvm::dyn_cast<llvm::CastInst>(&I)) return EmitCast(*C);
  if (auto *L = llvm::dyn_cast<llvm::LoadInst>(&I)) return EmitLoad(*L);
  if (auto *S = llvm::dyn_cast<llvm::StoreInst>(&I)) return EmitStore(*S);
  if (auto *C = llvm::dyn_cast<llvm::ICmpInst>(&I)) {
    // A fused compare is left out here and emitted by the branch or select that uses it.
    if (!FusedIntoBranch(I) && !FusedIntoSelect(I)) EmitCompare(*C);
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
    // No address is computed and the slot stays unwritten; the loads and stores rebuild the
    // address from the base.
    if (FoldedIntoAccesses(I)) return;
    EmitGep(R1, llvm::cast<llvm::GEPOperator>(G));
    Store(&I, R1);
    return;
  }
  // Its place was reserved by LayOutFrame, and Load computes the address at each use.
  if (llvm::isa<llvm::AllocaInst>(I)) return;
  if (auto *Fr = llvm::dyn_cast<llvm::FreezeInst>(&I)) {
    Width(Fr->getType(), I);
    Load(R1, Fr->getOperand(0));
    Store(&I, R1);
    return;
  }
  if (llvm::isa<llvm::UnreachableInst>(I)) {
    // Control should not get here. BREAK 0 stops the program where it would otherwise run on into
    // the next block.
    Emit({.Kind = MKind::Break, .Imm = 0});
    return;
  }
  if (llvm::isa<llvm::AtomicRMWInst>(I) || llvm::isa<llvm::AtomicCmpXchgInst>(I) || llvm::isa<llvm::FenceInst>(I))
    Refuse(&I, "atomic operations are not supported");
  if (llvm::isa<llvm::InvokeInst>(I) || llvm::isa<llvm::LandingPadInst>(I)) Refuse(&I, "exceptions are not supported");
  if (llvm::isa<llvm::IndirectBrInst>(I)) Refuse(&I, "computed goto is not supported");
  Refuse(&I, std::string("the IR instruction '") + I.getOpcodeName() + "' is not supported");
}

void FunctionGen::EmitBinary(llvm::BinaryOperator &I) {
  unsigned N = Width(I.getType(), I);
  // Types of up to 32 bits use the 32-bit operation, whose low bits are right whatever stands
  // above them in the slots.
  bool Is64 = N > 32;
  // Adding a constant is one MOV with the constant as the index (the low N bits are
  // those of the N-bit sum).
  if ((I.getOpcode() == llvm::Instruction::Add || I.getOpcode() == llvm::Instruction::Sub) && N > 1)
    if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(I.getOperand(1)); C && FitsSigned(C->getSExtValue(), 28)) {
      // Subtraction becomes addition of the negated constant: x - 5 is one MOV with index -5. The
      // limit of 28 bits keeps the index small, and i1 is left out because its result has to be
      // masked.
      int64_t Addend = I.getOpcode() == llvm::Instruction::Add ? C->getSExtValue() : -C->getSExtValue();
      Load(R1, I.getOperand(0));
      AddOffset(R1, {0, Addend});
      Store(&I, R1);
      return;
    }
  Load(R1, I.getOperand(0));
  Load(R2, I.getOperand(1));
  // Division and remainder depend on the upper bits. Widths other than 32 and 64 are extended on
  // both sides and computed in 64 bits: an i8 dividend of 200 could otherwise carry stray bits
  // above bit 7 into the quotient. 32-bit operations ignore the upper half by themselves.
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
      // A right shift brings the bits above the value down into it, so they must be zeros here and
      // copies of the sign for AShr below.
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
    default: Refuse(&I, std::string("the operation '") + I.getOpcodeName() + "' is not supported");
  }
  DataOp(O, Is64, R1, R2);
  // One bit can overflow into the next, as in 1 + 1 = 2, which must read as 0.
  if (N == 1) AndOne(R1);
  Store(&I, R1);
}

// Converts between widths of up to 64 bits. The slot form does most of the work: dropping bits
// needs no code, and only widening has to define them.
void FunctionGen::EmitCast(llvm::CastInst &I) {
  llvm::Value *Source = I.getOperand(0);
  unsigned To = Width(I.getType(), I);
  unsigned From = Width(Source->getType(), I);
  Load(R1, Source);
  switch (I.getOpcode()) {
    case llvm::Instruction::Trunc:
      // Other truncations need no instruction, since bits above the new width are allowed to stay
      // in the slot.
      if (To == 1) AndOne(R1);
      break;
    case llvm::Instruction::ZExt:
    case llvm::Instruction::IntToPtr: ZeroExtend(R1, From); break;
    case llvm::Instruction::SExt: SignExtend(R1, From); break;
    case llvm::Instruction::PtrToInt:
      // Conversion to a narrower integer works like Trunc, so again i1 alone is masked.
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
  auto *G = llvm::dyn_cast<llvm::GEPOperator>(Pointer);
  if (!G || G->getType()->isVectorTy()) return false;
  NaturalOffset Total;
  for (auto It = llvm::gep_type_begin(G), End = llvm::gep_type_end(G); It != End; ++It) {
    auto *C = llvm::dyn_cast<llvm::ConstantInt>(It.getOperand());
    // A single variable index makes the whole address variable, and EmitGep has to compute it.
    if (!C) return false;
    if (llvm::StructType *S = It.getStructTypeOrNull()) {
      Total = Total + Program.Layout.FieldOffset(S, static_cast<unsigned>(C->getZExtValue()));
    } else {
      NaturalOffset Stride = Program.Layout.SizeOf(It.getIndexedType());
      Total = Total + NaturalOffset{Stride.Units * C->getSExtValue(), Stride.Constant * C->getSExtValue()};
    }
  }
  // An offset beyond the 32-bit index forms is refused here, since the narrower moves have no
  // longer form; see Mov.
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
  // When the pointer is a base plus a constant, just the base is loaded, and the caller puts the
  // offset into the access itself.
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
  // Every user is checked: one that needs the address as a value forces it to be computed. That
  // includes a store of the address itself, and wide loads and stores, which read the pointer
  // through Load.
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
  // The address goes to R2 and the value to R1. LoadPieces also needs R3 and the extension
  // scratch, both free at this point.
  NaturalOffset Offset = LoadAddress(R2, I.getPointerOperand());
  if (IsWholeAccess(Size))
    Mov(Size, Reg(R1), Mem(R2, Offset));
  else
    LoadPieces(R1, R2, Offset.Bytes64(), Size);
  // The byte in memory may hold more than the one bit.
  if (I.getType()->isIntegerTy(1)) AndOne(R1);
  Store(&I, R1);
}

void FunctionGen::EmitStore(llvm::StoreInst &I) {
  if (I.isAtomic()) Refuse(&I, "atomic operations are not supported");
  unsigned Size = MemorySize(I.getValueOperand()->getType(), I);
  // The value can be loaded first because loading the address touches R2 and registers from R4 up,
  // not R1.
  Load(R1, I.getValueOperand());
  NaturalOffset Offset = LoadAddress(R2, I.getPointerOperand());
  // StorePieces shifts R1 away while storing, which is fine as nothing reads it afterwards.
  if (IsWholeAccess(Size))
    Mov(Size, Mem(R2, Offset), Reg(R1));
  else
    StorePieces(R2, Offset.Bytes64(), Size, R1);
}

// Emits a compare that sets the flag and returns how to read it: true when a set flag means the
// predicate holds, false when a clear one does. R1 and R2 are overwritten, so callers load what
// else they need afterwards.
bool FunctionGen::EmitCompareFlags(llvm::ICmpInst &I) {
  llvm::Value *A = I.getOperand(0), *B = I.getOperand(1);
  if (A->getType()->isVectorTy()) Refuse(&I, "vector compares are not supported");
  unsigned N = Width(A->getType(), I);
  bool Signed = I.isSigned();
  Load(R1, A);
  bool Is64 = N != 32;
  // Compares look at all 64 bits here, so narrower operands must be extended the way the predicate
  // reads them.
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
    // Less-than has no compare of its own; it is "greater or equal" read the other way round. The
    // same trick covers the other strict predicates and inequality.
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
    // The constant must be extended like R1 was: an i8 of -1 in an unsigned or equality compare is
    // 255 on both sides.
    if (N < 64 && !Signed) V = static_cast<int64_t>(C->getZExtValue());
    bool Unsigned = !Signed && Condition != Op::CMPeq;
    // Any 32-bit pattern fits the immediate of a 32-bit compare.
    bool Fits = N == 32 ? true : (Unsigned ? V >= 0 && V <= INT32_MAX : FitsSigned(V, 32));
    // For a signed i1 the register holds -1 for true but V would be 1, so this case is left to the
    // register compare below, which extends both sides.
    if (Fits && (N != 1 || !Signed)) {
      // The same 32 bits seen as signed: 0xFFFFFFFF becomes -1, which also gets the short
      // encoding.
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

void FunctionGen::EmitCompare(llvm::ICmpInst &I) {
  bool Sense = EmitCompareFlags(I);
  std::string Skip = LocalLabel();
  // R3 first gets the answer for a set flag and is replaced if the jump is not taken. For "less
  // than", Sense is false: a set flag leaves 0, a clear one gives 1. MOVI does not change the
  // flag.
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
    // The compare comes before the values because it needs R1 and R2 itself. Loading the false
    // value afterwards leaves the flag as it is.
    bool Sense = EmitCompareFlags(*C);
    std::string Skip = LocalLabel();
    Load(R1, I.getFalseValue());
    // Jumps over the load of the true value when the predicate does not hold.
    Emit({.Kind = MKind::Jmp8, .Cond = Sense ? ebc::Cond::IfClear : ebc::Cond::IfSet, .Symbol = Skip});
    Load(R1, I.getTrueValue());
    Label(Skip);
    Store(&I, R1);
    return;
  }
  Load(R1, I.getFalseValue());
  Load(R2, I.getCondition());
  std::string Skip = LocalLabel();
  // The condition is exactly 0 or 1, so a set flag means false, and R1 already holds the false
  // value.
  Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R2), .Imm = 0});
  Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Skip});
  Load(R1, I.getTrueValue());
  Label(Skip);
  Store(&I, R1);
}

void FunctionGen::EmitPhiCopies(llvm::BasicBlock &From, llvm::BasicBlock &To) {
  for (llvm::PHINode &Phi : To.phis()) {
    if (IsWide(Phi.getType())) {
      for (unsigned K = 0; K < WordCount(Phi.getType()); ++K) {
        // Stray bits above the top word's width may be copied, so no extension is asked for.
        LoadWord(R1, Phi.getIncomingValueForBlock(&From), K, Phi, 0);
        StoreSlot(PhiInputs.at(&Phi) + 8 * static_cast<int64_t>(K), R1);
      }
      continue;
    }
    Load(R1, Phi.getIncomingValueForBlock(&From));
    // This writes the input slot, or directly the phi's own slot when the phi is coalesced.
    StoreSlot(PhiInputs.at(&Phi), R1);
  }
}

void FunctionGen::EmitJump(llvm::BasicBlock &Target, llvm::BasicBlock *Next) {
  if (&Target != Next) Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = BlockLabel(&Target)});
}

void FunctionGen::EmitBranch(llvm::BranchInst &I) {
  llvm::BasicBlock &From = *I.getParent();
  llvm::BasicBlock *Next = From.getNextNode();
  // The copies for both successors are made before the jump, whichever is taken. They must also
  // precede the compare, as they use R1 and the flag has to be set right before the jump.
  EmitSuccessorCopies(From);
  if (I.isUnconditional()) {
    EmitJump(*I.getSuccessor(0), Next);
    return;
  }
  llvm::BasicBlock *True = I.getSuccessor(0), *False = I.getSuccessor(1);
  bool Sense;
  if (auto *C = llvm::dyn_cast<llvm::ICmpInst>(I.getCondition()); C && FusedIntoBranch(*C)) {
    Sense = EmitCompareFlags(*C);
  } else {
    Load(R1, I.getCondition());
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R1), .Imm = 0});
    // The flag is set when the condition equals 0, that is, when the branch goes to the false
    // side.
    Sense = false;
  }
  ebc::Cond ToTrue = Sense ? ebc::Cond::IfSet : ebc::Cond::IfClear;
  ebc::Cond ToFalse = Sense ? ebc::Cond::IfClear : ebc::Cond::IfSet;
  if (True == Next) {
    // The true block follows directly, so only the other way needs a jump. Otherwise the code
    // jumps to the true block, and EmitJump omits the second jump if the false block is next.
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

void FunctionGen::EmitSwitch(llvm::SwitchInst &I) {
  llvm::BasicBlock &From = *I.getParent();
  // Comes first because the copies use R1, which then holds the switch value through all compares.
  EmitSuccessorCopies(From);
  unsigned N = Width(I.getCondition()->getType(), I);
  Load(R1, I.getCondition());
  // 32-bit compares ignore the upper half of the register, so that width is passed as 64 to skip
  // the extension.
  ZeroExtend(R1, N == 32 ? 64 : N);
  // Values as the compares see them: 32-bit ones sign-extended into the immediate,
  // the others zero-extended; the order is that of the unsigned N-bit values.
  std::vector<std::pair<uint64_t, llvm::BasicBlock *>> Cases;
  for (auto &Case : I.cases()) Cases.push_back({Case.getCaseValue()->getZExtValue(), Case.getCaseSuccessor()});
  // The search below halves the list by position, which works only on sorted values.
  std::sort(Cases.begin(), Cases.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
  auto Compare = [&](Op Cmp, Op Cmpi, uint64_t Pattern) {
    int64_t Value = N == 32 ? static_cast<int32_t>(Pattern) : static_cast<int64_t>(Pattern);
    if (N == 32 || FitsSigned(Value, 32)) {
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
      // Other runs are followed by the code of an upper half and so must jump to the default
      // explicitly.
      if (!Last) Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = BlockLabel(I.getDefaultDest())});
      return;
    }
    size_t Middle = Low + (High - Low) / 2;
    std::string Upper = LocalLabel();
    Compare(Op::CMPugte, Op::CMPIugte, Cases[Middle].first);
    // Values at or above the middle case continue at Upper, and the rest fall into the lower half
    // emitted next.
    Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::IfSet, .Symbol = Upper});
    Self(Self, Low, Middle, false);
    Label(Upper);
    Self(Self, Middle, High, Last);
  };
  Search(Search, 0, Cases.size(), true);
  // The last run ends here when nothing matched; no jump is emitted if the default block follows.
  EmitJump(*I.getDefaultDest(), From.getNextNode());
}

void FunctionGen::EmitReturn(llvm::ReturnInst &I) {
  if (llvm::Value *V = I.getReturnValue()) {
    unsigned N = Width(V->getType(), I);
    Load(kResult, V);
    // The attributes promise the caller an extended result, while the slot may hold stray bits
    // above the type.
    if (F.hasRetAttribute(llvm::Attribute::SExt)) SignExtend(kResult, N);
    if (F.hasRetAttribute(llvm::Attribute::ZExt)) ZeroExtend(kResult, N);
  }
  Epilogue();
}

// Works in two rounds over the arguments: first the by-value copies, then the argument slots.
// After the call, R7 is stored as the result.
void FunctionGen::EmitCall(llvm::CallInst &I) {
  if (I.isInlineAsm()) Refuse(&I, "inline assembly is not supported");
  if (auto *Intrinsic = llvm::dyn_cast<llvm::IntrinsicInst>(&I)) return EmitIntrinsic(*Intrinsic);
  // A call through a cast of a function (a prototype that does not match the
  // definition) is still a direct call.
  llvm::Function *Callee = llvm::dyn_cast<llvm::Function>(I.getCalledOperand()->stripPointerCasts());
  // Null means a call through a pointer, for which nothing can be checked by name.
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
  for (unsigned A = 0; A < I.arg_size(); ++A) {
    llvm::Value *Arg = I.getArgOperand(A);
    if (Copies[A] >= 0) {
      // A by-value aggregate goes as the address of the caller's own copy.
      uint64_t Size = DL.getTypeAllocSize(I.getParamByValType(A)).getFixedSize();
      Mov(8, Reg(R1), RegIdx(kStackPointer, {0, Copies[A]}));
      // The helper takes its own arguments in the first three outgoing slots. That is why all
      // copies are finished before the second loop fills those slots for the real call.
      StoreSlot(0, R1);
      Load(R1, Arg);
      StoreSlot(8, R1);
      Movi(R1, static_cast<int64_t>(Size));
      StoreSlot(16, R1);
      Program.UseRuntime(kMemCopy);
      Emit({.Kind = MKind::Call, .Symbol = kMemCopy, .KeepsSaved = true});
      continue;
    }
    // Refuses an unsupported argument type.
    Width(Arg->getType(), I);
  }
  for (unsigned A = 0; A < I.arg_size(); ++A) {
    llvm::Value *Arg = I.getArgOperand(A);
    if (Copies[A] >= 0) {
      Mov(8, Reg(R1), RegIdx(kStackPointer, {0, Copies[A]}));
    } else {
      Load(R1, Arg);
      unsigned N = Width(Arg->getType(), I);
      // The callee may rely on these attributes; without one, the bits above the type are passed
      // as they are.
      if (I.paramHasAttr(A, llvm::Attribute::SExt)) SignExtend(R1, N);
      if (I.paramHasAttr(A, llvm::Attribute::ZExt)) ZeroExtend(R1, N);
    }
    StoreSlot(8 * A, R1);
  }
  if (Callee) {
    // KeepsSaved tells the later passes whether R4 to R6 survive the call, which holds for
    // functions defined in this program.
    Emit({.Kind = MKind::Call, .Symbol = SymbolName(Callee->getName()), .KeepsSaved = !Callee->isDeclaration()});
  } else {
    // R1 is free again once all arguments stand in their slots.
    Load(R1, I.getCalledOperand());
    Emit({.Kind = MKind::CallEx, .A = Reg(R1)});
  }
  if (!I.getType()->isVoidTy()) {
    // Brings a returned i1 back to exactly 0 or 1, since the callee need not have cleared the
    // other bits.
    if (I.getType()->isIntegerTy(1)) AndOne(kResult);
    Store(&I, kResult);
  }
}

void FunctionGen::EmitIntrinsic(llvm::IntrinsicInst &I) {
  // Passes the first three operands on to a helper and requests its code. The helper's result in
  // R7 is not needed, as these intrinsics return nothing.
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
    // Hints, debug information and markers without effect at run time; none has a result to store.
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
    case llvm::Intrinsic::memcpy: return MemoryHelper(kMemCopy);
    case llvm::Intrinsic::memmove: return MemoryHelper(kMemMove);
    case llvm::Intrinsic::memset: return MemoryHelper(kMemSet);
    case llvm::Intrinsic::expect:
      // The expected value is only a hint, so the result is the first operand unchanged.
      Load(R1, I.getArgOperand(0));
      Store(&I, R1);
      return;
    case llvm::Intrinsic::trap:
    case llvm::Intrinsic::debugtrap:
    case llvm::Intrinsic::ubsantrap: Emit({.Kind = MKind::Break, .Imm = 0}); return;
    case llvm::Intrinsic::vastart: {
      // The variable arguments follow the named ones in the caller's area: with FrameSize 64 and
      // two named arguments they start at 64 + 16 + 16 = 96. The list object is just this pointer.
      Mov(8, Reg(R1), RegIdx(kStackPointer, {0, FrameSize + 16 + 8 * static_cast<int64_t>(F.arg_size())}));
      Load(R2, I.getArgOperand(0));
      Mov(8, Mem(R2), Reg(R1));
      return;
    }
    case llvm::Intrinsic::vacopy:
      Load(R2, I.getArgOperand(1));
      // Since the list is a single pointer, copying it copies the whole state.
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
      // Both operands were extended, so one 64-bit compare serves all widths.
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
      // The least value of a narrow type negates to a number one too large for it, whose low bits
      // are the least value again.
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
  // One operation does for each pair of signed and unsigned intrinsics; the difference lies in how
  // the operands are extended and checked.
  Op O = (Id == llvm::Intrinsic::uadd_with_overflow || Id == llvm::Intrinsic::sadd_with_overflow)   ? Op::ADD
         : (Id == llvm::Intrinsic::usub_with_overflow || Id == llvm::Intrinsic::ssub_with_overflow) ? Op::SUB
                                                                                                    : Op::MUL;
  Load(R1, I.getArgOperand(0));
  Load(R2, I.getArgOperand(1));
  std::string Done = LocalLabel();
  // For these widths neither method fits: a 64-bit product may not be exact, and the 64-bit checks
  // look for overflow at bit 63.
  if (N > 32 && N < 64) Refuse(&I, "overflow checks on " + std::to_string(N) + "-bit values are not supported");
  if (N < 64) {
    (Signed ? SignExtend(R1, N) : ZeroExtend(R1, N));
    (Signed ? SignExtend(R2, N) : ZeroExtend(R2, N));
    DataOp(O, true, R1, R2);  // exact for N <= 32
    // R3 becomes the result cut to N bits and extended back. For unsigned 8-bit 200 + 100 the
    // exact 300 comes back as 44, and the difference shows the overflow.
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
    // The product is stored now because the division below replaces R3.
    StoreSlot(SlotOf(&I), R3);
    // R2 is the overflow result from here on, initially 0, so a zero operand can leave at once.
    // The second operand is lost by this and is loaded again where needed.
    Movi(R2, 0);
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R1), .Imm = 0});
    Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Done});
    std::string Divide = LocalLabel(), Check = LocalLabel();
    if (Signed) {
      Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R1), .Imm = -1});
      Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfClear, .Symbol = Divide});
      Load(R1, I.getArgOperand(1));
      // Set flag when b is at least one above the least value, which means no overflow; the jump
      // to Check keeps that flag for the common test at the end.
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
    // R1 and R2 keep the operands, which the checks below compare with the result in R3.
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
      // A set sign bit makes the value negative. The flag is set for zero or above, meaning no
      // overflow as in the other cases.
      Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIgte, .Is64 = true, .A = Reg(R1), .Imm = 0});
    }
    // Done after the compare because R2 was one of its inputs; the flag is not affected.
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
  // Stray upper bits would be counted or moved into the result, so they are cleared first.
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
      // One round per byte, without a loop at run time: 0x11223344 builds up as 0x44, 0x4433,
      // 0x443322, 0x44332211. The first round needs no shift of R2 and the last none of R1.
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
      // R3 counts the remaining bits. All N must be moved even when R1 is already zero, or the
      // result would end up too low.
      Movi(R3, N);
      Movi(kExtendScratch, 1);
      Label(Loop);
      IfZero(R3, ebc::Cond::IfSet, Done);
      // Doubling R2 makes room at the bottom for the next bit taken from R1.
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
      // Subtracting 1 turns 1100 into 1011, and the AND leaves 1000. The loop therefore runs once
      // per set bit.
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
      // Brings the type's top bit to bit 63, where a signed compare with 0 tests it. For an 8-bit
      // 1 the value starts at bit 56 and is doubled 7 times.
      ShiftConstant(Op::SHL, R1, 64 - N);
      Label(Loop);
      Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIgte, .Is64 = true, .A = Reg(R1), .Imm = 0});
      Jump(ebc::Cond::IfClear, Done);
      DataOp(Op::ADD, true, R1, R1);
      AddOffset(R2, {0, 1});
      Jump(ebc::Cond::Always, Loop);
      break;
    default:  // cttz
      // Zero has no set bit to stop the loop, so N is answered before entering it.
      Movi(R2, N);
      IfZero(R1, ebc::Cond::IfSet, Done);
      Movi(R2, 0);
      Movi(kExtendScratch, 1);
      Label(Loop);
      Mov(8, Reg(R3), Reg(R1));
      // The test is made on a copy so that R1 keeps the remaining bits.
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
  // Unsigned results can leave the range on one side only: a difference below 0, a sum above the
  // greatest value.
  if (!Signed) {
    if (!Add) {
      // Flags survive the subtraction: a >= b keeps the difference, else 0.
      Cmp(Op::CMPugte, R1, R2);
      DataOp(Op::SUB, true, R1, R2);
      IfSet(Done);
      Movi(R1, 0);
    } else if (N < 64) {
      DataOp(Op::ADD, true, R1, R2);
      // The exact sum is compared with the type's greatest value: for 8 bits, 200 + 100 = 300 is
      // above 255 and becomes 255.
      Movi(R3, static_cast<int64_t>((uint64_t{1} << N) - 1));
      Cmp(Op::CMPulte, R1, R3);
      IfSet(Done);
      Mov(8, Reg(R1), Reg(R3));
    } else {
      // At 64 bits the exact sum is not available. A wrapped sum is smaller than the first
      // operand, which R3 keeps for the compare, and all ones is the greatest value.
      Mov(8, Reg(R3), Reg(R1));
      DataOp(Op::ADD, true, R1, R2);
      Cmp(Op::CMPugte, R1, R3);
      IfSet(Done);
      Movi(R1, -1);
    }
  } else if (N < 64) {
    // For 8 bits the bounds are 127 and -128. The upper one is tested first; a value that exceeded
    // it is replaced and skips the lower test.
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
    // R5 serves as a spare register here. R1 must keep the first operand, as its sign picks the
    // bound on overflow.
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
  // R5 and R6 are free in this method, since no GEP is computed after they are loaded.
  constexpr unsigned Count = 5, Rest = 6;
  Load(R1, I.getArgOperand(0));
  Load(R2, I.getArgOperand(1));
  Load(Count, I.getArgOperand(2));
  // The low operand is shifted right in the left case, so whatever stands above it must be zero.
  // The high operand is shifted left, where stray bits stay above the type's width.
  ZeroExtend(R2, N);
  ZeroExtend(Count, N);
  Movi(Rest, N);
  // Reduces the count modulo N; Rest becomes what is left to N. For 32 bits and a count of 40
  // these are 8 and 24.
  DataOp(Op::MODU, true, Count, Rest);
  DataOp(Op::SUB, true, Rest, Count);
  unsigned Result = Left ? R1 : R2;
  std::string Done = LocalLabel();
  Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(Count), .Imm = 0});
  // With a count of 0, Rest is N, which for 64 bits would be a shift by the full register width.
  // The operand wanted is already in the result register.
  Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Done});
  if (Left) {
    // For 8 bits with 0x12, 0x34 and a count of 4, this gives 0x120 OR 0x3 = 0x123, whose low byte
    // 0x23 is the answer.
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

// Into = the Bytes (1 to 8) at Pointer + Offset, zero-extended.
void FunctionGen::LoadPieces(unsigned Into, unsigned Pointer, int64_t Offset, unsigned Bytes) {
  // The pointer must be neither Into, which the first piece overwrites, nor R3 or the extension
  // scratch, which are used for the later pieces.
  if (IsWholeAccess(Bytes)) {
    Mov(Bytes, Reg(Into), Mem(Pointer, {0, Offset}));
    return;
  }
  for (auto [At, Piece] : Pieces(Bytes)) {
    Mov(Piece, Reg(At ? R3 : Into), Mem(Pointer, {0, Offset + At}));
    if (!At) continue;
    // Each piece goes to its byte position: for 6 bytes, the 2 at offset 4 are shifted left by 32
    // and joined to the 4 already loaded.
    ShiftConstant(Op::SHL, R3, static_cast<unsigned>(8 * At));
    DataOp(Op::OR, true, Into, R3);
  }
}

// The low Bytes (1 to 8) of From to Pointer + Offset; From is consumed.
void FunctionGen::StorePieces(unsigned Pointer, int64_t Offset, unsigned Bytes, unsigned From) {
  // The pointer must not be the extension scratch, which ShiftConstant overwrites between the
  // pieces.
  if (IsWholeAccess(Bytes)) {
    Mov(Bytes, Mem(Pointer, {0, Offset}), Reg(From));
    return;
  }
  for (auto [At, Piece] : Pieces(Bytes)) {
    Mov(Piece, Mem(Pointer, {0, Offset + At}), Reg(From));
    // Brings the next piece to the bottom: for 7 bytes, 4 are stored, the rest moves down by 32
    // bits, then 2 are stored, and so on.
    ShiftConstant(Op::SHR, From, 8 * Piece);
  }
}

void FunctionGen::ShiftConstant(Op O, unsigned R, unsigned By) {
  // A count of 0 is common with full words, and nothing is emitted for it.
  if (By == 0) return;
  Movi(kExtendScratch, By);
  DataOp(O, true, R, kExtendScratch);
}

// Word K (64 bits) of a wide value; the top word may hold anything above the type's
// width unless Extend asks for it zero- or sign-extended.
void FunctionGen::LoadWord(unsigned R, llvm::Value *V, unsigned K, const llvm::Instruction &At, int Extend) {
  // This is the width of the operand, which for a conversion can differ from the width of the
  // instruction's result.
  unsigned Bits = V->getType()->getIntegerBitWidth();
  unsigned Count = (Bits + 63) / 64;
  if (K >= Count) {
    // Above the value: zeros, or copies of the sign.
    if (Extend > 0) {
      // Asking for the top word sign-extended puts the sign in bit 63, and the shift then fills
      // the register with it.
      LoadWord(R, V, Count - 1, At, Extend);
      ShiftConstant(Op::ASHR, R, 63);
    } else {
      Movi(R, 0);
    }
    return;
  }
  if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(V)) {
    // The top word of a constant may have fewer than 64 bits: for 100 bits, word 1 takes the 36
    // bits from bit 64 on.
    Movi(R, static_cast<int64_t>(C->getValue().extractBitsAsZExtValue(std::min(64u, Bits - 64 * K), 64 * K)));
  } else if (llvm::isa<llvm::UndefValue>(V)) {
    Movi(R, 0);
  } else if (llvm::isa<llvm::Constant>(V)) {
    Refuse(&At, "the constant " + Printed(V) + " is not supported");
  } else if (Bits <= 64) {
    // A source of up to 64 bits, as in a widening conversion, has one slot or is an address, and
    // Load handles both.
    Load(R, V);
  } else {
    LoadSlot(R, SlotOf(V) + 8 * static_cast<int64_t>(K));
  }
  if (K == Count - 1 && Extend) {
    // For 100 bits the top word holds 36; lower words are full and need nothing.
    unsigned TopBits = Bits - 64 * K;
    Extend > 0 ? SignExtend(R, TopBits) : ZeroExtend(R, TopBits);
  }
}

// Integers of 65 to 256 bits (bit-field storage units, mostly) in 64-bit words, low
// word first: memory, bitwise operations, shifts by constants, addition and
// subtraction, equality, conversions, select. The top word holds anything above the
// type's width, as narrow values do.
void FunctionGen::EmitWide(llvm::Instruction &I) {
  // Each supported kind of instruction has its own section below that ends in a return, so
  // reaching the end means refusal. Most sections loop over the words, low word first, and store
  // each result word before the next is computed.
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
    // The size in bytes must be exact, so widths such as 100 bits are not accessed in memory.
    if (L->isAtomic() || I.getType()->getIntegerBitWidth() % 8) Unsupported();
    for (unsigned K = 0; K < Count; ++K) {
      Load(kGepIndex, L->getPointerOperand());
      // The last word can be shorter: 104 bits are 13 bytes, read as 8 and then 5.
      LoadPieces(R1, kGepIndex, 8 * K, std::min(8u, Bytes - 8 * K));
      StoreSlot(Result(K), R1);
    }
    return;
  }
  if (auto *S = llvm::dyn_cast<llvm::StoreInst>(&I)) {
    llvm::Type *T = S->getValueOperand()->getType();
    if (S->isAtomic() || !IsWide(T) || T->getIntegerBitWidth() % 8) Unsupported();
    unsigned Bytes = T->getIntegerBitWidth() / 8;
    for (unsigned K = 0; K < WordsOf(T); ++K) {
      // The word is loaded for each round because StorePieces uses up its source register.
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
        // Carry lives from word to word, while Next collects the carry out of the current one.
        // LoadWord touches neither register.
        constexpr unsigned Carry = 3, Next = 6;
        Movi(Carry, 0);
        for (unsigned K = 0; K < Count; ++K) {
          LoadWord(R1, A, K, I, 0);
          LoadWord(R2, C, K, I, 0);
          std::string First = LocalLabel(), Second = LocalLabel();
          Movi(Next, 0);
          // Carry out of a + b when the sum is below a; borrow of a - b when b > a.
          Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(Add ? R2 : R1), .B = Reg(Add ? R1 : R2)});
          if (Add) {
            DataOp(Op::ADD, true, R2, R1);
            Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(R2), .B = Reg(R1)});
          }
          Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = First});
          Movi(Next, 1);
          Label(First);
          if (Add) {
            // Adding the carry can wrap once more: a sum of all ones plus 1 gives 0, which is
            // below the carry. With a carry of 0 the compare always holds.
            DataOp(Op::ADD, true, R2, Carry);
            Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(R2), .B = Reg(Carry)});
          } else {
            DataOp(Op::SUB, true, R1, R2);
            // Tested before the carry is taken off: a borrow arises when the difference is 0 and 1
            // must still be subtracted.
            Emit({.Kind = MKind::Cmp, .Op = Op::CMPugte, .Is64 = true, .A = Reg(R1), .B = Reg(Carry)});
            DataOp(Op::SUB, true, R1, Carry);
            // Both operations leave the result word in R2, which the common end stores.
            Mov(8, Reg(R2), Reg(R1));
          }
          Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Second});
          Movi(Next, 1);
          Label(Second);
          // Done only now because the carry coming in was needed until the second compare.
          Mov(8, Reg(Carry), Reg(Next));
          StoreSlot(Result(K), R2);
        }
        return;
      }
      case llvm::Instruction::Shl:
      case llvm::Instruction::LShr:
      case llvm::Instruction::AShr: {
        auto *Amount = llvm::dyn_cast<llvm::ConstantInt>(C);
        // The amount decides which words are read, so it has to be known at compile time and be
        // below the type's width.
        if (!Amount || Amount->getZExtValue() >= I.getType()->getIntegerBitWidth()) Unsupported();
        unsigned Shift = static_cast<unsigned>(Amount->getZExtValue());
        // A shift is split into whole words and remaining bits: by 70 means 1 word and 6 bits.
        int Words = static_cast<int>(Shift / 64);
        unsigned Bits = Shift % 64;
        bool Left = B->getOpcode() == llvm::Instruction::Shl;
        // Right shifts bring down what lies above the top word's bits, so the operand is extended
        // with the sign or zeros. For a left shift those bits do not matter.
        int Extend = B->getOpcode() == llvm::Instruction::AShr ? 1 : Left ? 0 : -1;
        auto Source = [&](unsigned R, int K) {
          // Below word 0 there are only zeros to shift in; above the top word LoadWord supplies
          // zeros or the sign.
          if (K < 0)
            Movi(R, 0);
          else
            LoadWord(R, A, static_cast<unsigned>(K), I, Extend);
        };
        for (unsigned K = 0; K < Count; ++K) {
          int From = Left ? static_cast<int>(K) - Words : static_cast<int>(K) + Words;
          Source(R1, From);
          // With no bits left over the word is moved whole. The code below would then shift its
          // neighbour by 64, which is no valid count.
          if (Bits) {
            ShiftConstant(Left ? Op::SHL : (Extend > 0 && From >= static_cast<int>(Count) - 1 ? Op::ASHR : Op::SHR), R1,
                          Bits);
            // The missing bits come from the neighbour: for 128 bits shifted right by 70, result
            // word 0 is word 1 >> 6 joined with word 2 << 58, where word 2 lies above the value.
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
      // A result of up to 64 bits is simply the lowest word.
      LoadWord(R1, Cast->getOperand(0), 0, I, 0);
      if (To->isIntegerTy(1)) AndOne(R1);
      return Store(&I, R1);
    }
    if (!Extend && Cast->getOpcode() != llvm::Instruction::Trunc) Unsupported();
    for (unsigned K = 0; K < Count; ++K) {
      // When widening, LoadWord also supplies the words above the source, filled according to
      // Extend.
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
    // Goes from the top word down, since a difference there outweighs all lower words.
    for (unsigned K = Words; K-- > 0;) {
      // Both sides are extended alike, so stray bits above the type cannot make equal values
      // differ.
      LoadWord(R1, Cmp->getOperand(0), K, I, Signed ? 1 : -1);
      LoadWord(R2, Cmp->getOperand(1), K, I, Signed ? 1 : -1);
      std::string Same = LocalLabel(), Decided = LocalLabel();
      Emit({.Kind = MKind::Cmp, .Op = Op::CMPeq, .Is64 = true, .A = Reg(R1), .B = Reg(R2)});
      Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::IfSet, .Symbol = Same});
      // The flag set means "not the strict relation": a >= b for Less, a <= b otherwise.
      bool SignedWord = Signed && K == Words - 1;
      Op NotStrict = Less ? (SignedWord ? Op::CMPgte : Op::CMPugte) : (SignedWord ? Op::CMPlte : Op::CMPulte);
      // R3 is 0 unless the strict relation holds. The compare follows, and the flag decides
      // whether the 1 is skipped.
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
    Movi(R3, 0);
    for (unsigned K = 0; K < WordsOf(Cmp->getOperand(0)->getType()); ++K) {
      LoadWord(R1, Cmp->getOperand(0), K, I, -1);
      LoadWord(R2, Cmp->getOperand(1), K, I, -1);
      DataOp(Op::XOR, true, R1, R2);
      // R3 gathers all differing bits of all words, so it is zero exactly when the values are
      // equal.
      DataOp(Op::OR, true, R3, R1);
    }
    bool Equal = Cmp->getPredicate() == llvm::CmpInst::ICMP_EQ;
    std::string Skip = LocalLabel();
    // R1 first gets the answer for equal values; the compare that follows overwrites the flag but
    // not R1.
    Movi(R1, Equal ? 1 : 0);
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R3), .Imm = 0});
    Emit({.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = Skip});
    Movi(R1, Equal ? 0 : 1);
    Label(Skip);
    return Store(&I, R1);
  }
  if (auto *Sel = llvm::dyn_cast<llvm::SelectInst>(&I)) {
    std::string False = LocalLabel(), Done = LocalLabel();
    // The condition is an ordinary i1 in its slot, as compares are not fused into wide selects.
    Load(R3, Sel->getCondition());
    Emit({.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(R3), .Imm = 0});
    Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::IfSet, .Symbol = False});
    for (unsigned K = 0; K < Count; ++K) {
      LoadWord(R1, Sel->getTrueValue(), K, I, 0);
      StoreSlot(Result(K), R1);
    }
    Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = Done});
    Label(False);
    for (unsigned K = 0; K < Count; ++K) {
      LoadWord(R1, Sel->getFalseValue(), K, I, 0);
      StoreSlot(Result(K), R1);
    }
    Label(Done);
    return;
  }
  if (llvm::isa<llvm::FreezeInst>(I)) {
    for (unsigned K = 0; K < Count; ++K) {
      LoadWord(R1, I.getOperand(0), K, I, 0);
      StoreSlot(Result(K), R1);
    }
    return;
  }
  Unsupported();
}

void FunctionGen::EmitExtractValue(llvm::ExtractValueInst &I) {
  // Structures exist as values only as the results of intrinsics with a second slot. Index 0 is
  // the result, index 1 the overflow bit.
  auto *Source = llvm::dyn_cast<llvm::IntrinsicInst>(I.getAggregateOperand());
  if (!Source || I.getNumIndices() != 1 || !SecondSlots.count(Source))
    Refuse(&I, "aggregate values in registers are not supported");
  LoadSlot(R1, I.getIndices()[0] == 0 ? SlotOf(Source) : SecondSlots.at(Source));
  Store(&I, R1);
}

void FunctionGen::EmitVaArg(llvm::VAArgInst &I) {
  unsigned Size = MemorySize(I.getType(), I);
  if (!IsWholeAccess(Size)) Refuse(&I, "a variable argument of this type is not supported");
  Load(R2, I.getPointerOperand());
  // The list holds the address of the next argument. The argument is read first, then the address
  // moves on by 8, since each one occupies a full slot whatever its size.
  Mov(8, Reg(R3), Mem(R2));
  Mov(Size, Reg(R1), Mem(R3));
  Mov(8, Reg(R3), RegIdx(R3, {0, 8}));
  Mov(8, Mem(R2), Reg(R3));
  Store(&I, R1);
}

// ---------------------------------------------------------------------------------------
// ProgramGen

void ProgramGen::EmitConstant(MData &D, const std::string &Symbol, llvm::Constant *C, const llvm::GlobalVariable &G) {
  // Appends C to D so that D.Size grows by exactly the allocated size of its type. Aggregates call
  // this method for their members, and all positions are taken from D.Size, so the order of the
  // calls is the layout.
  const llvm::DataLayout &DL = M.getDataLayout();
  uint64_t Size = DL.getTypeAllocSize(C->getType()).getFixedSize();
  auto Bytes = [&](uint64_t Value, uint64_t Count) {
    DataItem Item;
    // Lowest byte first, and zeros once the value's eight bytes are used up, so larger zero areas
    // can go through here too.
    for (uint64_t I = 0; I < Count; ++I) Item.Bytes.push_back(I < 8 ? static_cast<uint8_t>(Value >> (8 * I)) : 0);
    D.Add(std::move(Item));
  };
  auto Offset = [&] { return static_cast<int64_t>(D.Size); };
  if (C->getType()->isFloatingPointTy() || C->getType()->isVectorTy())
    throw CompileError("global '" + G.getName().str() + "': floating point is not supported");
  if (llvm::isa<llvm::ConstantAggregateZero>(C) || llvm::isa<llvm::ConstantPointerNull>(C) ||
      llvm::isa<llvm::UndefValue>(C))
    return Bytes(0, Size);
  if (auto *I = llvm::dyn_cast<llvm::ConstantInt>(C)) {
    if (I->getBitWidth() <= 64) return Bytes(I->getZExtValue(), Size);
    // Wider ones (the optimizer merges bit-field structures into one) byte by byte,
    // little-endian.
    const llvm::APInt &Value = I->getValue();
    DataItem Item;
    // The count runs over the allocated size, so bytes beyond the value's width become zero
    // padding.
    for (unsigned B = 0; B < Size; ++B)
      Item.Bytes.push_back(8 * B < Value.getBitWidth() ? static_cast<uint8_t>(Value.extractBitsAsZExtValue(
                                                             std::min(8u, Value.getBitWidth() - 8 * B), 8 * B))
                                                       : 0);
    D.Add(std::move(Item));
    return;
  }
  if (auto *Seq = llvm::dyn_cast<llvm::ConstantDataSequential>(C)) {
    if (!Seq->getElementType()->isIntegerTy())
      throw CompileError("global '" + G.getName().str() + "': floating point is not supported");
    llvm::StringRef Raw = Seq->getRawDataValues();  // little-endian, as the host keeps it
    D.Add({std::vector<uint8_t>(Raw.bytes_begin(), Raw.bytes_end()), "", 0});
    return;
  }
  if (auto *Array = llvm::dyn_cast<llvm::ConstantArray>(C)) {
    for (unsigned I = 0; I < Array->getNumOperands(); ++I) EmitConstant(D, Symbol, Array->getOperand(I), G);
    return;
  }
  if (auto *Struct = llvm::dyn_cast<llvm::ConstantStruct>(C)) {
    const llvm::StructLayout *L = DL.getStructLayout(Struct->getType());
    // Offsets in the layout are relative to this structure, which may lie inside a larger object.
    int64_t Start = Offset();
    for (unsigned I = 0; I < Struct->getNumOperands(); ++I) {
      int64_t Pad = Start + static_cast<int64_t>(L->getElementOffset(I)) - Offset();
      // Fills the gap the alignment leaves: in a structure of an i8 and an i32, three bytes go
      // before the i32. The same is done behind the last member for the structure's full size.
      if (Pad) Bytes(0, static_cast<uint64_t>(Pad));
      EmitConstant(D, Symbol, Struct->getOperand(I), G);
    }
    int64_t Tail = Start + static_cast<int64_t>(Size) - Offset();
    if (Tail) Bytes(0, static_cast<uint64_t>(Tail));
    return;
  }
  // An address, possibly with a constant offset.
  llvm::APInt Addend(64, 0);
  // Strips casts and constant GEPs and leaves the byte distance from the object underneath in
  // Addend.
  const llvm::Value *Base = C->stripAndAccumulateConstantOffsets(DL, Addend, true);
  if (auto *Alias = llvm::dyn_cast<llvm::GlobalAlias>(Base)) Base = Alias->getAliasee()->stripPointerCasts();
  if (Size == 8) {
    if (auto *Fn = llvm::dyn_cast<llvm::Function>(Base); Fn && Addend == 0) {
      if (Fn->isDeclaration())
        throw CompileError("global '" + G.getName().str() + "': undefined function '" + Fn->getName().str() + "'");
      // Records the place before the zeros are appended, as Offset() changes with them. The entry
      // routine writes the callable address there at start.
      Patches.push_back({Symbol, Offset(), Fn});
      // Called for its side effect: the slot the patch reads from must exist.
      FunctionSlot(*Fn);
      return Bytes(0, 8);
    }
    if (auto *Var = llvm::dyn_cast<llvm::GlobalVariable>(Base)) {
      if (!Var->hasInitializer())
        throw CompileError("global '" + G.getName().str() + "': undefined symbol '" + Var->getName().str() + "'");
      DataItem Item;
      // An address of data is left to the assembler as symbol plus offset, and needs no code at
      // start.
      Item.AddressOf = SymbolName(Var->getName());
      Item.Addend = Addend.getSExtValue();
      D.Add(std::move(Item));
      return;
    }
  }
  throw CompileError("global '" + G.getName().str() + "': the initializer " + Printed(C) + " is not supported");
}

// Emits the data of one global. Declarations have none, and names starting with "llvm." belong to
// the compiler and not to the program.
void ProgramGen::EmitGlobal(llvm::GlobalVariable &G) {
  if (G.isThreadLocal()) {
    // A position in the source is more helpful than the global's name, so a use is looked for
    // first.
    if (const llvm::Instruction *Use = FirstUse(&G))
      Refuse(Use, "the thread-local variable '" + G.getName().str() + "' is not supported");
    throw CompileError("global '" + G.getName().str() + "': thread-local storage is not supported");
  }
  if (!G.hasInitializer() || G.getName().startswith("llvm.")) return;
  if (G.getAlign() && G.getAlign()->value() > 32)
    throw CompileError("global '" + G.getName().str() + "': alignment above 32 bytes is not supported");
  MData D;
  D.Name = SymbolName(G.getName());
  D.Align = static_cast<unsigned>(std::max<uint64_t>(G.getAlign() ? G.getAlign()->value() : 1, 1));
  EmitConstant(D, D.Name, G.getInitializer(), G);
  Result.Data.push_back(std::move(D));
}

// Writes the code that runs before the program's own entry function. It fills the address slots
// first and then copies from them into initialised data, so the two loops cannot change places.
void ProgramGen::EmitEntryRoutine(MFunction &Entry) {
  Entry.Name = kEntryRoutine;
  auto Emit = [&](MInst I) { Entry.Code.push_back(std::move(I)); };
  Emit({.Kind = MKind::Label, .Symbol = kEntryRoutine});
  // BREAK 5 replaces the 32-bit offset at R7 (relative to its end) by a thunk address.
  for (const llvm::Function *F : AddressTaken) {
    std::string Slot = "__slot_" + SymbolName(F->getName());
    Emit({.Kind = MKind::Movrel, .A = Reg(1), .Symbol = SymbolName(F->getName())});
    Emit({.Kind = MKind::Movrel, .A = Reg(7), .Symbol = Slot});
    // Gives the distance from slot to function, and the next instruction takes off 4 because the
    // offset counts from the end of its 32-bit field. A function at 0x1000 and a slot at 0x3000
    // give -0x2004.
    Emit({.Kind = MKind::DataOp, .Op = Op::SUB, .Is64 = true, .A = Reg(1), .B = Reg(7)});
    Emit({.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(1), .B = RegIdx(1, {0, -4})});
    Emit({.Kind = MKind::Mov, .Op = Op::MOVdw, .A = Mem(7), .B = Reg(1)});
    Emit({.Kind = MKind::Break, .Imm = 5});
  }
  for (const Patch &P : Patches) {
    // The slot now holds the callable address, and its 8 bytes are copied to the patched place.
    Emit({.Kind = MKind::Movrel, .A = Reg(1), .Symbol = "__slot_" + SymbolName(P.Target->getName())});
    Emit({.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(1), .B = Mem(1)});
    Emit({.Kind = MKind::Movrel, .A = Reg(2), .Imm = P.Offset, .Symbol = P.DataSymbol});
    Emit({.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Mem(2), .B = Reg(1)});
  }
  // A jump and not a call: the stack is as the caller left it, so the entry function finds its
  // arguments and returns directly to the caller.
  Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = SymbolName(Options.EntryFunction)});
}

// The memory helpers take (destination, source or byte, count) in argument slots and
// return the destination in R7, as the C functions do.
void ProgramGen::EmitRuntime(MProgram &P) {
  // The helpers reserve no frame, so the arguments start right above the return address and the
  // saved frame pointer, 16 bytes from R0.
  auto Arg = [](unsigned K) { return Mem(0, {0, 16 + 8 * static_cast<int64_t>(K)}); };
  auto Fn = [&](const char *Name, std::vector<MInst> Body) {
    // Only helpers that were asked for go into the program.
    if (!Runtime.count(Name)) return;
    MFunction F;
    F.Name = Name;
    F.Code.push_back({.Kind = MKind::Label, .Symbol = Name});
    F.Code.insert(F.Code.end(), Body.begin(), Body.end());
    P.Functions.push_back(std::move(F));
  };
  auto L = [](const char *Name, const char *Suffix) { return std::string(Name) + "_" + Suffix; };
  auto Step = [](unsigned R, int64_t By) {
    return MInst{.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(R), .B = RegIdx(R, {0, By})};
  };
  auto CopyByte = MInst{.Kind = MKind::Mov, .Op = Op::MOVbw, .A = Mem(1), .B = Mem(2)};
  // R1 is the destination, R2 the source or fill byte, R3 the count. R7 is set at once, because R1
  // moves on during the copy.
  std::vector<MInst> Prologue = {
      {.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(1), .B = Arg(0)},
      {.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(2), .B = Arg(1)},
      {.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(3), .B = Arg(2)},
      {.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(7), .B = Reg(1)},
  };
  // Builds the loop that memcpy and memset share. The count is tested before the first byte, so a
  // count of zero writes nothing.
  auto Forward = [&](const char *Name, MInst Move, unsigned SourceStep) {
    std::vector<MInst> B = Prologue;
    std::vector<MInst> Loop = {
        {.Kind = MKind::Label, .Symbol = L(Name, "loop")},
        {.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(3), .Imm = 0},
        {.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = L(Name, "done")},
        Move,
        Step(1, 1),
        Step(3, -1),
    };
    B.insert(B.end(), Loop.begin(), Loop.end());
    // memset keeps the byte to store in R2, which must not be stepped.
    if (SourceStep) B.push_back(Step(2, 1));
    B.push_back({.Kind = MKind::Jmp8, .Cond = ebc::Cond::Always, .Symbol = L(Name, "loop")});
    B.push_back({.Kind = MKind::Label, .Symbol = L(Name, "done")});
    B.push_back({.Kind = MKind::Ret});
    return B;
  };
  Fn(kMemCopy, Forward(kMemCopy, CopyByte, 1));
  Fn(kMemSet, Forward(kMemSet, MInst{.Kind = MKind::Mov, .Op = Op::MOVbw, .A = Mem(1), .B = Reg(2)}, 0));
  // memmove copies backwards when the destination lies above the source.
  std::vector<MInst> Move = Prologue;
  // When the destination is not above the source, copying upwards never overwrites a byte still to
  // be read, and the code jumps to the start of memcpy, which reads the same arguments from the
  // untouched stack. Otherwise both pointers are moved to the ends, and each round steps down
  // before it copies.
  std::vector<MInst> Rest = {
      {.Kind = MKind::Cmp, .Op = Op::CMPulte, .Is64 = true, .A = Reg(1), .B = Reg(2)},
      {.Kind = MKind::Jmp, .Cond = ebc::Cond::IfSet, .Symbol = kMemCopy},
      {.Kind = MKind::DataOp, .Op = Op::ADD, .Is64 = true, .A = Reg(1), .B = Reg(3)},
      {.Kind = MKind::DataOp, .Op = Op::ADD, .Is64 = true, .A = Reg(2), .B = Reg(3)},
      {.Kind = MKind::Label, .Symbol = L(kMemMove, "loop")},
      {.Kind = MKind::Cmpi, .Op = Op::CMPIeq, .Is64 = true, .A = Reg(3), .Imm = 0},
      {.Kind = MKind::Jmp8, .Cond = ebc::Cond::IfSet, .Symbol = L(kMemMove, "done")},
      Step(1, -1),
      Step(2, -1),
      Step(3, -1),
      CopyByte,
      {.Kind = MKind::Jmp8, .Cond = ebc::Cond::Always, .Symbol = L(kMemMove, "loop")},
      {.Kind = MKind::Label, .Symbol = L(kMemMove, "done")},
      {.Kind = MKind::Ret},
  };
  Move.insert(Move.end(), Rest.begin(), Rest.end());
  // Registers memcpy too, since Fn would otherwise refuse to emit it below.
  if (Runtime.count(kMemMove)) Runtime.insert(kMemCopy);
  Fn(kMemMove, Move);
  if (Runtime.count(kMemMove)) {
    // memmove's forward case jumps into memcpy; make sure it is there even when
    // nothing else used it.
    bool Present = false;
    for (const MFunction &F : P.Functions) Present |= F.Name == kMemCopy;
    if (!Present) Fn(kMemCopy, Forward(kMemCopy, CopyByte, 1));
  }
}

// Globals come first, then functions; both register slots and helpers. Slot data, the entry
// routine and the helpers follow when these sets are complete. The result is moved out at the end,
// so this can be called once per object.
MProgram ProgramGen::Generate() {
  // Unnamed globals get names of their own, which the IR keeps unique.
  for (llvm::GlobalVariable &G : M.globals())
    if (!G.hasName()) G.setName("__unnamed");
  for (llvm::Function &F : M)
    if (!F.hasName()) F.setName("__unnamed");
  for (llvm::GlobalVariable &G : M.globals()) EmitGlobal(G);
  llvm::Function *EntryFunction = M.getFunction(Options.EntryFunction);
  // Source-only output may lack an entry function, as no entry routine is written for it.
  if (!Options.SourceOnly && (!EntryFunction || EntryFunction->isDeclaration()))
    throw CompileError("ebc-cc: no entry function '" + Options.EntryFunction + "' is defined");
  // Keeps the first place for the entry routine, whose contents depend on all functions generated
  // after it.
  Result.Functions.emplace_back();  // the entry routine, filled last
  for (llvm::Function &F : M) {
    if (F.isDeclaration()) continue;
    // Covers addresses used in ways that Load does not see, so that the slot exists in any case.
    if (F.hasAddressTaken()) FunctionSlot(F);
    ExpandConstantExpressions(F);
    Result.Functions.emplace_back();
    Result.Functions.back().Name = SymbolName(F.getName());
    // The reference to the last element stays valid because nothing is added to Result.Functions
    // while the function is generated.
    FunctionGen(*this, F, Result.Functions.back()).Generate();
  }
  for (const llvm::Function *F : AddressTaken) {
    MData Slot;
    Slot.Name = "__slot_" + SymbolName(F->getName());
    // Eight zero bytes: room for the 32-bit offset at first and for the full address after BREAK
    // 5.
    Slot.Add({std::vector<uint8_t>(8, 0), "", 0});
    Result.Data.push_back(std::move(Slot));
  }
  if (!Options.SourceOnly) EmitEntryRoutine(Result.Functions.front());
  // Must follow the functions, whose calls to UseRuntime decide which helpers are needed.
  EmitRuntime(Result);
  Result.Entry = kEntryRoutine;
  return std::move(Result);
}

}  // namespace

// Makes any IR name a valid label. Letters, digits and underscores stay; every other byte becomes
// an underscore and two hex digits, so "a.b" turns into "a_2Eb".
std::string SymbolName(llvm::StringRef IrName) {
  std::string Name;
  // Register and special-register names are operands to the assembler, not labels.
  std::string Lower = IrName.lower();
  // Compared in lower case, so "R1" counts as reserved as well as "r1".
  bool Reserved =
      Lower == "flags" || Lower == "ip" || (Lower.size() == 2 && Lower[0] == 'r' && Lower[1] >= '0' && Lower[1] <= '7');
  for (char C : IrName) {
    if (Reserved) {
      // Encoding the first character is enough to make the name differ from the reserved one: "r1"
      // becomes "_721".
      Reserved = false;
      static const char Hex[] = "0123456789ABCDEF";
      Name += "_";
      Name += Hex[static_cast<uint8_t>(C) >> 4];
      Name += Hex[static_cast<uint8_t>(C) & 15];
      continue;
    }
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_') {
      Name += C;
    } else {
      static const char Hex[] = "0123456789ABCDEF";
      Name += "_";
      Name += Hex[static_cast<uint8_t>(C) >> 4];
      Name += Hex[static_cast<uint8_t>(C) & 15];
    }
  }
  return Name;
}

MProgram GenerateProgram(llvm::Module &M, const CodeGenOptions &Options) { return ProgramGen(M, Options).Generate(); }

}  // namespace ebccc
