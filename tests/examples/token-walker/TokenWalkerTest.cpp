// The token walker on the sample database in efihost: every token listed with its
// name, type, size and value; a set shown; an HII token persisted through --vars.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/CommandRun.h"
#include "tests/support/ScratchDir.h"

namespace {

// The walker on the database in Dir (the sample's by default).
CommandRun Walker(const std::string &Vars, const std::string &Argument, const std::string &Dir = SAMPLE_DIR) {
  // The shell splits this line, so an argument with spaces must bring its own quotes. Standard
  // error is dropped, and the tests see standard output alone.
  const std::string Command = std::string(EFIHOST) + " --driver " + CONFIGDB_IMAGE + " --pcd-dxe " + Dir +
                              "/dxe.bin --pcd-pei " + Dir + "/pei.bin --pcd-pei-patches " + Dir +
                              "/pei-patches.bin --vars " + Vars + " " + TOKEN_WALKER_IMAGE + " " + Argument +
                              " 2>/dev/null";
  return RunCommand(Command);
}

bool Has(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

// Gives each test a variable store file that starts out absent. Runs within one test share it,
// which is how a value set by one process reaches the next.
class TokenWalker : public ::testing::Test {
 protected:
  // Removed beforehand as well as afterwards, since an aborted run may have left a file whose
  // values would replace the sample's defaults.
  TokenWalker() : Vars(ScratchDir() + "/vars.txt") { unlink(Vars.c_str()); }
  ~TokenWalker() override { unlink(Vars.c_str()); }
  std::string Vars;
};

TEST_F(TokenWalker, ListsEveryTokenOfTheSample) {
  // An empty argument sets nothing and just lists the tokens.
  CommandRun R = Walker(Vars, "");
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  for (const char *Line : {
           "token space (default)",
           "token 0x1  gSamplePlatformTokenSpaceGuid.PcdPlatformRevision  UINT16  size 2  = 0x102",
           "token 0x2  gSamplePlatformTokenSpaceGuid.PcdDebugEnabled  BOOLEAN  size 1  = 0x1",
           "token 0x8  gSamplePlatformTokenSpaceGuid.PcdConsoleColumns  UINT32  size 4  = 0x50",
           "u\"Sample Firmware\"",
           "token space 7A9C4D12-3B5E-4F60-8172-93A4B5C6D7E8  gSampleBoardTokenSpaceGuid",
           "ex 0x2  gSampleBoardTokenSpaceGuid.PcdBoardName  POINTER  size 13",
           "ex 0x3  gSampleBoardTokenSpaceGuid.PcdPeiFlashBase  UINT32  size 4  = (at address 0x100, not mapped)",
           "ex 0x11  gSampleBoardTokenSpaceGuid.PcdSetupLanguage  POINTER  size 6  = 65 6E 2D 55 53 00  \"en-US\"",
           "ex 0x14  gSampleBoardTokenSpaceGuid.PcdFastBoot  BOOLEAN  size 1  = 0x0",
       }) {
    EXPECT_TRUE(Has(R.Out, Line)) << Line << "\n" << R.Out;
  }
}

TEST_F(TokenWalker, SetsAndPersistsThroughTheVariableStore) {
  // The new value has the length of the old one: 5 characters and a terminator, size 6.
  CommandRun First = Walker(Vars, "gSampleBoardTokenSpaceGuid.PcdSetupLanguage=fr-FR");
  EXPECT_EQ(First.ExitCode, 0) << First.Out;
  EXPECT_TRUE(Has(First.Out, "set gSampleBoardTokenSpaceGuid.PcdSetupLanguage to \"fr-FR\": status 0x0")) << First.Out;
  // A token named without a value is stepped by one, here from 0x50 to 0x51. This is a new
  // process, so the "fr-FR" in its listing can only have come from the variable file.
  CommandRun Second = Walker(Vars, "gSamplePlatformTokenSpaceGuid.PcdConsoleColumns");
  EXPECT_EQ(Second.ExitCode, 0) << Second.Out;
  EXPECT_TRUE(Has(Second.Out, "PcdSetupLanguage  POINTER  size 6  = 66 72 2D 46 52 00  \"fr-FR\"")) << Second.Out;
  EXPECT_TRUE(Has(Second.Out, "set gSamplePlatformTokenSpaceGuid.PcdConsoleColumns 0x50 -> 0x51: status 0x0"));
  // A token whose variable is locked is refused.
  CommandRun Locked = Walker(Vars, "gSampleBoardTokenSpaceGuid.PcdBootTimeout=30");
  EXPECT_EQ(Locked.ExitCode, 1);
  // The error bit plus 8 is EFI_WRITE_PROTECTED.
  EXPECT_TRUE(Has(Locked.Out, "status 0x8000000000000008")) << Locked.Out;
  EXPECT_EQ(Walker(Vars, "NoSuch.Token").ExitCode, 1);
}

// The walker read VPD values at their fixed addresses (the emulated firmware maps
// nothing there: SIGSEGV once a VPD offset passed its 0x10000 guess), cut a value at
// its first space and stored U8=0x1FF as 0xFF. It reads only what the memory map
// covers and refuses what does not fit.
TEST_F(TokenWalker, ReadsOnlyMappedValuesAndSetsOnlyWhatFits) {
  // mkdtemp writes the directory's real name over the X's, so this must be a writable array and
  // not a pointer to a literal.
  char Template[] = "/tmp/token-walker-vpd-XXXXXX";
  const std::string Dir = mkdtemp(Template);
  {
    std::ofstream(Dir + "/vpd.toml")
        << "[[spaces]]\nname = \"gV\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n"
           "[[tokens]]\nname = \"High\"\nspace = \"gV\"\nimage = \"dxe\"\nkind = \"vpd\"\ntype = \"uint32\"\n"
           "vpd_offset = 0x10000\n";
  }
  // An assertion that ends the test, because the first cases need the database that the tool
  // builds from vpd.toml.
  ASSERT_EQ(
      std::system((std::string(CONFIGDB_IMAGE_TOOL) + " build -o " + Dir + " " + Dir + "/vpd.toml >/dev/null").c_str()),
      0);
  // Dir picks the database, Argument goes to the walker, and Line must appear in the output. The
  // number cases sit just outside their type: 0x1FF needs 9 bits where UINT8 has 8,
  // 0x10000000000000000 is one more than UINT64 holds, and BOOLEAN takes no 2. "My  Board" keeps
  // both spaces: 9 characters and a terminator make size 10.
  struct Case {
    std::string Dir, Argument;
    int ExitCode;
    std::string Line;
  } Cases[] = {
      {Dir, "", 0, "token 0x1  gV.High  UINT32  size 4  = (at address 0x10000, not mapped)"},
      {Dir, "gV.High", 1, "set gV.High: its value is not mapped, so it has no old value to step"},
      {SAMPLE_DIR, "gSampleBoardTokenSpaceGuid.PcdPeiFlashBase", 1, "its value is not mapped"},
      {SAMPLE_DIR, "gSampleBoardTokenSpaceGuid.PcdPeiFlashBase=5", 1,
       "set gSampleBoardTokenSpaceGuid.PcdPeiFlashBase (not mapped) -> 0x5: status 0x8000000000000002"},
      {SAMPLE_DIR, "gSampleBoardTokenSpaceGuid.PcdPeiBootMode=0x1FF", 1,
       "set gSampleBoardTokenSpaceGuid.PcdPeiBootMode: 0x1FF is not a number that fits UINT8"},
      {SAMPLE_DIR, "gSamplePlatformTokenSpaceGuid.PcdMemoryTestPattern=0x10000000000000000", 1,
       "is not a number that fits UINT64"},
      {SAMPLE_DIR, "gSamplePlatformTokenSpaceGuid.PcdDebugEnabled=2", 1, "2 is not a number that fits BOOLEAN"},
      {SAMPLE_DIR, "\"gSampleBoardTokenSpaceGuid.PcdBoardName=My  Board\"", 0,
       "PcdBoardName  POINTER  size 10  = 4D 79 20 20 42 6F 61 72 64 00  \"My  Board\""},
      {SAMPLE_DIR, "gSampleBoardTokenSpaceGuid.PcdBoardName=" + std::string(600, 'x'), 1,
       "the argument must be printable ASCII of at most 511 characters"},
  };
  for (const Case &Item : Cases) {
    // Adds the argument to any failure message below, as the checks themselves do not say which
    // case they belong to.
    SCOPED_TRACE(Item.Argument);
    // The cases share one variable file and run in order, so a stored value would be seen by the
    // cases after it.
    CommandRun R = Walker(Vars, Item.Argument, Item.Dir);
    EXPECT_EQ(R.ExitCode, Item.ExitCode) << R.Out;
    EXPECT_TRUE(Has(R.Out, Item.Line)) << R.Out;
  }
  std::filesystem::remove_all(Dir);
}

}  // namespace
