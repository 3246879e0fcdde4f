// CMP and CMPI.
#include "tests/bytevm/engine/VmFixture.h"

using ebc::At;
using ebc::Nat;
using ebc::NegNat;
using ebc::Op;
using ebc::R;

namespace {

using Compares = VmTest;

// R1 and R2 are loaded whole even for the 32-bit form, so a case can put differing bits in the
// high halves that the compare has to ignore.
struct CmpCase {
  Op Condition;
  bool Is64;
  uint64_t R1;
  uint64_t R2;
  bool Expected;
};

constexpr uint64_t MinusOne = ~0ULL;
const CmpCase kCmpCases[] = {
    {Op::CMPeq, false, 0x100000000, 0, true},  // the 32-bit form sees the low halves only
    {Op::CMPeq, true, 0x100000000, 0, false},
    {Op::CMPlte, true, MinusOne, 1, true},
    {Op::CMPulte, true, MinusOne, 1, false},
    {Op::CMPgte, true, MinusOne, 1, false},
    {Op::CMPugte, true, MinusOne, 1, true},
    {Op::CMPlte, false, 0xFFFFFFFF, 1, true},
    {Op::CMPulte, false, 0xFFFFFFFF, 1, false},
    {Op::CMPgte, false, 0x1, 0x100000001, true},
    {Op::CMPugte, false, 0x7FFFFFFF, 0x80000000, false},
    {Op::CMPlte, true, 5, 5, true},
    {Op::CMPgte, true, 5, 5, true},
};

TEST_F(Compares, CmpConditionsInBothForms) {
  for (const CmpCase &C : kCmpCases) {
    SCOPED_TRACE(testing::Message() << ebc::Mnemonic(static_cast<uint8_t>(C.Condition)) << (C.Is64 ? "64 " : "32 ")
                                    << std::hex << C.R1 << ", " << C.R2);
    ebc::Program P;
    P.Cmp(C.Condition, C.Is64, 1, R(2)).Ret();
    Load(P);
    State.R[1] = C.R1;
    State.R[2] = C.R2;
    State.Flags = C.Expected ? 0x100 : 0x101;  // the opposite condition, and a bit that stays
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(State.Flags, C.Expected ? 0x101u : 0x100u);
    EXPECT_EQ(State.Ip, CodeAddress(2));
  }
}

// R1 is 0, so honouring the indirect mark would read address 0. The first compare sets R1 against
// the data address in R2 and finds them unequal; the second compares R3 with the word 8 bytes into
// the data and leaves the condition set. The instructions take 2 and 4 bytes, which puts the RET
// at 6.
TEST_F(Compares, CmpIgnoresOperandOneIndirectAndReadsAnIndirectOperandTwo) {
  ebc::Program P;
  // CMP64eq with operand 1 marked indirect: still the register R1.
  P.Raw({0x45, 0x29}).Cmp(Op::CMPeq, true, 3, At(2, Nat(1))).Ret();
  Load(P);
  State.R[1] = 0;
  State.R[2] = DataAddress();
  State.R[3] = 0xABCDEF;
  SetData<uint64_t>(8, 0xABCDEF);
  State.Flags = 0;
  Raised.clear();
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.Flags, 1u);
  EXPECT_EQ(State.Ip, CodeAddress(6));
}

// Operand 2 in memory through a 16-bit index, at an even Ip and at an odd one, where the
// field's read raises its one warning: every condition and width, with an index of
// constant bytes at every alignment and with the other kinds of index.
TEST_F(Compares, CmpReadsAnIndexedOperandTwoAtEveryAlignment) {
  struct IndexCase {
    const char *Name;
    ebc::Field Index;
    int64_t Offset;  // from R2
  };
  const IndexCase Indexes[] = {
      {"(+0,+8)", Nat(0, 8), 8},  {"(+0,+4)", Nat(0, 4), 4},
      {"(+0,+2)", Nat(0, 2), 2},  {"(+0,+1)", Nat(0, 1), 1},
      {"(+1,+0)", Nat(1), 8},     {"(-0,-8)", NegNat(0, 8), -8},
      {"(+2,+4)", Nat(2, 4), 20}, {"(+0,+4095)", Nat(0, 4095), 4095},
  };
  Data.resize(8192);
  for (const IndexCase &I : Indexes) {
    for (const CmpCase &C : kCmpCases) {
      for (size_t Offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << ebc::Mnemonic(static_cast<uint8_t>(C.Condition)) << (C.Is64 ? "64 " : "32 ")
                                        << std::hex << C.R1 << ", @R2" << I.Name << " = " << C.R2 << " at +" << Offset);
        ebc::Program P;
        P.Cmp(C.Condition, C.Is64, 1, At(2, I.Index)).Ret();
        Load(P, Offset);
        State.R[1] = C.R1;
        State.R[2] = DataAddress(64);
        SetData<uint64_t>(64 + I.Offset, C.R2);
        State.Flags = C.Expected ? 0x100 : 0x101;
        Raised.clear();
        EXPECT_EQ(Run(), EFI_SUCCESS);
        EXPECT_EQ(State.Flags, C.Expected ? 0x101u : 0x100u);
        EXPECT_EQ(State.Ip, CodeAddress(Offset + 4));
        EXPECT_EQ(Raised, std::vector<RaisedException>(Offset, Continues(EXCEPT_EBC_ALIGNMENT_CHECK)));
      }
    }
  }
}

// The stack pointer as operand 2's base: the even and the odd Ip agree.
TEST_F(Compares, CmpWithAnIndexOnRZeroReadsTheStack) {
  for (bool Is64 : {true, false}) {
    bool Conditions[2];
    for (size_t Offset : {0, 1}) {
      ebc::Program P;
      P.Cmp(Op::CMPulte, Is64, 1, At(0, Nat(0, 16))).Ret();
      Load(P, Offset);
      State.R[1] = WordAt(State.R[0] + 16) - 1;
      State.Flags = 0;
      EXPECT_EQ(Run(), EFI_SUCCESS);
      Conditions[Offset] = (State.Flags & 1) != 0;
    }
    EXPECT_EQ(Conditions[0], Conditions[1]);
  }
}

struct CmpiCase {
  Op Condition;
  bool Is64;
  uint64_t R1;
  int64_t Immediate;
  unsigned ImmBits;
  bool Expected;
};

// An immediate of -1 counts as 0xFFFFFFFF in the 64-bit unsigned compares, so 0x100000000 is above
// it. CMPIeq in 64 bits extends the sign instead, so -1 equals a register of all ones.
TEST_F(Compares, CmpiConditions) {
  const CmpiCase Cases[] = {
      // The 64-bit unsigned compares take the zero-extended low 32 bits of the immediate.
      {Op::CMPIulte, true, 0xFFFFFFFF, -1, 16, true},
      {Op::CMPIulte, true, 0x100000000, -1, 16, false},
      {Op::CMPIugte, true, 0x100000000, -1, 32, true},
      {Op::CMPIeq, true, ~0ULL, -1, 16, true},
      {Op::CMPIlte, true, static_cast<uint64_t>(-5), -4, 32, true},
      {Op::CMPIgte, true, 3, -4, 16, true},
      {Op::CMPIeq, false, 0x7FFFFFFFFFFFFFFF, -1, 32, true},
      {Op::CMPIlte, false, 0x80000000, 0, 16, true},
      {Op::CMPIulte, false, 0x80000000, 0, 16, false},
      {Op::CMPIugte, false, 0x1FFFFFFFF, -1, 16, true},
  };
  for (const CmpiCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << ebc::Mnemonic(static_cast<uint8_t>(C.Condition)) << (C.Is64 ? "64 " : "32 ")
                                    << std::hex << C.R1 << ", " << std::dec << C.Immediate);
    ebc::Program P;
    P.Cmpi(C.Condition, C.Is64, R(1), C.Immediate, C.ImmBits).Ret();
    Load(P);
    State.R[1] = C.R1;
    // Starts from the opposite condition, so a compare that writes nothing fails the case.
    State.Flags = C.Expected ? 0 : 1;
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(State.Flags, C.Expected ? 1u : 0u);
    // The opcode and operand bytes take 2, followed by 2 or 4 bytes of immediate.
    EXPECT_EQ(State.Ip, CodeAddress(C.ImmBits == 16 ? 4 : 6));
  }
}

TEST_F(Compares, CmpiReadsAnIndirectOperandThroughItsIndex) {
  ebc::Program P;
  P.Cmpi(Op::CMPIeq, false, At(1, Nat(1)), -2, 32).Ret();
  Load(P);
  State.R[1] = DataAddress();
  // One natural unit is 8 bytes, and 0xFFFFFFFE is -2 as a 32-bit word. The index and the
  // immediate add 2 and 4 bytes to the instruction, so the RET is at 8.
  SetData<uint32_t>(8, 0xFFFFFFFE);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.Flags, 1u);
  EXPECT_EQ(State.Ip, CodeAddress(8));
}

// The fault is one that continues: only the 2-byte index is skipped, so the next fetch is at 4.
// BREAK 4 raises nothing, which leaves a single recorded exception, and bit 8 of Flags survives
// because no compare took place.
TEST_F(Compares, CmpiIndexOnADirectOperandContinuesAtTheImmediate) {
  ebc::Program P;
  // CMPIeq R1(+index): the immediate's bytes 00 04 then run as BREAK 4.
  P.Raw({0x2D, 0x11}).Raw16(0).Raw({0x00, 0x04}).Ret();
  Load(P);
  State.Flags = 0x100;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_INSTRUCTION_ENCODING)}));
  EXPECT_EQ(State.Flags, 0x100u);
  EXPECT_EQ(State.Ip, CodeAddress(6));
}

}  // namespace
