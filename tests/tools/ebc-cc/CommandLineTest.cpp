// ebc-cc's command line as make, ninja and CMake use it: the dependency rules of -MD and
// -MMD with -MF, -MT and -MP, -o - for standard output, what it refuses, and the folder of
// its headers and library taken from beside its executable (or --ebc-root), a missing one
// named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/CommandRun.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path &File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// A folder with a.c and b.c, which include <EbcLib.h> and "h.h", and bad.c, which the
// front end refuses.
fs::path Sources(const std::string &Name) {
  const fs::path Dir = ScratchDir() + "/" + Name;
  fs::create_directories(Dir / "out");
  std::ofstream(Dir / "h.h") << "#define VALUE 7\n";
  std::ofstream(Dir / "a.c")
      << "#include <EbcLib.h>\n#include \"h.h\"\nint Twice(int X);\n"
         "EFI_STATUS EFIAPI EfiMain(EFI_HANDLE I, EFI_SYSTEM_TABLE *T) { return Twice(VALUE); }\n";
  std::ofstream(Dir / "b.c") << "#include \"h.h\"\nint Twice(int X) { return 2 * X + VALUE - VALUE; }\n";
  std::ofstream(Dir / "bad.c") << "#include \"h.h\"\nint EfiMain(void) { return missing; }\n";
  return Dir;
}

CommandRun EbcCc(const fs::path &Dir, const std::string &Arguments, const std::string &Compiler = EBC_CC) {
  return RunCommand("cd '" + Dir.string() + "' && " + Compiler + " " + Arguments, {.CollectErr = true});
}

struct RulesCase {
  const char *Arguments;
  const char *File;  // the dependency file the run writes
  const char *Rules;
};

TEST(CommandLineTest, DependencyRulesNameTheOutputAndTheHeaders) {
  const fs::path Dir = Sources("rules");
  const RulesCase Cases[] = {
      {"-c -MMD a.c", "a.d", "a.o: a.c h.h\n"},
      {"-c -MMD -o out/x.o b.c", "out/x.d", "out/x.o: b.c h.h\n"},
      {"-c -MMD a.c b.c", "b.d", "b.o: b.c h.h\n"},
      {"-MMD -MP -o p.efi a.c b.c", "p.d", "p.efi: a.c h.h\n\nh.h:\np.efi: b.c h.h\n\nh.h:\n"},
      {"-MMD -MF deps -MT one -MT two -o p.efi a.c b.c", "deps", "one two: a.c h.h\none two: b.c h.h\n"},
      {"-MMD -MFjoined -MTt -o p.efi a.c b.c", "joined", "t: a.c h.h\nt: b.c h.h\n"},
      {"-MMD -o 'with space.efi' a.c b.c", "with space.d", "with\\ space.efi: a.c h.h\nwith\\ space.efi: b.c h.h\n"},
      {"-S -MMD -MF s.d -MT s -o - a.c b.c >/dev/null", "s.d", "s: a.c h.h\ns: b.c h.h\n"},
      {"-MMD -o noext a.c b.c", "noext.d", "noext: a.c h.h\nnoext: b.c h.h\n"},
  };
  for (const RulesCase &Case : Cases) {
    fs::remove(Dir / Case.File);
    CommandRun Result = EbcCc(Dir, Case.Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Case.Arguments << "\n" << Result.Err;
    EXPECT_EQ(Contents(Dir / Case.File), Case.Rules) << Case.Arguments;
  }
  // -MD names the project's headers too, where ebc-cc found them.
  ASSERT_EQ(EbcCc(Dir, "-c -MD -MF all.d a.c").ExitCode, 0);
  const std::string Header = (fs::path(EBC_CC).parent_path() / "include/EbcLib.h").string();
  EXPECT_NE(Contents(Dir / "all.d").find(Header), std::string::npos) << Contents(Dir / "all.d");
  // A compilation that fails leaves no rules behind.
  EXPECT_EQ(EbcCc(Dir, "-MMD -o bad.efi bad.c").ExitCode, 1);
  EXPECT_FALSE(fs::exists(Dir / "bad.d"));
}

TEST(CommandLineTest, DashOutputWritesTheImageToStandardOutput) {
  const fs::path Dir = Sources("stdout");
  ASSERT_EQ(EbcCc(Dir, "-O2 -o file.efi a.c b.c").ExitCode, 0);
  ASSERT_EQ(EbcCc(Dir, "-O2 -o - a.c b.c >piped.efi").ExitCode, 0);
  EXPECT_EQ(Contents(Dir / "piped.efi"), Contents(Dir / "file.efi"));
  ASSERT_EQ(EbcCc(Dir, "-c -o - b.c >piped.o").ExitCode, 0);
  EXPECT_EQ(Contents(Dir / "piped.o").substr(0, 4), "BC\xC0\xDE");
  EXPECT_FALSE(fs::exists(Dir / "-"));
}

struct RefusalCase {
  const char *Arguments;
  int Exit;
  const char *FirstLine;  // of stderr
};

TEST(CommandLineTest, DependencyOptionsThatCannotWorkAreRefused) {
  const fs::path Dir = Sources("refused");
  const RefusalCase Cases[] = {
      {"-MF x.d -o p.efi a.c", 2, "ebc-cc: -MF, -MT and -MP go with -MD or -MMD"},
      {"-MP -o p.efi a.c", 2, "ebc-cc: -MF, -MT and -MP go with -MD or -MMD"},
      {"-MD -o - a.c", 2, "ebc-cc: -MD with the output on standard output needs -MF FILE and -MT TARGET"},
      {"-S -MMD -MF s.d a.c", 2, "ebc-cc: -MMD with the output on standard output needs -MF FILE and -MT TARGET"},
      {"-c -MD -MF x.d a.c b.c", 2, "ebc-cc: -c with -MF takes one source"},
      {"-MD -MF", 2, "ebc-cc: -MF needs a value"},
      {"-g -o - a.c", 2, "ebc-cc: -g names its listing after -o, which - does not give"},
      {"-MD -MF a.c -o p.efi a.c", 2, "ebc-cc: a.c: -MF and an input name the same file; nothing was written"},
      {"-MD -o a.c.efi a.c.efi", 2, "ebc-cc: a.c.efi: -o and an input name the same file; nothing was written"},
  };
  for (const RefusalCase &Case : Cases) {
    CommandRun Result = EbcCc(Dir, Case.Arguments);
    EXPECT_EQ(Result.ExitCode, Case.Exit) << Case.Arguments;
    EXPECT_EQ(Result.Err.substr(0, Result.Err.find('\n')), Case.FirstLine) << Case.Arguments;
  }
}

TEST(CommandLineTest, HeadersAndLibraryComeFromBesideTheExecutable) {
  const fs::path Dir = Sources("root");
  const fs::path Root = fs::path(EBC_CC).parent_path();
  // Through a link the executable is still the built one, beside its folders.
  fs::create_symlink(EBC_CC, Dir / "linked-ebc-cc");
  EXPECT_EQ(EbcCc(Dir, "-o linked.efi a.c b.c", "./linked-ebc-cc").ExitCode, 0);
  // A copy elsewhere has neither folder: the first one needed is named.
  fs::create_directory(Dir / "bin");
  fs::copy_file(EBC_CC, Dir / "bin/ebc-cc");
  const std::string Beside = " (ebc-cc looks for include/ and lib/ in the folder of its executable, " +
                             (Dir / "bin").string() + "; --ebc-root DIR names another)";
  CommandRun Copied = EbcCc(Dir, "-o copied.efi a.c b.c", "bin/ebc-cc");
  EXPECT_EQ(Copied.ExitCode, 2);
  EXPECT_EQ(Copied.Err,
            "ebc-cc: " + (Dir / "bin/include").string() + ": the folder of the C headers is missing" + Beside + "\n");
  // Objects alone need no headers, only the library.
  ASSERT_EQ(EbcCc(Dir, "-c a.c b.c").ExitCode, 0);
  CommandRun Objects = EbcCc(Dir, "-o objects.efi a.o b.o", "bin/ebc-cc");
  EXPECT_EQ(Objects.Err,
            "ebc-cc: " + (Dir / "bin/lib").string() + ": the folder of the C library is missing" + Beside + "\n");
  // -c needs the headers only.
  fs::create_directory_symlink(Root / "include", Dir / "bin/include");
  EXPECT_EQ(EbcCc(Dir, "-c -o copied.o a.c", "bin/ebc-cc").ExitCode, 0);
  fs::create_directory(Dir / "bin/lib");
  EXPECT_EQ(EbcCc(Dir, "-o copied.efi a.c b.c", "bin/ebc-cc").Err,
            "ebc-cc: " + (Dir / "bin/lib").string() + ": the folder of the C library holds no objects\n");
  // --ebc-root names another root, and is what a missing folder is reported against.
  CommandRun Given = EbcCc(Dir, "--ebc-root '" + Root.string() + "' -o given.efi a.c b.c", "bin/ebc-cc");
  EXPECT_EQ(Given.ExitCode, 0) << Given.Err;
  EXPECT_EQ(Contents(Dir / "given.efi"), Contents(Dir / "linked.efi"));
  EXPECT_EQ(EbcCc(Dir, "--ebc-root nowhere -o p.efi a.c").Err,
            "ebc-cc: nowhere/include: the folder of the C headers is missing (include/ and lib/ of --ebc-root "
            "nowhere)\n");
}

}  // namespace
