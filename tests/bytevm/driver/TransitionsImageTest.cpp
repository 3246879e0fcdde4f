// Native and VM crossings through the real bytevm.efi: thunks called from native code,
// nested entries, CALLEX to native code and to thunks, BREAK 5, UnloadImage, and the
// debug-support callbacks while EBC code runs.
#include <array>
#include <csetjmp>
#include <cstring>
#include <utility>

#include "tests/bytevm/driver/BytevmImageFixture.h"
#include "tools/ebc-as/EbcEncoder.h"

namespace {

using namespace ebc;

// EBC code lives in one buffer, so that the 32-bit offsets BREAK 5 reads always fit.
struct CodeArena {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(1 << 16);
  size_t Used = 0;
  // Copies Code in at an 8-byte boundary and returns its address.
  uint64_t Add(const std::vector<uint8_t> &Code) {
    Used = (Used + 7) & ~size_t{7};
    std::memcpy(&Bytes[Used], Code.data(), Code.size());
    uint64_t Address = (uint64_t)&Bytes[Used];
    Used += Code.size();
    return Address;
  }
  uint64_t Add(const Program &P) { return Add(P.Finish()); }
};

using ImageEntry = UINT64(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *);

class Transitions : public BytevmImageTest {
 protected:
  void SetUp() override {
    BytevmImageTest::SetUp();
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    Current = this;
  }
  void TearDown() override {
    Current = nullptr;
    BytevmImageTest::TearDown();
  }

  // An image-entry thunk from CreateThunk.
  void *ImageThunk(uint64_t Entry, EFI_HANDLE Image = (EFI_HANDLE)0x1111) {
    void *Thunk = nullptr;
    EXPECT_EQ(Ebc()->CreateThunk(Ebc(), Image, (void *)Entry, &Thunk), EFI_SUCCESS);
    return Thunk;
  }
  UINT64 RunImage(uint64_t Entry, EFI_HANDLE Image = (EFI_HANDLE)0x1111) {
    return ((ImageEntry)ImageThunk(Entry, Image))(Image, Fw().SystemTable());
  }

  // EBC that makes a function thunk for Entry with BREAK 5 and returns it.
  uint64_t AddThunkFactory(uint64_t Entry) {
    uint64_t Slot = Arena.Add(std::vector<uint8_t>(8));
    int32_t Offset = (int32_t)(Entry - (Slot + 4));
    std::memcpy((void *)Slot, &Offset, 4);
    Program Factory;
    Factory.Movi(64, R(7), (int64_t)Slot).Break(5).Mov(Op::MOVqw, R(7), At(7)).Ret();
    return Arena.Add(Factory);
  }
  // A function thunk for Entry, made by BREAK 5 in an image entry point run under Image.
  void *FunctionThunk(uint64_t Entry, EFI_HANDLE Image = (EFI_HANDLE)0x1111) {
    return (void *)RunImage(AddThunkFactory(Entry), Image);
  }

  // The EBC function "return argument K", which reads it at R0 + 8 + 8K.
  uint64_t ReturnArgument(unsigned K) {
    Program P;
    P.Mov(Op::MOVqw, R(7), At(0, Nat(K + 1))).Ret();
    return Arena.Add(P);
  }

  CodeArena Arena;
  static inline Transitions *Current;
};

template <size_t... I>
UINT64 CallWithArguments(void *Thunk, std::index_sequence<I...>) {
  using Function = UINT64(EFIAPI *)(decltype((void)I, UINT64{})...);
  return ((Function)Thunk)((0xA000 + I + 1)...);
}
template <size_t... K>
constexpr auto MakeCallers(std::index_sequence<K...>) {
  return std::array<UINT64 (*)(void *), sizeof...(K)>{
      +[](void *Thunk) { return CallWithArguments(Thunk, std::make_index_sequence<K>{}); }...};
}
// Callers[N] calls a thunk with N arguments 0xA001, 0xA002, ...
constexpr auto Callers = MakeCallers(std::make_index_sequence<17>{});

bool InImage(hostfw::Firmware &Fw, EFI_HANDLE Image, uint64_t Address) {
  const hostfw::ImageInfo *Info = Fw.FindImage(Image);
  return Info != nullptr && Address >= (uint64_t)Info->MappedBase &&
         Address < (uint64_t)Info->MappedBase + Info->SizeOfImage;
}

TEST_F(Transitions, ThunkBytesHoldTheEntryPointAndTheStubOfTheirFlavour) {
  uint8_t *Image = (uint8_t *)ImageThunk(0x12345678);
  const uint8_t Head[] = {0x48, 0xB8, 0xBC, 0x2E, 0x11, 0xCA, 0xBC, 0x2E, 0x11, 0xCA, 0x49,
                          0xBA, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x49, 0xBB};
  EXPECT_EQ(std::memcmp(Image, Head, sizeof(Head)), 0);
  EXPECT_EQ(std::memcmp(Image + 30, "\x41\xFF\xE3", 3), 0);
  uint8_t *Function = (uint8_t *)FunctionThunk(ReturnArgument(1));
  uint64_t ImageStub, FunctionStub;
  std::memcpy(&ImageStub, Image + 22, 8);
  std::memcpy(&FunctionStub, Function + 22, 8);
  EXPECT_TRUE(InImage(Fw(), DriverHandle, ImageStub));
  EXPECT_TRUE(InImage(Fw(), DriverHandle, FunctionStub));
  EXPECT_NE(ImageStub, FunctionStub);
  EXPECT_EQ(std::memcmp(Function, Image, 12), 0);
}

TEST_F(Transitions, ImageEntryPointGetsImageHandleAndSystemTable) {
  struct Case {
    unsigned Argument;
    UINT64 Expected;
  } Cases[] = {{1, 0x1111}, {2, (UINT64)Fw().SystemTable()}};
  for (const Case &C : Cases) EXPECT_EQ(RunImage(ReturnArgument(C.Argument)), C.Expected);
}

TEST_F(Transitions, FunctionThunksPassSixteenArgumentsWhateverTheCallerPassed) {
  for (unsigned K = 1; K <= 16; ++K) {
    void *Thunk = FunctionThunk(ReturnArgument(K));
    // With K arguments the last one is K; with all sixteen every one is there.
    EXPECT_EQ(Callers[K](Thunk), 0xA000u + K) << "argument " << K << " of " << K;
    EXPECT_EQ(Callers[16](Thunk), 0xA000u + K) << "argument " << K << " of 16";
  }
  Program Constant;
  Constant.Movi(64, R(7), 42).Ret();
  EXPECT_EQ(Callers[0](FunctionThunk(Arena.Add(Constant))), 42u);
}

// Nest(Depth) records Depth and calls the nesting function's thunk with Depth + 1.
struct Nesting {
  static inline void *Thunk;
  static inline std::vector<UINT64> Depths;
  static UINT64 EFIAPI Nest(UINT64 Depth) {
    Depths.push_back(Depth);
    return ((UINT64(EFIAPI *)(UINT64))Thunk)(Depth + 1);
  }
};

// EBC "return Nest(argument 1)" through CALLEX.
uint64_t AddNestingFunction(CodeArena &Arena) {
  Program P;
  P.Push(true, At(0, Nat(2)))
      .Movi(64, R(1), (int64_t)&Nesting::Nest)
      .Call32(R(1), /*Relative=*/false, /*Native=*/true)
      .Pop(true, R(1))
      .Ret();
  return Arena.Add(P);
}

TEST_F(Transitions, FourNestedEntriesRunAndTheFifthFindsNoStack) {
  Nesting::Thunk = FunctionThunk(AddNestingFunction(Arena));
  for (int Round = 0; Round < 2; ++Round) {
    Nesting::Depths.clear();
    EXPECT_EQ(((UINT64(EFIAPI *)(UINT64))Nesting::Thunk)(1), EFI_OUT_OF_RESOURCES);
    // Four executions each called Nest; the fifth entry returned at once. A second round
    // shows that every stack came back.
    EXPECT_EQ(Nesting::Depths, (std::vector<UINT64>{1, 2, 3, 4}));
  }
}

TEST_F(Transitions, WithOneStackEvenTheFirstNestedEntryFindsNone) {
  BytevmImageTest::SetUp();
  int Stacks = 0;
  Faults.AllocatePool = [&](EFI_MEMORY_TYPE, UINTN Size, EFI_STATUS *Status) {
    *Status = EFI_OUT_OF_RESOURCES;
    return Size == 0xFF000 && Stacks++ >= 1;
  };
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  Faults.AllocatePool = nullptr;
  Nesting::Thunk = FunctionThunk(AddNestingFunction(Arena));
  Nesting::Depths.clear();
  EXPECT_EQ(((UINT64(EFIAPI *)(UINT64))Nesting::Thunk)(1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Nesting::Depths, (std::vector<UINT64>{1}));
}

struct SixArguments {
  static inline UINT64 Seen[6];
  static inline bool StackAligned;
  static UINT64 EFIAPI Call(UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6) {
    UINT64 Args[6] = {A1, A2, A3, A4, A5, A6};
    std::memcpy(Seen, Args, sizeof(Args));
    alignas(16) volatile UINT8 Probe[16];
    StackAligned = ((uintptr_t)Probe & 15) == 0;
    return A1 + A6;
  }
};

TEST_F(Transitions, CallexToNativeCodePassesStackArgumentsFiveAndSix) {
  Program P;
  for (int Arg = 6; Arg >= 1; --Arg) P.Movi(64, R(1), 0x600 + Arg).Push(true, R(1));
  P.Movi(64, R(1), (int64_t)&SixArguments::Call).Call32(R(1), /*Relative=*/false, /*Native=*/true);
  for (int Arg = 0; Arg < 6; ++Arg) P.Pop(true, R(1));
  P.Ret();
  EXPECT_EQ(RunImage(Arena.Add(P)), 0x601u + 0x606u);
  for (int Arg = 0; Arg < 6; ++Arg) EXPECT_EQ(SixArguments::Seen[Arg], 0x601u + Arg);
  EXPECT_TRUE(SixArguments::StackAligned);
}

TEST_F(Transitions, CallexToAThunkStaysOnTheSameVmStack) {
  // The callee returns its R0 and its first argument; the caller returns the distance
  // from its own R0 to the callee's: one 8-byte argument and the 16-byte call frame.
  Program Callee;
  Callee.Mov(Op::MOVqw, R(7), R(0)).Mov(Op::MOVqw, R(5), At(0, Nat(2))).Ret();
  void *CalleeThunk = ImageThunk(Arena.Add(Callee));
  Program Caller;
  Label ArgumentArrived = Caller.NewLabel();
  Caller.Mov(Op::MOVqw, R(6), R(0))
      .Movi(64, R(1), 77)
      .Push(true, R(1))
      .Movi(64, R(1), (int64_t)CalleeThunk)
      .Call32(R(1), /*Relative=*/false, /*Native=*/true)
      .Pop(true, R(1))
      .DataOp(Op::SUB, true, R(6), R(7))
      .Cmpi(Op::CMPIeq, true, R(5), 77)
      .Jmp8(Cond::IfSet, ArgumentArrived)
      .Movi(64, R(6), 0)
      .Bind(ArgumentArrived)
      .Mov(Op::MOVqw, R(7), R(6))
      .Ret();
  EXPECT_EQ(RunImage(Arena.Add(Caller)), 24u);
}

TEST_F(Transitions, UnloadImageFreesTheImagesThunksIncludingThoseOfBreak5) {
  size_t Before = Fw().LivePoolBlocks();
  EFI_HANDLE Image = (EFI_HANDLE)0x2222;
  void *Thunk = FunctionThunk(ReturnArgument(3), Image);
  EXPECT_EQ(Callers[3](Thunk), 0xA003u);
  // The factory's own thunk and the one it made, with their nodes and the record.
  EXPECT_EQ(Fw().LivePoolBlocks(), Before + 5);
  EXPECT_EQ(Ebc()->UnloadImage(Ebc(), Image), EFI_SUCCESS);
  EXPECT_EQ(Fw().LivePoolBlocks(), Before);
  EXPECT_EQ(Ebc()->UnloadImage(Ebc(), Image), EFI_INVALID_PARAMETER);
}

TEST_F(Transitions, Break5DuringAFunctionThunkRecordsUnderTheNullHandle) {
  // A factory entered through a function thunk: its BREAK 5 has no image handle.
  void *FactoryThunk = FunctionThunk(AddThunkFactory(ReturnArgument(2)));
  void *Made = (void *)Callers[0](FactoryThunk);
  EXPECT_EQ(Callers[2](Made), 0xA002u);
  size_t Before = Fw().LivePoolBlocks();
  EXPECT_EQ(Ebc()->UnloadImage(Ebc(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fw().LivePoolBlocks(), Before - 3);
}

// Escape leaves the VM by longjmp, so that the entry routine never releases its stack.
struct Escape {
  static inline std::jmp_buf Back;
  static UINT64 EFIAPI Call() { std::longjmp(Back, 1); }
};

TEST_F(Transitions, UnloadImageReleasesAStackLeftLeasedByItsEntryPoint) {
  Nesting::Thunk = FunctionThunk(AddNestingFunction(Arena));
  Program Stuck;
  Stuck.Movi(64, R(1), (int64_t)&Escape::Call).Call32(R(1), /*Relative=*/false, /*Native=*/true).Ret();
  EFI_HANDLE Image = (EFI_HANDLE)0x3333;
  void *Thunk = ImageThunk(Arena.Add(Stuck), Image);
  if (setjmp(Escape::Back) == 0) ((ImageEntry)Thunk)(Image, Fw().SystemTable());
  Nesting::Depths.clear();
  ((UINT64(EFIAPI *)(UINT64))Nesting::Thunk)(1);
  EXPECT_EQ(Nesting::Depths.size(), 3u);
  EXPECT_EQ(Ebc()->UnloadImage(Ebc(), Image), EFI_SUCCESS);
  Nesting::Depths.clear();
  ((UINT64(EFIAPI *)(UINT64))Nesting::Thunk)(1);
  EXPECT_EQ(Nesting::Depths.size(), 4u);
}

struct Periodic {
  static inline std::vector<UINT64> SeenR2;
  static VOID EFIAPI Callback(EFI_SYSTEM_CONTEXT Context) {
    SeenR2.push_back(Context.SystemContextEbc->R2);
    Context.SystemContextEbc->R1 = 0x99;
  }
  static UINT64 EFIAPI Tick() {
    hostfw::Firmware::Current()->AdvanceClock(10000000);
    return 0;
  }
};

TEST_F(Transitions, PeriodicCallbackSeesAndChangesRegistersWhileEbcRuns) {
  ASSERT_EQ(DebugSupport()->RegisterPeriodicCallback(DebugSupport(), 0, Periodic::Callback), EFI_SUCCESS);
  Periodic::SeenR2.clear();
  Fw().AdvanceClock(10000000);
  EXPECT_TRUE(Periodic::SeenR2.empty()) << "no EBC code runs";
  // Spin until R1 changes, letting a second pass on each round.
  Program P;
  Label Loop = P.NewLabel();
  P.Movi(64, R(2), 0x55)
      .Movi(64, R(1), 0)
      .Bind(Loop)
      .Movi(64, R(3), (int64_t)&Periodic::Tick)
      .Call32(R(3), /*Relative=*/false, /*Native=*/true)
      .Cmpi(Op::CMPIeq, true, R(1), 0)
      .Jmp8(Cond::IfSet, Loop)
      .Mov(Op::MOVqw, R(7), R(1))
      .Ret();
  EXPECT_EQ(RunImage(Arena.Add(P)), 0x99u);
  EXPECT_EQ(Periodic::SeenR2, (std::vector<UINT64>{0x55}));
  Fw().AdvanceClock(10000000);
  EXPECT_EQ(Periodic::SeenR2.size(), 1u);
}

struct Exceptions {
  static inline std::vector<std::pair<EFI_EXCEPTION_TYPE, UINT64>> Seen;
  static VOID EFIAPI Callback(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
    Seen.push_back({Type, Context.SystemContextEbc->Ip});
    Context.SystemContextEbc->R7 += 0x40;
  }
};

TEST_F(Transitions, ExceptionCallbacksRegisteredAfterTheDefaultIsRemovedSeeAndChangeRegisters) {
  for (EFI_EXCEPTION_TYPE Type : {EXCEPT_EBC_BREAKPOINT, EXCEPT_EBC_BAD_BREAK}) {
    ASSERT_EQ(DebugSupport()->RegisterExceptionCallback(DebugSupport(), 0, nullptr, Type), EFI_SUCCESS);
    ASSERT_EQ(DebugSupport()->RegisterExceptionCallback(DebugSupport(), 0, Exceptions::Callback, Type), EFI_SUCCESS);
  }
  // BREAK 3 is a breakpoint that goes on; BREAK 0 is fatal and ends the execution.
  Program P;
  P.Movi(64, R(7), 1).Break(3).Movi(64, R(6), 0).Break(0).Movi(64, R(7), 0).Ret();
  uint64_t Entry = Arena.Add(P);
  Exceptions::Seen.clear();
  EXPECT_EQ(RunImage(Entry), 0x81u);
  ASSERT_EQ(Exceptions::Seen.size(), 2u);
  EXPECT_EQ(Exceptions::Seen[0].first, EXCEPT_EBC_BREAKPOINT);
  EXPECT_EQ(Exceptions::Seen[0].second, Entry + 10);
  EXPECT_EQ(Exceptions::Seen[1].first, EXCEPT_EBC_BAD_BREAK);
}

}  // namespace
