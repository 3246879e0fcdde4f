#include <gtest/gtest.h>

#include <cstring>

#include "base/BaseLib.h"

namespace {

TEST(BaseString, LengthsAndSizes) {
  EXPECT_EQ(AsciiStrLen(""), 0u);
  EXPECT_EQ(AsciiStrLen("Token"), 5u);
  EXPECT_EQ(AsciiStrSize("Token"), 6u);
  EXPECT_EQ(StrLen(u""), 0u);
  EXPECT_EQ(StrLen(u"Setup"), 5u);
  // Size counts bytes with the terminator: (5 + 1) * 2 = 12.
  EXPECT_EQ(StrSize(u"Setup"), 12u);
}

TEST(BaseString, CopyIncludesTheTerminator) {
  CHAR8 Ascii[8];
  std::memset(Ascii, 'x', sizeof(Ascii));
  EXPECT_EQ(AsciiStrCpy(Ascii, "abc"), Ascii);
  EXPECT_STREQ(Ascii, "abc");
  // "abc" fills indexes 0 to 3, so index 4 is the first that must keep its filler.
  EXPECT_EQ(Ascii[4], 'x');

  CHAR16 Wide[8];
  for (CHAR16 &C : Wide) {
    C = u'x';
  }
  EXPECT_EQ(StrCpy(Wide, u"Name"), Wide);
  EXPECT_EQ(StrCmp(Wide, u"Name"), 0);
  EXPECT_EQ(Wide[5], u'x');
}

TEST(BaseString, CompareTable) {
  struct Case {
    const char *Left;
    const char *Right;
    int Sign;
  };
  const Case Cases[] = {
      {"", "", 0},       {"a", "", 1},      {"", "a", -1},     {"abc", "abd", -1},
      {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "abc", 0}, {"\x80", "\x7f", 1},  // bytes compare unsigned
  };
  for (const Case &C : Cases) {
    INTN Result = AsciiStrCmp(C.Left, C.Right);
    EXPECT_EQ((Result > 0) - (Result < 0), C.Sign) << C.Left << " vs " << C.Right;
  }
  EXPECT_GT(StrCmp(u"\xFFFF", u"\x0001"), 0);
  EXPECT_LT(StrCmp(u"Set", u"Setup"), 0);
  EXPECT_EQ(StrCmp(u"Setup", u"Setup"), 0);
}

}  // namespace
