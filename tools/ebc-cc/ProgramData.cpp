/*
 * Turns the module's global variables into data records of the output program, and IR names into
 * assembler labels. EmitGlobal checks a global and charges its size to a running total, then
 * either records a bare size for all-zero data or has EmitConstant walk the initializer and append
 * its bytes. D.Size is the write position during that walk, so items have to be added in address
 * order. A function's address is written as zeros plus a patch, which the entry routine carries
 * out at run time from the slots EmitFunctionSlots lays down.
 */
#include "tools/ebc-cc/Selection.h"

#include <algorithm>

#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "tools/ebc-as/EbcAssembler.h"

namespace ebccc {
namespace {

constexpr uint64_t kShortestZeroRun = 32;

// An instruction that uses V, directly or through constant expressions: the source
// position to name for a global the back end refuses.
const llvm::Instruction *FirstUse(const llvm::Value *V) {
  // Constant expressions are followed down to an instruction; other users, such as another
  // global's initializer, are passed over, so a global referenced only from data gives null.
  for (const llvm::User *U : V->users()) {
    if (auto *I = llvm::dyn_cast<llvm::Instruction>(U)) return I;
    if (llvm::isa<llvm::ConstantExpr>(U))
      if (const llvm::Instruction *I = FirstUse(U)) return I;
  }
  return nullptr;
}

// What the back end refuses of a global, with a source position: its first use's, or
// its declaration's line where the debug information has it (not at -gline-tables-only).
[[noreturn]] void RefuseGlobal(const llvm::GlobalVariable &G, const std::string &What) {
  std::string Message = "global '" + G.getName().str() + "': " + What;
  if (const llvm::Instruction *Use = FirstUse(&G)) Refuse(Use, Message);
  llvm::SmallVector<llvm::DIGlobalVariableExpression *, 1> Declarations;
  G.getDebugInfo(Declarations);
  for (llvm::DIGlobalVariableExpression *E : Declarations)
    if (llvm::DIGlobalVariable *V = E->getVariable(); V && V->getLine())
      throw CompileError(V->getFilename().str() + ":" + std::to_string(V->getLine()) + ": " + Message);
  throw CompileError(Message);
}

}  // namespace

// Each case has to append the full allocation size of C's type: the array case adds no padding, so
// an element lands on its stride only if the one before filled its size. Symbol and G stay those
// of the outermost global through the recursion, for patches and messages.
void ProgramGen::EmitConstant(MData &D, const std::string &Symbol, llvm::Constant *C, const llvm::GlobalVariable &G) {
  const llvm::DataLayout &DL = M.getDataLayout();
  uint64_t Size = DL.getTypeAllocSize(C->getType()).getFixedSize();
  auto Bytes = [&](uint64_t Value, uint64_t Count) {
    DataItem Item;
    // A long run of zeros (a large array's tail) is written as its count, not byte by byte.
    if (Value == 0 && Count >= kShortestZeroRun) {
      Item.Zeros = Count;
      return D.Add(std::move(Item));
    }
    for (uint64_t I = 0; I < Count; ++I) Item.Bytes.push_back(I < 8 ? static_cast<uint8_t>(Value >> (8 * I)) : 0);
    D.Add(std::move(Item));
  };
  auto Offset = [&] { return static_cast<int64_t>(D.Size); };
  // Tested before the zero case, so a 0.0 field beside nonzero ones is refused as well.
  if (C->getType()->isFloatingPointTy() || C->getType()->isVectorTy())
    RefuseGlobal(G, "floating point is not supported");
  if (llvm::isa<llvm::ConstantAggregateZero>(C) || llvm::isa<llvm::ConstantPointerNull>(C) ||
      llvm::isa<llvm::UndefValue>(C))
    return Bytes(0, Size);
  if (auto *I = llvm::dyn_cast<llvm::ConstantInt>(C)) {
    if (I->getBitWidth() <= 64) return Bytes(I->getZExtValue(), Size);
    // Wider ones (the optimizer merges bit-field structures into one) byte by byte,
    // little-endian.
    const llvm::APInt &Value = I->getValue();
    DataItem Item;
    // The top byte may be partial: of a 68-bit value, byte 8 takes min(8, 68 - 64) = 4 bits, and
    // the bytes after it up to Size are zero.
    for (unsigned B = 0; B < Size; ++B)
      Item.Bytes.push_back(8 * B < Value.getBitWidth() ? static_cast<uint8_t>(Value.extractBitsAsZExtValue(
                                                             std::min(8u, Value.getBitWidth() - 8 * B), 8 * B))
                                                       : 0);
    D.Add(std::move(Item));
    return;
  }
  if (auto *Seq = llvm::dyn_cast<llvm::ConstantDataSequential>(C)) {
    if (!Seq->getElementType()->isIntegerTy()) RefuseGlobal(G, "floating point is not supported");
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
    // Field offsets count from the struct's own start, which is not 0 when it is nested. For {i8,
    // i32} with the usual alignment, 1 byte is written when the second field is due at 4, so Pad
    // is 3.
    int64_t Start = Offset();
    for (unsigned I = 0; I < Struct->getNumOperands(); ++I) {
      int64_t Pad = Start + static_cast<int64_t>(L->getElementOffset(I)) - Offset();
      if (Pad) Bytes(0, static_cast<uint64_t>(Pad));
      EmitConstant(D, Symbol, Struct->getOperand(I), G);
    }
    int64_t Tail = Start + static_cast<int64_t>(Size) - Offset();
    if (Tail) Bytes(0, static_cast<uint64_t>(Tail));
    return;
  }
  // An address, possibly with a constant offset.
  llvm::APInt Addend(64, 0);
  // Peels casts and constant indexing off C and sums the byte offsets, in bounds or not: one
  // 4-byte element before a variable gives that variable and an Addend of -4.
  const llvm::Value *Base = C->stripAndAccumulateConstantOffsets(DL, Addend, true);
  // An alias into the middle of an object keeps its indexing expression here, matches neither case
  // below and is refused.
  if (auto *Alias = llvm::dyn_cast<llvm::GlobalAlias>(Base)) Base = Alias->getAliasee()->stripPointerCasts();
  if (Size == 8) {
    if (auto *Fn = llvm::dyn_cast<llvm::Function>(Base); Fn && Addend == 0) {
      if (Fn->isDeclaration()) RefuseGlobal(G, "undefined function '" + Fn->getName().str() + "'");
      // Noted before the zeros are added, while Offset() is still the place the entry routine must
      // overwrite.
      Patches.push_back({Symbol, Offset(), Fn});
      FunctionSlot(*Fn);
      return Bytes(0, 8);
    }
    if (auto *Var = llvm::dyn_cast<llvm::GlobalVariable>(Base)) {
      if (!Var->hasInitializer()) RefuseGlobal(G, "undefined symbol '" + Var->getName().str() + "'");
      DataItem Item;
      Item.AddressOf = SymbolName(Var->getName());
      Item.Addend = Addend.getSExtValue();
      D.Add(std::move(Item));
      return;
    }
  }
  RefuseGlobal(G, "the initializer " + Printed(C) + " is not supported");
}

void ProgramGen::EmitGlobal(llvm::GlobalVariable &G) {
  // Comes before the skip of declarations, so a thread-local that is only declared is refused too.
  if (G.isThreadLocal()) {
    if (const llvm::Instruction *Use = FirstUse(&G))
      Refuse(Use, "the thread-local variable '" + G.getName().str() + "' is not supported");
    RefuseGlobal(G, "thread-local storage is not supported");
  }
  if (!G.hasInitializer() || G.getName().startswith("llvm.")) return;
  if (G.getAlign() && G.getAlign()->value() > 32) RefuseGlobal(G, "alignment above 32 bytes is not supported");
  MData D;
  D.Name = SymbolName(G.getName());
  D.Align = static_cast<unsigned>(std::max<uint64_t>(G.getAlign() ? G.getAlign()->value() : 1, 1));
  llvm::Constant *Init = G.getInitializer();
  uint64_t Size = M.getDataLayout().getTypeAllocSize(Init->getType()).getFixedSize();
  // Refused before any byte of it is made: the limits are the assembler's, named here
  // with the global that crosses them.
  D.ZeroFill = Init->isNullValue() || llvm::isa<llvm::UndefValue>(Init);
  uint64_t &Total = D.ZeroFill ? ZeroFillBytes : DataBytes;
  // Zero-filled data shares the loaded image with the initialised data counted so far, so only the
  // remainder is open to it.
  uint64_t Limit = D.ZeroFill ? ebcasm::kMaxLoadedBytes - DataBytes : ebcasm::kMaxOutputBytes;
  // The alignment is charged in full as a bound on the padding: 100 bytes aligned to 8 count as
  // 108. Size is compared alone first, so that a huge one cannot wrap the sum back under the
  // limit.
  if (Size > Limit || Total + Size + D.Align > Limit)
    RefuseGlobal(G, std::to_string(Size) + " bytes of " +
                        (D.ZeroFill ? "zero-initialised data take the image past the " + std::to_string(Limit)
                                    : "initialised data take the image file past the " + std::to_string(Limit)) +
                        " bytes it can hold");
  Total += Size + D.Align;
  if (D.ZeroFill)
    D.Size = Size;
  else
    EmitConstant(D, D.Name, Init, G);
  Result.Data.push_back(std::move(D));
}

// The slots start as zeros and are filled by EmitEntryRoutine, which builds the same "__slot_"
// names; the two spellings must stay alike.
void ProgramGen::EmitFunctionSlots() {
  for (const llvm::Function *F : AddressTaken) {
    MData Slot;
    Slot.Name = "__slot_" + SymbolName(F->getName());
    Slot.Add({std::vector<uint8_t>(8, 0), "", 0});
    Result.Data.push_back(std::move(Slot));
  }
}

// Characters outside letters, digits and the underscore become an underscore and two hex digits:
// "a.b" gives "a_2Eb". A reserved name, in either case, has just its first character written that
// way, which is enough to stop it reading as a register: "R1" gives "_521".
std::string SymbolName(llvm::StringRef IrName) {
  std::string Name;
  // Register and special-register names are operands to the assembler, not labels.
  std::string Lower = IrName.lower();
  bool Reserved =
      Lower == "flags" || Lower == "ip" || (Lower.size() == 2 && Lower[0] == 'r' && Lower[1] >= '0' && Lower[1] <= '7');
  for (char C : IrName) {
    if (Reserved) {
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
      // The cast to unsigned keeps the table index in range for bytes above 0x7F, which a signed
      // char holds as negative.
      static const char Hex[] = "0123456789ABCDEF";
      Name += "_";
      Name += Hex[static_cast<uint8_t>(C) >> 4];
      Name += Hex[static_cast<uint8_t>(C) & 15];
    }
  }
  return Name;
}

}  // namespace ebccc
