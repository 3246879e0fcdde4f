// UTF-8 decoding is strict: every malformed sequence is refused at its first byte.
#include <gtest/gtest.h>

#include "tools/host-support/Utf16.h"

namespace {

TEST(Utf16Test, WellFormedTextConverts) {
  // The "Pr\xC3\xBC" literal is split before "be" because b and e are hexadecimal digits and would
  // be read as part of the escape. U+1F642 lies above U+FFFF and becomes the two units D83D DE42.
  struct {
    const char *Utf8;
    std::u16string Utf16;
  } const Cases[] = {
      {"", u""},
      {"Boot0001", u"Boot0001"},
      {"Pr\xC3\xBC"
       "be",
       u"Pr\u00FCbe"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x99\x82", u"\U0001F642"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto &Case : Cases) {
    std::optional<std::u16string> Converted = hostsupport::Utf8ToUtf16(Case.Utf8);
    // ASSERT ends the test here, since the next line would dereference an empty optional.
    ASSERT_TRUE(Converted) << Case.Utf8;
    EXPECT_EQ(*Converted, Case.Utf16) << Case.Utf8;
  }
}

TEST(Utf16Test, MalformedTextIsRefusedWhereItStarts) {
  struct {
    const char *What;
    std::string Utf8;
    // The offset counts bytes up to the lead byte of the bad sequence, not to the byte that breaks
    // it: "a\xC3z" gives 1, although the z at 2 is what shows the fault.
    size_t BadOffset;
  } const Cases[] = {
      {"stray continuation byte", "ab\x80", 2},
      {"lead byte without its continuation", "a\xC3z", 1},
      {"sequence cut at the end", "ab\xE2\x82", 2},
      {"overlong two-byte form of '/'", "\xC0\xAF", 0},
      {"overlong three-byte form", "x\xE0\x80\xAF", 1},
      {"overlong four-byte form", "\xF0\x8F\xBF\xBF", 0},
      {"UTF-16 surrogate encoded", "ok\xED\xA0\x80", 2},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"byte never used in UTF-8", "\xFF", 0},
      {"NUL is fine, the fault comes after", std::string("a\0\xC3", 3), 2},
  };
  for (const auto &Case : Cases) {
    // No case expects 999, so a refusal that leaves the offset unset fails the comparison below.
    size_t BadOffset = 999;
    EXPECT_FALSE(hostsupport::Utf8ToUtf16(Case.Utf8, &BadOffset)) << Case.What;
    EXPECT_EQ(BadOffset, Case.BadOffset) << Case.What;
  }
  EXPECT_EQ(hostsupport::MalformedUtf8Message(7), "malformed UTF-8 at byte 7");
}

}  // namespace
