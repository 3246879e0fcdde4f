// The passes over ebc-cc's machine code, fed machine code directly: liveness against
// its data-flow equations, the parallel copies into phis (swaps and rotations) through
// selection and every later pass, copy folding, loop constants and use folding; and what
// IR lowering does to rows and to loads before loops.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/SourceMgr.h"
#include "tests/tools/ebc-cc/MachineInterpreter.h"
#include "tools/ebc-cc/CopyFolding.h"
#include "tools/ebc-cc/FrameCompaction.h"
#include "tools/ebc-cc/IrLowering.h"
#include "tools/ebc-cc/Liveness.h"
#include "tools/ebc-cc/LoopConstants.h"
#include "tools/ebc-cc/MachineQueries.h"
#include "tools/ebc-cc/RegisterAllocation.h"
#include "tools/ebc-cc/SavedRegisters.h"
#include "tools/ebc-cc/Selection.h"
#include "tools/ebc-cc/SlotForwarding.h"
#include "tools/ebc-cc/UseFolding.h"

namespace ebccc {
namespace {

MInst Lbl(const std::string &Name) { return {.Kind = MKind::Label, .Symbol = Name}; }
MInst MovR(unsigned A, unsigned B) { return {.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(A), .B = Reg(B)}; }
MInst Imm(unsigned A, int64_t V) { return {.Kind = MKind::Movi, .MoveBits = 64, .A = Reg(A), .Imm = V}; }
MInst Op2(ebc::Op O, unsigned A, unsigned B) { return {.Kind = MKind::DataOp, .Op = O, .A = Reg(A), .B = Reg(B)}; }
MInst AddressOf(unsigned A, const std::string &Symbol) {
  return {.Kind = MKind::Movrel, .A = Reg(A), .Symbol = Symbol};
}
MInst Load(unsigned A, int64_t Slot) {
  return {.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(A), .B = Mem(0, {0, Slot})};
}
MInst Store(int64_t Slot, unsigned B) {
  return {.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Mem(0, {0, Slot}), .B = Reg(B)};
}
MInst CmpI(unsigned A, int64_t V) { return {.Kind = MKind::Cmpi, .Op = ebc::Op::CMPIugte, .A = Reg(A), .Imm = V}; }
MInst JumpIf(ebc::Cond C, const std::string &To) { return {.Kind = MKind::Jmp, .Cond = C, .Symbol = To}; }
MInst Frame(int64_t By) { return {.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(0), .B = RegIdx(0, {0, By})}; }
MInst Ret() { return {.Kind = MKind::Ret}; }

// Every instruction's live-in set is its uses plus what is live out and not defined,
// and its live-out set the union of its successors' live-in sets.
void ExpectDataFlowEquations(const std::vector<MInst> &Code, const SlotNumbering &Slots) {
  Liveness Live;
  ASSERT_TRUE(Live.Compute(Code, Slots));
  for (size_t K = 0; K < Code.size(); ++K) {
    Effect E = EffectOf(Code[K], Slots);
    for (unsigned X = 1; X < Slots.Locations(); ++X) {
      bool Out = false;
      for (size_t S : Live.Successors()[K]) Out |= Live.LiveIn(S, X);
      EXPECT_EQ(Live.LiveOut(K, X), Out) << "instruction " << K << ", location " << X;
      bool Used = std::find(E.Uses.begin(), E.Uses.end(), X) != E.Uses.end();
      bool Defined = std::find(E.Defs.begin(), E.Defs.end(), X) != E.Defs.end();
      EXPECT_EQ(Live.LiveIn(K, X), Used || (Out && !Defined)) << "instruction " << K << ", location " << X;
    }
  }
}

TEST(Liveness, ValuesLiveAroundALoopAndInSlots) {
  // R1 is a loop constant, R2 the sum carried round the loop, slot 24 holds R1's value
  // from its store to its load after the loop, R7 the result.
  std::vector<MInst> Code = {
      Lbl("f"),                            // 0
      Imm(1, 5),                           // 1
      Store(24, 1),                        // 2
      Imm(2, 0),                           // 3
      Lbl("loop"),                         // 4
      Op2(ebc::Op::ADD, 2, 1),             // 5
      CmpI(2, 100),                        // 6
      JumpIf(ebc::Cond::IfClear, "loop"),  // 7
      Load(3, 24),                         // 8
      Op2(ebc::Op::ADD, 2, 3),             // 9
      MovR(7, 2),                          // 10
      Ret(),                               // 11
  };
  std::optional<SlotNumbering> Slots = NumberValueSlots(Code, 0);
  ASSERT_TRUE(Slots);
  unsigned Slot = *Slots->Location(Mem(0, {0, 24}));
  Liveness Live;
  ASSERT_TRUE(Live.Compute(Code, *Slots));
  struct Row {
    size_t At;
    std::vector<unsigned> LiveOut;
  };
  const Row Rows[] = {
      {1, {1}},    {2, {1, Slot}}, {3, {1, 2, Slot}}, {5, {1, 2, Slot}}, {7, {1, 2, Slot}},
      {8, {2, 3}}, {9, {2}},       {10, {7}},         {11, {}},
  };
  for (const Row &R : Rows)
    for (unsigned X = 1; X < Slots->Locations(); ++X)
      EXPECT_EQ(Live.LiveOut(R.At, X), std::count(R.LiveOut.begin(), R.LiveOut.end(), X) > 0)
          << "after " << R.At << ", location " << X;
  EXPECT_FALSE(Live.LiveIn(1, 1)) << "MOVI defines R1 without reading it";
  ExpectDataFlowEquations(Code, *Slots);
}

TEST(Liveness, CallsEndScratchRegistersButNotKeptOnes) {
  std::vector<MInst> Code = {
      Lbl("f"),
      Imm(1, 1),
      Imm(4, 2),
      {.Kind = MKind::Call, .Symbol = "g", .KeepsSaved = true},
      Op2(ebc::Op::ADD, 7, 4),
      {.Kind = MKind::Call, .Symbol = "h", .KeepsSaved = false},
      Ret(),
  };
  Liveness Live;
  ASSERT_TRUE(Live.Compute(Code, SlotNumbering{}));
  EXPECT_FALSE(Live.LiveOut(1, 1)) << "the call defines R1 before anything reads it";
  EXPECT_TRUE(Live.LiveIn(3, 4)) << "a callee that keeps R4 lets it live across";
  EXPECT_TRUE(Live.LiveOut(3, 7));
  EXPECT_FALSE(Live.LiveIn(5, 7)) << "a callee that may change R7 defines it";
  ExpectDataFlowEquations(Code, SlotNumbering{});
  Code.push_back(JumpIf(ebc::Cond::Always, "nowhere"));
  EXPECT_FALSE(Live.Compute(Code, SlotNumbering{})) << "a jump to no label of the function";
}

// Loops whose phis swap, rotate or shift their values on the back edge: each must see
// the values of the iteration before, all at once.
const char *const kPhiFunctions = R"(
target datalayout = "e-m:e-p:64:64-i64:64-n32:64-S128"

define i64 @swap(i64 %a0, i64 %b0, i64 %n) {
entry:
  br label %loop
loop:
  %a = phi i64 [ %a0, %entry ], [ %b, %loop ]
  %b = phi i64 [ %b0, %entry ], [ %a, %loop ]
  %acc = phi i64 [ 0, %entry ], [ %acc1, %loop ]
  %i = phi i64 [ 0, %entry ], [ %i1, %loop ]
  %shifted = mul i64 %acc, 16
  %acc1 = add i64 %shifted, %a
  %i1 = add i64 %i, 1
  %more = icmp ult i64 %i1, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i64 %acc1
}

define i64 @rotate(i64 %a0, i64 %b0, i64 %c0, i64 %n) {
entry:
  br label %loop
loop:
  %a = phi i64 [ %a0, %entry ], [ %b, %loop ]
  %b = phi i64 [ %b0, %entry ], [ %c, %loop ]
  %c = phi i64 [ %c0, %entry ], [ %a, %loop ]
  %acc = phi i64 [ 0, %entry ], [ %acc1, %loop ]
  %i = phi i64 [ 0, %entry ], [ %i1, %loop ]
  %shifted = mul i64 %acc, 16
  %acc1 = add i64 %shifted, %a
  %i1 = add i64 %i, 1
  %more = icmp ult i64 %i1, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i64 %acc1
}

define i64 @fibonacci(i64 %n) {
entry:
  br label %loop
loop:
  %a = phi i64 [ 0, %entry ], [ %b, %loop ]
  %b = phi i64 [ 1, %entry ], [ %sum, %loop ]
  %i = phi i64 [ 0, %entry ], [ %i1, %loop ]
  %sum = add i64 %a, %b
  %i1 = add i64 %i, 1
  %more = icmp ult i64 %i1, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i64 %sum
}

define i64 @old_value_after_the_loop(i64 %n) {
entry:
  br label %loop
loop:
  %x = phi i64 [ 5, %entry ], [ %x1, %loop ]
  %i = phi i64 [ 0, %entry ], [ %i1, %loop ]
  %x1 = mul i64 %x, 3
  %i1 = add i64 %i, 1
  %more = icmp ult i64 %i1, %n
  br i1 %more, label %loop, label %exit
exit:
  %r = mul i64 %x, 1000
  %s = add i64 %r, %x1
  ret i64 %s
}
)";

struct PhiCase {
  const char *Function;
  std::vector<uint64_t> Arguments;
  uint64_t Expected;
};

// The same loops in C++, one value at a time. The accumulator shows the swapped or
// rotated value of each iteration; the loops' values are not used after them, so
// that only the cycle among the phis keeps their copies apart.
uint64_t Swapped(uint64_t A, uint64_t B, uint64_t N) {
  uint64_t Acc = 0;
  for (uint64_t I = 0; I < N; ++I) {
    Acc = Acc * 16 + A;
    std::swap(A, B);
  }
  return Acc;
}
uint64_t Rotated(uint64_t A, uint64_t B, uint64_t C, uint64_t N) {
  uint64_t Acc = 0;
  for (uint64_t I = 0; I < N; ++I) {
    Acc = Acc * 16 + A;
    uint64_t T = A;
    A = B;
    B = C;
    C = T;
  }
  return Acc;
}
uint64_t Fibonacci(uint64_t N) {
  uint64_t A = 0, B = 1;
  for (uint64_t I = 1; I < N; ++I) {
    uint64_t Sum = A + B;
    A = B;
    B = Sum;
  }
  return A + B;
}

const PhiCase kPhiCases[] = {
    {"swap", {1, 2, 1}, Swapped(1, 2, 1)},
    {"swap", {1, 2, 2}, Swapped(1, 2, 2)},
    {"swap", {7, 9, 5}, Swapped(7, 9, 5)},
    {"rotate", {1, 2, 3, 1}, Rotated(1, 2, 3, 1)},
    {"rotate", {1, 2, 3, 2}, Rotated(1, 2, 3, 2)},
    {"rotate", {1, 2, 3, 3}, Rotated(1, 2, 3, 3)},
    {"rotate", {4, 5, 6, 7}, Rotated(4, 5, 6, 7)},
    {"fibonacci", {1}, Fibonacci(1)},
    {"fibonacci", {10}, Fibonacci(10)},
    {"old_value_after_the_loop", {1}, 5 * 1000 + 15},
    {"old_value_after_the_loop", {3}, 45 * 1000 + 135},
};

// The passes after selection, in the pipeline's order, each checked on its own.
const std::pair<const char *, std::function<void(std::vector<MInst> &, int64_t, int64_t &)>> kMachinePasses[] = {
    {"slot forwarding", [](std::vector<MInst> &C, int64_t, int64_t &) { ForwardSlots(C); }},
    {"dead slot stores", [](std::vector<MInst> &C, int64_t First, int64_t &) { RemoveDeadSlotStores(C, First); }},
    {"register allocation", [](std::vector<MInst> &C, int64_t First, int64_t &) { AllocateRegisters(C, First); }},
    {"slot forwarding again", [](std::vector<MInst> &C, int64_t, int64_t &) { ForwardSlots(C); }},
    {"dead slot stores again", [](std::vector<MInst> &C, int64_t First, int64_t &) { RemoveDeadSlotStores(C, First); }},
    {"loop constants", [](std::vector<MInst> &C, int64_t, int64_t &) { HoistLoopConstants(C); }},
    {"copy folding", [](std::vector<MInst> &C, int64_t, int64_t &) { FoldCopies(C); }},
    {"frame compaction",
     [](std::vector<MInst> &C, int64_t First, int64_t &Size) { Size = CompactFrame(C, First, Size); }},
    {"saved registers",
     [](std::vector<MInst> &C, int64_t, int64_t &Size) { ASSERT_TRUE(KeepSavedRegisters(C, Size)); }},
};

TEST(PhiCopies, SwapsAndRotationsSurviveSelectionAndEveryPass) {
  llvm::LLVMContext Context;
  llvm::SMDiagnostic Error;
  std::unique_ptr<llvm::Module> M = llvm::parseAssemblyString(kPhiFunctions, Error, Context);
  ASSERT_TRUE(M) << Error.getMessage().str();
  CodeGenOptions Options;
  Options.SourceOnly = true;
  ProgramGen Program(*M, Options);
  for (llvm::Function &F : *M) {
    SCOPED_TRACE(F.getName().str());
    ExpandConstantExpressions(F);
    LayOutBlocks(F);
    MFunction Out;
    FunctionGen Selector(Program, F, Out);
    Selector.Select();
    int64_t FrameSize = Selector.FrameBytes();
    auto Check = [&](const char *After) {
      for (const PhiCase &Case : kPhiCases) {
        if (F.getName() != Case.Function) continue;
        MachineRun Run = Interpret(Out.Code, Case.Arguments);
        EXPECT_EQ(Run.Result, Case.Expected) << "after " << After << ", argument " << Case.Arguments.back();
        for (unsigned R = kFirstSaved; R <= kLastSaved; ++R)
          if (std::string(After) == "saved registers") EXPECT_EQ(Run.Registers[R], 0xA5A5000000000000 + R);
      }
    };
    Check("selection");
    for (const auto &[Name, Pass] : kMachinePasses) {
      Pass(Out.Code, Selector.FirstValueSlotOffset(), FrameSize);
      Check(Name);
    }
    std::optional<SlotNumbering> Slots = NumberValueSlots(Out.Code, 0);
    ExpectDataFlowEquations(Out.Code, Slots ? *Slots : SlotNumbering{});
  }
}

// R1 counted up N times, each step through a copy: MOV R2, R1; ADD R2, R3; MOV R1, R2.
std::vector<MInst> ManyIncrements(unsigned N) {
  std::vector<MInst> Code = {Lbl("f"), Imm(1, 0), Imm(3, 1)};
  for (unsigned K = 0; K < N; ++K) {
    Code.push_back(MovR(2, 1));
    Code.push_back(Op2(ebc::Op::ADD, 2, 3));
    Code.push_back(MovR(1, 2));
  }
  Code.push_back(MovR(7, 1));
  Code.push_back(Ret());
  return Code;
}

// Copy folding keeps what each function returns, and leaves fewer register copies
// where the copied register dies. Folding folded code finds nothing more: no block is
// left with a fold its liveness allows.
TEST(CopyFolding, FoldsCopiesAndKeepsTheirMeaning) {
  struct Case {
    const char *Name;
    std::vector<MInst> Code;
    uint64_t Expected;
    size_t MaxCopiesAfter;  // register-to-register moves left
  };
  const Case Cases[] = {
      // R1 + R1 through two copies: the sum is computed into R7, which takes one.
      {"copy then use", {Lbl("f"), Imm(1, 7), MovR(2, 1), Op2(ebc::Op::ADD, 2, 1), MovR(7, 2), Ret()}, 14, 1},
      // The source is written again after the copy: the copy's value must stay.
      {"source changes after the copy",
       {Lbl("f"), Imm(1, 7), MovR(2, 1), Imm(1, 3), Op2(ebc::Op::ADD, 2, 1), MovR(7, 2), Ret()},
       10,
       0},
      // A swap through a temporary, a cycle of copies.
      {"swap through a temporary",
       {Lbl("f"), Imm(1, 1), Imm(2, 2), MovR(3, 1), MovR(1, 2), MovR(2, 3), Imm(4, 10), Op2(ebc::Op::MUL, 1, 4),
        Op2(ebc::Op::ADD, 1, 2), MovR(7, 1), Ret()},
       21,
       0},
      // A value computed into a register that is then copied into R7 is computed there.
      {"compute into the copy", {Lbl("f"), Imm(3, 6), Imm(2, 5), Op2(ebc::Op::MUL, 3, 2), MovR(7, 3), Ret()}, 30, 0},
      // Copies round a loop: the counter lives in a copy of itself.
      {"copies in a loop",
       {Lbl("f"), Imm(1, 0), Lbl("loop"), MovR(2, 1), Imm(3, 1), Op2(ebc::Op::ADD, 2, 3), MovR(1, 2), CmpI(1, 4),
        JumpIf(ebc::Cond::IfClear, "loop"), MovR(7, 1), Ret()},
       4,
       1},
      // A frame set up and released: slot moves are left to the other passes.
      {"with a frame",
       {Lbl("f"), Frame(-8), Imm(1, 9), Store(0, 1), Load(2, 0), MovR(3, 2), MovR(7, 3), Frame(8), Ret()},
       9,
       0},
      // R2 is live into the next block until that block's copy of it, which nothing reads,
      // goes: only then is R2 computed into R1 in the first block.
      {"a later block's fold frees an earlier copy",
       {Lbl("f"), Imm(2, 5), MovR(1, 2), JumpIf(ebc::Cond::Always, "next"), Lbl("next"), MovR(3, 2), MovR(7, 1), Ret()},
       5,
       1},
      // R1 ^ (R7 >> 2) copied into R7, where R7 is read before R1's chain: the XOR turns
      // round, and the shift's chain, which starts by copying R7, computes in R7.
      {"an operation turned round to compute into the copy",
       {Lbl("f"), Imm(7, 20), Imm(1, 3), MovR(2, 7), Imm(3, 2), Op2(ebc::Op::SHR, 2, 3), Op2(ebc::Op::XOR, 1, 2),
        MovR(7, 1), Ret()},
       3 ^ (20 >> 2),
       0},
      // R1 is read after its copy: the reads follow the value into R7, where R1's chain
      // computes it.
      {"the copy's source read after it",
       {Lbl("f"), Imm(1, 6), MovR(2, 1), Op2(ebc::Op::ADD, 2, 1), MovR(7, 2), Ret()},
       12,
       0},
      // Hundreds of copies in one function all fold.
      {"hundreds of copies", ManyIncrements(450), 450, 0},
  };
  auto Copies = [](const std::vector<MInst> &Code) {
    return static_cast<size_t>(std::count_if(Code.begin(), Code.end(), [](const MInst &I) {
      return IsEightByteMove(I) && IsPlainRegister(I.A) && IsPlainRegister(I.B);
    }));
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<MInst> Code = C.Code;
    ASSERT_EQ(Interpret(Code, {}).Result, C.Expected);
    FoldCopies(Code);
    EXPECT_EQ(Interpret(Code, {}).Result, C.Expected);
    EXPECT_LE(Copies(Code), C.MaxCopiesAfter);
    EXPECT_LE(Code.size(), C.Code.size());
    std::vector<MInst> Again = Code;
    FoldCopies(Again);
    EXPECT_EQ(Interpret(Again, {}).Result, C.Expected) << "folding folded code";
    EXPECT_EQ(Again.size(), Code.size()) << "folding folded code";
  }
  // Functions that break, or whose frame is released anywhere but before a RET, are
  // left as they are.
  const std::vector<MInst> Kept[] = {
      {Lbl("f"), Imm(1, 7), MovR(2, 1), {.Kind = MKind::Break}, MovR(7, 2), Ret()},
      {Lbl("f"), Frame(-8), Imm(1, 9), MovR(3, 1), Frame(8), MovR(7, 3), Ret()},
  };
  for (const std::vector<MInst> &Code : Kept) {
    std::vector<MInst> Folded = Code;
    FoldCopies(Folded);
    EXPECT_EQ(Folded.size(), Code.size());
  }
}

}  // namespace
}  // namespace ebccc

namespace ebccc {
namespace {

// Loop constants: each loop keeps what it computes, and the MOVIs and MOVRELs left in it
// are counted. NewRegisters false: only the registers the loop already names.
TEST(LoopConstants, LoadsLeaveLoopsAndKeepTheirMeaning) {
  struct Case {
    const char *Name;
    bool NewRegisters;
    std::vector<MInst> Code;
    size_t ConstantsLeftInLoop;
  };
  // The loop of each case: `loop` up to its jump back.
  auto Loop = [](std::vector<MInst> Body) {
    std::vector<MInst> Code = {Lbl("f"), Imm(1, 0), Imm(3, 0), Lbl("loop")};
    Code.insert(Code.end(), Body.begin(), Body.end());
    for (MInst I :
         {Imm(4, 1), Op2(ebc::Op::ADD, 3, 4), CmpI(3, 10), JumpIf(ebc::Cond::IfClear, "loop"), MovR(7, 1), Ret()})
      Code.push_back(I);
    return Code;
  };
  const Case Cases[] = {
      // Scratch registers loaded with one constant each: loaded once, in place.
      {"in place", false, Loop({Imm(2, 7), Op2(ebc::Op::ADD, 1, 2)}), 0},
      // R2's value on entry is read by the first pass: it stays.
      {"value on entry read",
       false,
       {Lbl("f"), Imm(1, 0), Imm(3, 0), Imm(2, 7), Lbl("loop"), Op2(ebc::Op::ADD, 1, 2), Imm(2, 9), Imm(4, 1),
        Op2(ebc::Op::ADD, 3, 4), CmpI(3, 10), JumpIf(ebc::Cond::IfClear, "loop"), MovR(7, 1), Ret()},
       1},
      // Two constants in R2: each becomes an immediate on R4, which holds 1.
      {"constants as immediates", false,
       Loop({Imm(2, 7), Op2(ebc::Op::ADD, 1, 2), Imm(2, -300), Op2(ebc::Op::XOR, 1, 2)}), 0},
      // A table's address plus the counter: the ADD computes into the counter's copy,
      // which dies there, and the address is loaded once.
      {"address turned round", false,
       Loop({MovR(5, 3), AddressOf(2, "table"), Op2(ebc::Op::ADD, 2, 5), Op2(ebc::Op::ADD, 1, 2)}), 0},
      // The sum's reads follow it into the counter's copy, which the copy of the sum
      // then overwrites: still one address a loop.
      {"reads of the sum follow it", false,
       Loop({MovR(5, 3), AddressOf(2, "table"), Op2(ebc::Op::ADD, 2, 5), Op2(ebc::Op::ADD, 1, 2), MovR(5, 2),
             Op2(ebc::Op::ADD, 1, 5), AddressOf(2, "table")}),
       0},
      // The counter's copy is written while the sum is still needed: the ADD stays, and
      // so does the address.
      {"other operand written too soon", false,
       Loop({MovR(5, 3), AddressOf(2, "table"), Op2(ebc::Op::ADD, 2, 5), Imm(5, 4), Op2(ebc::Op::ADD, 1, 2),
             Op2(ebc::Op::ADD, 1, 5)}),
       2},
      // New registers: the MOVIs copy a register loaded before the loop.
      {"new registers", true, Loop({Imm(2, 7), Op2(ebc::Op::MUL, 1, 2)}), 0},
  };
  auto ConstantsInLoop = [](const std::vector<MInst> &Code) {
    size_t N = 0;
    bool In = false;
    for (const MInst &I : Code) {
      if (I.Kind == MKind::Label) In = I.Symbol == "loop";
      if (In && (I.Kind == MKind::Movi || I.Kind == MKind::Movrel)) ++N;
      if (IsJump(I)) In = false;
    }
    return N;
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<MInst> Code = C.Code;
    std::optional<uint64_t> Expected = Interpret(Code, {}).Result;
    ASSERT_TRUE(Expected);
    HoistLoopConstants(Code, C.NewRegisters);
    EXPECT_EQ(Interpret(Code, {}).Result, Expected);
    EXPECT_EQ(ConstantsInLoop(Code), C.ConstantsLeftInLoop);
  }
}

}  // namespace
}  // namespace ebccc

namespace ebccc {
namespace {

// Rows read at constant columns: the row's address is made once a block, from which each
// access takes its column as a constant.
TEST(IrLowering, RowsAtConstantColumnsShareTheirAddress) {
  const char *Source = R"(
@G = global [8 x [4 x i32]] zeroinitializer
define i32 @f(i64 %r, i64 %s) {
  %a = getelementptr inbounds [8 x [4 x i32]], [8 x [4 x i32]]* @G, i64 0, i64 %r, i64 0
  %b = getelementptr inbounds [8 x [4 x i32]], [8 x [4 x i32]]* @G, i64 0, i64 %r, i64 3
  %c = getelementptr [8 x [4 x i32]], [8 x [4 x i32]]* @G, i64 0, i64 %r, i64 1
  %d = getelementptr inbounds [8 x [4 x i32]], [8 x [4 x i32]]* @G, i64 0, i64 %s, i64 2
  %x = load i32, i32* %a
  %y = load i32, i32* %b
  %z = load i32, i32* %c
  %w = load i32, i32* %d
  %xy = add i32 %x, %y
  %zw = add i32 %z, %w
  %t = add i32 %xy, %zw
  ret i32 %t
}
)";
  llvm::LLVMContext Context;
  llvm::SMDiagnostic Error;
  std::unique_ptr<llvm::Module> M = llvm::parseAssemblyString(Source, Error, Context);
  ASSERT_TRUE(M) << Error.getMessage().str();
  LowerVectors(*M);
  EXPECT_FALSE(llvm::verifyModule(*M, &llvm::errs()));
  // GEPs that read each row index: one for %r's three columns, %s's own.
  std::map<std::string, int> Reading;
  for (llvm::Instruction &I : M->getFunction("f")->getEntryBlock())
    if (auto *G = llvm::dyn_cast<llvm::GetElementPtrInst>(&I))
      for (llvm::Value *Index : G->indices())
        if (Index->hasName()) ++Reading[Index->getName().str()];
  EXPECT_EQ(Reading["r"], 1);
  EXPECT_EQ(Reading["s"], 1);
}

}  // namespace
}  // namespace ebccc

namespace ebccc {
namespace {

// A MOVI compared with a register, on either side and for each condition, becomes a
// CMPI that sets the flag as the compare did; a negative constant stays in its register
// for an unsigned compare, whose 64-bit CMPI zero-extends the immediate.
TEST(UseFolding, ComparesWithAConstantTakeItAsImmediate) {
  const ebc::Op Conditions[] = {ebc::Op::CMPeq, ebc::Op::CMPlte, ebc::Op::CMPgte, ebc::Op::CMPulte, ebc::Op::CMPugte};
  const int64_t Values[] = {-7, 5, 9};
  for (ebc::Op Condition : Conditions)
    for (bool ConstantFirst : {false, true})
      for (int64_t Constant : {5, -5})
        for (int64_t X : Values) {
          SCOPED_TRACE(std::to_string(static_cast<int>(Condition)) + (ConstantFirst ? " first " : " second ") +
                       std::to_string(Constant) + " " + std::to_string(X));
          MInst Compare = {
              .Kind = MKind::Cmp, .Op = Condition, .A = Reg(ConstantFirst ? 2 : 1), .B = Reg(ConstantFirst ? 1 : 2)};
          std::vector<MInst> Code = {Lbl("f"),  Imm(1, X), Imm(2, Constant), Compare,   JumpIf(ebc::Cond::IfSet, "yes"),
                                     Imm(7, 0), Ret(),     Lbl("yes"),       Imm(7, 1), Ret()};
          std::optional<uint64_t> Expected = Interpret(Code, {}).Result;
          ASSERT_TRUE(Expected);
          FoldSingleUses(Code);
          EXPECT_EQ(Interpret(Code, {}).Result, Expected);
          bool Unsigned = Condition == ebc::Op::CMPulte || Condition == ebc::Op::CMPugte;
          EXPECT_EQ(std::count_if(Code.begin(), Code.end(), [](const MInst &I) { return I.Kind == MKind::Cmpi; }),
                    Unsigned && Constant < 0 ? 0 : 1);
        }
}

}  // namespace
}  // namespace ebccc

namespace ebccc {
namespace {

// A counter stepped down to zero beside a pointer: the loop compares the pointer with its
// end, and the counter's step goes, unless the counter is read after the loop or enters
// with counts that differ.
TEST(LoopConstants, CountersGiveWayToThePointersEnd) {
  auto Counted = [](std::vector<MInst> Entry, std::vector<MInst> After) {
    std::vector<MInst> Code = {Lbl("f"), Imm(1, 0), Imm(4, 1000)};
    Code.insert(Code.end(), Entry.begin(), Entry.end());
    MInst Zero = {.Kind = MKind::Cmpi, .Op = ebc::Op::CMPIeq, .A = Reg(3), .Imm = 0};
    for (MInst I : {Lbl("loop"), Op2(ebc::Op::ADD, 1, 4),
                    MInst{.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(4), .B = RegIdx(4, {0, 8})},
                    MInst{.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(3), .B = RegIdx(3, {0, -1})}, Zero,
                    JumpIf(ebc::Cond::IfClear, "loop")})
      Code.push_back(I);
    Code.insert(Code.end(), After.begin(), After.end());
    Code.push_back(Ret());
    return Code;
  };
  struct Case {
    const char *Name;
    std::vector<MInst> Code;
    bool CounterStays;
  };
  const Case Cases[] = {
      {"counted by the pointer", Counted({Imm(3, 12)}, {MovR(7, 1)}), false},
      {"counter read after the loop", Counted({Imm(3, 12)}, {Op2(ebc::Op::ADD, 1, 3), MovR(7, 1)}), true},
      {"counts that differ",
       Counted({Imm(3, 12), CmpI(1, 0), JumpIf(ebc::Cond::IfSet, "loop"), Imm(3, 5)}, {MovR(7, 1)}), true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<MInst> Code = C.Code;
    std::optional<uint64_t> Expected = Interpret(Code, {}).Result;
    ASSERT_TRUE(Expected);
    HoistLoopConstants(Code, false);
    EXPECT_EQ(Interpret(Code, {}).Result, Expected);
    auto Loop = std::find_if(Code.begin(), Code.end(), [](const MInst &I) { return I.Symbol == "loop"; });
    bool Stays = std::any_of(Loop, Code.end(), [](const MInst &I) { return Writes(I, 3); });
    EXPECT_EQ(Stays, C.CounterStays);
  }
}

}  // namespace
}  // namespace ebccc

namespace ebccc {
namespace {

// A slot read back after other instructions, and a MOVI beside a register that holds a
// constant: each fold keeps the result and leaves one instruction fewer, unless what it
// reads changed in between.
TEST(UseFolding, ReloadsAndConstantsFromRegistersHeld) {
  struct Case {
    const char *Name;
    std::vector<MInst> Code;
    bool Folds;
  };
  const Case Cases[] = {
      {"slot read back",
       {Lbl("f"), Frame(-16), Imm(1, 9), Store(8, 1), Imm(2, 4), Load(1, 8), Op2(ebc::Op::ADD, 1, 2), MovR(7, 1),
        Frame(16), Ret()},
       true},
      {"stored register written since",
       {Lbl("f"), Frame(-16), Imm(1, 9), Store(8, 1), Imm(1, 4), Load(3, 8), Op2(ebc::Op::ADD, 3, 1), MovR(7, 3),
        Frame(16), Ret()},
       false},
      {"memory read as the operand",
       {Lbl("f"), Imm(3, 0x2000), Imm(1, 9), MInst{.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Mem(3), .B = Reg(1)},
        Imm(2, 4), MInst{.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(1), .B = Mem(3)}, Op2(ebc::Op::ADD, 2, 1),
        MovR(7, 2), Ret()},
       true},
      {"constant on a held register",
       {Lbl("f"), Imm(4, 100), Imm(1, 3), Imm(2, 7), Op2(ebc::Op::SHL, 1, 2), Op2(ebc::Op::ADD, 1, 4), MovR(7, 1),
        Ret()},
       true},
      {"held register written since",
       {Lbl("f"), Imm(4, 100), Op2(ebc::Op::ADD, 4, 4), Imm(2, 7), Op2(ebc::Op::SHL, 4, 2), MovR(7, 4), Ret()},
       false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<MInst> Code = C.Code;
    std::optional<uint64_t> Expected = Interpret(Code, {}).Result;
    ASSERT_TRUE(Expected);
    FoldSingleUses(Code);
    EXPECT_EQ(Interpret(Code, {}).Result, Expected);
    EXPECT_EQ(Code.size() < C.Code.size(), C.Folds);
  }
}

}  // namespace
}  // namespace ebccc

namespace ebccc {
namespace {

// A load before a loop for one operation in it moves into the loop, where the operation
// reads memory, unless the loop may write what it reads.
TEST(IrLowering, LoadsForOneOperationMoveIntoTheirLoop) {
  auto Source = [](const char *Written) {
    return std::string(R"(
@A = global i32 3
@C = global [8 x i32] zeroinitializer
define void @f(i32 %n) {
entry:
  %a = load i32, i32* @A
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i1, %loop ]
  %x = mul i32 %a, %i
  %p = getelementptr [8 x i32], [8 x i32]* @C, i32 0, i32 %i
  store i32 %x, i32* )") +
           Written + R"(
  %i1 = add i32 %i, 1
  %more = icmp ult i32 %i1, %n
  br i1 %more, label %loop, label %exit
exit:
  ret void
}
)";
  };
  struct Case {
    const char *Name, *Written;
    bool Moves;
  };
  const Case Cases[] = {{"other global written", "%p", true}, {"its own global written", "@A", false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    llvm::LLVMContext Context;
    llvm::SMDiagnostic Error;
    std::unique_ptr<llvm::Module> M = llvm::parseAssemblyString(Source(C.Written), Error, Context);
    ASSERT_TRUE(M) << Error.getMessage().str();
    LowerVectors(*M);
    EXPECT_FALSE(llvm::verifyModule(*M, &llvm::errs()));
    bool InEntry = false;
    for (llvm::Instruction &I : M->getFunction("f")->getEntryBlock()) InEntry |= llvm::isa<llvm::LoadInst>(I);
    EXPECT_EQ(!InEntry, C.Moves);
  }
}

}  // namespace
}  // namespace ebccc
