// The back end as a row of passes, in the order they run: IR lowering, then per
// function block layout, selection (frame layout and phi coalescing within it) and the
// passes over its machine code, then the program's data and routines.
#include "tools/ebc-cc/AsmWriter.h"
#include "tools/ebc-cc/CopyFolding.h"
#include "tools/ebc-cc/DebugInfo.h"
#include "tools/ebc-cc/DynamicStack.h"
#include "tools/ebc-cc/EdgeConditions.h"
#include "tools/ebc-cc/FrameCompaction.h"
#include "tools/ebc-cc/IrLowering.h"
#include "tools/ebc-cc/LoopConstants.h"
#include "tools/ebc-cc/NativeCallFrame.h"
#include "tools/ebc-cc/RegisterAllocation.h"
#include "tools/ebc-cc/SavedRegisters.h"
#include "tools/ebc-cc/Selection.h"
#include "tools/ebc-cc/SlotForwarding.h"
#include "tools/ebc-cc/TableWalks.h"
#include "tools/ebc-cc/UseFolding.h"

namespace ebccc {
namespace {

// One function's machine code from selection to the end: each pass reads and writes
// the code alone (and the frame's layout, which selection fixed). Returns whether the
// code calls kSetFramePointer.
bool RunMachinePasses(const llvm::Function &F, std::vector<MInst> &Code, int64_t FirstValueSlot, int64_t FrameSize,
                      int64_t OutgoingBytes, int64_t DynamicSlot) {
  if (DynamicSlot >= 0) {
    // R0 moves at the calls of these functions (DynamicStack.h), which the passes do not
    // follow: every value stays in its slot.
    if (!KeepSavedRegisters(Code, FrameSize))
      throw CompileError("in function '" + F.getName().str() + "': a frame or an offset too large for an index");
    CallBelowDynamicArea(Code, OutgoingBytes, DynamicSlot);
    return false;
  }
  ForwardSlots(Code);
  RemoveDeadSlotStores(Code, FirstValueSlot);
  AllocateRegisters(Code, FirstValueSlot);
  ForwardSlots(Code);
  RemoveDeadSlotStores(Code, FirstValueSlot);
  HoistLoopConstants(Code);
  FoldCopies(Code);
  FrameSize = CompactFrame(Code, FirstValueSlot, FrameSize);
  if (!KeepSavedRegisters(Code, FrameSize))
    throw CompileError("in function '" + F.getName().str() + "': a frame or an offset too large for an index");
  FoldSingleUses(Code);
  // What the folds left of the loops' temporaries frees registers for their constants.
  HoistLoopConstants(Code, false);
  return PointFrameAtArguments(Code, OutgoingBytes);
}

}  // namespace

MProgram GenerateProgram(llvm::Module &M, const CodeGenOptions &Options, ProgramDebug *Debug) {
  UnrollTableWalks(M);
  LowerVectors(M);
  // Unnamed globals get names of their own, which the IR keeps unique.
  for (llvm::GlobalVariable &G : M.globals())
    if (!G.hasName()) G.setName("__unnamed");
  for (llvm::Function &F : M)
    if (!F.hasName()) F.setName("__unnamed");
  ProgramGen Program(M, Options);
  MProgram &Result = Program.Result;
  for (llvm::GlobalVariable &G : M.globals()) Program.EmitGlobal(G);
  llvm::Function *EntryFunction = M.getFunction(Options.EntryFunction);
  if (!Options.SourceOnly && (!EntryFunction || EntryFunction->isDeclaration()))
    throw CompileError("ebc-cc: no entry function '" + Options.EntryFunction + "' is defined");
  Result.Functions.emplace_back();  // the entry routine, filled last
  for (llvm::Function &F : M) {
    if (F.isDeclaration()) continue;
    if (F.hasAddressTaken()) Program.FunctionSlot(F);
    FoldComparePhis(F);
    ThreadKnownCompares(F);
    ThreadKnownSwitches(F);
    std::vector<VariableBinding> Bindings = TakeVariableIntrinsics(F);
    ExpandConstantExpressions(F);
    Result.Functions.emplace_back();
    MFunction &Out = Result.Functions.back();
    Out.Name = SymbolName(F.getName());
    LayOutBlocks(F);
    FunctionGen Selector(Program, F, Out);
    Selector.Select();
    ValueTags Tags;
    if (Debug)
      Tags = TagVariableStores(
          Bindings, [&](const llvm::Value *V) { return Selector.ValueSlot(V); }, Out.Code);
    if (RunMachinePasses(F, Out.Code, Selector.FirstValueSlotOffset(), Selector.FrameBytes(), Selector.OutgoingBytes(),
                         Selector.DynamicSlotOffset()))
      Program.UseRuntime(kSetFramePointer);
    WriteCode(Out.Code, Result.SourceFiles, Out.Assembly, Out.Marks, Out.LastLine);
    if (Debug) {
      auto Offset = [&](const llvm::AllocaInst *A) { return Selector.AllocaOffset(A); };
      Debug->Functions.push_back(LocateVariables(F, Out.Name, Bindings, Offset, Out.Code, Tags, Out.Marks,
                                                 [&](const llvm::BasicBlock *B) { return Selector.BlockLabelOf(B); }));
    }
    Out.Code = std::vector<MInst>();  // its room too
  }
  llvm::SetVector<const llvm::Function *> InModuleOrder;
  for (const llvm::Function &F : M)
    if (Program.AddressTaken.count(&F)) InModuleOrder.insert(&F);
  Program.AddressTaken = std::move(InModuleOrder);
  Program.EmitFunctionSlots();
  if (!Options.SourceOnly) Program.EmitEntryRoutine(Result.Functions.front());
  Program.EmitRuntime(Result);
  Result.Entry = kEntryRoutine;
  return std::move(Result);
}

}  // namespace ebccc
