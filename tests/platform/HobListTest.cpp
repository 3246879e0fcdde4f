#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/DriverGlobals.h"
#include "platform/HobList.h"

namespace {

const EFI_GUID Wanted = {0xA40419F5, 0x35C6, 0x4CDF, {0x86, 0xCE, 0xAB, 0xD4, 0x9C, 0x75, 0x78, 0x41}};
const EFI_GUID Other = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

// Builds a HOB list in 8-byte aligned storage.
class HobBuilder {
 public:
  size_t Add(UINT16 Type, UINT16 Length, const EFI_GUID *Name = nullptr) {
    size_t Offset = Bytes.size();
    Bytes.resize(Offset + (Length < 8 ? 8 : Length), 0);
    EFI_HOB_GENERIC_HEADER Header = {Type, Length, 0};
    std::memcpy(&Bytes[Offset], &Header, sizeof(Header));
    if (Name != nullptr) {
      // As much of the name as the stated length holds.
      size_t NameBytes = Length < 8 ? 0 : Length - 8;
      std::memcpy(&Bytes[Offset + 8], Name, NameBytes < sizeof(EFI_GUID) ? NameBytes : sizeof(EFI_GUID));
    }
    return Offset;
  }
  size_t AddGuid(const EFI_GUID &Name, UINT16 DataSize) {
    return Add(EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + DataSize), &Name);
  }
  size_t End() { return Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }
  UINT8 *At(size_t Offset) {
    Storage.assign((Bytes.size() + 7) / 8, 0);
    std::memcpy(Storage.data(), Bytes.data(), Bytes.size());
    return (UINT8 *)Storage.data() + Offset;
  }
  std::vector<UINT8> Bytes;
  std::vector<UINT64> Storage;
};

TEST(HobList, FindsTheFirstMatchingGuidHobAtOrAfterStart) {
  HobBuilder List;
  List.Add(EFI_HOB_TYPE_HANDOFF, 56);
  size_t First = List.AddGuid(Other, 8);
  size_t Second = List.AddGuid(Wanted, 16);
  List.Add(0x0003, 48);  // a resource HOB whose name field happens to hold nothing
  size_t Third = List.AddGuid(Wanted, 4);
  List.End();
  UINT8 *Base = List.At(0);

  EXPECT_EQ((UINT8 *)FindGuidHob(Base, &Wanted), Base + Second);
  EXPECT_EQ((UINT8 *)FindGuidHob(Base + Second, &Wanted), Base + Second);
  EXPECT_EQ((UINT8 *)FindGuidHob(NextHob(Base + Second), &Wanted), Base + Third);
  EXPECT_EQ((UINT8 *)FindGuidHob(NextHob(Base + Third), &Wanted), nullptr);
  EXPECT_EQ((UINT8 *)FindGuidHob(Base, &Other), Base + First);
  EXPECT_EQ((UINT8 *)GuidHobData((EFI_HOB_GUID_TYPE *)(Base + Second)), Base + Second + 24);
  EXPECT_EQ(FindGuidHob(nullptr, &Wanted), nullptr);
}

// A HOB whose length cannot be right ends the walk as not found: it would otherwise
// loop forever (length 0) or read a header out of the previous one.
TEST(HobList, MalformedLengthsEndTheWalk) {
  const UINT16 BadLengths[] = {0, 1, 4, 7};
  for (UINT16 Length : BadLengths) {
    HobBuilder List;
    List.AddGuid(Other, 0);
    List.Add(EFI_HOB_TYPE_HANDOFF, Length);
    List.AddGuid(Wanted, 8);
    List.End();
    EXPECT_EQ(FindGuidHob(List.At(0), &Wanted), nullptr) << "length " << Length;
  }
  // A GUID HOB too short to hold its name is stepped over, never compared.
  HobBuilder Short;
  Short.Add(EFI_HOB_TYPE_GUID_EXTENSION, 16, &Wanted);
  size_t Good = Short.AddGuid(Wanted, 0);
  Short.End();
  UINT8 *Base = Short.At(0);
  EXPECT_EQ((UINT8 *)FindGuidHob(Base, &Wanted), Base + Good);
}

TEST(HobList, LookupTakesTheFirstHobListEntryOfTheConfigurationTable) {
  UINT64 HobA = 0, HobB = 0, Unrelated = 0;
  EFI_CONFIGURATION_TABLE Entries[] = {
      {Other, &Unrelated},
      {EFI_HOB_LIST_GUID_INIT, &HobA},
      {EFI_HOB_LIST_GUID_INIT, &HobB},
  };
  EFI_SYSTEM_TABLE Table = {};
  Table.ConfigurationTable = Entries;
  Table.NumberOfTableEntries = 3;
  EXPECT_EQ(LookupHobList(&Table), &HobA);
  Table.NumberOfTableEntries = 1;
  EXPECT_EQ(LookupHobList(&Table), nullptr);
  Table.NumberOfTableEntries = 0;
  EXPECT_EQ(LookupHobList(&Table), nullptr);
}

}  // namespace
