// What ebc-as refuses on the command line, one row a case: an output that names an input
// or another output, a write that fails, source bytes that a terminal would act on, an
// include that cannot be read, a source past the line limit. After each run the inputs
// are checked unchanged (same inode, same contents).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/CommandRun.h"
#include "tests/support/InputSnapshot.h"
#include "tests/support/ScratchDir.h"
#include "tools/ebc-as/EbcAssembler.h"

namespace {

namespace fs = std::filesystem;

struct RefusalCase {
  const char *Arguments;
  int Exit;
  const char *Errors;      // the whole of stderr
  const char *NotCreated;  // a file the run must not leave behind, or null
};

TEST(RefusalTest, EachRefusalNamesItsCauseAndLeavesTheInputs) {
  const fs::path Dir = ScratchDir() + "/refusals";
  fs::create_directory(Dir);
  std::ofstream(Dir / "in.s") << "Main:\n  RET\n";
  std::ofstream(Dir / "top.s") << "  include \"inc.s\"\n";
  std::ofstream(Dir / "inc.s") << "Main: RET\n";
  std::ofstream(Dir / "esc.s") << "  RET \x1b[2J\n";
  std::ofstream(Dir / "bel.s") << "  RET \a\n";
  std::ofstream(Dir / "nul.s") << std::string("  RET \0 x\n", 10);
  std::ofstream(Dir / "absent.s") << "  include \"nowhere.s\"\n";
  std::ofstream(Dir / "dirinc.s") << "  include \"sub\"\n";
  fs::create_directory(Dir / "sub");
  fs::create_symlink("in.s", Dir / "link.s");
  const RefusalCase Cases[] = {
      {"esc.s", 1, "esc.s:1:7: error: unexpected character '\\x1B'\n", "esc.efi"},
      {"bel.s", 1, "bel.s:1:7: error: unexpected character '\\x07'\n", "bel.efi"},
      {"nul.s", 1, "nul.s:1:7: error: unexpected character '\\x00'\n", "nul.efi"},
      {"-o in.s in.s", 2, "ebc-as: in.s: -o and the source name the same file; nothing was written\n", nullptr},
      {"--map in.s in.s", 2, "ebc-as: in.s: --map and the source name the same file; nothing was written\n", "in.efi"},
      {"-l in.s in.s", 2, "ebc-as: in.s: -l and the source name the same file; nothing was written\n", "in.efi"},
      {"-o link.s in.s", 2, "ebc-as: link.s: -o and the source name the same file (in.s); nothing was written\n",
       nullptr},
      {"-o ./inc.s top.s", 2, "ebc-as: ./inc.s: -o and an include name the same file (inc.s); nothing was written\n",
       nullptr},
      {"-o x.efi -l x.efi in.s", 2, "ebc-as: x.efi: -l and -o name the same file; nothing was written\n", "x.efi"},
      {"-o - in.s >/dev/full", 2, "ebc-as: standard output: cannot write: No space left on device\n", nullptr},
      {"-o a.efi -l - in.s >/dev/full", 2, "ebc-as: standard output: cannot write: No space left on device\n", nullptr},
      {"-o a.efi --map - in.s >/dev/full", 2, "ebc-as: standard output: cannot write: No space left on device\n",
       nullptr},
      {"absent.s", 2, "absent.s:1:11: error: cannot read include file 'nowhere.s'\n", "absent.efi"},
      {"dirinc.s", 2, "dirinc.s:1:11: error: cannot read include file 'sub'; sub: is a directory, not a file\n",
       "dirinc.efi"},
  };
  const std::vector<std::string> Inputs = {(Dir / "in.s").string(), (Dir / "top.s").string(), (Dir / "inc.s").string()};
  for (const RefusalCase &Case : Cases) {
    InputSnapshot Before(Inputs);
    CommandRun Run = RunCommand("cd '" + Dir.string() + "' && " EBC_AS " " + Case.Arguments, {.CollectErr = true});
    EXPECT_EQ(Run.ExitCode, Case.Exit) << Case.Arguments;
    EXPECT_EQ(Run.Err, Case.Errors) << Case.Arguments;
    EXPECT_EQ(Before.Changes(), "") << Case.Arguments;
    if (Case.NotCreated != nullptr) EXPECT_FALSE(fs::exists(Dir / Case.NotCreated)) << Case.Arguments;
  }
}

// The line limit counts the lines of every file; the message names the file and the line
// that passes it (not the include line, nor line 0 of no file).
TEST(RefusalTest, TheLineLimitNamesTheLinePastIt) {
  ebcasm::Options Opts;
  Opts.MaxLines = 4;
  Opts.ReadFile = [](const std::string &, std::string &Contents) {
    Contents = "RET\nRET\nRET\n";
    return true;
  };
  ebcasm::Assembly A = ebcasm::Assemble("RET\ninclude \"inc.s\"\n", "top.s", Opts);
  ASSERT_EQ(A.Diagnostics.size(), 1u);
  EXPECT_EQ(A.Diagnostics[0].Text(), "inc.s:3:1: error: source too long: more than 4 lines in all files");
  EXPECT_EQ(ebcasm::Options().MaxLines, size_t{1} << 21);
}

}  // namespace
