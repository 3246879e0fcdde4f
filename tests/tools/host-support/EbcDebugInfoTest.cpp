// The location rows of NAME.dbg: the ranges they give the variable before them, and the
// rows the reader refuses, naming the line.
#include <gtest/gtest.h>

#include <string>

#include "tools/host-support/EbcDebugInfo.h"

namespace {

using hostsupport::EbcDebugInfo;
using hostsupport::ParseEbcDebugInfo;

// Both tests put these two rows before their own, and the first test shows that they parse. A
// refusal in the second test therefore comes from the rows that follow them.
const std::string kHead =
    "function 00000100 00000180 16 Loop 1 3\n"
    "type 1 int 8 unsigned UINTN\n";

TEST(EbcDebugInfo, LocationRowsGiveTheVariableBeforeThemItsRanges) {
  EbcDebugInfo Info;
  std::string Error;
  ASSERT_TRUE(ParseEbcDebugInfo(kHead + "variable 00000100 local 4 1 none Index\n"
                                        "location 00000110 00000124 r3\n"
                                        "location 00000124 0000012A frame+8\n"
                                        "variable 00000100 param 3 1 frame+32 Count\n",
                                "loop.dbg", Info, Error))
      << Error;
  ASSERT_EQ(Info.Variables.size(), 2u);
  const auto &R = Info.Variables[0].Ranges;
  ASSERT_EQ(R.size(), 2u);
  // Addresses are hexadecimal without a prefix, so 00000110 reads as 0x110. The second range
  // starts at 0x124, where the first ends, and the two stay separate.
  EXPECT_EQ(R[0].Start, 0x110u);
  EXPECT_EQ(R[0].End, 0x124u);
  EXPECT_EQ(R[0].Register, 3u);
  // A place in the frame reads as register 0 with its offset in FrameOffset. That leaves no
  // register 0 for a location row to name, and the next test expects r0 to be refused.
  EXPECT_EQ(R[1].Register, 0u);
  EXPECT_EQ(R[1].FrameOffset, 8);
  // Count has its place in its own row, and the location rows above it belong to Index.
  EXPECT_TRUE(Info.Variables[1].Ranges.empty());
}

TEST(EbcDebugInfo, RefusesLocationsWithoutAVariableOrAPlace) {
  static const char *const kBad[] = {
      "location 00000110 00000124 r3\n",                                              // no variable before it
      "variable 00000100 param 3 1 frame+32 Count\nlocation 00000110 00000124 r3\n",  // it has a place
      "variable 00000100 local 4 1 none Index\nlocation 00000110 00000124 r0\n",      // R0 is the stack
      "variable 00000100 local 4 1 none Index\nlocation 00000110 00000124 r8\n",
      "variable 00000100 local 4 1 none Index\nlocation 00000124 00000110 r3\n",  // empty
      "variable 00000100 local 4 1 none Index\nlocation 00000110 00000124 frame+x\n",
      "variable 00000100 local 4 1 none Index\nlocation 00000110 r3\n",
  };
  for (const char *Bad : kBad) {
    EbcDebugInfo Info;
    std::string Error;
    // Info and Error are new for each input, so nothing carries over from the case before.
    EXPECT_FALSE(ParseEbcDebugInfo(kHead + Bad, "loop.dbg", Info, Error)) << Bad;
    EXPECT_NE(Error.find("loop.dbg"), std::string::npos) << Error;
  }
}

}  // namespace
