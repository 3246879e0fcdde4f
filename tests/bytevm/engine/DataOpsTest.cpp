// The nineteen data operations NOT to EXTNDD.
#include "tests/bytevm/engine/VmFixture.h"

using ebc::At;
using ebc::Imm;
using ebc::Nat;
using ebc::NegNat;
using ebc::Op;
using ebc::R;

namespace {

// Only the sign bit is set, so the shifts differ visibly: SHR by 63 brings it down to 1, while
// ASHR by 4 copies it into 0xF800000000000000.
constexpr uint64_t kMin64 = 0x8000000000000000ULL;

class DataOps : public VmTest {
 protected:
  // Runs Operation R1, R2[(Immediate)] with the given register values; the result is R1.
  void RunOp(Op Operation, bool Is64, uint64_t R1, uint64_t R2, const ebc::Field &F = {}) {
    ebc::Program P;
    P.DataOp(Operation, Is64, R(1), R(2, F)).Ret();
    Load(P);
    State.R[1] = R1;
    State.R[2] = R2;
    // Each call starts with an empty record, so a test can call RunOp repeatedly and check only
    // the latest operation.
    Raised.clear();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    // An instruction is 2 bytes, or 4 with its 16-bit field. This holds for faulting operations
    // too, so a divide by zero must advance before it ends the run.
    EXPECT_EQ(State.Ip, CodeAddress(F.Kind == ebc::Field::None ? 2 : 4));
  }
};

// R1 is the first operand and is also overwritten by the result. NOT and NEG take their value from
// R2 alone, so their R1 of 5 must leave no trace.
struct OpCase {
  Op Operation;
  bool Is64;
  uint64_t R1;
  uint64_t R2;
  uint64_t Expected;
};

// Signed division truncates toward zero: -7 / 2 is -3 with remainder -1, whereas DIVU reads the
// same 32 bits as 0xFFFFFFF9 and gives 0x7FFFFFFC. Products keep their low bits, so 2^32 times
// 2^32 is 0 in 64 bits.
TEST_F(DataOps, ResultsOfEveryOperationInBothForms) {
  const uint64_t Minus7 = static_cast<uint64_t>(-7);
  // The 32-bit forms drop the high half of their inputs: MODU takes 0x1FFFFFFFF as 0xFFFFFFFF, and
  // modulo 0x10 that leaves 0xF. A 32-bit ASHR by 36 shifts by 36 - 32 = 4. EXTNDW looks at 16
  // bits only, so bit 16 of 0x17FFF is lost and the clear bit 15 leaves a positive 0x7FFF.
  const OpCase Cases[] = {
      {Op::NOT, true, 5, 0xF0, ~0xF0ULL},
      {Op::NOT, false, 5, 0xF0, 0xFFFFFF0F},
      {Op::NEG, true, 5, 3, static_cast<uint64_t>(-3)},
      {Op::NEG, false, 5, 3, 0xFFFFFFFD},
      {Op::ADD, false, 0xFFFFFFFF00000001, 1, 2},  // the upper half of a 32-bit result is 0
      {Op::ADD, true, ~0ULL, 2, 1},
      {Op::SUB, true, 1, 2, ~0ULL},
      {Op::SUB, false, 1, 2, 0xFFFFFFFF},
      {Op::MUL, false, static_cast<uint64_t>(-3), 5, 0xFFFFFFF1},
      {Op::MUL, true, 1ULL << 32, 1ULL << 32, 0},
      {Op::MULU, false, 0xFFFFFFFF, 0xFFFFFFFF, 1},
      {Op::MULU, true, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE00000001},
      {Op::DIV, true, Minus7, 2, static_cast<uint64_t>(-3)},
      {Op::DIV, false, 0xFFFFFFF9, 2, 0xFFFFFFFD},
      {Op::DIVU, false, 0xFFFFFFF9, 2, 0x7FFFFFFC},
      {Op::DIVU, true, Minus7, 2, Minus7 / 2},
      {Op::MOD, true, Minus7, 2, ~0ULL},
      {Op::MOD, false, 0xFFFFFFF9, 2, 0xFFFFFFFF},
      {Op::MODU, true, 7, 2, 1},
      {Op::MODU, false, 0x1FFFFFFFF, 0x10, 0xF},
      {Op::AND, true, 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0x0F000F000F000F00},
      {Op::OR, false, 0xFF00000000000001, 0x10, 0x11},
      {Op::XOR, true, 0xFF, 0x0F, 0xF0},
      {Op::SHL, true, 3, 64, 3},  // counts are masked to 6 bits
      {Op::SHL, true, 3, 65, 6},
      {Op::SHL, false, 3, 32, 3},  // and to 5 bits in the 32-bit form
      {Op::SHL, false, 0x80000001, 1, 2},
      {Op::SHR, true, kMin64, 63, 1},
      {Op::SHR, false, 0xF0000000F0000000, 4, 0x0F000000},
      {Op::ASHR, true, kMin64, 4, 0xF800000000000000},
      {Op::ASHR, false, 0x80000000, 4, 0xF8000000},
      {Op::ASHR, false, 0x80000000, 36, 0xF8000000},
      {Op::EXTNDB, true, 0, 0x80, 0xFFFFFFFFFFFFFF80},
      {Op::EXTNDB, false, 0, 0x80, 0xFFFFFF80},
      {Op::EXTNDW, true, 0, 0x17FFF, 0x7FFF},
      {Op::EXTNDW, true, 0, 0x8000, 0xFFFFFFFFFFFF8000},
      {Op::EXTNDD, true, 0, 0x80000000, 0xFFFFFFFF80000000},
      {Op::EXTNDD, false, 0, 0x80000000, 0x80000000},
  };
  for (const OpCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << ebc::Mnemonic(static_cast<uint8_t>(C.Operation)) << (C.Is64 ? "64 " : "32 ")
                                    << std::hex << C.R1 << ", " << C.R2);
    RunOp(C.Operation, C.Is64, C.R1, C.R2);
    EXPECT_EQ(State.R[1], C.Expected);
    EXPECT_TRUE(Raised.empty());
  }
}

// The most negative value divided by -1 has no quotient the processor can produce: it
// wraps to the most negative value, and the remainder is 0.
TEST_F(DataOps, MostNegativeByMinusOneDoesNotFault) {
  // Both widths need their own case. 0x80000000 and 0xFFFFFFFF are the most negative value and -1
  // only when read as 32-bit numbers; in 64 bits they are plain positive values.
  const OpCase Cases[] = {
      {Op::DIV, true, kMin64, ~0ULL, kMin64},
      {Op::MOD, true, kMin64, ~0ULL, 0},
      {Op::DIV, false, 0x80000000, 0xFFFFFFFF, 0x80000000},
      {Op::MOD, false, 0x80000000, 0xFFFFFFFF, 0},
  };
  for (const OpCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << ebc::Mnemonic(static_cast<uint8_t>(C.Operation)) << (C.Is64 ? "64" : "32"));
    RunOp(C.Operation, C.Is64, C.R1, C.R2);
    EXPECT_EQ(State.R[1], C.Expected);
    EXPECT_TRUE(Raised.empty());
  }
}

// R1 starts at 77, so a result of 0 must have been stored. The exception is fatal, but RunOp's own
// check of Ip requires the instruction to have been passed first.
TEST_F(DataOps, DivideByZeroStoresZeroAdvancesAndEnds) {
  for (Op Operation : {Op::DIV, Op::DIVU, Op::MOD, Op::MODU}) {
    for (bool Is64 : {true, false}) {
      SCOPED_TRACE(testing::Message() << ebc::Mnemonic(static_cast<uint8_t>(Operation)) << (Is64 ? "64" : "32"));
      // In the 32-bit form only the low half of the divisor counts.
      RunOp(Operation, Is64, 77, Is64 ? 0 : 0x100000000);
      EXPECT_EQ(State.R[1], 0u);
      EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_DIVIDE_ERROR)}));
    }
  }
}

TEST_F(DataOps, ImmediateAndIndexFieldsOfOperandTwo) {
  // The immediate is added to R2 before the operation: 0xFFFFFFFF + (0 + 1) wraps to 0 in 32 bits,
  // and below 10 + (5 - 1) is 14.
  RunOp(Op::ADD, false, 0xFFFFFFFF, 0, Imm(1));
  EXPECT_EQ(State.R[1], 0u);
  RunOp(Op::ADD, true, 10, 5, Imm(-1));
  EXPECT_EQ(State.R[1], 14u);

  // ADD32 R1, @R2(+1n): the 32-bit word is sign-extended for ADD, zero-extended for AND.
  ebc::Program P;
  P.DataOp(Op::ADD, false, R(1), At(2, Nat(1))).DataOp(Op::AND, true, R(3), At(2, Nat(1))).Ret();
  Load(P);
  // The low word is -1 to the 32-bit ADD, which adds it to the 1 in R1's low half and gets 0. The
  // 64-bit AND reads all 8 bytes, and against all ones it returns them unchanged.
  SetData<uint64_t>(8, 0x12345678FFFFFFFF);
  State.R[1] = 0x100000001;
  State.R[2] = DataAddress();
  State.R[3] = ~0ULL;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.R[1], 0u);
  EXPECT_EQ(State.R[3], 0x12345678FFFFFFFFu);
}

// A direct operand 1 with an indirect operand 2, with a 16-bit index or none, the forms
// compilers give an operation on a stack slot, a member or an element: at an even Ip
// every kind of index, base register and alignment gives what the general worker gives,
// which the same instruction takes at an odd Ip, with the one warning a field raises
// there. Data holds bytes that set the sign bits of 32- and 64-bit words; R2 = Data + 64.
TEST_F(DataOps, IndexedOperandTwoRunsAsTheGeneralWorker) {
  struct IndexCase {
    const char *Name;
    unsigned Base;
    ebc::Field Index;
  };
  const IndexCase Indexes[] = {
      {"@R2(+0,+8)", 2, Nat(0, 8)},        // constant bytes, aligned
      {"@R2(+0,+0)", 2, Nat(0, 0)},        // index 0
      {"@R2(+0,+4)", 2, Nat(0, 4)},        // 4-aligned: split in the 64-bit form
      {"@R2(+0,+6)", 2, Nat(0, 6)},        // 2-aligned: split in both forms
      {"@R2(+0,+1)", 2, Nat(0, 1)},        // odd address
      {"@R2(+1,+0)", 2, Nat(1)},           // a natural unit
      {"@R2(+2,+4)", 2, Nat(2, 4)},        // a wider index
      {"@R2(-0,-8)", 2, NegNat(0, 8)},     // negative constant
      {"@R2(-1,-4)", 2, NegNat(1, 4)},     // negative with a natural unit
      {"@R0(+0,+16)", 0, Nat(0, 16)},      // the stack pointer as base
      {"@R2(+0,+4095)", 2, Nat(0, 4095)},  // the largest constant
      {"@R2", 2, {}},                      // no index, aligned
      {"@R0", 0, {}},                      // no index on the stack pointer
      {"@R3", 3, {}},                      // no index, 4-aligned: split in the 64-bit form
      {"@R4", 4, {}},                      // no index, odd address
  };
  const Op Operations[] = {Op::ADD, Op::SUB, Op::MUL, Op::MULU, Op::AND, Op::OR,
                           Op::XOR, Op::SHL, Op::SHR, Op::ASHR, Op::NEG, Op::DIVU};
  Data.resize(8192);
  for (size_t I = 0; I < Data.size(); I++) {
    Data[I] = static_cast<uint8_t>(I * 37 + 0x83);
  }
  for (const IndexCase &C : Indexes) {
    for (Op Operation : Operations) {
      for (bool Is64 : {true, false}) {
        SCOPED_TRACE(testing::Message() << ebc::Mnemonic(static_cast<uint8_t>(Operation)) << (Is64 ? "64 " : "32 ")
                                        << "R1, " << C.Name);
        uint64_t Results[2];
        for (size_t Offset : {0, 1}) {
          ebc::Program P;
          P.DataOp(Operation, Is64, R(1), At(C.Base, C.Index)).Ret();
          Load(P, Offset);
          State.R[1] = 0xFFFFFFFF80000003;
          State.R[2] = DataAddress(64);
          State.R[3] = DataAddress(68);
          State.R[4] = DataAddress(65);
          State.Flags = 0x100;
          Raised.clear();
          EXPECT_EQ(Run(), EFI_SUCCESS);
          Results[Offset] = State.R[1];
          const bool HasIndex = C.Index.Kind != ebc::Field::None;
          EXPECT_EQ(State.Ip, CodeAddress(Offset + (HasIndex ? 4 : 2)));
          EXPECT_EQ(State.Flags, 0x100u);
          EXPECT_EQ(Raised, std::vector<RaisedException>(HasIndex ? Offset : 0, Continues(EXCEPT_EBC_ALIGNMENT_CHECK)));
        }
        EXPECT_EQ(Results[0], Results[1]);
      }
    }
  }
}

// The values of the indexed form: 32-bit operands extended as the operation says, shift
// counts masked, the upper half of a 32-bit result 0.
TEST_F(DataOps, IndexedOperandTwoIsReadAtTheOperationWidth) {
  struct IndexedCase {
    Op Operation;
    bool Is64;
    uint64_t R1;
    uint64_t Word;  // at Data + 8
    uint64_t Expected;
  };
  const IndexedCase Cases[] = {
      {Op::MUL, false, 3, 0x77777777FFFFFFFE, 0xFFFFFFFA},
      {Op::MUL, true, 3, 0xFFFFFFFFFFFFFFFE, 0xFFFFFFFFFFFFFFFA},
      {Op::SUB, false, 0xFFFFFFFF00000001, 2, 0xFFFFFFFF},
      {Op::ADD, true, 1ULL << 32, 0x100000001, 0x200000001},
      {Op::XOR, false, 0xFFFFFFFFFFFFFFFF, 0x12345678F0F0F0F0, 0x0F0F0F0F},
      {Op::SHL, false, 3, 32 + 0x100000000, 3},
      {Op::SHR, true, kMin64, 63 + 64, 1},
      {Op::ASHR, false, 0x80000000, 0x400000004, 0xF8000000},
      {Op::AND, true, ~0ULL, 0x8000000000000001, 0x8000000000000001},
  };
  for (const IndexedCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << ebc::Mnemonic(static_cast<uint8_t>(C.Operation)) << (C.Is64 ? "64" : "32"));
    ebc::Program P;
    P.DataOp(C.Operation, C.Is64, R(1), At(2, Nat(0, 8))).Ret();
    Load(P);
    SetData<uint64_t>(8, C.Word);
    State.R[1] = C.R1;
    State.R[2] = DataAddress();
    Raised.clear();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(State.R[1], C.Expected);
    EXPECT_EQ(DataAt<uint64_t>(8), C.Word);
    EXPECT_TRUE(Raised.empty());
  }
}

// NEG replaces the low 4 bytes with -5, or 0xFFFFFFFB, and the upper 0x11111111 stays. ADD reads
// 0x100 from memory, adds 5 and writes the sum back. R1 is still the address, as an indirect
// operand 1 sends the result to memory and not to the register.
TEST_F(DataOps, IndirectOperandOneIsReadThenOverwrittenAtItsWidth) {
  ebc::Program P;
  P.DataOp(Op::NEG, false, At(1), R(2)).DataOp(Op::ADD, true, At(3), R(2)).Ret();
  Load(P);
  SetData<uint64_t>(0, 0x1111111122222222);
  SetData<uint64_t>(8, 0x100);
  State.R[1] = DataAddress();
  State.R[2] = 5;
  State.R[3] = DataAddress(8);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(DataAt<uint64_t>(0), 0x11111111FFFFFFFBu);  // only 32 bits written
  EXPECT_EQ(DataAt<uint64_t>(8), 0x105u);
  EXPECT_EQ(State.R[1], DataAddress());
}

}  // namespace
