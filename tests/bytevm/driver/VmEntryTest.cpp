// The entry frames that RunEbcFunction and RunEbcImageEntry lay on a leased VM stack, byte
// for byte, and the lease around the execution.
#include <cstring>
#include <vector>

#include "bytevm/driver/Transitions.h"
#include "tests/bytevm/driver/DriverFixture.h"
#include "tools/ebc-as/EbcEncoder.h"

namespace {

using VmEntryTest = DriverTest;
using namespace ebc;

// EBC that returns its R0 at entry, leaving the frame in place for inspection.
std::vector<uint8_t> ReturnR0() {
  Program P;
  P.Mov(Op::MOVqw, R(7), R(0)).Ret();
  return P.Finish();
}

UINT64 Word(UINT64 Address) { return *(UINT64 *)Address; }

TEST_F(VmEntryTest, FunctionEntryFrameHoldsSixteenArgumentsSavedFrameAndMarker) {
  ASSERT_EQ(InitVmStackPool(), EFI_SUCCESS);
  std::vector<uint8_t> Code = ReturnR0();
  UINT64 R0 = RunEbcFunction((UINT64)Code.data(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  UINT64 T = ((UINT64)VmStackPool.Buffer[0] + 1044472) & ~7ULL;
  EXPECT_EQ(R0, T - 144);
  EXPECT_EQ(Word(T), 0xDEADBEEFu);
  for (UINT64 K = 1; K <= 16; ++K) EXPECT_EQ(Word(T - 8 * (17 - K)), K) << "argument " << K;
  EXPECT_EQ(Word(T - 136), 0u);
  EXPECT_EQ(Word(T - 144), 0x1234567887654321u);
  EXPECT_EQ(VmStackPool.Owner[0], nullptr);
}

TEST_F(VmEntryTest, ImageEntryFrameHoldsHandleAndSystemTable) {
  ASSERT_EQ(InitVmStackPool(), EFI_SUCCESS);
  std::vector<uint8_t> Code = ReturnR0();
  UINT64 R0 = RunEbcImageEntry((UINT64)Code.data(), (EFI_HANDLE)0x4444, (EFI_SYSTEM_TABLE *)0x5555);
  UINT64 T = ((UINT64)VmStackPool.Buffer[0] + 1044472) & ~7ULL;
  EXPECT_EQ(R0, T - 32);
  EXPECT_EQ(Word(T), 0xDEADBEEFu);
  EXPECT_EQ(Word(T - 8), 0x5555u);
  EXPECT_EQ(Word(T - 16), 0x4444u);
  EXPECT_EQ(Word(T - 24), 0u);
  EXPECT_EQ(Word(T - 32), 0x1234567887654321u);
  EXPECT_EQ(VmStackPool.Owner[0], nullptr);
}

// Leaves the native stack below the caller full of a pattern, so that a state field the
// next entry fails to set shows as the pattern rather than as a lucky zero.
__attribute__((noinline)) void DirtyNativeStack() {
  volatile UINT8 Junk[16384];
  for (UINTN Byte = 0; Byte < sizeof(Junk); ++Byte) Junk[Byte] = 0xA5;
}

// The whole state of the execution as its first instruction, BREAK 3, finds it.
struct EntryStateProbe {
  static inline EBC_VM_STATE Seen;
  static VOID EFIAPI Callback(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) { Seen = *RunningVmState; }
};

TEST_F(VmEntryTest, EntryStateHoldsTheFrameAndZeroInEveryOtherField) {
  ASSERT_EQ(InitVmStackPool(), EFI_SUCCESS);
  ExceptionCallbackTable[EXCEPT_EBC_BREAKPOINT] = EntryStateProbe::Callback;
  Program P;
  P.Break(3).Ret();
  std::vector<uint8_t> Code = P.Finish();
  UINT64 B = (UINT64)VmStackPool.Buffer[0];
  UINT64 T = (B + 1044472) & ~7ULL;
  struct Case {
    const char *Name;
    EFI_HANDLE Image;  // null: a function entry
    UINT64 R0;
  } Cases[] = {{"function entry", nullptr, T - 144}, {"image entry", (EFI_HANDLE)0x4444, T - 32}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::memset(&EntryStateProbe::Seen, 0xA5, sizeof(EntryStateProbe::Seen));
    DirtyNativeStack();
    if (C.Image == nullptr) {
      RunEbcFunction((UINT64)Code.data(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    } else {
      RunEbcImageEntry((UINT64)Code.data(), C.Image, (EFI_SYSTEM_TABLE *)0x5555);
    }
    const EBC_VM_STATE &S = EntryStateProbe::Seen;
    for (int Register = 1; Register < 8; ++Register) EXPECT_EQ(S.R[Register], 0u) << "R" << Register;
    EXPECT_EQ(S.Flags, 0u);
    EXPECT_EQ(S.RunControl, 0u);
    EXPECT_EQ(S.ImageHandle, C.Image);
    EXPECT_EQ(S.Ip, (UINT64)Code.data());
    EXPECT_EQ(S.R[0], C.R0);
    EXPECT_EQ(S.ReturnSlotAddress, C.R0);
    EXPECT_EQ(S.FramePointer, C.R0 + 8);
    EXPECT_EQ(S.StackGuardAddress, T);
    EXPECT_EQ(S.StackBase, B);
    EXPECT_EQ(S.StackLowLimit, B + 4096);
  }
}

// The owner while the execution runs, seen from native code it calls.
struct OwnerProbe {
  static inline VOID *Seen;
  static UINT64 EFIAPI Call() {
    Seen = VmStackPool.Owner[0];
    return 0;
  }
};

TEST_F(VmEntryTest, StacksAreLeasedToTheImageOrToFunctionEntriesWhileTheyRun) {
  ASSERT_EQ(InitVmStackPool(), EFI_SUCCESS);
  Program P;
  P.Movi(64, R(1), (int64_t)&OwnerProbe::Call).Call32(R(1), /*Relative=*/false, /*Native=*/true).Ret();
  std::vector<uint8_t> Code = P.Finish();
  struct Case {
    EFI_HANDLE Image;
    VOID *Owner;
  } Cases[] = {{(EFI_HANDLE)0x4444, (VOID *)0x4444}, {nullptr, VM_STACK_OWNER_FUNCTION}};
  for (const Case &C : Cases) {
    RunEbcImageEntry((UINT64)Code.data(), C.Image, nullptr);
    EXPECT_EQ(OwnerProbe::Seen, C.Owner);
  }
  RunEbcFunction((UINT64)Code.data(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(OwnerProbe::Seen, VM_STACK_OWNER_FUNCTION);
}

TEST_F(VmEntryTest, NoFreeStackReturnsOutOfResourcesWithoutRunning) {
  ASSERT_EQ(InitVmStackPool(), EFI_SUCCESS);
  UINT8 *Base;
  UINTN Index;
  for (int Lease = 0; Lease < VM_STACK_COUNT; ++Lease) ASSERT_EQ(AcquireVmStack((VOID *)1, &Base, &Index), EFI_SUCCESS);
  std::vector<uint8_t> Code = ReturnR0();
  EXPECT_EQ(RunEbcImageEntry((UINT64)Code.data(), (EFI_HANDLE)2, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RunEbcFunction((UINT64)Code.data(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), EFI_OUT_OF_RESOURCES);
}

}  // namespace
