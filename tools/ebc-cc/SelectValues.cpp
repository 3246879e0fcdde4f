/*
 * Turns LLVM values into register contents for EBC code and supplies the small emitters that the
 * rest of instruction selection builds on. Load is the centre: it materializes constants,
 * addresses of allocas, functions and globals, and constant address expressions, and reads the
 * other values from their frame slots. EmitGep and Load call each other, since a base pointer may
 * itself be a constant expression. Moves go through Mov, which picks an encoding for the index.
 * Registers may hold anything above a value's width (i1 excepted), so code that depends on those
 * bits must extend first. Unsupported input ends in a CompileError.
 */
#include "tools/ebc-cc/Selection.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/GetElementPtrTypeIterator.h"
#include "tools/ebc-cc/FrameCompaction.h"

namespace ebccc {
namespace {

// Gives 64 when V is zero or not a power of two, so callers test for a result below 64: 8 gives 3,
// while 12 and 0 give 64.
unsigned Log2Exact(uint64_t V) { return V && !(V & (V - 1)) ? static_cast<unsigned>(__builtin_ctzll(V)) : 64; }

// A memory access of 3, 5, 6 or 7 bytes as accesses of 4, 2 and 1 bytes, low first.
std::vector<std::pair<int64_t, unsigned>> Pieces(unsigned Bytes) {
  // Each piece size is used at most once, which is enough up to 7 bytes: 7 becomes 4 at 0, 2 at 4
  // and 1 at 6; 5 becomes 4 at 0 and 1 at 4.
  std::vector<std::pair<int64_t, unsigned>> Result;
  int64_t Offset = 0;
  for (unsigned Piece : {4u, 2u, 1u})
    if (Bytes - static_cast<unsigned>(Offset) >= Piece) {
      Result.push_back({Offset, Piece});
      Offset += Piece;
    }
  return Result;
}

}  // namespace

std::string Position(const llvm::Instruction *I) {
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

// Throws and so never returns; Width relies on this to end without a return value.
[[noreturn]] void Refuse(const llvm::Instruction *I, const std::string &What) {
  throw CompileError(Position(I) + ": " + What);
}

FunctionGen::FunctionGen(ProgramGen &P, llvm::Function &Fn, MFunction &O)
    : Program(P), F(Fn), Out(O), DL(Fn.getParent()->getDataLayout()) {
  BlockLabelPrefix = "L__" + SymbolName(F.getName()) + "_";
}

// Size is in bytes, with 0 for a natural-sized move. The entries for 3, 5, 6 and 7 are only
// fillers, so such accesses must be split by LoadPieces or StorePieces first.
void FunctionGen::Mov(unsigned Size, MOperand A, MOperand B) {
  static const Op Word[] = {Op::MOVnw, Op::MOVbw, Op::MOVww, Op::MOVnw, Op::MOVdw,
                            Op::MOVnw, Op::MOVnw, Op::MOVnw, Op::MOVqw};
  static const Op Double[] = {Op::MOVnd, Op::MOVbd, Op::MOVwd, Op::MOVnd, Op::MOVdd,
                              Op::MOVnd, Op::MOVnd, Op::MOVnd, Op::MOVqd};
  // An operand without an index fits every form, so plain register moves take the 16-bit one.
  auto Fits = [&](unsigned W) {
    return (A.Kind != FieldKind::Index || IndexFits(A.Index, W)) &&
           (B.Kind != FieldKind::Index || IndexFits(B.Index, W));
  };
  Op Form;
  // The narrowest index that holds both offsets wins. Only 8-byte moves have a 64-bit index form
  // here, so a smaller access with an offset that needs one is refused.
  if (Fits(16))
    Form = Word[Size];
  else if (Fits(32))
    Form = Double[Size];
  else if (Size == 8 && Fits(64))
    Form = Op::MOVqq;
  else
    throw CompileError("in function '" + F.getName().str() + "': a frame or an offset too large for an index");
  Emit({.Kind = MKind::Mov, .Op = Form, .A = A, .B = B});
}

// Adds Offset to R in place. An offset that cannot be encoded as one index is added in two steps,
// natural units first and then constant bytes.
void FunctionGen::AddOffset(unsigned R, NaturalOffset Offset) {
  if (Offset == NaturalOffset{}) return;
  if (!Offset.Encodable()) {
    AddOffset(R, {Offset.Units, 0});
    AddOffset(R, {0, Offset.Constant});
    return;
  }
  if (IndexFits(Offset, 64)) {
    Mov(8, Reg(R), RegIdx(R, Offset));
    return;
  }
  // This path overwrites kGepStride, so R must be another register and no live stride may be in
  // it.
  Movi(kGepStride, Offset.Bytes64());
  DataOp(Op::ADD, true, R, kGepStride);
}

// Relies on EBC clearing the upper bits of a register that receives a narrower move. Other widths
// use a mask, such as 0xFFFFFF for 24 bits, and overwrite kExtendScratch.
void FunctionGen::ZeroExtend(unsigned R, unsigned Bits) {
  switch (Bits) {
    case 1:  // i1 values are kept as 0 or 1
    case 64: return;
    case 8: Mov(1, Reg(R), Reg(R)); return;
    case 16: Mov(2, Reg(R), Reg(R)); return;
    case 32: Mov(4, Reg(R), Reg(R)); return;
    default:
      Movi(kExtendScratch, static_cast<int64_t>((uint64_t{1} << Bits) - 1));
      DataOp(Op::AND, true, R, kExtendScratch);
  }
}

// An i1 is held as 0 or 1, so negation gives 0 or -1. Odd widths are shifted to the top and back:
// 24 bits go up by 40 and return by an arithmetic shift of 40.
void FunctionGen::SignExtend(unsigned R, unsigned Bits) {
  switch (Bits) {
    case 64: return;
    case 1: DataOp(Op::NEG, true, R, R); return;
    case 8: DataOp(Op::EXTNDB, true, R, R); return;
    case 16: DataOp(Op::EXTNDW, true, R, R); return;
    case 32: DataOp(Op::EXTNDD, true, R, R); return;
    default:
      Movi(kExtendScratch, 64 - Bits);
      DataOp(Op::SHL, true, R, kExtendScratch);
      DataOp(Op::ASHR, true, R, kExtendScratch);
  }
}

// Restores the rule that an i1 is held as exactly 0 or 1 after a truncation.
void FunctionGen::AndOne(unsigned R) {
  Movi(kExtendScratch, 1);
  DataOp(Op::AND, true, R, kExtendScratch);
}

unsigned FunctionGen::Width(llvm::Type *T, const llvm::Instruction &At) {
  if (T->isPointerTy()) return 64;
  if (auto *I = llvm::dyn_cast<llvm::IntegerType>(T)) {
    if (I->getBitWidth() > 64) Refuse(&At, "integers wider than 64 bits are not supported");
    return I->getBitWidth();
  }
  if (T->isFloatingPointTy()) Refuse(&At, "floating point is not supported");
  Refuse(&At, "a value of type " + Printed(&At) + " is not supported");
}

// The result is a Size for Mov, where 0 selects the natural-sized form. An i1 takes a whole byte,
// 24 bits give 3 bytes, and 12 bits are refused.
unsigned FunctionGen::MemorySize(llvm::Type *T, const llvm::Instruction &At) {
  if (T->isPointerTy()) return 0;  // natural
  unsigned Bits = Width(T, At);
  if (Bits == 1) return 1;
  if (Bits % 8) Refuse(&At, "a memory access of " + std::to_string(Bits) + " bits is not supported");
  return Bits / 8;
}

int64_t FunctionGen::SlotOf(const llvm::Value *V) {
  auto It = Slots.find(V);
  if (It == Slots.end()) throw CompileError("internal: no frame slot for " + Printed(V));
  return It->second;
}

void FunctionGen::Load(unsigned R, llvm::Value *V) {
  if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(V)) {
    // Sign extension would turn an i1 true into -1 and break the 0-or-1 rule. Wider constants are
    // sign-extended, so an i8 of 255 is loaded as -1.
    Movi(R, C->getBitWidth() == 1 ? static_cast<int64_t>(C->getZExtValue()) : C->getSExtValue());
    return;
  }
  if (llvm::isa<llvm::ConstantPointerNull>(V) || llvm::isa<llvm::UndefValue>(V)) {
    Movi(R, 0);
    return;
  }
  if (auto *A = llvm::dyn_cast<llvm::AllocaInst>(V); A && A->isStaticAlloca()) {
    // A negative FrameBaseSlot means allocas are addressed straight from the stack pointer;
    // otherwise their base is read from that slot.
    if (FrameBaseSlot < 0) {
      Mov(8, Reg(R), RegIdx(kStackPointer, {0, Allocas.at(A)}));
      return;
    }
    LoadSlot(R, FrameBaseSlot);
    AddOffset(R, {0, Allocas.at(A)});
    return;
  }
  if (auto *Fn = llvm::dyn_cast<llvm::Function>(V)) {
    if (Fn->isDeclaration())
      throw CompileError("in function '" + F.getName().str() + "': the address of the external function '" +
                         Fn->getName().str() + "' is not supported");
    // Two steps: the relative move gives the address of the function's slot, and the load through
    // it gives the slot's content.
    Emit({.Kind = MKind::Movrel, .A = Reg(R), .Symbol = Program.FunctionSlot(*Fn)});
    Mov(8, Reg(R), Mem(R));
    return;
  }
  if (auto *G = llvm::dyn_cast<llvm::GlobalVariable>(V)) {
    if (!G->hasInitializer() && !Program.Options.ExternalSymbols && !Program.Options.SourceOnly)
      throw CompileError("in function '" + F.getName().str() + "': undefined symbol '" + G->getName().str() + "'");
    Emit({.Kind = MKind::Movrel, .A = Reg(R), .Symbol = SymbolName(G->getName())});
    return;
  }
  if (auto *Alias = llvm::dyn_cast<llvm::GlobalAlias>(V)) {
    Load(R, Alias->getAliasee());
    return;
  }
  // Only constant address expressions are computed here; the result of a GEP instruction is read
  // from its slot below.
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
        // Bits above the integer's width are not part of the address: an i32 of -1 must become
        // 0xFFFFFFFF, not 64 set bits.
        ZeroExtend(R, CE->getOperand(0)->getType()->getIntegerBitWidth());
        return;
      default: break;
    }
  }
  if (llvm::isa<llvm::Constant>(V))
    throw CompileError("in function '" + F.getName().str() + "': the constant " + Printed(V) + " is not supported");
  LoadSlot(R, SlotOf(V));
}

// Builds the address in R, adding scaled variable indices as they come and collecting the constant
// parts for a single addition at the end. A variable index overwrites kGepIndex and kGepStride, so
// R must be neither then. Constant expressions never touch kGepIndex, because their indices are
// folded or refused.
void FunctionGen::EmitGep(unsigned R, llvm::GEPOperator *G) {
  Load(R, G->getPointerOperand());
  NaturalOffset Constant;
  for (auto It = llvm::gep_type_begin(G), End = llvm::gep_type_end(G); It != End; ++It) {
    llvm::Value *Index = It.getOperand();
    if (llvm::StructType *S = It.getStructTypeOrNull()) {
      Constant = Constant + Program.Layout.FieldOffset(
                                S, static_cast<unsigned>(llvm::cast<llvm::ConstantInt>(Index)->getZExtValue()));
      continue;
    }
    NaturalOffset Stride = Program.Layout.SizeOf(It.getIndexedType());
    if (auto *C = llvm::dyn_cast<llvm::ConstantInt>(Index)) {
      int64_t K = C->getSExtValue();
      // Both parts of the stride scale: index 3 over 12-byte elements adds 36 constant bytes.
      Constant = Constant + NaturalOffset{Stride.Units * K, Stride.Constant * K};
      continue;
    }
    if (llvm::isa<llvm::Constant>(Index))
      throw CompileError("in function '" + F.getName().str() + "': the address index " + Printed(Index) +
                         " is not supported");
    Load(kGepIndex, Index);
    // Indices are signed, so an i32 of -1 must step one element back.
    SignExtend(kGepIndex, Index->getType()->getIntegerBitWidth());
    // A purely constant power-of-two stride becomes a shift, and a stride of 1 needs nothing. A
    // stride with natural units has no fixed byte size at compile time and takes the
    // multiplication.
    if (Stride.Units == 0 && Log2Exact(static_cast<uint64_t>(Stride.Constant)) < 64) {
      unsigned Shift = Log2Exact(static_cast<uint64_t>(Stride.Constant));
      if (Shift) {
        Movi(kGepStride, Shift);
        DataOp(Op::SHL, true, kGepIndex, kGepStride);
      }
    } else {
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

// Into = the Bytes (1 to 8) at Pointer + Offset, zero-extended.
void FunctionGen::LoadPieces(unsigned Into, unsigned Pointer, int64_t Offset, unsigned Bytes) {
  // Pointer must stay intact until the last piece, so it can be neither Into nor R3, and Into
  // cannot be R3 either.
  if (IsWholeAccess(Bytes)) {
    Mov(Bytes, Reg(Into), Mem(Pointer, {0, Offset}));
    return;
  }
  for (auto [At, Piece] : Pieces(Bytes)) {
    Mov(Piece, Reg(At ? R3 : Into), Mem(Pointer, {0, Offset + At}));
    if (!At) continue;
    // For 6 bytes, the upper two are read at offset 4 and shifted up by 32 before they join the
    // lower four.
    ShiftConstant(Op::SHL, R3, static_cast<unsigned>(8 * At));
    DataOp(Op::OR, true, Into, R3);
  }
}

// The low Bytes (1 to 8) of From to Pointer + Offset; From is consumed.
void FunctionGen::StorePieces(unsigned Pointer, int64_t Offset, unsigned Bytes, unsigned From) {
  if (IsWholeAccess(Bytes)) {
    Mov(Bytes, Mem(Pointer, {0, Offset}), Reg(From));
    return;
  }
  for (auto [At, Piece] : Pieces(Bytes)) {
    Mov(Piece, Mem(Pointer, {0, Offset + At}), Reg(From));
    // Brings the next piece to the bottom: for 7 bytes, 4 are stored, then a shift by 32, 2 more,
    // a shift by 16, and the last one.
    ShiftConstant(Op::SHR, From, 8 * Piece);
  }
}

// Overwrites kExtendScratch unless By is 0, so R must be another register.
void FunctionGen::ShiftConstant(Op O, unsigned R, unsigned By) {
  if (By == 0) return;
  Movi(kExtendScratch, By);
  DataOp(O, true, R, kExtendScratch);
}

}  // namespace ebccc
