/*
 * Runs short encoded programs through the VM loop and checks the exceptions raised, where Ip stops
 * and the registers and flags left behind; a second group checks how natural index fields decode.
 * A loop test encodes a program, has Load copy it and build the entry frame, adjusts State, then
 * calls Run. State changes come after Load because Load sets Ip and rebuilds the frame. The
 * fixture's callback appends to Raised before it calls OnException, so a record shows what was
 * raised even if the callback then edits the context. Comparing RaisedException values ignores Ip,
 * so tests that care about it check it separately.
 */
#include "bytevm/engine/Decoding.h"
#include "tests/bytevm/engine/VmFixture.h"

using ebc::At;
using ebc::Op;
using ebc::R;

namespace {

using VmLoop = VmTest;

// Eight opcodes with four modifier settings give 32 programs. Unlike the fatal exceptions in the
// tests below, after which Run still returns EFI_SUCCESS, these make Run return EFI_UNSUPPORTED,
// and Ip stays on the opcode itself.
TEST_F(VmLoop, EmptyOpcodesStopAtOnceWithUnsupported) {
  for (uint8_t Opcode : {0x27, 0x34, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F}) {
    for (uint8_t Modifiers : {0x00, 0x40, 0x80, 0xC0}) {
      SCOPED_TRACE(testing::Message() << "opcode byte 0x" << std::hex << (Opcode | Modifiers));
      ebc::Program P;
      P.Raw({static_cast<uint8_t>(Opcode | Modifiers), 0x00}).Ret();
      Load(P);
      State.Flags = FLAGS_SINGLE_STEP;
      // The iterations share one fixture, so records from the previous opcode would otherwise
      // break the comparison below.
      Raised.clear();
      EXPECT_EQ(Run(), EFI_UNSUPPORTED);
      EXPECT_EQ(State.Ip, CodeAddress());
      // No single-step exception follows an instruction that never ran.
      EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_INVALID_OPCODE)}));
      EXPECT_EQ(RunningVmState, nullptr);
    }
  }
}

TEST_F(VmLoop, ModifierBitsNeverChangeTheExecutor) {
  ebc::Program P;
  P.Raw({0x44, 0xFF});  // RET with both modifier bits and a stray operand byte
  EXPECT_EQ(Run(P), EFI_SUCCESS);
  EXPECT_TRUE(Raised.empty());
  EXPECT_EQ(State.Ip, CodeAddress());
  EXPECT_EQ(State.R[0], EntryR0());
}

TEST_F(VmLoop, OutermostRetEndsTheRunAndSetsTheFramePointer) {
  ebc::Program P;
  P.Movi(64, R(7), 42).Ret();
  EXPECT_EQ(Run(P), EFI_SUCCESS);
  EXPECT_EQ(State.R[7], 42u);
  // RET leaves R0 at the return slot, as the test above checks, while FramePointer ends one 8-byte
  // slot higher.
  EXPECT_EQ(State.FramePointer, EntryR0() + 8);
  EXPECT_EQ(State.RunControl & RUN_STOP, RUN_STOP);
  EXPECT_EQ(RunningVmState, nullptr);
}

TEST_F(VmLoop, SingleStepFollowsEveryInstruction) {
  ebc::Program P;
  // The MOVI takes 4 bytes and the ADD 2, hence stops at offsets 4 and 6; the ADD doubles 5 to 10.
  P.Movi(64, R(1), 5, 16).DataOp(Op::ADD, true, R(1), R(1)).Ret();
  Load(P);
  State.Flags = FLAGS_SINGLE_STEP | 0x100;  // bits without meaning stay as they are
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The last entry is a stopping one because the RET has already set RUN_STOP when its single-step
  // exception is raised.
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_SINGLE_STEP), Continues(EXCEPT_EBC_SINGLE_STEP),
                                                  Stops(EXCEPT_EBC_SINGLE_STEP)}));
  // An assertion rather than an expectation: with fewer than three records, the indexing below
  // would read past the end of the vector.
  ASSERT_EQ(Raised.size(), 3u);
  EXPECT_EQ(Raised[0].Ip, CodeAddress(4));
  EXPECT_EQ(Raised[1].Ip, CodeAddress(6));
  EXPECT_EQ(Raised[2].Ip, CodeAddress(6));  // the outermost RET leaves Ip alone
  EXPECT_EQ(State.R[1], 10u);
  EXPECT_EQ(State.Flags, FLAGS_SINGLE_STEP | 0x100);
}

TEST_F(VmLoop, SingleStepAlsoFollowsAFatalInstruction) {
  ebc::Program P;
  P.DataOp(Op::DIV, true, R(1), R(2)).Ret();
  Load(P);
  State.Flags = FLAGS_SINGLE_STEP;
  State.R[1] = 7;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // RUN_STOP, set by the divide error, is still set when the single-step exception follows, so
  // both records are stopping ones.
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_DIVIDE_ERROR), Stops(EXCEPT_EBC_SINGLE_STEP)}));
  // Ip has moved past the 2-byte DIV although it failed; the RET never runs.
  EXPECT_EQ(State.Ip, CodeAddress(2));
}

TEST_F(VmLoop, SingleStepCallbackThatMovesIpRedirectsTheRun) {
  ebc::Program P;
  P.Movi(64, R(1), 1, 16).Movi(64, R(1), 2, 16).Ret();
  Load(P);
  State.Flags = FLAGS_SINGLE_STEP;
  OnException = [&](EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC &Context) {
    // Offset 4 is where the first MOVI ends. Moving Ip to 8 lands on the RET, so R1 keeps 1
    // instead of becoming 2.
    if (Context.Ip == CodeAddress(4)) {
      Context.Ip = CodeAddress(8);  // skip the second MOVI
    }
  };
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.R[1], 1u);
}

TEST_F(VmLoop, SingleStepTurnsOnWithLoadspAndOffFromItsCallback) {
  ebc::Program P;
  // The instructions start at offsets 0, 4, 6, 10 and 14. LOADSP sets the flag and is itself
  // followed by a step, at Ip 6; the next MOVI steps at Ip 10, where the callback clears the flag,
  // so the last MOVI and the RET raise nothing.
  P.Movi(64, R(1), FLAGS_SINGLE_STEP, 16).Loadsp(0, 1).Movi(64, R(2), 2, 16).Movi(64, R(3), 3, 16).Ret();
  Load(P);
  OnException = [&](EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC &Context) {
    if (Context.Ip == CodeAddress(10)) {
      Context.Flags &= ~FLAGS_SINGLE_STEP;
    }
  };
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Raised,
            (std::vector<RaisedException>{Continues(EXCEPT_EBC_SINGLE_STEP), Continues(EXCEPT_EBC_SINGLE_STEP)}));
  ASSERT_EQ(Raised.size(), 2u);
  EXPECT_EQ(Raised[0].Ip, CodeAddress(6));
  EXPECT_EQ(Raised[1].Ip, CodeAddress(10));
  EXPECT_EQ(State.R[3], 3u);
  EXPECT_EQ(State.Flags, 0u);
}

// A callback of another exception that sets SS starts single stepping with the
// instruction that raised it.
TEST_F(VmLoop, BreakpointCallbackThatSetsSingleStepStepsFromTheBreak) {
  ebc::Program P;
  P.Movi(64, R(1), 1, 16).Break(3).Movi(64, R(2), 2, 16).Ret();
  Load(P);
  OnException = [&](EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC &Context) {
    if (Type == EXCEPT_EBC_BREAKPOINT) {
      Context.Flags |= FLAGS_SINGLE_STEP;
    }
  };
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The three single steps belong to the BREAK, the second MOVI and the RET. The first MOVI ran
  // before the flag was set.
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_BREAKPOINT), Continues(EXCEPT_EBC_SINGLE_STEP),
                                                  Continues(EXCEPT_EBC_SINGLE_STEP), Stops(EXCEPT_EBC_SINGLE_STEP)}));
  EXPECT_EQ(State.R[2], 2u);
}

struct StackCase {
  const char *Name;
  int64_t R0AboveLowLimit;  // R0 left by the instruction, relative to StackLowLimit
  bool Faults;
};

// The check faults when R0 is at or below StackLowLimit, so one byte above it is the lowest value
// that passes.
TEST_F(VmLoop, StackCheckAfterEachInstruction) {
  const StackCase Cases[] = {
      {"at the low limit", 0, true},
      {"one byte above", 1, false},
      {"below", -8, true},
  };
  for (const StackCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ebc::Program P;
    // The second MOV puts R0 back on the entry frame so that the RET is the outermost one. After a
    // fault it never runs, which is why Ip stops at 2 rather than at the RET at offset 4.
    P.Mov(Op::MOVqq, R(0), R(1)).Mov(Op::MOVqq, R(0), R(2)).Ret();
    Load(P);
    Raised.clear();
    State.R[1] = State.StackLowLimit + C.R0AboveLowLimit;
    State.R[2] = EntryR0();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    if (C.Faults) {
      EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_STACK_FAULT)}));
      EXPECT_EQ(State.Ip, CodeAddress(2));
    } else {
      EXPECT_TRUE(Raised.empty());
      EXPECT_EQ(State.Ip, CodeAddress(4));
    }
  }
}

TEST_F(VmLoop, OverwrittenGuardWordIsAStackFault) {
  ebc::Program P;
  P.Movi(64, At(3), 0, 16).Ret();
  Load(P);
  // R0 stays at its entry value, so only the changed guard word can cause this fault.
  State.R[3] = GuardAddress();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_STACK_FAULT)}));
}

TEST_F(VmLoop, NoStackCheckWhenTheGuardWasNotIntactAtStart) {
  ebc::Program P;
  P.Mov(Op::MOVqq, R(0), R(1)).Mov(Op::MOVqq, R(0), R(2)).Ret();
  Load(P);
  // This must follow Load, which writes the guard word anew. With the guard already wrong at the
  // start, the run does no stack check, and R0 at the low limit passes where the same program
  // faults in StackCheckAfterEachInstruction.
  Stack.back() = 0;
  State.R[1] = State.StackLowLimit;
  State.R[2] = EntryR0();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_TRUE(Raised.empty());
}

// The outermost RET is followed by the single-step exception and the stack check like
// any other instruction, before the run ends.
TEST_F(VmLoop, StackCheckFollowsTheOutermostRet) {
  enum Change { Nothing, R0ToLowLimit, GuardOverwritten };
  struct Case {
    const char *Name;
    bool SingleStep;
    Change InCallback;     // what the single-step callback of the RET does
    bool EntryAtLowLimit;  // the run starts with R0 and the return slot at the low limit
    bool GuardIntact;      // at the start of the run
    bool Faults;
  } Cases[] = {
      {"single-step callback leaves R0 at the low limit", true, R0ToLowLimit, false, true, true},
      {"single-step callback overwrites the guard word", true, GuardOverwritten, false, true, true},
      {"single-step callback changes nothing", true, Nothing, false, true, false},
      {"return slot at the low limit", false, Nothing, true, true, true},
      {"return slot at the low limit, no check in this run", false, Nothing, true, false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ebc::Program P;
    P.Ret();
    Load(P);
    Raised.clear();
    if (!C.GuardIntact) Stack.back() = 0;
    // R0 and the return slot move together, so the RET still finds R0 at the slot and ends the
    // run.
    if (C.EntryAtLowLimit) State.R[0] = State.ReturnSlotAddress = State.StackLowLimit;
    State.Flags = C.SingleStep ? FLAGS_SINGLE_STEP : 0;
    OnException = [&](EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC &Context) {
      if (Type != EXCEPT_EBC_SINGLE_STEP) return;
      // A fault here shows that the context's R0 is copied back to State before the stack check
      // reads it.
      if (C.InCallback == R0ToLowLimit) Context.R0 = State.StackLowLimit;
      if (C.InCallback == GuardOverwritten) SetWordAt(GuardAddress(), 0);
    };
    EXPECT_EQ(Run(), EFI_SUCCESS);
    // The order matters: the single-step exception comes first, then the stack check, which
    // therefore sees what the callback changed. Both are stopping because the RET has set
    // RUN_STOP.
    std::vector<RaisedException> Expected;
    if (C.SingleStep) Expected.push_back(Stops(EXCEPT_EBC_SINGLE_STEP));
    if (C.Faults) Expected.push_back(Stops(EXCEPT_EBC_STACK_FAULT));
    EXPECT_EQ(Raised, Expected);
    EXPECT_EQ(State.RunControl & RUN_STOP, RUN_STOP);
  }
}

TEST_F(VmLoop, RunningVmStateNamesTheExecutionWhileItRuns) {
  ebc::Program P;
  P.Break(3).Ret();
  EBC_VM_STATE *Seen = nullptr;
  // BREAK gives the test a callback in the middle of the run. Seen starts as null, so the test
  // also fails if the callback is never called.
  OnException = [&](EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT_EBC &) { Seen = RunningVmState; };
  EXPECT_EQ(Run(P), EFI_SUCCESS);
  EXPECT_EQ(Seen, &State);
  EXPECT_EQ(RunningVmState, nullptr);
}

struct IndexCase {
  uint64_t Raw;
  unsigned Width;
  int64_t Expected;
};

// The width field counts natural bits in steps of 2, 4 or 8 for fields of 16, 32 or 64 bits, and a
// natural unit is 8 bytes. Width 2 in a 16-bit field thus gives 4 natural bits: 1 unit plus
// constant 4 is 12. For 0x7FFF the 14 natural bits hold 16383, and 16383 * 8 = 131064 wraps to
// 65528, which is -8 as a signed 16-bit value.
TEST(NaturalIndex, DecodesEveryWidth) {
  const IndexCase Cases[] = {
      {ebc::RawIndex(false, 1, 0b01, 0, 16), 16, 8},
      {ebc::RawIndex(true, 1, 0b01, 0, 16), 16, -8},
      {ebc::RawIndex(false, 0, 0, 16, 16), 16, 16},
      {ebc::RawIndex(false, 2, 0b0001, 4, 16), 16, 12},
      {0x8000, 16, 0},                                     // the sign bit alone
      {ebc::RawIndex(false, 6, 0xFFF, 0, 16), 16, 32760},  // 4095 units
      {0x7FFF, 16, -8},  // w 7: n = 14 takes in the width bits, the sum wraps modulo 2^16
      {0xFFFF, 16, 8},
      {ebc::RawIndex(false, 1, 0b0001, 0, 32), 32, 8},
      {ebc::RawIndex(true, 1, 0b0001, 0, 32), 32, -8},
      {ebc::RawIndex(false, 1, 0x01, 0, 64), 64, 8},
      {ebc::RawIndex(true, 2, 0x0101, 0x10, 64), 64, -(257 * 8 + 16)},
      {ebc::RawIndex(false, 0, 0, 0xFFFFFFF, 32), 32, 0xFFFFFFF},
  };
  for (const IndexCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "raw 0x" << std::hex << C.Raw << " width " << std::dec << C.Width);
    EXPECT_EQ(DecodeNaturalIndex(C.Raw, C.Width), C.Expected);
  }
}

// The executors decode 16-bit fields with a shortcut of their own.
TEST(NaturalIndex, SixteenBitShortcutAgreesWithTheGeneralDecoderOnEveryValue) {
  // Raw is wider than the field because a 16-bit counter would wrap to 0 after 0xFFFF and the loop
  // would never end.
  for (uint32_t Raw = 0; Raw <= 0xFFFF; Raw++) {
    ASSERT_EQ(DecodeNaturalIndex16(Raw), DecodeNaturalIndex(Raw, 16)) << "raw 0x" << std::hex << Raw;
    // The width 1 decoder is compared only for non-negative fields of width 1, the one kind it
    // handles.
    if ((Raw & INDEX16_SIGN_AND_WIDTH) == INDEX16_POSITIVE_WIDTH_1) {
      ASSERT_EQ(DecodePositiveIndex16Width1(Raw), DecodeNaturalIndex(Raw, 16)) << "raw 0x" << std::hex << Raw;
    }
  }
}

// The largest case just fits a 16-bit field: 15 units take 4 natural bits, leaving 8 for the
// constant 255, and decode to 15 * 8 + 255 = 375. A negative zero must decode to plain 0.
TEST(NaturalIndex, EncoderAndDecoderAgree) {
  for (unsigned Width : {16u, 32u, 64u}) {
    for (uint64_t Units : {0ull, 1ull, 3ull, 15ull}) {
      for (uint64_t Constant : {0ull, 1ull, 7ull, 255ull}) {
        for (bool Negative : {false, true}) {
          int64_t Magnitude = static_cast<int64_t>(Units * 8 + Constant);
          uint64_t Raw = ebc::EncodeIndex({Units, Constant, Negative}, Width);
          EXPECT_EQ(DecodeNaturalIndex(Raw, Width), Negative ? -Magnitude : Magnitude)
              << "width " << Width << " units " << Units << " constant " << Constant;
        }
      }
    }
  }
  // 200 units take 8 natural bits of a 16-bit field, leaving 4 constant bits.
  EXPECT_THROW(ebc::EncodeIndex({200, 16}, 16), std::invalid_argument);
}

TEST_F(VmLoop, DecodeIndexReadsTheFieldAtAnOffsetFromIp) {
  ebc::Program P;
  // These bytes are fields to decode and are never run. The zero word pads the 16-bit field so
  // that the 32-bit one starts at offset 4 and the 64-bit one at 8, matching the offsets passed
  // below. They decode to 8 + 4 = 12, -(2 * 8) = -16 and 3 * 8 + 1 = 25.
  P.Raw16(static_cast<uint16_t>(ebc::EncodeIndex({1, 4}, 16)))
      .Raw16(0)
      .Raw32(static_cast<uint32_t>(ebc::EncodeIndex({2, 0, true}, 32)))
      .Raw64(ebc::EncodeIndex({3, 1}, 64));
  // The decoders read relative to State.Ip, so the program has to be loaded even though Run is not
  // called.
  Load(P);
  EXPECT_EQ(DecodeIndex16(&State, 0), 12);
  EXPECT_EQ(DecodeIndex32(&State, 4), -16);
  EXPECT_EQ(DecodeIndex64(&State, 8), 25);
  EXPECT_TRUE(Raised.empty());
}

}  // namespace
