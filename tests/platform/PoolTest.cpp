/*
 * Runs the pool wrappers against a fake boot-services table whose allocator sits on malloc and can
 * be told to fail. The fixture points the global BootServices at that table, so requests and
 * releases land in static functions that note the memory type and count the frees. One test covers
 * contents, type and release, the other a refused allocation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/BaseLib.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"

namespace {

// A boot-services table with just the pool slots, failing on request.
struct FakePool {
  static inline bool Fail = false;
  static inline EFI_MEMORY_TYPE LastType = EfiReservedMemoryType;
  static inline int Frees = 0;

  static EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    LastType = Type;
    if (Fail) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Buffer = std::malloc(Size == 0 ? 1 : Size);
    std::memset(*Buffer, 0xEE, Size);  // garbage, so that the zeroing is seen
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Free(VOID *Buffer) {
    Frees++;
    std::free(Buffer);
    return EFI_SUCCESS;
  }
};

class Pool : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.AllocatePool = FakePool::Allocate;
    Table.FreePool = FakePool::Free;
    // Table dies with the fixture, so the old pointer is kept for TearDown to put back.
    Saved = BootServices;
    BootServices = &Table;
    FakePool::Fail = false;
  }
  void TearDown() override { BootServices = Saved; }
  EFI_BOOT_SERVICES Table = {};
  EFI_BOOT_SERVICES *Saved = nullptr;
};

TEST_F(Pool, WrappersAllocateClearCopyAndFree) {
  UINT8 *Zeroed = (UINT8 *)AllocateZeroPool(33);
  ASSERT_NE(Zeroed, nullptr);
  EXPECT_EQ(FakePool::LastType, EfiBootServicesData);
  for (int I = 0; I < 33; I++) {
    ASSERT_EQ(Zeroed[I], 0);
  }
  const char Text[] = "configuration";
  // sizeof counts the terminator, 14 bytes here, so the copy ends properly even though the block
  // was filled with 0xEE.
  char *Copy = (char *)AllocateCopyPool(sizeof(Text), Text);
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Text);
  VOID *Code = AllocatePoolOfType(EfiBootServicesCode, 33);
  EXPECT_EQ(FakePool::LastType, EfiBootServicesCode);
  // The counter runs on across tests, so only the difference is checked.
  int Frees = FakePool::Frees;
  FreePool(Zeroed);
  FreePool(Copy);
  FreePool(Code);
  EXPECT_EQ(FakePool::Frees, Frees + 3);
}

TEST_F(Pool, FailedAllocationGivesNullForEveryWrapper) {
  FakePool::Fail = true;
  EXPECT_EQ(AllocatePool(8), nullptr);
  EXPECT_EQ(AllocateZeroPool(8), nullptr);
  EXPECT_EQ(AllocateCopyPool(4, "abc"), nullptr);
  EXPECT_EQ(AllocatePoolOfType(EfiBootServicesCode, 8), nullptr);
}

}  // namespace
