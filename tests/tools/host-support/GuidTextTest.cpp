// Registry-format GUID text: the fields it reads into, the one form it writes, and the
// near misses it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/host-support/GuidText.h"

namespace {

using hostsupport::FormatRegistryGuid;
using hostsupport::GuidFields;
using hostsupport::ParseRegistryGuid;

TEST(GuidText, ReadsEveryFieldInEitherCaseAndWritesUpperCase) {
  std::optional<GuidFields> Guid = ParseRegistryGuid<GuidFields>("08ea47c4-4FD7-4b0B-b175-ef5fa6A4407a");
  ASSERT_TRUE(Guid.has_value());
  EXPECT_EQ(Guid->Data1, 0x08EA47C4u);
  EXPECT_EQ(Guid->Data2, 0x4FD7u);
  EXPECT_EQ(Guid->Data3, 0x4B0Bu);
  const uint8_t Data4[8] = {0xB1, 0x75, 0xEF, 0x5F, 0xA6, 0xA4, 0x40, 0x7A};
  EXPECT_EQ(std::memcmp(Guid->Data4, Data4, 8), 0);
  EXPECT_EQ(FormatRegistryGuid(*Guid), "08EA47C4-4FD7-4B0B-B175-EF5FA6A4407A");
  EXPECT_EQ(FormatRegistryGuid(GuidFields{}), "00000000-0000-0000-0000-000000000000");
}

TEST(GuidText, RefusesAnythingButExactlyOneGuid) {
  static const char *const kNotGuids[] = {
      "",
      "nope",
      "1-2-3",
      "08EA47C4-4FD7-4B0B-B175-EF5FA6A4407",    // a digit short
      "08EA47C4-4FD7-4B0B-B175-EF5FA6A4407A0",  // a digit over
      "08EA47C4-4FD7-4B0B-B175-EF5FA6A4407A ",  // trailing space
      "08EA47C44-FD7-4B0B-B175-EF5FA6A4407A",   // a dash out of place
      "08EA47C4-4FD7-4B0B-B175+EF5FA6A4407A",   // not a dash
      "08EA47C4-4FD7-4B0B-B17G-EF5FA6A4407A",   // not a hexadecimal digit
      "+8EA47C4-4FD7-4B0B-B175-EF5FA6A4407A",   // a sign is not a digit
      "{08EA47C4-4FD7-4B0B-B175-EF5FA6A440}",   // braces are not part of the form
  };
  for (const char *Text : kNotGuids) EXPECT_FALSE(ParseRegistryGuid<GuidFields>(Text).has_value()) << Text;
}

}  // namespace
