// MOV forms, MOVsnw/MOVsnd, MOVI/MOVIn/MOVREL, LOADSP and STORESP.
#include <functional>

#include "tests/bytevm/engine/VmFixture.h"

using ebc::At;
using ebc::Imm;
using ebc::Nat;
using ebc::NegNat;
using ebc::Op;
using ebc::R;

namespace {

class Moves : public VmTest {
 protected:
  Moves() {
    for (size_t I = 0; I < Data.size(); I++) {
      Data[I] = static_cast<uint8_t>(I);
    }
  }
  // Runs one instruction followed by a RET with R1 = Data, R2 = Data + 64 unless the
  // setup says otherwise, the code at CodeAddress(Offset); returns the instruction's
  // length (Ip moved by).
  uint64_t RunOne(const std::function<void(ebc::Program &)> &Emit, const std::function<void()> &Setup = {},
                  size_t Offset = 0) {
    ebc::Program P;
    Emit(P);
    size_t Length = P.Size();
    P.Ret();
    Load(P, Offset);
    State.R[1] = DataAddress();
    State.R[2] = DataAddress(64);
    if (Setup) {
      Setup();
    }
    Raised.clear();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(State.Ip - CodeAddress(Offset), Raised.empty() ? Length : State.Ip - CodeAddress(Offset));
    return State.Ip - CodeAddress(Offset);
  }
  uint64_t DataBytes(size_t Offset, unsigned Count) const {
    uint64_t Value = 0;
    memcpy(&Value, Data.data() + Offset, Count);
    return Value;
  }
};

// An index field and the value it decodes to.
struct IndexCase {
  const char *Name;
  ebc::Field Index;
  int64_t Value;
};

TEST_F(Moves, DirectDestinationIsMaskedToTheMoveSize) {
  struct Case {
    Op Form;
    uint64_t Expected;
  } Cases[] = {
      {Op::MOVbw, 0xEF},
      {Op::MOVww, 0xCDEF},
      {Op::MOVdw, 0x90ABCDEF},
      {Op::MOVqw, 0x1234567890ABCDEF},
      {Op::MOVbd, 0xEF},
      {Op::MOVwd, 0xCDEF},
      {Op::MOVdd, 0x90ABCDEF},
      {Op::MOVqd, 0x1234567890ABCDEF},
      {Op::MOVnw, 0x1234567890ABCDEF},
      {Op::MOVnd, 0x1234567890ABCDEF},
      {Op::MOVqq, 0x1234567890ABCDEF},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ebc::Mnemonic(static_cast<uint8_t>(C.Form)));
    EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(C.Form, R(3), R(4)); },
                     [&] {
                       State.R[3] = ~0ULL;
                       State.R[4] = 0x1234567890ABCDEF;
                     }),
              2u);
    EXPECT_EQ(State.R[3], C.Expected);
  }
}

TEST_F(Moves, MemoryOperandsMoveExactlyTheMoveSize) {
  struct Case {
    Op Form;
    unsigned Bytes;
  } Cases[] = {
      {Op::MOVbw, 1}, {Op::MOVww, 2}, {Op::MOVdw, 4}, {Op::MOVqw, 8}, {Op::MOVbd, 1}, {Op::MOVwd, 2},
      {Op::MOVdd, 4}, {Op::MOVqd, 8}, {Op::MOVnw, 8}, {Op::MOVnd, 8}, {Op::MOVqq, 8},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ebc::Mnemonic(static_cast<uint8_t>(C.Form)));
    // The previous case has overwritten the start of the data, so the pattern is written afresh.
    for (size_t I = 0; I < Data.size(); I++) {
      Data[I] = static_cast<uint8_t>(I);
    }
    // @R1 <- @R2: the bytes of the move size, and not the one after them.
    EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(C.Form, At(1), At(2)); }), 2u);
    EXPECT_EQ(DataBytes(0, C.Bytes), DataBytes(64, C.Bytes));
    // The byte after the destination still holds its own offset. After MOVww that is 2 at Data[2];
    // a move one byte too long would have put 66 there, copied from offset 66.
    EXPECT_EQ(Data[C.Bytes], C.Bytes);
    // R3 <- @R2: the value read, zero-extended.
    EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(C.Form, R(3), At(2)); }, [&] { State.R[3] = ~0ULL; }), 2u);
    EXPECT_EQ(State.R[3], DataBytes(64, C.Bytes));
  }
}

// A natural unit is 8 bytes, so +2n+4 is 20. R2 points to offset 64, which makes -0n-2 offset 62,
// +0n+8 offset 72 and +3n offset 88. Each index adds its own width to the 2-byte instruction, so
// two 64-bit indexes give 2 + 8 + 8 = 18.
TEST_F(Moves, IndexesOfEveryWidthAddressBothOperands) {
  // MOVqw R1, R2(+1n): a direct operand 2 with an index adds the index to the register.
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Mov(Op::MOVqw, R(3), R(2, Nat(1))); }, [&] { State.R[2] = 0x100; }), 4u);
  EXPECT_EQ(State.R[3], 0x108u);

  // MOVww @R1(+1n), @R2(-0n-2): 16-bit indexes on both sides.
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Mov(Op::MOVww, At(1, Nat(1)), At(2, NegNat(0, 2))); }), 6u);
  EXPECT_EQ(DataBytes(8, 2), DataBytes(62, 2));

  // MOVdd @R1(+2n+4), R2: 32-bit index on operand 1 only.
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Mov(Op::MOVdd, At(1, Nat(2, 4)), R(2)); },
                   [&] { State.R[2] = 0xAABBCCDD11223344; }),
            6u);
  EXPECT_EQ(DataBytes(20, 4), 0x11223344u);

  // MOVqq @R1(+1n), @R2(+0n+8): 64-bit indexes.
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Mov(Op::MOVqq, At(1, Nat(1)), At(2, Nat(0, 8))); }), 18u);
  EXPECT_EQ(DataBytes(8, 8), DataBytes(72, 8));

  // MOVnd R3, @R2(+3n): a natural read through a 32-bit index.
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Mov(Op::MOVnd, R(3), At(2, Nat(3))); }), 6u);
  EXPECT_EQ(State.R[3], DataBytes(88, 8));
}

// MOVqw from memory to memory with an index on each operand, the form compilers give a
// copy between stack slots, and MOVqd R3, R2(index), their addition of a wide constant:
// every kind of index, aligned and unaligned addresses, at Ip offsets 0 and 2 and at an
// odd Ip, where each odd 16-bit piece of a field warns once. R1 = Data + 32, R2 = Data +
// 64 with Data[i] = i.
TEST_F(Moves, CopiesBetweenSlotsAndWideOffsetsTakeEveryKindOfIndex) {
  struct CopyCase {
    const char *Name;
    ebc::Field Index1, Index2;
    int64_t Offset1, Offset2;  // from R1 and R2
  };
  const CopyCase Copies[] = {
      {"(+0,+8), (+0,+16)", Nat(0, 8), Nat(0, 16), 8, 16},  {"(+0,+0), (+0,+0)", Nat(0, 0), Nat(0, 0), 0, 0},
      {"(+0,+4), (+0,+8)", Nat(0, 4), Nat(0, 8), 4, 8},     {"(+0,+8), (+0,+3)", Nat(0, 8), Nat(0, 3), 8, 3},
      {"(+1,+0), (+2,+0)", Nat(1), Nat(2), 8, 16},          {"(-0,-8), (-1,-0)", NegNat(0, 8), NegNat(1), -8, -8},
      {"(+0,+16), (+1,+4)", Nat(0, 16), Nat(1, 4), 16, 12},
  };
  for (const CopyCase &C : Copies) {
    for (size_t Offset : {0, 2, 1}) {
      SCOPED_TRACE(testing::Message() << "MOVqw @R1" << C.Name << "@R2 at +" << Offset);
      EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVqw, At(1, C.Index1), At(2, C.Index2)); },
                       [&] { State.R[1] = DataAddress(32); }, Offset),
                6u);
      uint64_t Source = 0;
      for (int64_t Byte = 7; Byte >= 0; Byte--) {
        Source = Source << 8 | static_cast<uint8_t>(64 + C.Offset2 + Byte);
      }
      EXPECT_EQ(DataBytes(32 + C.Offset1, 8), Source);
      EXPECT_EQ(DataBytes(64 + C.Offset2, 8), Source);
      EXPECT_EQ(Raised, std::vector<RaisedException>(Offset == 1 ? 2 : 0, Continues(EXCEPT_EBC_ALIGNMENT_CHECK)));
    }
  }
  const IndexCase Offsets[] = {
      {"(+0,+12345)", Nat(0, 12345), 12345},
      {"(+0,+0)", Nat(0, 0), 0},
      {"(+0,+268435455)", Nat(0, 0xFFFFFFF), 0xFFFFFFF},
      {"(+2,+4)", Nat(2, 4), 20},
      {"(-0,-70000)", NegNat(0, 70000), -70000},
      {"(-1,-0)", NegNat(1), -8},
  };
  for (const IndexCase &C : Offsets) {
    for (size_t Offset : {0, 2, 1}) {
      SCOPED_TRACE(testing::Message() << "MOVqd R3, R2" << C.Name << " at +" << Offset);
      EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVqd, R(3), R(2, C.Index)); }, {}, Offset), 6u);
      EXPECT_EQ(State.R[3], DataAddress(64) + C.Value);
      EXPECT_EQ(Raised, std::vector<RaisedException>(Offset == 1 ? 2 : 0, Continues(EXCEPT_EBC_ALIGNMENT_CHECK)));
    }
  }
}

// The fault comes before any change: R3 keeps its 7 and Ip stays on the instruction.
TEST_F(Moves, IndexOnADirectDestinationIsAnEncodingFault) {
  RunOne([](ebc::Program &P) { P.Mov(Op::MOVqw, R(3, Nat(1)), R(4)); }, [&] { State.R[3] = 7; });
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_INSTRUCTION_ENCODING)}));
  EXPECT_EQ(State.Ip, CodeAddress());
  EXPECT_EQ(State.R[3], 7u);
}

TEST_F(Moves, MovsnTakesAnImmediateForADirectSourceAndAnIndexForAnIndirectOne) {
  // Bits 12 and 0 set: as an immediate 0x1001, as a natural index it would be +8.
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Movsn(Op::MOVsnw, R(3), R(2, Imm(0x1001))); }, [&] { State.R[2] = 0x100; }),
            4u);
  EXPECT_EQ(State.R[3], 0x1101u);

  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Movsn(Op::MOVsnw, R(3), At(2, Nat(1))); }), 4u);
  EXPECT_EQ(State.R[3], DataBytes(72, 8));

  EXPECT_EQ(
      RunOne([](ebc::Program &P) { P.Movsn(Op::MOVsnd, At(1, Nat(1)), R(2, Imm(-1))); }, [&] { State.R[2] = 0x5000; }),
      10u);
  EXPECT_EQ(DataBytes(8, 8), 0x4FFFu);
}

TEST_F(Moves, MovsnWithAnIndexOnADirectDestinationChangesNothing) {
  RunOne([](ebc::Program &P) { P.Movsn(Op::MOVsnd, R(3, Nat(1)), R(2)); }, [&] { State.R[3] = 9; });
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_INSTRUCTION_ENCODING)}));
  EXPECT_EQ(State.Ip, CodeAddress());
  EXPECT_EQ(State.R[3], 9u);
}

// The immediate is first sign-extended and then cut to the move width, so -2 from 32 bits becomes
// 0xFFFE in a 16-bit move. The rest of the register is cleared, which the 0x55 pattern in R3 makes
// visible. The length depends on the immediate's width and not on the move's.
TEST_F(Moves, MoviSignExtendsAndMasksToTheMoveWidth) {
  struct Case {
    unsigned MoveBits;
    int64_t Value;
    unsigned ImmBits;
    uint64_t Expected;
    uint64_t Length;
  } Cases[] = {
      {8, -1, 16, 0xFF, 4},
      {16, -2, 32, 0xFFFE, 6},
      {32, -1, 16, 0xFFFFFFFF, 4},
      {64, -1, 16, ~0ULL, 4},
      {64, 0x123456789, 64, 0x123456789, 10},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.MoveBits << "-bit move of " << C.Value);
    EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Movi(C.MoveBits, R(3), C.Value, C.ImmBits); },
                     [&] { State.R[3] = 0x5555555555555555; }),
              C.Length);
    EXPECT_EQ(State.R[3], C.Expected);
  }
}

TEST_F(Moves, MoviToMemoryWritesTheMoveWidthOnly) {
  // A 64-bit immediate with an index: 12 bytes.
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Movi(16, At(1, Nat(1)), 0x1122334455667788, 64); }), 12u);
  EXPECT_EQ(DataBytes(8, 2), 0x7788u);
  // The 2 bytes written are at offsets 8 and 9, so offset 10 must still hold the pattern.
  EXPECT_EQ(Data[10], 10);
}

TEST_F(Moves, ImmediateMovesRejectWidth00AndIndexesOnDirectDestinations) {
  for (uint8_t Opcode : {0x37, 0x38, 0x39}) {
    SCOPED_TRACE(ebc::Mnemonic(Opcode));
    RunOne([&](ebc::Program &P) { P.Raw({Opcode, 0x03}).Raw16(5); }, [&] { State.R[3] = 3; });
    EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_INSTRUCTION_ENCODING)}));
    EXPECT_EQ(State.Ip, CodeAddress());
    // Immediate width 16 bits, index present, direct destination.
    RunOne(
        [&](ebc::Program &P) {
          P.Raw({static_cast<uint8_t>(Opcode | 0x40), 0x43}).Raw16(0).Raw16(5);
        },
        [&] { State.R[3] = 3; });
    EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_INSTRUCTION_ENCODING)}));
    EXPECT_EQ(State.Ip, CodeAddress());
    EXPECT_EQ(State.R[3], 3u);
  }
}

// The index {2, 3, true} is negative and loads as -(2 * 8 + 3) = -19; {1, 0} loads as 8. The value
// is stored as 8 bytes although the encoded index takes 4 or 2.
TEST_F(Moves, MovinLoadsANaturalIndexAsANaturalValue) {
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Movin(R(3), {2, 3, true}, 32); }), 6u);
  EXPECT_EQ(State.R[3], static_cast<uint64_t>(-19));
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Movin(At(1, Nat(1)), {1, 0}, 16); }), 6u);
  EXPECT_EQ(DataBytes(8, 8), 8u);
}

// The base is the end of the whole instruction, whose length varies with the immediate: 6 + 0 = 6,
// 4 - 6 = -2, and 10 + 0x10 = 0x1A.
TEST_F(Moves, MovrelIsRelativeToTheNextInstruction) {
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Movrel(R(3), 0, 32); }), 6u);
  EXPECT_EQ(State.R[3], CodeAddress(6));
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Movrel(R(3), -6, 16); }), 4u);
  EXPECT_EQ(State.R[3], CodeAddress(-2));
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Movrel(At(1), 0x10, 64); }), 10u);
  EXPECT_EQ(DataBytes(0, 8), CodeAddress(0x1A));
}

// Bit 0 is the condition and bit 1 single step. LOADSP takes just these two from 0xFD and keeps
// bit 8, turning 0x102 into 0x101, and STORESP then copies only the 1 into R3. Raised stays empty
// although the run starts with single step set, because LOADSP clears it before a step is
// reported.
TEST_F(Moves, LoadspAndStorespMoveOnlyTheConditionAndSingleStepBits) {
  ebc::Program P;
  P.Loadsp(0, 1).Storesp(3, 0).Storesp(4, 1).Ret();
  Load(P);
  State.R[1] = 0xFD;  // condition set, single step clear
  State.Flags = 0x102;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.Flags, 0x101u);
  EXPECT_EQ(State.R[3], 1u);
  EXPECT_EQ(State.R[4], CodeAddress(6));  // 2 bytes past the STORESP itself
  EXPECT_TRUE(Raised.empty());
}

// The instruction is passed over with its destination untouched: Flags stays 0 after the LOADSP,
// and R3 keeps its 4 after the STORESP.
TEST_F(Moves, LoadspAndStorespWithOtherDedicatedRegistersWarnAndMoveOn) {
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Loadsp(1, 1); }), 2u);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_INSTRUCTION_ENCODING)}));
  EXPECT_EQ(State.Flags, 0u);
  EXPECT_EQ(RunOne([](ebc::Program &P) { P.Storesp(3, 2); }, [&] { State.R[3] = 4; }), 2u);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_INSTRUCTION_ENCODING)}));
  EXPECT_EQ(State.R[3], 4u);
}

TEST_F(Moves, FieldsAtOddAddressesWarnAndReadCorrectly) {
  ebc::Program P;
  P.Mov(Op::MOVqw, R(3), R(2, Nat(1))).Ret();
  // The instruction starts at 1 and its index at 3. The RET at 5 is odd as well, but the single
  // recorded exception shows that instruction fetches do not raise this warning.
  Load(P, 1);  // the index field sits at an odd address
  State.R[2] = 0x100;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.R[3], 0x108u);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_ALIGNMENT_CHECK)}));
}

}  // namespace

// The three indexed forms compiled code uses most, with an index of constant bytes only,
// which needs no decoding, with a positive one of width 1 (up to three natural units),
// which takes a short one, and with the other kinds (negative, wider), each at an aligned
// and an unaligned address, and at an odd Ip, where the field's read raises. R1 = Data,
// R2 = Data + 64 with Data[i] = i.
TEST_F(Moves, IndexedFormsTakeEveryKindOfIndex) {
  const IndexCase Indexes[] = {
      {"(+0,+8)", Nat(0, 8), 8},
      {"(+0,+4)", Nat(0, 4), 4},
      {"(+1,+0)", Nat(1), 8},
      {"(+1,+4)", Nat(1, 4), 12},
      {"(-0,-8)", NegNat(0, 8), -8},
      {"(-1,-4)", NegNat(1, 4), -12},
      {"(+0,+4095)", Nat(0, 4095), 4095},
      {"(+3,+0)", Nat(3), 24},
      {"(+3,+100)", Nat(3, 100), 124},
      {"(+2,+1)", Nat(2, 1), 17},
      {"(+1,+1023)", Nat(1, 1023), 1031},
      {"(-3,-0)", NegNat(3), -24},
      {"(-1,-0)", NegNat(1), -8},
      {"(+5,+0)", Nat(5), 40},
      {"(+20,+8)", Nat(20, 8), 168},
      {"(-0,-1)", NegNat(0, 1), -1},
  };
  for (const IndexCase &C : Indexes) {
    SCOPED_TRACE(C.Name);
    uint64_t Load = 64 + C.Value;
    if (Load + 8 <= Data.size()) {
      EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVqw, R(3), At(2, C.Index)); }), 4u);
      EXPECT_EQ(State.R[3], DataBytes(Load, 8));
      EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVdw, R(3), At(2, C.Index)); }), 4u);
      EXPECT_EQ(State.R[3], DataBytes(Load, 4));
      EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVqw, At(2, C.Index), R(1)); }), 4u);
      EXPECT_EQ(DataBytes(Load, 8), DataAddress());
    }
    EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVqw, R(3), R(2, C.Index)); }), 4u);
    EXPECT_EQ(State.R[3], DataAddress(64) + C.Value);
    EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVww, R(3), R(2, C.Index)); }), 4u);
    EXPECT_EQ(State.R[3], (DataAddress(64) + C.Value) & 0xFFFF);
    EXPECT_TRUE(Raised.empty());
    EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVqw, R(3), R(2, C.Index)); }, {}, 1), 4u);
    EXPECT_EQ(State.R[3], DataAddress(64) + C.Value);
    EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_ALIGNMENT_CHECK)}));
    if (Load + 8 <= Data.size()) {
      EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVdw, R(3), At(2, C.Index)); }, {}, 1), 4u);
      EXPECT_EQ(State.R[3], DataBytes(Load, 4));
      EXPECT_EQ(RunOne([&](ebc::Program &P) { P.Mov(Op::MOVqw, At(2, C.Index), R(1)); }, {}, 1), 4u);
      EXPECT_EQ(DataBytes(Load, 8), DataAddress());
      EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_ALIGNMENT_CHECK)}));
    }
  }
}
