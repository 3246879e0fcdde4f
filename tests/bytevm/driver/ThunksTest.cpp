/*
 * The tests call the thunk builder and the functions of EbcProtocolTemplate directly, with pool
 * served by the fake firmware, then inspect the thunk bytes, the records and the freed blocks; no
 * thunk is executed. BuildThunk adds to ImageRecordList and UnloadImage takes from it, keyed by
 * image handle. The fixture clears the list and the flush function before each test, but FlushLog
 * is static and keeps its contents until a test resets it.
 */
#include <cstring>
#include <vector>

#include "bytevm/driver/Transitions.h"
#include "tests/bytevm/driver/DriverFixture.h"

namespace {

using ThunksTest = DriverTest;

// The layout is 12 fixed bytes, the entry point, 2 fixed bytes, the stub address and 3 fixed
// bytes: 12 + 8 + 2 + 8 + 3 = 33. Both addresses are stored low byte first, so 0x12345678 becomes
// 78 56 34 12 followed by four zero bytes.
std::vector<UINT8> ExpectedThunk(UINT64 EntryPoint, VOID (*Stub)()) {
  std::vector<UINT8> Bytes = {0x48, 0xB8, 0xBC, 0x2E, 0x11, 0xCA, 0xBC, 0x2E, 0x11, 0xCA, 0x49, 0xBA};
  for (int Byte = 0; Byte < 8; ++Byte) Bytes.push_back((UINT8)(EntryPoint >> (8 * Byte)));
  Bytes.push_back(0x49);
  Bytes.push_back(0xBB);
  for (int Byte = 0; Byte < 8; ++Byte) Bytes.push_back((UINT8)((UINT64)Stub >> (8 * Byte)));
  Bytes.insert(Bytes.end(), {0x41, 0xFF, 0xE3});
  return Bytes;
}

// A missing record and a record with an empty chain both give an empty result; ImageRecordList
// itself tells them apart.
std::vector<VOID *> ThunksOf(EFI_HANDLE Handle) {
  std::vector<VOID *> Thunks;
  for (IMAGE_THUNK_RECORD *Record = ImageRecordList; Record != nullptr; Record = Record->Next) {
    if (Record->ImageHandle == Handle) {
      for (THUNK_NODE *Node = Record->ThunkChain; Node != nullptr; Node = Node->Next) Thunks.push_back(Node->Thunk);
    }
  }
  return Thunks;
}

TEST_F(ThunksTest, ThunkBytesCarryTheEntryPointAndTheStubOfItsFlavour) {
  struct Case {
    UINT32 Flags;
    VOID (*Stub)();
  } Cases[] = {{THUNK_FOR_IMAGE_ENTRY, ThunkEntryImage}, {0, ThunkEntryFunction}};
  for (const Case &C : Cases) {
    VOID *Thunk = nullptr;
    ASSERT_EQ(BuildThunk((EFI_HANDLE)7, (VOID *)0x12345678, &Thunk, C.Flags), EFI_SUCCESS);
    std::vector<UINT8> Actual((UINT8 *)Thunk, (UINT8 *)Thunk + THUNK_SIZE);
    EXPECT_EQ(Actual, ExpectedThunk(0x12345678, C.Stub)) << "flags " << C.Flags;
  }
}

TEST_F(ThunksTest, CreateThunkMakesImageEntryThunksAndAcceptsEntryPointZero) {
  VOID *Thunk = nullptr;
  ASSERT_EQ(EbcProtocolTemplate.CreateThunk(nullptr, (EFI_HANDLE)7, nullptr, &Thunk), EFI_SUCCESS);
  std::vector<UINT8> Actual((UINT8 *)Thunk, (UINT8 *)Thunk + THUNK_SIZE);
  EXPECT_EQ(Actual, ExpectedThunk(0, ThunkEntryImage));
}

TEST_F(ThunksTest, OddEntryPointIsRefusedWithoutAllocatingOrWriting) {
  // An arbitrary marker: finding it unchanged shows that the output was not written. The
  // allocation count would reveal even a refused request.
  VOID *Thunk = (VOID *)0x5555;
  EXPECT_EQ(EbcProtocolTemplate.CreateThunk(nullptr, (EFI_HANDLE)7, (VOID *)0x1001, &Thunk), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Thunk, (VOID *)0x5555);
  EXPECT_EQ(Fw().AllocationCount, 0u);
}

TEST_F(ThunksTest, ThunksAreRecordedPerImageAndUnloadFreesThemAll) {
  VOID *First, *Second, *Other;
  ASSERT_EQ(BuildThunk((EFI_HANDLE)7, (VOID *)0x2000, &First, THUNK_FOR_IMAGE_ENTRY), EFI_SUCCESS);
  ASSERT_EQ(BuildThunk((EFI_HANDLE)7, (VOID *)0x2000, &Second, THUNK_FOR_IMAGE_ENTRY), EFI_SUCCESS);
  ASSERT_EQ(BuildThunk(nullptr, (VOID *)0x3000, &Other, 0), EFI_SUCCESS);
  // The same handle and entry point still give a separate thunk, and the chain lists the newer one
  // first.
  EXPECT_NE(First, Second);
  EXPECT_EQ(ThunksOf((EFI_HANDLE)7), (std::vector<VOID *>{Second, First}));
  EXPECT_EQ(ThunksOf(nullptr), (std::vector<VOID *>{Other}));

  EXPECT_EQ(EbcProtocolTemplate.UnloadImage(nullptr, (EFI_HANDLE)7), EFI_SUCCESS);
  EXPECT_TRUE(ThunksOf((EFI_HANDLE)7).empty());
  EXPECT_EQ(ThunksOf(nullptr), (std::vector<VOID *>{Other}));
  // Two thunks, two nodes and the record.
  EXPECT_EQ(Fw().FreedBlocks.size(), 5u);
  EXPECT_EQ(EbcProtocolTemplate.UnloadImage(nullptr, (EFI_HANDLE)7), EFI_INVALID_PARAMETER);
  // The null handle is a key of its own: its thunk survived the first unload and goes here, which
  // empties the list.
  EXPECT_EQ(EbcProtocolTemplate.UnloadImage(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ImageRecordList, nullptr);
}

struct FlushLog {
  static inline std::vector<std::pair<UINT64, UINT64>> Calls;
  static inline EFI_STATUS Result = EFI_SUCCESS;
  static EFI_STATUS EFIAPI Flush(EFI_PHYSICAL_ADDRESS Start, UINT64 Length) {
    Calls.push_back({Start, Length});
    return Result;
  }
};

TEST_F(ThunksTest, NewThunksAreOfferedToTheRegisteredFlushFunction) {
  FlushLog::Calls.clear();
  FlushLog::Result = EFI_SUCCESS;
  VOID *Thunk;
  ASSERT_EQ(BuildThunk((EFI_HANDLE)7, (VOID *)0x2000, &Thunk, 0), EFI_SUCCESS);
  EXPECT_TRUE(FlushLog::Calls.empty());
  ASSERT_EQ(EbcProtocolTemplate.RegisterICacheFlush(nullptr, FlushLog::Flush), EFI_SUCCESS);
  ASSERT_EQ(BuildThunk((EFI_HANDLE)7, (VOID *)0x2000, &Thunk, 0), EFI_SUCCESS);
  EXPECT_EQ(FlushLog::Calls, (std::vector<std::pair<UINT64, UINT64>>{{(UINT64)Thunk, 33}}));
  ASSERT_EQ(EbcProtocolTemplate.RegisterICacheFlush(nullptr, nullptr), EFI_SUCCESS);
  // Registering null switched flushing off, so the count stays at 1 after this third thunk.
  ASSERT_EQ(BuildThunk((EFI_HANDLE)7, (VOID *)0x2000, &Thunk, 0), EFI_SUCCESS);
  EXPECT_EQ(FlushLog::Calls.size(), 1u);
}

// A thunk that cannot be flushed or recorded would escape UnloadImage: it is reported and
// freed instead.
TEST_F(ThunksTest, RecordingFailuresAreReportedAndTheThunkFreed) {
  // Allocations come in the order thunk (0), record (1), node (2), so each number picks the step
  // that fails. A record made before the node failed stays in the list with an empty chain, which
  // is why that case expects one live block.
  struct Case {
    const char *Name;
    EFI_STATUS FlushResult;
    unsigned FailAllocation;  // 0 is the thunk block itself; ~0u fails none
    EFI_STATUS Expected;
    bool RecordLeft;
  } Cases[] = {
      {"no pool for the thunk", EFI_SUCCESS, 0, EFI_OUT_OF_RESOURCES, false},
      {"flush error", EFI_DEVICE_ERROR, ~0u, EFI_DEVICE_ERROR, false},
      {"no pool for the record", EFI_SUCCESS, 1, EFI_OUT_OF_RESOURCES, false},
      {"no pool for the node", EFI_SUCCESS, 2, EFI_OUT_OF_RESOURCES, true},
  };
  for (const Case &C : Cases) {
    SetUp();
    FlushLog::Result = C.FlushResult;
    ICacheFlush = FlushLog::Flush;
    Fw().FailAllocations = {C.FailAllocation};
    VOID *Thunk = (VOID *)0x5555;
    EXPECT_EQ(BuildThunk((EFI_HANDLE)7, (VOID *)0x2000, &Thunk, 0), C.Expected) << C.Name;
    EXPECT_TRUE(Fw().Live.size() == (C.RecordLeft ? 1u : 0u)) << C.Name;
    EXPECT_EQ(ImageRecordList != nullptr, C.RecordLeft) << C.Name;
    EXPECT_TRUE(ThunksOf((EFI_HANDLE)7).empty()) << C.Name;
    // The output keeps its marker when no thunk block was obtained, and is null when the thunk was
    // built and then freed.
    EXPECT_TRUE(Thunk == (C.FailAllocation == 0 ? (VOID *)0x5555 : nullptr)) << C.Name;
    TearDown();
  }
  // Uninstall dereferences Current, which the last TearDown left null, so a fresh fake is needed
  // for the TearDown after the body.
  SetUp();
}

// The stack is leased to handle 9 without a thunk being built for it. UnloadImage reports
// EFI_INVALID_PARAMETER for the missing record, yet the owner entry must be cleared, so the
// release cannot depend on finding a record.
TEST_F(ThunksTest, UnloadImageReleasesTheStackLeasedToTheImageEvenWithoutRecord) {
  ASSERT_EQ(InitVmStackPool(), EFI_SUCCESS);
  UINT8 *Base;
  UINTN Index;
  ASSERT_EQ(AcquireVmStack((VOID *)9, &Base, &Index), EFI_SUCCESS);
  EXPECT_EQ(EbcProtocolTemplate.UnloadImage(nullptr, (EFI_HANDLE)9), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VmStackPool.Owner[Index], nullptr);
}

TEST_F(ThunksTest, GetVersionReportsTheVmVersion) {
  UINT64 Version = 0;
  EXPECT_EQ(EbcProtocolTemplate.GetVersion(nullptr, &Version), EFI_SUCCESS);
  EXPECT_EQ(Version, 0x10000u);
  EXPECT_EQ(EbcProtocolTemplate.GetVersion(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
