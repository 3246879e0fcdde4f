/*
 * Builds the routines that come with the program rather than from its IR: the entry routine, which
 * runs first, and the small helpers that generated code calls. The entry routine makes a thunk for
 * each function whose address is taken, copies thunk addresses into the initialised data that
 * needs them and then jumps to the user's entry function. Helpers are emitted only when the set
 * Runtime names them. Both work from what was collected while the functions and globals were
 * generated, so they have to run after that.
 */
#include "tools/ebc-cc/FrameCompaction.h"
#include "tools/ebc-cc/NativeCallFrame.h"
#include "tools/ebc-cc/Selection.h"

namespace ebccc {

// The order matters: the first loop leaves a thunk address in every slot, and the second reads
// those slots to patch the data, all before any user code runs.
void ProgramGen::EmitEntryRoutine(MFunction &Entry) {
  Entry.Name = kEntryRoutine;
  auto Emit = [&](MInst I) { Entry.Code.push_back(std::move(I)); };
  Emit({.Kind = MKind::Label, .Symbol = kEntryRoutine});
  // BREAK 5 replaces the 32-bit offset at R7 (relative to its end) by a thunk address.
  for (const llvm::Function *F : AddressTaken) {
    std::string Slot = "__slot_" + SymbolName(F->getName());
    Emit({.Kind = MKind::Movrel, .A = Reg(1), .Symbol = SymbolName(F->getName())});
    Emit({.Kind = MKind::Movrel, .A = Reg(7), .Symbol = Slot});
    Emit({.Kind = MKind::DataOp, .Op = Op::SUB, .Is64 = true, .A = Reg(1), .B = Reg(7)});
    // The offset counts from the end of the 4-byte field, hence the -4. With the function at
    // 0x1000 and its slot at 0x3000, R1 becomes -0x2004, and 0x3004 - 0x2004 is 0x1000 again.
    Emit({.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(1), .B = RegIdx(1, {0, -4})});
    Emit({.Kind = MKind::Mov, .Op = Op::MOVdw, .A = Mem(7), .B = Reg(1)});
    Emit({.Kind = MKind::Break, .Imm = 5});
  }
  for (const Patch &P : Patches) {
    Emit({.Kind = MKind::Movrel, .A = Reg(1), .Symbol = "__slot_" + SymbolName(P.Target->getName())});
    Emit({.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(1), .B = Mem(1)});
    Emit({.Kind = MKind::Movrel, .A = Reg(2), .Imm = P.Offset, .Symbol = P.DataSymbol});
    Emit({.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Mem(2), .B = Reg(1)});
  }
  // A jump, not a call: R0 has not moved, so the entry function finds the arguments where the
  // caller put them and returns straight to that caller.
  Emit({.Kind = MKind::Jmp, .Cond = ebc::Cond::Always, .Symbol = SymbolName(Options.EntryFunction)});
}

// The memory helpers take (destination, source or byte, count) in argument slots and
// return the destination in R7, as the C functions do.
void ProgramGen::EmitRuntime(MProgram &P) {
  // The helpers never move R0, so the arguments stay at 16, 24 and 32, above the return address
  // and the saved frame pointer.
  auto Arg = [](unsigned K) { return Mem(0, {0, 16 + 8 * static_cast<int64_t>(K)}); };
  auto Fn = [&](const char *Name, std::vector<MInst> Body) {
    if (!Runtime.count(Name)) return;
    MFunction F;
    F.Name = Name;
    F.Code.push_back({.Kind = MKind::Label, .Symbol = Name});
    F.Code.insert(F.Code.end(), Body.begin(), Body.end());
    P.Functions.push_back(std::move(F));
  };
  // The routine's name in front keeps the loop labels of the different helpers apart.
  auto L = [](const char *Name, const char *Suffix) { return std::string(Name) + "_" + Suffix; };
  auto Step = [](unsigned R, int64_t By) {
    return MInst{.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(R), .B = RegIdx(R, {0, By})};
  };
  auto CopyByte = MInst{.Kind = MKind::Mov, .Op = Op::MOVbw, .A = Mem(1), .B = Mem(2)};
  // R7 takes the destination at once, because R1 is moved by the loops and the original value is
  // the result.
  std::vector<MInst> Prologue = {
      {.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(1), .B = Arg(0)},
      {.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(2), .B = Arg(1)},
      {.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(3), .B = Arg(2)},
      {.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(7), .B = Reg(1)},
  };
  // The loop shared by memcpy and memset. The count is tested before the move, so a count of 0
  // writes nothing; a count of 2 is tested at 2, 1 and 0 and moves twice.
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
    // For memset R2 holds the byte to store, not an address, and must stay as it is.
    if (SourceStep) B.push_back(Step(2, 1));
    B.push_back({.Kind = MKind::Jmp8, .Cond = ebc::Cond::Always, .Symbol = L(Name, "loop")});
    B.push_back({.Kind = MKind::Label, .Symbol = L(Name, "done")});
    B.push_back({.Kind = MKind::Ret});
    return B;
  };
  Fn(kMemCopy, Forward(kMemCopy, CopyByte, 1));
  // The caller's R0 lies above the return address and the saved frame pointer.
  Fn(kFrameBase,
     {{.Kind = MKind::Mov, .Op = Op::MOVqw, .A = Reg(kResult), .B = RegIdx(0, {0, 16})}, {.Kind = MKind::Ret}});
  // The saved-frame-pointer slot of this frame, natural-sized, lies above the return address.
  Fn(kSetFramePointer, {{.Kind = MKind::Mov, .Op = Op::MOVnw, .A = Mem(0, {0, 8}), .B = Reg(1)}, {.Kind = MKind::Ret}});
  Fn(kMemSet, Forward(kMemSet, MInst{.Kind = MKind::Mov, .Op = Op::MOVbw, .A = Mem(1), .B = Reg(2)}, 0));
  // memmove copies backwards when the destination lies above the source.
  std::vector<MInst> Move = Prologue;
  // At or below the source, the destination can be filled forwards by memcpy, which reloads its
  // registers from the same argument slots. Otherwise both pointers start one past the end and
  // step down before each move: from 100 to 102 with count 4, the byte at 103 goes to 105 first,
  // before anything overwrites 103.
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
  // Fn drops routines that Runtime does not name, so memcpy has to be entered before the call
  // below can emit it.
  if (Runtime.count(kMemMove)) Runtime.insert(kMemCopy);
  Fn(kMemMove, Move);
  if (Runtime.count(kMemMove)) {
    // memmove's forward case jumps into memcpy; make sure it is there even when
    // nothing else used it.
    bool Present = false;
    // If memcpy was asked for in its own right it has been emitted already, and a second copy
    // would define its labels twice.
    for (const MFunction &F : P.Functions) Present |= F.Name == kMemCopy;
    if (!Present) Fn(kMemCopy, Forward(kMemCopy, CopyByte, 1));
  }
}

}  // namespace ebccc
