// Output paths checked against the inputs: the same file through a symbolic or a hard
// link, two outputs still to be created on one path, and "-", which names no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ScratchDir.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/OutputPaths.h"

namespace {

namespace fs = std::filesystem;
using hostsupport::NamedPath;

TEST(OutputPathsTest, RefusesAnOutputThatNamesAnInputOrAnotherOutput) {
  const std::string Dir = ScratchDir() + "/paths";
  fs::create_directory(Dir);
  std::ofstream(Dir + "/in.s") << "x";
  std::ofstream(Dir + "/other.s") << "y";
  // The link's target is relative and resolves from the directory of the link, so it reaches in.s
  // in the same directory.
  fs::create_symlink("in.s", Dir + "/link.s");
  // A hard link has a path of its own and nothing to resolve, so only the identity of the file on
  // disk shows that it is in.s.
  fs::create_hard_link(Dir + "/in.s", Dir + "/hard.s");
  const std::vector<NamedPath> Inputs = {{Dir + "/in.s", "the source"}, {Dir + "/other.s", "an include"}};
  // The message puts the second path in parentheses only where its text differs from the first. In
  // the last case new.efi does not exist yet, so the paths themselves must be compared once ".."
  // is resolved. The later output, -l, is named before the earlier one, -o.
  struct {
    std::vector<NamedPath> Outputs;
    std::string Error;
  } const Cases[] = {
      {{{Dir + "/out.efi", "-o"}, {Dir + "/out.lst", "-l"}}, ""},
      {{{"-", "-o"}, {"-", "-l"}}, ""},
      {{{Dir + "/in.s", "-o"}}, Dir + "/in.s: -o and the source name the same file; nothing was written"},
      {{{Dir + "/link.s", "--map"}},
       Dir + "/link.s: --map and the source name the same file (" + Dir + "/in.s); nothing was written"},
      {{{Dir + "/hard.s", "-l"}},
       Dir + "/hard.s: -l and the source name the same file (" + Dir + "/in.s); nothing was written"},
      {{{Dir + "/./other.s", "-o"}},
       Dir + "/./other.s: -o and an include name the same file (" + Dir + "/other.s); nothing was written"},
      {{{Dir + "/new.efi", "-o"}, {Dir + "/../paths/new.efi", "-l"}},
       Dir + "/../paths/new.efi: -l and -o name the same file (" + Dir + "/new.efi); nothing was written"},
  };
  for (const auto &Case : Cases) EXPECT_EQ(hostsupport::CheckOutputPaths(Case.Outputs, Inputs), Case.Error);
}

TEST(OutputPathsTest, NumberArgumentsAreRefusedRatherThanSaturated) {
  using hostsupport::ParseUnsignedArgument;
  EXPECT_EQ(ParseUnsignedArgument("0x10"), 16u);
  // The largest 64-bit value still passes. One more, written below as 0x1 and sixteen zeros, must
  // give no value instead of being clamped to this one.
  EXPECT_EQ(ParseUnsignedArgument("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseUnsignedArgument("255", 255), 255u);
  for (const char *Bad : {"", "-1", "+1", " 1", "1x", "99999999999999999999", "0x10000000000000000"})
    EXPECT_EQ(ParseUnsignedArgument(Bad), std::nullopt) << Bad;
  // The second argument is an inclusive maximum: 255 passed above and 256 does not.
  EXPECT_EQ(ParseUnsignedArgument("256", 255), std::nullopt);
}

}  // namespace
