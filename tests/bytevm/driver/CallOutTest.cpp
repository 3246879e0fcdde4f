#include <cstdint>
#include <cstring>
#include <vector>

#include "bytevm/driver/Transitions.h"
#include "tests/bytevm/driver/DriverFixture.h"

namespace {

using CallOutTest = DriverTest;

// Static, because the native callee is reached by address alone and has no other way to hand its
// findings to the test.
struct Seen {
  static inline UINT64 Args[6];
  static inline bool StackAligned;
};

UINT64 EFIAPI SixArguments(UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6) {
  UINT64 Args[6] = {A1, A2, A3, A4, A5, A6};
  std::memcpy(Seen::Args, Args, sizeof(Args));
  // The compiler places this from rsp assuming the convention's 16-byte alignment.
  alignas(16) volatile UINT8 Probe[16];
  Seen::StackAligned = ((uintptr_t)Probe & 15) == 0;
  return 0xC0FFEE;
}

// The block from R0 upward: word k holds 0x100 + k.
struct VmBlock {
  std::vector<UINT64> Words = std::vector<UINT64>(1024);
  VmBlock() {
    for (size_t Index = 0; Index < Words.size(); ++Index) Words[Index] = 0x100 + Index;
  }
  UINT64 At(UINT64 Bytes) { return (UINT64)Words.data() + Bytes; }
};

TEST_F(CallOutTest, NativeCalleeGetsTheBlockInRegistersAndStackArguments) {
  struct Case {
    const char *Name;
    INT64 FrameOffset;         // FramePointer - R0
    unsigned StackWordsValid;  // stack arguments 5 and 6 that come from the block
  } Cases[] = {
      {"48-byte block", 48, 2},
      {"unaligned 44-byte block", 44, 1},
      {"16-byte block copies 32", 16, 0},
      {"empty block copies 32", 0, 0},
      {"frame pointer below R0 copies 32", -64, 0},
      {"block far larger than the bound", 0x10000000, 2},
  };
  for (const Case &C : Cases) {
    VmBlock Block;
    EBC_VM_STATE State{};
    State.R[0] = Block.At(0);
    State.Ip = 0x1000;
    Seen::Args[4] = Seen::Args[5] = 0;
    CallOutFromVm(&State, (UINT64)&SixArguments, Block.At(0), Block.At(0) + C.FrameOffset, 6);
    EXPECT_EQ(State.R[7], 0xC0FFEEu) << C.Name;
    EXPECT_EQ(State.Ip, 0x1006u) << C.Name;
    EXPECT_EQ(State.R[0], Block.At(0)) << C.Name;
    EXPECT_TRUE(Seen::StackAligned) << C.Name;
    for (unsigned Arg = 0; Arg < 4 + C.StackWordsValid; ++Arg) {
      EXPECT_EQ(Seen::Args[Arg], 0x100u + Arg) << C.Name << " argument " << Arg + 1;
    }
  }
}

TEST_F(CallOutTest, UnalignedTailBytesOfTheBlockAreCopied) {
  VmBlock Block;
  EBC_VM_STATE State{};
  // In little-endian order bytes 40 to 43 are the low half of word 5, hence the cast.
  CallOutFromVm(&State, (UINT64)&SixArguments, Block.At(0), Block.At(0) + 44, 2);
  // Bytes 40 to 43 come from the block; 44 to 47 are whatever the native stack held.
  EXPECT_EQ((UINT32)Seen::Args[5], 0x105u);
}

TEST_F(CallOutTest, ThunkTargetBecomesAnEbcCallInsideTheVm) {
  VOID *Thunk;
  ASSERT_EQ(BuildThunk((EFI_HANDLE)7, (VOID *)0x4000, &Thunk, THUNK_FOR_IMAGE_ENTRY), EFI_SUCCESS);
  // Code that merely looks like a thunk is one too, whoever built it.
  UINT8 LookAlike[33];
  std::memcpy(LookAlike, ThunkPattern, sizeof(LookAlike));
  UINT64 Entry = 0x6000, Stub = 0x1234;
  // Offsets 12 and 22 are where the pattern takes its two 8-byte addresses; the entry is the one
  // the call must continue at.
  std::memcpy(&LookAlike[12], &Entry, 8);
  std::memcpy(&LookAlike[22], &Stub, 8);
  struct Case {
    UINT64 Target;
    UINT64 Entry;
  } Cases[] = {{(UINT64)Thunk, 0x4000}, {(UINT64)LookAlike, 0x6000}};
  for (const Case &C : Cases) {
    VmBlock Block;
    EBC_VM_STATE State{};
    // R0 starts 512 bytes into the block because the call pushes downward and needs room below it.
    UINT64 R0 = Block.At(512);
    State.R[0] = R0;
    State.R[7] = 0x77;
    State.Ip = 0x1000;
    State.FramePointer = 0xF00;
    CallOutFromVm(&State, C.Target, R0, 0xFF0, 10);
    EXPECT_EQ(State.R[0], R0 - 16);
    // Two pushes are expected: the old frame pointer at R0 - 8, where the new frame then starts,
    // and the return address 0x1000 + 10 = 0x100A at R0 - 16.
    EXPECT_EQ(*(UINT64 *)(R0 - 8), 0xFF0u);
    EXPECT_EQ(State.FramePointer, R0 - 8);
    EXPECT_EQ(*(UINT64 *)(R0 - 16), 0x100Au);
    EXPECT_EQ(State.Ip, C.Entry);
    EXPECT_EQ(State.R[7], 0x77u);
  }
}

}  // namespace
