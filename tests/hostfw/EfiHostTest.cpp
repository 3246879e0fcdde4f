// The efihost command line: help, exit codes, the status line, variables and tracing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "hostfw/Firmware.h"
#include "platform/BuildSettings.h"
#include "tests/support/CommandRun.h"
#include "tests/hostfw/TestFiles.h"
#include "tests/hostfw/smoke/SmokeProtocol.h"

namespace {

// Arguments is spliced into one command string, so quoting in it is undone before efihost sees its
// arguments: "t..." in double quotes reaches the program without them. Run.Err holds stderr apart
// from Run.Out, which lets the tests match stdout exactly.
CommandRun Efihost(const std::string &Arguments) {
  return RunCommand(std::string(EFIHOST) + " " + Arguments, {.CollectErr = true});
}

// One closing newline is ignored, so "a\nb\n" has End 3, the search from index 2 finds the newline
// at 1, and substr(2, 1) gives "b". Text without an earlier newline is returned from its start,
// and empty text gives an empty string.
std::string LastLine(const std::string &Text) {
  size_t End = Text.size() && Text.back() == '\n' ? Text.size() - 1 : Text.size();
  // With End at 0, End - 1 would wrap round to npos and search the whole text, hence the explicit
  // 0.
  size_t Start = Text.rfind('\n', End == 0 ? 0 : End - 1);
  return Text.substr(Start == std::string::npos ? 0 : Start + 1, End - (Start == std::string::npos ? 0 : Start + 1));
}

// The smoke HOB option with Data as its content.
std::string SmokeHob(const std::string &Name, const std::string &Data) {
  // Name has to differ between cases of one table: the table's initialiser writes all the files
  // before the first run, so a shared name would leave only the last content for each of them.
  const std::string Path = ScratchDir() + "/" + Name;
  WriteBytes(Path, std::vector<uint8_t>(Data.begin(), Data.end()));
  EFI_GUID Guid = SMOKE_HOB_GUID_INIT;
  return "--hob " + hostfw::FormatGuid(Guid) + "=" + Path;
}

// Each text is looked up on its own in the whole output, so the order and layout of the help are
// free to change but these wordings are not.
TEST(EfiHostTest, HelpDocumentsTheOptions) {
  CommandRun R = Efihost("--help");
  EXPECT_EQ(R.ExitCode, 0);
  for (const char *Option :
       {"usage: efihost", "--driver FILE", "--fv-raw GUID=FILE", "--hob GUID=FILE", "--pcd-dxe", "--pcd-pei FILE",
        "--pcd-pei-patches", "--vars FILE", "--no-variable-lock", "--status", "status 0x%016x", "--timeout SECONDS",
        "--trace", "Exit codes", "4 a fault: a processor fault in an image", "7 a memory error", "65,504 bytes",
        "Write-back replaces the file in one step", "may each be given once"}) {
    EXPECT_NE(R.Out.find(Option), std::string::npos) << Option;
  }
}

// The table shows the scheme: 0 for success, 1 when an image ends with an error status, 2 for a
// command line or an input that is refused, 3 for a timeout. Faults, code 4, have their own test
// further down.
TEST(EfiHostTest, ExitCodes) {
  const std::string Smoke = std::string("--driver ") + SMOKE_IMAGE;
  // The file exists and can be read, so the refusal has to come from the PE check ("bad magic")
  // and not from opening it, which the missing image case covers.
  const std::string NotAnImage = ScratchDir() + "/not-an-image.efi";
  WriteBytes(NotAnImage, std::vector<uint8_t>(200, 'x'));
  const std::string BadVars = ScratchDir() + "/bad.vars";
  // The fields are GUID, name, attributes and data. The attributes are the bare 7 here, and the
  // expected message points at them by file and line, ":1: bad attributes".
  const std::string BadLine = "12345678-9ABC-DEF0-0102-030405060708 A 7 00\n";
  WriteBytes(BadVars, std::vector<uint8_t>(BadLine.begin(), BadLine.end()));
  struct {
    const char *What;
    std::string Arguments;
    int ExitCode;
    std::string Stderr;
  } const Cases[] = {
      {"success", Smoke, 0, "driver " SMOKE_IMAGE ": EFI_SUCCESS"},
      {"failing driver", SmokeHob("fail.hob", "FAIL") + " " + Smoke, 1, "EFI_ABORTED"},
      {"application", std::string(SMOKE_IMAGE) + " one two", 0, ""},
      {"application leaving through Exit", SmokeHob("exit.hob", "EXIT") + " " + SMOKE_IMAGE, 1,
       SMOKE_IMAGE " returned EFI_NOT_READY"},
      {"nothing to run", "", 2, "nothing to run"},
      {"unknown option", "--bogus", 2, "unknown option '--bogus'"},
      {"bad GUID", "--hob 1234=x " + Smoke, 2, "--hob expects GUID=FILE"},
      {"missing image", "--driver /nonexistent.efi", 2, "/nonexistent.efi: cannot open the file"},
      {"malformed image", "--driver " + NotAnImage, 2, "bad magic"},
      {"malformed variable file", "--vars " + BadVars + " " + Smoke, 2, BadVars + ":1: bad attributes"},
      {"malformed UTF-8 argument", std::string(SMOKE_IMAGE) + " 'a\xC3z'", 2,
       "argument 'a\\xC3z': malformed UTF-8 at byte 1"},
      {"timeout not a number", "--timeout soon " + Smoke, 2, "--timeout expects a positive number"},
      {"patches without PEI image", "--pcd-pei-patches x " + Smoke, 2, "--pcd-pei-patches needs --pcd-pei"},
      {"hang", "--timeout 0.3 " + SmokeHob("hang.hob", "HANG") + " " + Smoke, 3, "timed out"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    CommandRun R = Efihost(Case.Arguments);
    EXPECT_EQ(R.ExitCode, Case.ExitCode) << R.Err;
    // A case with an empty Stderr passes whatever was printed, because find("") returns 0.
    EXPECT_NE(R.Err.find(Case.Stderr), std::string::npos) << R.Err;
  }
}

TEST(EfiHostTest, StatusLineEndsStdoutAfterTheConsoleText) {
  CommandRun R = Efihost(std::string("--status --driver ") + SMOKE_IMAGE);
  EXPECT_EQ(R.ExitCode, 0);
  // The whole of stdout is compared, so any extra line, or a status printed before the console
  // text, fails here. The "locked" line depends on the variable lock provider, which is there
  // unless --no-variable-lock is given.
  EXPECT_EQ(R.Out, "smoke: locked SmokeStarts\nsmoke: started\nstatus 0x0000000000000000\n");
  R = Efihost(SmokeHob("fail2.hob", "FAIL") + " --status --driver " + SMOKE_IMAGE);
  // EFI_ABORTED is error code 21 with the top bit of a 64-bit status set: 0x8000000000000000 +
  // 0x15.
  EXPECT_EQ(LastLine(R.Out), "status 0x8000000000000015");
}

// The driver gets no database here, so success and failure are both accepted. What is checked is
// that the exit code, the status line and the message on stderr agree with each other.
TEST(EfiHostTest, ReportsTheConfigDriverStatus) {
  CommandRun R = Efihost(std::string("--status --driver ") + CONFIGDB_IMAGE);
  EXPECT_TRUE(R.ExitCode == 0 || R.ExitCode == 1) << R.Err;
  std::string Status = LastLine(R.Out);
  // "status 0x" and 16 digits make 25 characters, so leading zeros have to be printed. A missing
  // status line stops the test here, with the output shown.
  ASSERT_EQ(Status.size(), std::string("status 0x0000000000000000").size()) << R.Out;
  EXPECT_EQ(Status.rfind("status 0x", 0), 0u);
  EXPECT_NE(R.Err.find(std::string("driver ") + CONFIGDB_IMAGE + ": EFI_"), std::string::npos) << R.Err;
  // Exit code 0 goes with an all-zero status and with nothing else.
  EXPECT_EQ(R.ExitCode == 0, Status == "status 0x0000000000000000");
}

TEST(EfiHostTest, ApplicationGetsItsArgumentsAsLoadOptions) {
  // C3 A9 is a two-byte character, and F0 9F 99 82 is U+1F642, which needs the surrogate pair D83D
  // DE42 in UTF-16. Both have to come back as the same UTF-8 bytes after passing through the load
  // options.
  CommandRun R = Efihost("--no-variable-lock " + std::string(SMOKE_IMAGE) + " one \"t\xC3\xA9\xF0\x9F\x99\x82\"");
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  // The options begin with the image path as typed, in the way of argv[0], and the arguments
  // follow, separated by spaces.
  EXPECT_EQ(R.Out, "smoke: options " SMOKE_IMAGE " one t\xC3\xA9\xF0\x9F\x99\x82\nsmoke: started\n");
}

TEST(EfiHostTest, VariablesPersistAcrossRuns) {
  const std::string Vars = ScratchDir() + "/smoke.vars";
  // A store left by an earlier run of the test would make the count start above zero.
  std::remove(Vars.c_str());
  for (int Run = 0; Run < 2; Run++) ASSERT_EQ(Efihost("--vars " + Vars + " --driver " + SMOKE_IMAGE).ExitCode, 0);
  // The driver counts its starts: 02000000 is a 32-bit 2 in little-endian order, one for each run.
  // Attributes 3 are non-volatile (1) plus boot service access (2).
  EXPECT_NE(ReadText(Vars).find(" SmokeStarts 0x00000003 02000000\n"), std::string::npos) << ReadText(Vars);
}

// The configuration database files land where configdb looks: the RAW section of
// DRIVER_FILE_GUID and the PEI_PCD_DB_HOB_GUID HOBs, the --pcd-pei ones after --hob ones.
TEST(EfiHostTest, DatabaseFilesArriveInTheirPlaces) {
  auto File = [](const char *Name, char First) {
    const std::string Path = ScratchDir() + "/" + Name;
    // The first byte is the letter that the smoke driver prints for the file, which shows in the
    // output which file arrived where.
    WriteBytes(Path, {static_cast<uint8_t>(First), 0, 0});
    return Path;
  };
  const EFI_GUID PeiDatabase = PEI_PCD_DB_HOB_GUID_INIT;
  // --hob stands after both --pcd-pei options on the command line, yet H is printed before P and
  // Q: the order of the HOBs follows the kind of option, not its position.
  CommandRun R = Efihost("--no-variable-lock --pcd-dxe " + File("dxe.bin", 'D') + " --pcd-pei " + File("pei.bin", 'P') +
                         " --pcd-pei-patches " + File("patches.bin", 'Q') + " --hob " +
                         hostfw::FormatGuid(PeiDatabase) + "=" + File("other.bin", 'H') + " --driver " + SMOKE_IMAGE);
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out, "smoke: section D\nsmoke: PEI HOB H\nsmoke: PEI HOB P\nsmoke: PEI HOB Q\nsmoke: started\n");
}

// configdb refuses a broken database with a bare EFI_VOLUME_CORRUPTED: efihost runs the
// driver's own checks on the input files and names the one that failed.
TEST(EfiHostTest, NamesTheCheckThatMadeConfigdbRefuseItsDatabase) {
  std::vector<uint8_t> Dxe = ReadBytes(SAMPLE_DIR "/dxe.bin");
  // Bytes 52 and 53 are overwritten next, so a shorter sample has to stop the test first.
  ASSERT_GT(Dxe.size(), 54u);
  Dxe[52] = Dxe[53] = 0;  // the size pair table onto the start of the header
  const std::string Broken = ScratchDir() + "/broken-dxe.bin";
  // The broken copy goes to the scratch directory, because the run at the end needs the sample
  // itself unchanged.
  WriteBytes(Broken, Dxe);
  const std::string Pei = SAMPLE_DIR "/pei.bin", Patches = SAMPLE_DIR "/pei-patches.bin";
  CommandRun R = Efihost("--pcd-dxe " + Broken + " --pcd-pei " + Pei + " --pcd-pei-patches " + Patches + " --driver " +
                         CONFIGDB_IMAGE);
  EXPECT_EQ(R.ExitCode, 1) << R.Err;
  // The message has to give the failed check and a command to look into it. That command takes the
  // files in the order PEI, DXE, patches, which is not the order of the options above.
  EXPECT_NE(R.Err.find("efihost: configdb refuses " + Broken +
                       ": IMAGE_CHECK_WRITABLE_RANGES: a value that is written "
                       "meets a byte read later; details: configdb-image dump " +
                       Pei + " " + Broken + " " + Patches + "\n"),
            std::string::npos)
      << R.Err;
  // The same run with the intact DXE file succeeds, so the refusal above comes from the two
  // cleared bytes alone.
  R = Efihost("--pcd-dxe " SAMPLE_DIR "/dxe.bin --pcd-pei " + Pei + " --pcd-pei-patches " + Patches + " --driver " +
              CONFIGDB_IMAGE);
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Err.find("refuses"), std::string::npos) << R.Err;
}

TEST(EfiHostTest, TraceLogsServiceCallsAndTheLockProviderCanBeLeftOut) {
  CommandRun R = Efihost(std::string("--trace --no-variable-lock --driver ") + SMOKE_IMAGE);
  EXPECT_EQ(R.ExitCode, 0);
  // The arguments are matched as well: pool type 4 is EfiBootServicesData and 0x70 is 112 bytes. A
  // change to the size of that allocation has to be made here too.
  EXPECT_NE(R.Err.find("trace: AllocatePool(0x4, 0x70) = EFI_SUCCESS"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("trace: InstallMultipleProtocolInterfaces("), std::string::npos);
  EXPECT_EQ(R.Out, "smoke: started\n");  // no provider: nothing locked
}

// Every input is bounded by its format and read before any image runs: nothing reaches
// stdout (the smoke driver prints as it starts) when any of them is refused.
TEST(EfiHostTest, InputFilesAreRefusedPastTheirLimitBeforeAnyRun) {
  const std::string Smoke = std::string("--driver ") + SMOKE_IMAGE;
  const std::string Dir = ScratchDir();
  const std::string BigHob = Dir + "/big.hob";
  // One byte too many. The length of a HOB is a 16-bit field and the header with its GUID takes 24
  // bytes: 65504 + 24 = 65528, the largest multiple of 8 that fits.
  WriteBytes(BigHob, std::vector<uint8_t>(65505, 0));
  const std::string FullHob = Dir + "/full.hob";
  WriteBytes(FullHob, std::vector<uint8_t>(65504, 0));
  const std::string Guid = "0E5F2B7A-83C1-4D6E-A2B4-1F9C8D7E6A50";
  // /dev/zero has no end, so those cases finish only if reading stops at the limit. The section
  // limit is the largest 24-bit size less a 4-byte header, 16777215 - 4 = 16777211. The files a
  // and b of the last cases need not exist, since the repeated option is what gets reported.
  struct {
    std::string Arguments;
    std::string Stderr;
  } const Cases[] = {
      {"--vars /dev/full " + Smoke, "/dev/full: larger than 1048576 bytes, the limit for a variable store"},
      {"--vars " + Dir + " " + Smoke, Dir + ": is a directory, not a file"},
      {"--driver /dev/zero", "/dev/zero: larger than 16777216 bytes, the limit for a PE image"},
      {Smoke + " --driver " + Dir, Dir + ": is a directory, not a file"},
      {Smoke + " /dev/zero", "/dev/zero: larger than 16777216 bytes, the limit for a PE image"},
      {"--pcd-dxe /dev/zero " + Smoke, "/dev/zero: larger than 16777211 bytes, the limit for a section"},
      {"--fv-raw " + Guid + "=" + Dir + " " + Smoke, Dir + ": is a directory, not a file"},
      {"--pcd-pei /dev/zero " + Smoke, "/dev/zero: larger than 65504 bytes, the limit for the data of a HOB"},
      {"--pcd-pei " + FullHob + " --pcd-pei-patches " + BigHob + " " + Smoke,
       BigHob + ": larger than 65504 bytes, the limit for the data of a HOB"},
      {"--hob " + Guid + "=" + Dir + "/absent " + Smoke,
       Dir + "/absent: cannot open the file: No such file or directory"},
      {"--vars " + Dir + "/absent-dir/v.txt " + Smoke, "absent-dir/v.txt: cannot create a file beside it"},
      {"--vars a --vars b " + Smoke, "--vars given twice"},
      {"--pcd-pei a --pcd-pei b " + Smoke, "--pcd-pei given twice"},
      {"--pcd-pei-patches a --pcd-pei-patches b " + Smoke, "--pcd-pei-patches given twice"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    CommandRun R = Efihost(Case.Arguments);
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err.find(Case.Stderr), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  // Exactly 65504 bytes are accepted, which with the 65505 refused above pins the limit from both
  // sides.
  CommandRun AtTheLimit = Efihost("--pcd-pei " + FullHob + " " + Smoke);
  EXPECT_EQ(AtTheLimit.ExitCode, 0) << AtTheLimit.Err;
}

// A fault in image code names the image, the offset in it, the address and the registers.
TEST(EfiHostTest, ProcessorFaultsInAnImageAreReported) {
  // Command is the content of the smoke HOB and picks the fault that the driver raises. Only
  // SIGSEGV is expected to come with a faulting address.
  struct {
    const char *Command;
    std::vector<std::string> Stderr;
  } const Cases[] = {
      {"SEGV", {"efihost: SIGSEGV in image " SMOKE_IMAGE " at offset 0x", "faulting address 0x18\n"}},
      {"DIV0", {"efihost: SIGFPE in image " SMOKE_IMAGE " at offset 0x"}},
      {"TRAP", {"efihost: SIGILL in image " SMOKE_IMAGE " at offset 0x"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Command);
    CommandRun R = Efihost(SmokeHob(std::string(Case.Command) + ".hob", Case.Command) + " --driver " + SMOKE_IMAGE);
    EXPECT_EQ(R.ExitCode, 4) << R.Err;
    for (const std::string &Text : Case.Stderr) EXPECT_NE(R.Err.find(Text), std::string::npos) << Text << "\n" << R.Err;
    for (const char *Register : {" rax=0x", " rsp=0x", " r15=0x", " rip=0x", " eflags=0x"}) {
      EXPECT_NE(R.Err.find(Register), std::string::npos) << Register << "\n" << R.Err;
    }
    // A driver that returns gets a "driver FILE: status" line, as the success case of ExitCodes
    // shows. Its absence means that the run ended at the fault.
    EXPECT_EQ(R.Err.find("driver " SMOKE_IMAGE ":"), std::string::npos) << "the run went on\n" << R.Err;
  }
}

// The store is replaced through a fresh file: nothing planted beside it is followed or
// destroyed, the mode stays, and no temporary file is left.
TEST(EfiHostTest, VariableStoreWriteBackReplacesTheFileSafely) {
  namespace fs = std::filesystem;
  // The test has a directory of its own because the entries are counted at the end.
  const std::string Dir = ScratchDir() + "/write-back";
  fs::create_directory(Dir);
  const std::string Vars = Dir + "/v.txt";
  const std::string Victim = Dir + "/victim";
  WriteBytes(Victim, {'k', 'e', 'e', 'p'});
  // A write through the name v.txt.tmp would follow the link and overwrite victim. The plain file
  // v.txt.new does the same duty for another likely temporary name.
  fs::create_symlink(Victim, Vars + ".tmp");
  WriteBytes(Vars + ".new", {'m', 'i', 'n', 'e'});
  const std::string Comment = "# boot order kept by hand\n";
  WriteBytes(Vars, std::vector<uint8_t>(Comment.begin(), Comment.end()));
  // Mode 0640 differs from the 0644 that a new file gets under the usual umask 022, so a
  // replacement that did not carry the mode over would show.
  fs::permissions(Vars, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(Efihost("--vars " + Vars + " --driver " + SMOKE_IMAGE).ExitCode, 0);
  std::string Text = ReadText(Vars);
  EXPECT_EQ(Text.rfind(Comment, 0), 0u) << Text;
  // The store held nothing but a comment before, so this is the first start: 1 in little-endian
  // order. The comment has to stay at the head of the rewritten file.
  EXPECT_NE(Text.find(" SmokeStarts 0x00000003 01000000\n"), std::string::npos) << Text;
  EXPECT_EQ(ReadText(Victim), "keep");
  EXPECT_TRUE(fs::is_symlink(Vars + ".tmp"));
  EXPECT_EQ(ReadText(Vars + ".new"), "mine");
  EXPECT_EQ(fs::status(Vars).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The four entries are v.txt, v.txt.tmp, v.txt.new and victim; the iterator leaves out "." and
  // "..".
  size_t Entries = std::distance(fs::directory_iterator(Dir), fs::directory_iterator());
  EXPECT_EQ(Entries, 4u) << "a temporary file was left behind";
}

}  // namespace
