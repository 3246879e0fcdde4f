// PUSH, POP, PUSHn and POPn.
#include "tests/bytevm/engine/VmFixture.h"

using ebc::At;
using ebc::Imm;
using ebc::Nat;
using ebc::Op;
using ebc::R;

namespace {

class StackOps : public VmTest {
 protected:
  // Runs the program, then RET from the entry frame: R0 is restored from R6 first.
  EFI_STATUS RunRestoringR0(ebc::Program &P, const std::function<void()> &Setup = {}) {
    P.Mov(Op::MOVqq, R(0), R(6)).Ret();
    Load(P);
    State.R[6] = EntryR0();
    if (Setup) {
      Setup();
    }
    return Run();
  }
};

TEST_F(StackOps, PushOfR0PushesItsOldValue) {
  ebc::Program P;
  P.Push(false, R(0)).Mov(Op::MOVqq, R(5), R(0));
  ASSERT_EQ(RunRestoringR0(P), EFI_SUCCESS);
  EXPECT_EQ(State.R[5], EntryR0() - 4);
  EXPECT_EQ(static_cast<uint32_t>(WordAt(EntryR0() - 4)), static_cast<uint32_t>(EntryR0()));
}

TEST_F(StackOps, PushAndPopEveryForm) {
  ebc::Program P;
  P.Push(true, R(1, Imm(-2)))     // R1 - 2, 64 bits
      .Push(true, At(2, Nat(1)))  // the 64-bit word at R2 + 8
      .Pushn(R(1))                // natural
      .Push(false, At(2))         // the 32-bit word at R2
      .Pop(false, R(3))           // sign-extended
      .Popn(R(4, Imm(1)))         // natural, plus the field
      .Pop(true, At(2, Nat(2)))   // to memory at R2 + 16
      .Pop(true, R(5));
  ASSERT_EQ(RunRestoringR0(P,
                           [&] {
                             State.R[1] = 0x1000;
                             State.R[2] = DataAddress();
                             SetData<uint64_t>(0, 0x00000000FFFFFFF0);
                             SetData<uint64_t>(8, 0xAAAABBBBCCCCDDDD);
                           }),
            EFI_SUCCESS);
  EXPECT_TRUE(Raised.empty());
  EXPECT_EQ(State.R[3], 0xFFFFFFFFFFFFFFF0u);
  EXPECT_EQ(State.R[4], 0x1001u);
  EXPECT_EQ(DataAt<uint64_t>(16), 0xAAAABBBBCCCCDDDDu);
  EXPECT_EQ(State.R[5], 0xFFEu);
}

TEST_F(StackOps, PopOfAllOnesIntoARegisterSignExtends) {
  ebc::Program P;
  P.Movi(32, R(1), -1, 32).Push(false, R(1)).Pop(false, R(2));
  ASSERT_EQ(RunRestoringR0(P), EFI_SUCCESS);
  EXPECT_EQ(State.R[2], ~0ULL);
}

TEST_F(StackOps, PopIntoR0KeepsThePoppedValuePlusTheField) {
  ebc::Program P;
  P.Push(true, R(6)).Pop(true, R(0, Imm(16))).Mov(Op::MOVqq, R(5), R(0));
  ASSERT_EQ(RunRestoringR0(P), EFI_SUCCESS);
  EXPECT_EQ(State.R[5], EntryR0() + 16);  // the increment of R0 is lost
}

TEST_F(StackOps, PushBelowTheLowLimitIsAStackFaultAfterTheInstruction) {
  ebc::Program P;
  P.Push(true, R(1)).Ret();
  Load(P);
  State.R[0] = State.StackLowLimit + 8;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Stops(EXCEPT_EBC_STACK_FAULT)}));
  EXPECT_EQ(State.R[0], State.StackLowLimit);
  EXPECT_EQ(State.Ip, CodeAddress(2));
}

}  // namespace
