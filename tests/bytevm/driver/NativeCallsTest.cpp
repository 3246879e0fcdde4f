// CALLEX and BREAK 5, which reach the driver's call-out and thunk creation.
#include <functional>

#include "bytevm/driver/Thunks.h"
#include "bytevm/driver/Transitions.h"
#include "bytevm/driver/VmStackPool.h"
#include "tests/bytevm/driver/DriverTestFirmware.h"
#include "tests/bytevm/engine/VmFixture.h"

using ebc::Op;
using ebc::R;

namespace {

class NativeCalls : public VmTest {
 protected:
  NativeCalls() {
    drivertest::Install();
    ImageRecordList = nullptr;
  }
  ~NativeCalls() override {
    ImageRecordList = nullptr;
    drivertest::Uninstall();
  }
};

UINT64 EFIAPI CombineFour(UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4) { return A1 * 10 + A2 + (A3 == kReturnMarker); }

TEST_F(NativeCalls, CallexToNativeCodePassesTheArgumentBlockAndStoresTheResult) {
  ebc::Program P;
  P.Push(true, R(2)).Push(true, R(1)).Call32(R(3), false, /*Native=*/true).Pop(true, R(1)).Pop(true, R(1)).Ret();
  Load(P);
  State.R[1] = 4;
  State.R[2] = 2;
  State.R[3] = reinterpret_cast<uint64_t>(&CombineFour);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The block runs from R0 up to the caller's frame pointer: both pushed words, then the
  // entry frame's return marker.
  EXPECT_EQ(State.R[7], 43u);
  EXPECT_EQ(State.R[0], EntryR0());
  EXPECT_EQ(State.FramePointer, EntryR0() + 8);
  EXPECT_TRUE(Raised.empty());
}

UINT64 EFIAPI ReturnSeven() { return 7; }

TEST_F(NativeCalls, EveryCallexFormReachesItsTargetAndMovesPastItself) {
  // Code that carries the thunk pattern at offset 16 counts as a thunk wherever it lies;
  // its entry point is the EBC function at 8. A relative CALLEX reaches it from 0.
  constexpr size_t kFunction = 8;
  constexpr size_t kLookAlike = 16;
  const uint64_t Native = reinterpret_cast<uint64_t>(&ReturnSeven);
  struct Case {
    const char *Name;
    std::function<void(ebc::Program &)> Emit;
    uint64_t R7;
    size_t Length;
    uint64_t R3 = reinterpret_cast<uint64_t>(&ReturnSeven);
  } Cases[] = {
      {"CALLEX32 register", [&](ebc::Program &P) { P.Call32(R(3), false, /*Native=*/true); }, 7, 2},
      {"CALLEX32 relative register", [&](ebc::Program &P) { P.Call32(R(3), /*Relative=*/true, /*Native=*/true); }, 5, 2,
       kLookAlike - 2},
      {"CALLEX64 immediate", [&](ebc::Program &P) { P.Call64(Native, /*Native=*/true); }, 7, 10},
      {"CALLEX32 relative immediate",
       [&](ebc::Program &P) { P.Call32(R(0, ebc::Imm(kLookAlike - 6)), /*Relative=*/true, /*Native=*/true); }, 5, 6},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ebc::Program P;
    C.Emit(P);
    P.Ret();
    while (P.Size() < kFunction) {
      P.Break(4);
    }
    P.Movi(64, R(7), 5, 16).Ret();
    Load(P);
    memcpy(Code.data() + kLookAlike, ThunkPattern, sizeof(ThunkPattern));
    SetWordAt(CodeAddress(kLookAlike + 12), CodeAddress(kFunction));
    State.R[3] = C.R3;
    Raised.clear();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(State.R[7], C.R7);
    EXPECT_EQ(State.Ip, CodeAddress(C.Length));
    EXPECT_EQ(State.R[0], EntryR0());
    EXPECT_TRUE(Raised.empty());
  }
}

TEST_F(NativeCalls, CallexToAThunkIsAnEbcCallInsideTheVm) {
  ebc::Program P;
  ebc::Label Function = P.NewLabel();
  P.Call32(R(3), false, /*Native=*/true)  // 0, 2 bytes
      .Ret()                              // 2
      .Bind(Function)                     // 4
      .Mov(Op::MOVqq, R(5), R(0))
      .Movi(64, R(7), 5, 16)
      .Ret();
  Load(P);
  VOID *Thunk = nullptr;
  ASSERT_EQ(BuildThunk(nullptr, reinterpret_cast<VOID *>(CodeAddress(P.Offset(Function))), &Thunk, 0), EFI_SUCCESS);
  State.R[3] = reinterpret_cast<uint64_t>(Thunk);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.R[7], 5u);
  EXPECT_EQ(State.R[5], EntryR0() - 16);  // the frame an EBC CALL pushes
  EXPECT_EQ(State.Ip, CodeAddress(2));
  EXPECT_EQ(State.FramePointer, EntryR0() + 8);
}

TEST_F(NativeCalls, Break5ReplacesTheOffsetWithAThunkAddress) {
  ebc::Program P;
  P.Break(5).Ret();
  Load(P);
  State.R[7] = DataAddress(8);
  SetData<uint32_t>(8, 0x100);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.Ip, CodeAddress(2));
  uint64_t Thunk = DataAt<uint64_t>(8);
  ASSERT_NE(Thunk, 0x100u);
  // The thunk loads its EBC entry point, 4 bytes past the offset plus the offset, into r10.
  EXPECT_EQ(WordAt(Thunk + 12), DataAddress(8) + 0x104);
}

UINT64 EFIAPI CallThunk(UINT64 Thunk) { return reinterpret_cast<UINT64(EFIAPI *)()>(Thunk)(); }

// EBC calls native code, which calls EBC through a thunk: a second execution with its own
// state and stack. When it ends the outer execution runs on with RunningVmState null.
TEST_F(NativeCalls, NestedExecutionLeavesRunningVmStateNull) {
  ASSERT_EQ(InitVmStackPool(), EFI_SUCCESS);
  ebc::Program P;
  ebc::Label Inner = P.NewLabel();
  P.Push(true, R(4))                         // the thunk, as the native callee's argument
      .Call32(R(3), false, /*Native=*/true)  // CallThunk
      .Pop(true, R(4))
      .Break(3)
      .Ret()
      .Bind(Inner)
      .Movi(64, R(7), 9, 16)
      .Ret();
  Load(P);
  VOID *Thunk = nullptr;
  ASSERT_EQ(BuildThunk(nullptr, reinterpret_cast<VOID *>(CodeAddress(P.Offset(Inner))), &Thunk, 0), EFI_SUCCESS);
  State.R[3] = reinterpret_cast<uint64_t>(&CallThunk);
  State.R[4] = reinterpret_cast<uint64_t>(Thunk);
  EBC_VM_STATE *SeenAtBreak = &State;
  OnException = [&](EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT_EBC &) { SeenAtBreak = RunningVmState; };
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(State.R[7], 9u);  // the inner execution's result, stored by the call-out
  EXPECT_EQ(SeenAtBreak, nullptr);
  EXPECT_EQ(Raised, (std::vector<RaisedException>{Continues(EXCEPT_EBC_BREAKPOINT)}));
  FreeVmStackPool();
}

}  // namespace
