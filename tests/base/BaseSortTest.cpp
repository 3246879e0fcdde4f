#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/BaseLib.h"

namespace {

using Records = std::vector<UINT64>;

// Count records of Words words: the key first, then the record's own index in every
// following word, so a record torn apart or lost shows.
Records MakeRecords(UINTN Count, UINTN Words, UINT64 (*Key)(UINTN Index, UINTN Count)) {
  Records Out;
  for (UINTN Index = 0; Index < Count; Index++) {
    Out.push_back(Key(Index, Count));
    for (UINTN Word = 1; Word < Words; Word++) Out.push_back(Index * 16 + Word);
  }
  return Out;
}

// The records as a sorted list of whole records, for comparison as multisets.
std::vector<Records> Split(const Records &Flat, UINTN Words) {
  std::vector<Records> Out;
  for (UINTN At = 0; At < Flat.size(); At += Words) Out.emplace_back(Flat.begin() + At, Flat.begin() + At + Words);
  return Out;
}

TEST(BaseSort, SortsWholeRecordsByTheirFirstWord) {
  const struct {
    const char *Name;
    UINT64 (*Key)(UINTN Index, UINTN Count);
  } Orders[] = {
      {"ascending", [](UINTN Index, UINTN) -> UINT64 { return Index; }},
      {"descending", [](UINTN Index, UINTN Count) -> UINT64 { return Count - Index; }},
      {"all equal", [](UINTN, UINTN) -> UINT64 { return 7; }},
      {"few distinct", [](UINTN Index, UINTN) -> UINT64 { return (Index * 5) % 3; }},
      {"scrambled, full width", [](UINTN Index, UINTN) -> UINT64 { return (Index + 1) * 0x9E3779B97F4A7C15ull; }},
  };
  for (const auto &Order : Orders) {
    for (UINTN Words : {1, 2, 3}) {
      for (UINTN Count = 0; Count <= 70; Count++) {
        SCOPED_TRACE(testing::Message() << Order.Name << ", " << Words << " words, " << Count << " records");
        Records Input = MakeRecords(Count, Words, Order.Key);
        // A canary past the last record must stay.
        Records Sorted = Input;
        Sorted.push_back(0xC0FFEE);
        SortUint64Records(Sorted.data(), Count, Words);
        ASSERT_EQ(Sorted.back(), 0xC0FFEEu);
        Sorted.pop_back();
        std::vector<Records> Got = Split(Sorted, Words);
        for (UINTN Index = 1; Index < Got.size(); Index++) ASSERT_LE(Got[Index - 1][0], Got[Index][0]);
        std::vector<Records> Expected = Split(Input, Words);
        std::sort(Got.begin(), Got.end());
        std::sort(Expected.begin(), Expected.end());
        ASSERT_EQ(Got, Expected);
      }
    }
  }
}

}  // namespace
