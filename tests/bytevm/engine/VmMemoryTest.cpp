// How VM memory and code-stream reads touch memory at every alignment.
#include <functional>

#include "bytevm/engine/VmMemory.h"
#include "tests/bytevm/engine/TrackingVmMemoryAccess.h"
#include "tests/bytevm/engine/VmFixture.h"

using ebc::At;
using ebc::Op;
using ebc::R;

namespace {

class VmMemory : public VmTest {
 protected:
  VmMemory() {
    for (size_t I = 0; I < 64; I++) {
      Data[I] = static_cast<uint8_t>(0xA0 + I);
    }
    VmAccessLog.clear();
  }
  // Expected accesses as (kind, offset from the data buffer, bytes); values are checked
  // separately, so they are filled from the log.
  std::vector<VmAccess> Expect(AccessKind Kind, const std::vector<std::pair<uint64_t, unsigned>> &Pieces) {
    std::vector<VmAccess> Out;
    for (auto [Offset, Bytes] : Pieces) {
      Out.push_back({Kind, DataAddress(Offset), Bytes, 0});
    }
    return Out;
  }
  static std::vector<VmAccess> WithoutValues(std::vector<VmAccess> Log) {
    for (VmAccess &A : Log) {
      A.Value = 0;
    }
    return Log;
  }
  // Runs one instruction and a RET with R2 = Data + 4 and R3 = 0x1122334455667788, the
  // access log cleared first; returns the instruction's length.
  size_t RunOneAtData4(const std::function<void(ebc::Program &)> &Emit) {
    ebc::Program P;
    Emit(P);
    size_t Length = P.Size();
    P.Ret();
    Load(P);
    State.R[2] = DataAddress(4);
    State.R[3] = 0x1122334455667788;
    VmAccessLog.clear();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    return Length;
  }
  uint64_t Bytes(size_t Offset, unsigned Count) const {
    uint64_t Value = 0;
    memcpy(&Value, Data.data() + Offset, Count);
    return Value;
  }
};

struct ReadCase {
  const char *Name;
  unsigned Bytes;  // 2, 4, 8, or 0 for the natural read
  uint64_t Offset;
  std::vector<std::pair<uint64_t, unsigned>> Pieces;
};

TEST_F(VmMemory, ReadsSplitUnalignedAddressesIntoAscendingPieces) {
  const ReadCase Cases[] = {
      {"read16 aligned", 2, 2, {{2, 2}}},
      {"read16 odd", 2, 3, {{3, 1}, {4, 1}}},
      {"read32 aligned", 4, 4, {{4, 4}}},
      {"read32 at 2 mod 4", 4, 6, {{6, 2}, {8, 2}}},
      {"read32 odd", 4, 5, {{5, 1}, {6, 1}, {7, 1}, {8, 1}}},
      {"read64 aligned", 8, 8, {{8, 8}}},
      {"read64 at 4 mod 8", 8, 12, {{12, 4}, {16, 4}}},
      {"read64 at 2 mod 8", 8, 10, {{10, 2}, {12, 2}, {14, 2}, {16, 2}}},
      {"read64 odd", 8, 9, {{9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}}},
      {"natural aligned", 0, 16, {{16, 8}}},
      {"natural at 4 mod 8", 0, 20, {{20, 1}, {21, 1}, {22, 1}, {23, 1}, {24, 1}, {25, 1}, {26, 1}, {27, 1}}},
  };
  for (const ReadCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    VmAccessLog.clear();
    uint64_t Address = DataAddress(C.Offset);
    uint64_t Value = C.Bytes == 2   ? VmRead16(&State, Address)
                     : C.Bytes == 4 ? VmRead32(&State, Address)
                     : C.Bytes == 8 ? VmRead64(&State, Address)
                                    : VmReadNatural(&State, Address);
    EXPECT_EQ(Value, Bytes(C.Offset, C.Bytes == 0 ? 8 : C.Bytes));
    std::vector<VmAccess> Want;
    for (auto [Offset, Count] : C.Pieces) {
      Want.push_back({AccessKind::Load, DataAddress(Offset), Count, 0});
    }
    EXPECT_EQ(WithoutValues(VmAccessLog), Want);
  }
}

struct WriteCase {
  const char *Name;
  unsigned Bytes;  // 2, 4, 8, or 0 for the natural write
  uint64_t Offset;
  std::vector<VmAccess> Stores;  // offsets in Address; rebased on the data buffer
};

TEST_F(VmMemory, WritesSplitUnalignedAddressesIntoAscendingStores) {
  const auto S = [](uint64_t Offset, unsigned Count, uint64_t Value) {
    return VmAccess{AccessKind::Store, Offset, Count, Value};
  };
  const WriteCase Cases[] = {
      {"write16 odd", 2, 1, {S(1, 1, 0x34), S(2, 1, 0x12)}},
      {"write16 aligned", 2, 2, {S(2, 2, 0x1234)}},
      {"write32 at 2 mod 4", 4, 2, {S(2, 2, 0x5678), S(4, 2, 0x1234)}},
      {"write32 odd", 4, 3, {S(3, 1, 0x78), S(4, 1, 0x56), S(5, 1, 0x34), S(6, 1, 0x12)}},
      {"write64 at 4 mod 8", 8, 4, {S(4, 4, 0x9ABCDEF0), S(8, 4, 0x12345678)}},
      {"write64 aligned", 8, 8, {S(8, 8, 0x123456789ABCDEF0)}},
      {"natural at 2 mod 8", 0, 2, {S(2, 2, 0xDEF0), S(4, 2, 0x9ABC), S(6, 2, 0x5678), S(8, 2, 0x1234)}},
  };
  for (const WriteCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    VmAccessLog.clear();
    uint64_t Address = DataAddress(C.Offset);
    uint64_t Value = C.Bytes == 2 ? 0x1234 : C.Bytes == 4 ? 0x12345678 : 0x123456789ABCDEF0;
    if (C.Bytes == 2) {
      VmWrite16(&State, Address, Value);
    } else if (C.Bytes == 4) {
      VmWrite32(&State, Address, Value);
    } else if (C.Bytes == 8) {
      VmWrite64(&State, Address, Value);
    } else {
      VmWriteNatural(&State, Address, Value);
    }
    std::vector<VmAccess> Want = C.Stores;
    for (VmAccess &A : Want) {
      A.Address = DataAddress(A.Address);
    }
    EXPECT_EQ(VmAccessLog, Want);
    EXPECT_EQ(Bytes(C.Offset, C.Bytes == 0 ? 8 : C.Bytes), Value);
  }
}

TEST_F(VmMemory, Write8IsOneByteAnywhere) {
  VmWrite8(&State, DataAddress(7), 0x1FF);
  EXPECT_EQ(VmAccessLog, (std::vector<VmAccess>{{AccessKind::Store, DataAddress(7), 1, 0xFF}}));
  EXPECT_EQ(VmRead8(&State, DataAddress(7)), 0xFF);
}

struct FetchCase {
  const char *Name;
  unsigned Bytes;
  uint32_t FieldOffset;  // from the code start; Ip is at the code start
  size_t Alignments;     // warnings raised
};

TEST_F(VmMemory, CodeFieldsAtOddAddressesRaiseOneWarningPerOddPiece) {
  const FetchCase Cases[] = {
      {"16 even", 2, 2, 0},       {"16 odd", 2, 3, 1},        {"32 at 2 mod 4", 4, 2, 0}, {"32 odd", 4, 1, 2},
      {"64 at 4 mod 8", 8, 4, 0}, {"64 at 2 mod 8", 8, 2, 0}, {"64 odd", 8, 3, 4},
  };
  ebc::Program P;
  for (int I = 0; I < 32; I++) {
    P.Raw({static_cast<uint8_t>(0x10 + I)});
  }
  for (const FetchCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Load(P);
    Raised.clear();
    uint64_t Value = C.Bytes == 2   ? FetchCode16(&State, C.FieldOffset)
                     : C.Bytes == 4 ? FetchCode32(&State, C.FieldOffset)
                                    : FetchCode64(&State, C.FieldOffset);
    uint64_t Want = 0;
    memcpy(&Want, Code.data() + C.FieldOffset, C.Bytes);
    EXPECT_EQ(Value, Want);
    EXPECT_EQ(Raised, std::vector<RaisedException>(C.Alignments, Continues(EXCEPT_EBC_ALIGNMENT_CHECK)));
  }
}

TEST_F(VmMemory, SignedFetchExtendsSixteenBitImmediates) {
  ebc::Program P;
  P.Raw16(0xFFFE).Raw16(0x7FFF);
  Load(P);
  EXPECT_EQ(FetchCode16Signed(&State, 0), -2);
  EXPECT_EQ(FetchCode16Signed(&State, 2), 0x7FFF);
  EXPECT_EQ(FetchCode16(&State, 0), 0xFFFE);
}

TEST_F(VmMemory, OddPieceIsReadAtTheIpTheCallbackLeaves) {
  ebc::Program P;
  P.Raw({0, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x55});
  Load(P);
  OnException = [&](EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT_EBC &Context) { Context.Ip += 10; };
  EXPECT_EQ(FetchCode16(&State, 1), 0x5544);
  EXPECT_EQ(State.Ip, CodeAddress(10));
}

// Executors use the read of their move size: a 64-bit move splits into 32-bit halves,
// a natural move into bytes.
TEST_F(VmMemory, MovesUseTheirOwnSplit) {
  ebc::Program P;
  P.Mov(Op::MOVqq, R(3), At(2)).Mov(Op::MOVnw, R(4), At(2)).Ret();
  Load(P);
  State.R[2] = DataAddress(4);
  VmAccessLog.clear();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.R[3], Bytes(4, 8));
  EXPECT_EQ(State.R[4], Bytes(4, 8));
  std::vector<VmAccess> Want = Expect(AccessKind::Load, {{4, 4}, {8, 4}});
  std::vector<VmAccess> Bytewise =
      Expect(AccessKind::Load, {{4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}});
  Want.insert(Want.end(), Bytewise.begin(), Bytewise.end());
  EXPECT_EQ(WithoutValues(DataAccesses()), Want);
}

// Indexed loads and stores, and data operations on an indirect operand 2 with an index
// or none, at unaligned data addresses split like the unindexed moves, and read each
// index field once.
TEST_F(VmMemory, IndexedOperandsSplitUnalignedDataAndFetchEachFieldOnce) {
  struct IndexedCase {
    const char *Name;
    std::function<void(ebc::Program &)> Emit;
    AccessKind Kind;
    std::vector<std::pair<uint64_t, unsigned>> Pieces;  // offsets from the data buffer
  };
  const IndexedCase Cases[] = {
      {"MOVqw R3, @R2(+1n)",
       [](ebc::Program &P) { P.Mov(Op::MOVqw, R(3), At(2, ebc::Nat(1))); },
       AccessKind::Load,
       {{12, 4}, {16, 4}}},
      {"MOVnw R3, @R2(+1n)",
       [](ebc::Program &P) { P.Mov(Op::MOVnw, R(3), At(2, ebc::Nat(1))); },
       AccessKind::Load,
       {{12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 1}}},
      {"MOVdw R3, @R2(+0n+2)",
       [](ebc::Program &P) { P.Mov(Op::MOVdw, R(3), At(2, ebc::Nat(0, 2))); },
       AccessKind::Load,
       {{6, 2}, {8, 2}}},
      {"MOVqw @R2(+1n), R3",
       [](ebc::Program &P) { P.Mov(Op::MOVqw, At(2, ebc::Nat(1)), R(3)); },
       AccessKind::Store,
       {{12, 4}, {16, 4}}},
      {"MOVww @R2(+0n+1), R3",
       [](ebc::Program &P) { P.Mov(Op::MOVww, At(2, ebc::Nat(0, 1)), R(3)); },
       AccessKind::Store,
       {{5, 1}, {6, 1}}},
      {"ADD64 R3, @R2(+0n+0)",
       [](ebc::Program &P) { P.DataOp(Op::ADD, true, R(3), At(2, ebc::Nat(0, 0))); },
       AccessKind::Load,
       {{4, 4}, {8, 4}}},
      {"MUL32 R3, @R2(+0n+2)",
       [](ebc::Program &P) { P.DataOp(Op::MUL, false, R(3), At(2, ebc::Nat(0, 2))); },
       AccessKind::Load,
       {{6, 2}, {8, 2}}},
      {"XOR32 R3, @R2(+0n+4)",
       [](ebc::Program &P) { P.DataOp(Op::XOR, false, R(3), At(2, ebc::Nat(0, 4))); },
       AccessKind::Load,
       {{8, 4}}},
      {"SUB64 R3, @R2(+1n)",
       [](ebc::Program &P) { P.DataOp(Op::SUB, true, R(3), At(2, ebc::Nat(1))); },
       AccessKind::Load,
       {{12, 4}, {16, 4}}},
      {"SHL32 R3, @R2(-0n-1)",
       [](ebc::Program &P) { P.DataOp(Op::SHL, false, R(3), At(2, ebc::NegNat(0, 1))); },
       AccessKind::Load,
       {{3, 1}, {4, 1}, {5, 1}, {6, 1}}},
      {"ADD64 R3, @R2",
       [](ebc::Program &P) { P.DataOp(Op::ADD, true, R(3), At(2)); },
       AccessKind::Load,
       {{4, 4}, {8, 4}}},
      {"MULU32 R3, @R2", [](ebc::Program &P) { P.DataOp(Op::MULU, false, R(3), At(2)); }, AccessKind::Load, {{4, 4}}},
  };
  for (const IndexedCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    size_t Length = RunOneAtData4(C.Emit);
    EXPECT_EQ(WithoutValues(DataAccesses()), Expect(C.Kind, C.Pieces));
    // The opcode word and the index field, if any, of the instruction, then the RET's
    // opcode word.
    std::vector<uint64_t> Fetched;
    for (const VmAccess &A : VmAccessLog) {
      if (A.Kind == AccessKind::Fetch) {
        Fetched.push_back(A.Address - CodeAddress());
      }
    }
    EXPECT_EQ(Fetched, Length == 4 ? (std::vector<uint64_t>{0, 2, 4}) : (std::vector<uint64_t>{0, 2}));
  }
}

// A 32-bit push leaves R0 4-aligned only; the 64-bit push after it stores in halves.
TEST_F(VmMemory, PushAfterAThirtyTwoBitPushStoresInHalves) {
  ebc::Program P;
  P.Push(false, R(1)).Push(true, R(2)).Mov(Op::MOVqq, R(0), R(3)).Ret();
  Load(P);
  State.R[3] = EntryR0();
  State.R[1] = 0x11111111;
  State.R[2] = 0x2222222233333333;
  VmAccessLog.clear();
  Run();
  uint64_t Top = EntryR0();
  EXPECT_EQ(DataAccesses(), (std::vector<VmAccess>{{AccessKind::Store, Top - 4, 4, 0x11111111},
                                                   {AccessKind::Store, Top - 12, 4, 0x33333333},
                                                   {AccessKind::Store, Top - 8, 4, 0x22222222}}));
}

// CALL and RET on a stack that a 32-bit push left 4-aligned: the frame goes on in 32-bit
// halves, and RET reads the return address in halves and the saved frame pointer, a
// natural value, byte by byte.
TEST_F(VmMemory, CallAndRetOnAFourAlignedStackSplitTheirFrame) {
  ebc::Program P;
  ebc::Label Sub = P.NewLabel();
  P.Push(false, R(1)).Call(Sub).Mov(Op::MOVqq, R(0), R(3)).Ret().Bind(Sub).Ret();
  Load(P);
  State.R[3] = EntryR0();
  VmAccessLog.clear();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  uint64_t Top = EntryR0();
  std::vector<VmAccess> Want = {
      {AccessKind::Store, Top - 4, 4, 0},                                        // PUSH32
      {AccessKind::Store, Top - 12, 4, 0},                                       // caller's frame pointer
      {AccessKind::Store, Top - 8, 4, 0},  {AccessKind::Store, Top - 20, 4, 0},  // return address
      {AccessKind::Store, Top - 16, 4, 0}, {AccessKind::Load, Top - 20, 4, 0},  {AccessKind::Load, Top - 16, 4, 0}};
  for (uint64_t Offset = 12; Offset > 4; Offset--) {
    Want.push_back({AccessKind::Load, Top - Offset, 1, 0});
  }
  EXPECT_EQ(WithoutValues(DataAccesses()), Want);
  EXPECT_EQ(State.R[0], EntryR0());
}

// A copy between unaligned slots reads both indexes once, in order, then splits the load
// and the store; MOVqd reads its 32-bit index once, in halves at 2 modulo 4.
TEST_F(VmMemory, CopiesBetweenSlotsAndWideOffsetsFetchEachFieldOnce) {
  struct CopyCase {
    const char *Name;
    std::function<void(ebc::Program &)> Emit;
    std::vector<std::pair<uint64_t, unsigned>> Fetches;  // of the instruction, from the code buffer
    std::vector<VmAccess> Data;                          // offsets from the data buffer
  };
  const CopyCase Cases[] = {
      {"MOVqw @R2(+0n+0), @R2(+1n)",
       [](ebc::Program &P) { P.Mov(Op::MOVqw, At(2, ebc::Nat(0, 0)), At(2, ebc::Nat(1))); },
       {{0, 2}, {2, 2}, {4, 2}},
       {{AccessKind::Load, 12, 4, 0},
        {AccessKind::Load, 16, 4, 0},
        {AccessKind::Store, 4, 4, 0},
        {AccessKind::Store, 8, 4, 0}}},
      {"MOVqd R3, R2(+2n+4)",
       [](ebc::Program &P) { P.Mov(Op::MOVqd, R(3), R(2, ebc::Nat(2, 4))); },
       {{0, 2}, {2, 2}, {4, 2}},
       {}},
  };
  for (const CopyCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    size_t Length = RunOneAtData4(C.Emit);
    std::vector<std::pair<uint64_t, unsigned>> Fetched;
    std::vector<VmAccess> Accesses;
    for (const VmAccess &A : VmAccessLog) {
      if (A.Kind == AccessKind::Fetch && A.Address - CodeAddress() < Length) {
        Fetched.push_back({A.Address - CodeAddress(), A.Bytes});
      } else if (A.Kind != AccessKind::Fetch && A.Address - DataAddress() < Data.size()) {
        Accesses.push_back({A.Kind, A.Address - DataAddress(), A.Bytes, 0});
      }
    }
    EXPECT_EQ(Fetched, C.Fetches);
    EXPECT_EQ(Accesses, C.Data);
  }
}

// JMP32 reads its offset as FetchCode32 does, whether it is taken or not: one 32-bit
// read when the field is aligned, two 16-bit halves when it is 2 modulo 4.
TEST_F(VmMemory, Jmp32ReadsItsOffsetInTheCheckedPieces) {
  struct JumpCase {
    const char *Name;
    size_t Offset;  // of the JMP32 from the code buffer
    ebc::Cond Condition;
    std::vector<std::pair<uint64_t, unsigned>> Fetches;  // of the JMP32, from the code buffer
  };
  const JumpCase Cases[] = {
      {"field at 2 modulo 4", 0, ebc::Cond::Always, {{0, 2}, {2, 2}, {4, 2}}},
      {"field at 0 modulo 4", 2, ebc::Cond::Always, {{2, 2}, {4, 4}}},
      {"conditional, taken, field at 0 modulo 4", 2, ebc::Cond::IfClear, {{2, 2}, {4, 4}}},
      {"conditional, not taken", 0, ebc::Cond::IfSet, {{0, 2}}},
  };
  for (const JumpCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ebc::Program P;
    P.Jmp32(C.Condition, R(0, ebc::Imm(4)), true).Movi(64, R(3), 0x99, 16).Ret();
    Load(P, C.Offset);
    State.R[3] = 0x10;
    State.Flags = 0;
    VmAccessLog.clear();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    std::vector<std::pair<uint64_t, unsigned>> Fetched;
    for (const VmAccess &A : VmAccessLog) {
      if (A.Kind == AccessKind::Fetch && A.Address - CodeAddress() < C.Offset + 6) {
        Fetched.push_back({A.Address - CodeAddress(), A.Bytes});
      }
    }
    EXPECT_EQ(Fetched, C.Fetches);
    // A taken jump skips the MOVIqw.
    EXPECT_EQ(State.R[3], C.Condition == ebc::Cond::IfSet ? 0x99u : 0x10u);
  }
}

// Executors read fields that cannot raise on a short path of their own; at an odd Ip they
// take the general reads, so each odd 16-bit piece still warns once and the values hold.
TEST_F(VmMemory, ShortPathsLeaveOddFieldsToTheCheckedReads) {
  struct OddFieldCase {
    const char *Name;
    std::function<void(ebc::Program &)> Emit;
    size_t Warnings;
    uint64_t R3;  // expected
  };
  const OddFieldCase Cases[] = {
      {"ADD64 R3, R2(+5)", [](ebc::Program &P) { P.DataOp(Op::ADD, true, R(3), R(2, ebc::Imm(5))); }, 1,
       0x10 + 0x20 + 5},
      {"MOVqw R3, @R1(+1n)", [](ebc::Program &P) { P.Mov(Op::MOVqw, R(3), At(1, ebc::Nat(1))); }, 1,
       0xAFAEADACABAAA9A8},
      {"CMPI64eq R3, 0x10 then STORESP R3, Flags",
       [](ebc::Program &P) { P.Cmpi(Op::CMPIeq, true, R(3), 0x10).Storesp(3, 0); }, 1, 1},
      {"CMPI32eq R3, 0x12345 then STORESP R3, Flags",
       [](ebc::Program &P) { P.Cmpi(Op::CMPIeq, false, R(3), 0x12345, 32).Storesp(3, 0); }, 2, 0},
      {"MOVqw R3, R2(+0,+4)", [](ebc::Program &P) { P.Mov(Op::MOVqw, R(3), R(2, ebc::Nat(0, 4))); }, 1, 0x24},
      {"MOVqw R3, @R1(+0,+8)", [](ebc::Program &P) { P.Mov(Op::MOVqw, R(3), At(1, ebc::Nat(0, 8))); }, 1,
       0xAFAEADACABAAA9A8},
      {"JMP32 over a MOVIqw R3",
       [](ebc::Program &P) { P.Jmp32(ebc::Cond::Always, R(0, ebc::Imm(4)), true).Movi(64, R(3), 0x99, 16); }, 2, 0x10},
      {"JMP32cs not taken reads no field; MOVIqw R3 after it",
       [](ebc::Program &P) { P.Jmp32(ebc::Cond::IfSet, R(0, ebc::Imm(4)), true).Movi(64, R(3), 0x99, 16); }, 1, 0x99},
      {"MOVRELd R3, 0 then SUB R3, R3",
       [](ebc::Program &P) { P.Movrel(R(3), 0, 32).DataOp(Op::SUB, true, R(3), R(3)); }, 2, 0},
      {"CALL32 to a RET",
       [](ebc::Program &P) {
         ebc::Label Sub = P.NewLabel();
         P.Call(Sub).Ret().Bind(Sub);
       },
       2, 0x10},
  };
  for (const OddFieldCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ebc::Program P;
    C.Emit(P);
    P.Ret();
    Load(P, 1);
    State.R[1] = DataAddress(0);
    State.R[2] = 0x20;
    State.R[3] = 0x10;
    Raised.clear();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(State.R[3], C.R3);
    EXPECT_EQ(Raised, std::vector<RaisedException>(C.Warnings, Continues(EXCEPT_EBC_ALIGNMENT_CHECK)));
  }
}

}  // namespace
