/*
 * Builds small EBC programs in an arena and pairs them with the results they must give, either
 * fixed numbers or values the host computes with the same arithmetic. Functions, slots and data go
 * into the arena first, because the program that uses them carries their addresses as immediates.
 * The arena must therefore outlive every run. Programs return their result in R7. The crossing
 * program also overwrites its slot, so Rearm has to come before another run.
 */
#include "tests/robustness/BytevmWorkload.h"

#include <cstring>

namespace robustness {

using ebc::At;
using ebc::Nat;
using ebc::Op;
using ebc::Program;
using ebc::R;

namespace {

// Native code that CALLEX reaches: calls the function thunk with one argument.
UINT64 EFIAPI CallFunctionThunk(UINT64 Thunk, UINT64 Argument) { return ((UINT64(EFIAPI *)(UINT64))Thunk)(Argument); }

// Native code that CALLEX reaches: a plain computation.
UINT64 EFIAPI MixNative(UINT64 A, UINT64 B) { return A * 3 + (B ^ 0x55); }

}  // namespace

uint64_t CodeArena::Add(const Program &P) {
  std::vector<uint8_t> Code = P.Finish();
  // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays. Bytes is never resized, so
  // addresses handed out earlier stay valid.
  Used = (Used + 7) & ~size_t{7};
  std::memcpy(&Bytes[Used], Code.data(), Code.size());
  uint64_t Address = (uint64_t)&Bytes[Used];
  Used += Code.size();
  return Address;
}

uint64_t CodeArena::AddSlot() {
  Program Zero;
  Zero.Raw64(0);
  return Add(Zero);
}

CrossingWorkload AddCrossingWorkload(CodeArena &Arena) {
  CrossingWorkload W;
  Program PlusOne;
  // At entry R0 points at the return address with the saved frame word above it, so argument 1
  // lies two natural units up.
  PlusOne.Mov(Op::MOVqw, R(7), At(0, Nat(2))).Movi(64, R(6), 1).DataOp(Op::ADD, true, R(7), R(6)).Ret();
  W.Function = Arena.Add(PlusOne);
  W.Slot = Arena.AddSlot();
  W.Rearm();
  Program Entry;
  // The argument is pushed before the thunk, which makes the thunk CallFunctionThunk's first
  // parameter. The two pops only rebalance R0 before RET; R7 keeps the native result.
  Entry.Movi(64, R(7), (int64_t)W.Slot)
      .Break(5)
      .Mov(Op::MOVqw, R(1), At(7))
      .Movi(64, R(2), (int64_t)CrossingWorkload::kArgument)
      .Push(true, R(2))
      .Push(true, R(1))
      .Movi(64, R(3), (int64_t)&CallFunctionThunk)
      .Call32(R(3), /*Relative=*/false, /*Native=*/true)
      .Pop(true, R(1))
      .Pop(true, R(1))
      .Ret();
  W.Entry = Arena.Add(Entry);
  return W;
}

void CrossingWorkload::Rearm() const {
  // The offset counts from the end of the slot's 32-bit field. With Function at 0 and Slot at 16
  // it is -20, stored as 0xFFFFFFEC; the mask zeroes the upper half, so no part of an old thunk
  // address remains.
  uint64_t Offset = (uint64_t)(int64_t)(int32_t)(Function - (Slot + 4)) & 0xFFFFFFFF;
  std::memcpy((void *)Slot, &Offset, 8);
}

std::vector<Workload> AddSoakWorkloads(CodeArena &Arena) {
  std::vector<Workload> Out;
  {
    // Sum of 1..20000 in a loop of ADD, SUB, CMPI and JMP8.
    Program P;
    ebc::Label Loop = P.NewLabel();
    P.Movi(64, R(7), 0).Movi(64, R(1), 20000).Movi(64, R(2), 1).Bind(Loop);
    P.DataOp(Op::ADD, true, R(7), R(1)).DataOp(Op::SUB, true, R(1), R(2));
    P.Cmpi(Op::CMPIeq, true, R(1), 0).Jmp8(ebc::Cond::IfClear, Loop).Ret();
    Out.push_back({"sum-loop", Arena.Add(P), 20000ULL * 20001 / 2});
  }
  {
    // Recursive Fibonacci of 18 through EBC CALL, PUSH and POP: deep VM stack frames.
    Program P;
    ebc::Label Fib = P.NewLabel(), Small = P.NewLabel();
    P.Movi(64, R(1), 18).Call(Fib).Ret();
    P.Bind(Fib).Cmpi(Op::CMPIlte, true, R(1), 1).Jmp8(ebc::Cond::IfSet, Small);
    // Calls share one register set, so N is saved across the first call and fib(N-1) across the
    // second. Arguments of 1 or less return themselves.
    P.Push(true, R(1)).Movi(64, R(2), 1).DataOp(Op::SUB, true, R(1), R(2)).Call(Fib);
    P.Pop(true, R(1)).Push(true, R(7)).Movi(64, R(2), 2).DataOp(Op::SUB, true, R(1), R(2)).Call(Fib);
    P.Pop(true, R(2)).DataOp(Op::ADD, true, R(7), R(2)).Ret();
    P.Bind(Small).Mov(Op::MOVqq, R(7), R(1)).Ret();
    Out.push_back({"fibonacci", Arena.Add(P), 2584});
  }
  {
    // Fills 512 bytes of VM memory with a pattern, then folds it back: MOVqq and MOVbw
    // through VM memory with natural and constant indexes.
    Program Space;
    for (int I = 0; I < 64; I++) Space.Raw64(0);
    uint64_t Data = Arena.Add(Space);
    Program P;
    ebc::Label Fill = P.NewLabel(), Fold = P.NewLabel();
    // Adding R3 raises every byte by one; the bytes end at 63, so none carries into its neighbour.
    P.Movi(64, R(1), (int64_t)Data).Movi(64, R(2), 64).Movi(64, R(3), 0x0101010101010101LL).Movi(64, R(4), 1);
    P.Movi(64, R(5), 8).Movi(64, R(6), 0);
    P.Bind(Fill).Mov(Op::MOVqq, At(1), R(6)).DataOp(Op::ADD, true, R(6), R(3)).DataOp(Op::ADD, true, R(1), R(5));
    P.DataOp(Op::SUB, true, R(2), R(4)).Cmpi(Op::CMPIeq, true, R(2), 0).Jmp8(ebc::Cond::IfClear, Fill);
    P.Movi(64, R(1), (int64_t)Data).Movi(64, R(2), 512).Movi(64, R(7), 0);
    P.Bind(Fold).Mov(Op::MOVbw, R(6), At(1)).DataOp(Op::EXTNDB, true, R(6), R(6)).DataOp(Op::XOR, true, R(7), R(6));
    P.DataOp(Op::MUL, true, R(7), R(5)).DataOp(Op::ADD, true, R(1), R(4));
    P.DataOp(Op::SUB, true, R(2), R(4)).Cmpi(Op::CMPIeq, true, R(2), 0).Jmp8(ebc::Cond::IfClear, Fold).Ret();
    uint64_t Expected = 0;
    for (uint64_t I = 0; I < 512; I++) {
      Expected = (Expected ^ (I / 8)) * 8;  // every byte of quadword J is J
    }
    Out.push_back({"memory-fold", Arena.Add(P), Expected});
  }
  {
    // 200 CALLEX calls of native code, accumulated.
    Program P;
    ebc::Label Loop = P.NewLabel();
    P.Movi(64, R(7), 0).Movi(64, R(4), 200).Movi(64, R(5), 1).Movi(64, R(3), (int64_t)&MixNative).Bind(Loop);
    // N is pushed first and the running value last, so they arrive as B and A.
    P.Mov(Op::MOVqq, R(6), R(7)).Push(true, R(4)).Push(true, R(6)).Call32(R(3), false, /*Native=*/true);
    P.Pop(true, R(6)).Pop(true, R(6)).DataOp(Op::SUB, true, R(4), R(5));
    P.Cmpi(Op::CMPIeq, true, R(4), 0).Jmp8(ebc::Cond::IfClear, Loop).Ret();
    uint64_t Expected = 0;
    // N must fall from 200 as R4 does, since the order changes the result. The first step gives 0
    // * 3 + (200 ^ 0x55) = 157.
    for (uint64_t N = 200; N > 0; N--) Expected = MixNative(Expected, N);
    Out.push_back({"callex-native", Arena.Add(P), Expected});
  }
  return Out;
}

uint64_t CallImageThunk(void *Thunk, EFI_HANDLE Image, EFI_SYSTEM_TABLE *Table) {
  return ((UINT64(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *))Thunk)(Image, Table);
}

}  // namespace robustness
