// JMP, JMP8, CALL, RET and BREAK.
#include "tests/bytevm/engine/VmFixture.h"

using ebc::At;
using ebc::Cond;
using ebc::Imm;
using ebc::Nat;
using ebc::Op;
using ebc::R;

namespace {

using ControlTransfer = VmTest;

TEST_F(ControlTransfer, Jmp8CountsInTwoByteUnitsFromTheNextInstruction) {
  ebc::Program P;
  P.Jmp8(Cond::Always, 1)      // 0: to 4
      .Ret()                   // 2: the end
      .Jmp8(Cond::Always, -2)  // 4: 0xFE, back to the instruction before it
      .Ret();
  State.Flags = FLAGS_SINGLE_STEP;
  Load(P);
  State.Flags = FLAGS_SINGLE_STEP;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  ASSERT_EQ(Raised.size(), 3u);
  EXPECT_EQ(Raised[0].Ip, CodeAddress(4));
  EXPECT_EQ(Raised[1].Ip, CodeAddress(2));

  ebc::Program Zero;
  Zero.Jmp8(Cond::Always, 0).Movi(64, R(1), 1, 16).Ret();
  EXPECT_EQ(Run(Zero), EFI_SUCCESS);
  EXPECT_EQ(State.R[1], 1u);
}

// R3 collects 5 + 4 + 3 + 2 + 1 = 15. The compare leaves the condition clear until R1 reaches 0,
// and the jump goes back only while it is clear.
TEST_F(ControlTransfer, LoopWithACountedConditionalJump) {
  ebc::Program P;
  ebc::Label Loop = P.NewLabel();
  P.Movi(64, R(1), 5, 16).Movi(64, R(2), 1, 16).Movi(64, R(3), 0, 16);
  P.Bind(Loop)
      .DataOp(Op::ADD, true, R(3), R(1))
      .DataOp(Op::SUB, true, R(1), R(2))
      .Cmpi(Op::CMPIeq, true, R(1), 0)
      .Jmp8(Cond::IfClear, Loop)
      .Ret();
  EXPECT_EQ(Run(P), EFI_SUCCESS);
  EXPECT_EQ(State.R[3], 15u);
  EXPECT_TRUE(Raised.empty());
}

struct NotTakenCase {
  const char *Name;
  std::vector<uint8_t> Bytes;
  uint64_t Length;
};

// A jump that is not taken is not validated either. JMP64 without its immediate and JMP32 to the
// odd target 1 would both raise if taken, yet here they only advance, by 2 and 6 bytes.
TEST_F(ControlTransfer, JumpNotTakenAdvancesByItsLength) {
  // Each jumps when the condition bit is set; it is clear.
  const NotTakenCase Cases[] = {
      {"JMP32 without field", {0x01, 0xC0}, 2},
      {"JMP64 without immediate", {0x41, 0xC0}, 2},
      {"JMP32 with field", {0x81, 0xC0, 1, 0, 0, 0}, 6},
      {"JMP64", {0xC1, 0xC0, 1, 0, 0, 0, 0, 0, 0, 0}, 10},
      {"JMP8", {0xC2, 0x10}, 2},
  };
  for (const NotTakenCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ebc::Program P;
    for (uint8_t B : C.Bytes) {
      P.Raw({B});
    }
    P.Ret();
    Raised.clear();
    EXPECT_EQ(Run(P), EFI_SUCCESS);
    EXPECT_EQ(State.Ip, CodeAddress(C.Length));
    EXPECT_TRUE(Raised.empty());
  }
}

TEST_F(ControlTransfer, Jmp32TargetForms) {
  // Absolute through a register plus immediate.
  ebc::Program A;
  // The jump takes 6 bytes and each BREAK 2, so the RET is at 10. BREAK 0 ends a run with an
  // exception, so an empty Raised proves that both were jumped over.
  A.Jmp32(Cond::Always, R(1, Imm(10)), false).Break(0).Break(0).Ret();
  Load(A);
  State.R[1] = CodeAddress();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.Ip, CodeAddress(10));
  EXPECT_TRUE(Raised.empty());

  // Relative with register field 0: the number 0, not R0.
  ebc::Program B;
  // The base is the end of the 6-byte jump: 6 + 2 = 8, just past the BREAK.
  B.Jmp32(Cond::Always, R(0, Imm(2)), true).Break(0).Ret();
  EXPECT_EQ(Run(B), EFI_SUCCESS);
  EXPECT_EQ(State.Ip, CodeAddress(8));
  EXPECT_TRUE(Raised.empty());

  // Indirect: the natural word at R1 + 1n is the target.
  ebc::Program C;
  C.Jmp32(Cond::Always, At(1, Nat(1)), false).Break(0).Ret();
  Load(C);
  State.R[1] = DataAddress();
  // The target word is absolute, so it can be written only after Load has placed the code.
  SetData<uint64_t>(8, CodeAddress(8));
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.Ip, CodeAddress(8));
  EXPECT_TRUE(Raised.empty());
}

TEST_F(ControlTransfer, Jmp32WithRegisterZeroAndNoIndirectionJumpsToTheImmediate) {
  ebc::Program P;
  P.Jmp32(Cond::Always, R(0, Imm(0x1000)), false).Ret();
  Load(P);
  // Single step reports the landing before anything is fetched from 0x1000, where the test has put
  // no code.
  State.Flags = FLAGS_SINGLE_STEP;
  uint64_t Landed = 0;
  OnException = [&](EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT_EBC &Context) {
    Landed = Context.Ip;
    Context.Ip = CodeAddress(6);  // back to the RET
    // Stepping has to stop here, or the RET would raise again and overwrite Landed.
    Context.Flags = 0;
  };
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Landed, 0x1000u);
}

// The relative jump of 0 goes from its own end, 10, to the second jump, which starts right there.
// That one must land on the RET at 22, past the BREAK at 20.
TEST_F(ControlTransfer, Jmp64AbsoluteAndRelative) {
  ebc::Program P;
  P.Jmp64(Cond::Always, 0, true).Jmp64(Cond::Always, 0, false).Break(0).Ret();
  Load(P);
  uint64_t Target = CodeAddress(22);
  // The second jump's immediate begins 2 bytes into it, at 12.
  memcpy(Code.data() + 12, &Target, 8);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.Ip, CodeAddress(22));
  EXPECT_TRUE(Raised.empty());
}

// The relative target is 6 + 3 = 9 bytes into the code. The target is checked before Ip changes,
// so Ip still names the faulting jump, while Run itself reports success.
TEST_F(ControlTransfer, OddJumpTargetsAreFatalAndLeaveIp) {
  ebc::Program Relative;
  Relative.Jmp32(Cond::Always, R(0, Imm(3)), true).Ret();
  EXPECT_EQ(Run(Relative), EFI_SUCCESS);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_ALIGNMENT_CHECK)}));
  EXPECT_EQ(State.Ip, CodeAddress());

  Raised.clear();
  ebc::Program Absolute;
  Absolute.Jmp32(Cond::Always, R(1), false).Ret();
  Load(Absolute);
  State.R[1] = CodeAddress(3);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_ALIGNMENT_CHECK)}));
  EXPECT_EQ(State.Ip, CodeAddress());
}

// The exception is of the kind that continues, but nothing advances Ip, so without a callback the
// run ends on the faulting instruction. R0 at its entry value shows that CALL64 leaves no frame
// behind. A callback that adds 2 steps over the opcode and operand bytes, and the MOVI then sets
// R1.
TEST_F(ControlTransfer, MissingSixtyFourBitImmediateEndsTheRunUnlessACallbackMovesOn) {
  for (uint8_t Opcode : {0x41, 0x43}) {  // JMP64 and CALL64 without their immediate
    SCOPED_TRACE(ebc::Mnemonic(Opcode));
    ebc::Program P;
    P.Raw({Opcode, 0x00}).Movi(64, R(1), 1, 16).Ret();
    Raised.clear();
    // Drops the callback that the previous opcode's second run installed.
    OnException = nullptr;
    EXPECT_EQ(Run(P), EFI_SUCCESS);
    EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_INSTRUCTION_ENCODING)}));
    EXPECT_EQ(State.Ip, CodeAddress());
    EXPECT_EQ(State.R[0], EntryR0());
    EXPECT_EQ(State.R[1], 0u);

    Raised.clear();
    OnException = [](EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT_EBC &Context) { Context.Ip += 2; };
    EXPECT_EQ(Run(P), EFI_SUCCESS);
    EXPECT_EQ(State.R[1], 1u);
  }
}

TEST_F(ControlTransfer, CallPushesAFrameAndRetRestoresIt) {
  ebc::Program P;
  ebc::Label Function = P.NewLabel();
  P.Call(Function)     // 0, 6 bytes
      .Ret()           // 6
      .Bind(Function)  // 8
      .Mov(Op::MOVqq, R(5), R(0))
      .Break(3)
      .Ret();
  Load(P);
  uint64_t FrameInCallee = 0;
  OnException = [&](EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT_EBC &) { FrameInCallee = RunningVmState->FramePointer; };
  EXPECT_EQ(Run(), EFI_SUCCESS);
  uint64_t Callee = EntryR0() - 16;
  EXPECT_EQ(State.R[5], Callee);
  EXPECT_EQ(WordAt(Callee), CodeAddress(6));
  EXPECT_EQ(WordAt(Callee + 8), EntryR0() + 8);  // the caller's frame pointer
  EXPECT_EQ(FrameInCallee, Callee + 8);
  EXPECT_EQ(State.FramePointer, EntryR0() + 8);
  EXPECT_EQ(State.R[0], EntryR0());
  EXPECT_EQ(State.Ip, CodeAddress(6));
}

TEST_F(ControlTransfer, CallTargetForms) {
  // CALL64 with the relative bit set is still absolute.
  ebc::Program P;
  // The CALL64 takes 10 bytes, so its RET is at 10, the BREAK at 12 and the callee at 14. Adding
  // the target to an instruction address would miss the callee.
  P.Raw({0xC3, 0x10}).Raw64(0).Ret().Break(0).Mov(Op::MOVqq, R(5), R(0)).Ret();
  Load(P);
  uint64_t Target = CodeAddress(14);
  memcpy(Code.data() + 2, &Target, 8);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.R[5], EntryR0() - 16);
  EXPECT_EQ(State.Ip, CodeAddress(10));

  // CALL32 indirect: the target is read after the frame is pushed, so a target read
  // from the new return-address slot is the instruction after the CALL.
  ebc::Program Q;
  Q.Call32(ebc::At(1, Nat(0)), false).DataOp(Op::ADD, true, R(4), R(2)).Ret();
  Load(Q);
  // This is the slot the CALL is about to fill. Its target is therefore its own return address:
  // the ADD runs as the callee, the RET comes back to it, and it runs a second time before the
  // entry frame's RET ends the run.
  State.R[1] = EntryR0() - 16;
  State.R[2] = 1;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.R[4], 2u);  // once called, once returned to
  EXPECT_TRUE(Raised.empty());
}

// The return address, the frame pointer and the 16-byte pop all take effect before the alignment
// fault. The run then stops with Ip at 0x40, without executing what is there.
TEST_F(ControlTransfer, RetWithAnOddStackPointerCompletesThenEnds) {
  ebc::Program P;
  P.Ret();
  Load(P);
  uint64_t Odd = EntryR0() - 63;
  SetWordAt(Odd, CodeAddress(0x40));
  SetWordAt(Odd + 8, 0x1122);
  State.R[0] = Odd;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_ALIGNMENT_CHECK)}));
  EXPECT_EQ(State.Ip, CodeAddress(0x40));
  EXPECT_EQ(State.FramePointer, 0x1122u);
  EXPECT_EQ(State.R[0], Odd + 16);
}

struct BreakCase {
  uint8_t Code;
  std::vector<RaisedException> Raised;
  uint64_t R7;
};

// Ip is 2 in each case, so even a fatal BREAK advances before the run ends, unlike a jump to an
// odd target. R7 is preset to 0x77 to show that, of these codes, only 1 writes it. Code 5 works on
// memory that R7 points to and has its own test below.
TEST_F(ControlTransfer, BreakCodes) {
  const BreakCase Cases[] = {
      {0, {Stops(EXCEPT_EBC_BAD_BREAK)}, 0x77},
      {1, {}, 0x10000},
      {2, {Stops(EXCEPT_EBC_BAD_BREAK)}, 0x77},
      {3, {Continues(EXCEPT_EBC_BREAKPOINT)}, 0x77},
      {4, {}, 0x77},
      {6, {}, 0x77},
      {7, {Stops(EXCEPT_EBC_BAD_BREAK)}, 0x77},
      {255, {Stops(EXCEPT_EBC_BAD_BREAK)}, 0x77},
  };
  for (const BreakCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "BREAK " << int(C.Code));
    ebc::Program P;
    P.Break(C.Code).Ret();
    Load(P);
    State.R[7] = 0x77;
    Raised.clear();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(Raised, C.Raised);
    EXPECT_EQ(State.Ip, CodeAddress(2));
    EXPECT_EQ(State.R[7], C.R7);
  }
}

// The 8-byte slot keeps its old contents and Ip stays on the BREAK. The run ends without an
// exception, so the untouched R1 is the sign that the MOVI was not reached.
TEST_F(ControlTransfer, FailedThunkCreationWritesNothingAndEndsTheRun) {
  ebc::Program P;
  P.Break(5).Movi(64, R(1), 1, 16).Ret();
  Load(P);
  State.R[7] = DataAddress(8);
  SetData<uint32_t>(8, 0x101);  // an odd entry point: no thunk can be made for it
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(DataAt<uint64_t>(8), 0x101u);
  EXPECT_EQ(State.Ip, CodeAddress());
  EXPECT_EQ(State.R[1], 0u);
  EXPECT_TRUE(Raised.empty());
}

}  // namespace
