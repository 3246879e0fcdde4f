// What ebc-cc refuses on the command line, one row a case: an output that names an input
// (directly, through a link, or as a file an assembly source includes), an output that
// cannot be written, a front end that crashes or writes bitcode its reader refuses. After each run the inputs are
// checked unchanged (same inode, same contents) and the temporary folder ($TMPDIR) empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/CommandRun.h"
#include "tests/support/InputSnapshot.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

struct RefusalCase {
  const char *Arguments;
  int Exit;
  std::string Errors;  // the whole of stderr
};

const char kProgram[] = "int Foo(void) { return 1; }\nint EfiMain(void *Image, void *Table) { return Foo(); }\n";

TEST(RefusalTest, EachRefusalNamesItsCauseAndLeavesTheInputs) {
  const fs::path Dir = ScratchDir() + "/refusals";
  const fs::path Temporary = ScratchDir() + "/tmp";
  fs::create_directory(Dir);
  fs::create_directory(Temporary);
  fs::create_directory(Dir / "folder");
  std::ofstream(Dir / "in.c") << kProgram;
  std::ofstream(Dir / "m.c") << kProgram;
  std::ofstream(Dir / "in.s") << "Bar:\n  RET\n";
  std::ofstream(Dir / "top.s") << "  include \"in.s\"\n";
  std::ofstream(Dir / "clash.s") << "\n\nFoo:\n  RET\n";
  std::ofstream(Dir / "unary.c") << "int x = " + std::string(1000000, '~') + "1;\n";
  {
    // clang-14 writes the bitcode of a call with so many arguments, but its own reader refuses it.
    std::ofstream Many(Dir / "many.c");
    Many << "int f(int a0";
    for (int N = 1; N < 5000; N++) Many << ", int a" << N;
    Many << ") { return a0 + a4999; }\nint EfiMain(void *Image, void *Table) { return f(0";
    for (int N = 1; N < 5000; N++) Many << ", " << N;
    Many << "); }\n";
  }
  fs::create_symlink("in.c", Dir / "link.c");
  ASSERT_EQ(RunCommand("cd '" + Dir.string() + "' && " EBC_CC " -c -o obj.o in.c").ExitCode, 0);
  const RefusalCase Cases[] = {
      {"-o in.c in.c", 2, "ebc-cc: in.c: -o and an input name the same file; nothing was written\n"},
      {"-S -o in.c in.c", 2, "ebc-cc: in.c: -o and an input name the same file; nothing was written\n"},
      {"-c -o in.c in.c", 2, "ebc-cc: in.c: -o and an input name the same file; nothing was written\n"},
      {"--raw -o in.c in.c", 2, "ebc-cc: in.c: -o and an input name the same file; nothing was written\n"},
      {"-o a.efi --map in.c in.c", 2, "ebc-cc: in.c: --map and an input name the same file; nothing was written\n"},
      {"-o link.c in.c", 2, "ebc-cc: link.c: -o and an input name the same file (in.c); nothing was written\n"},
      {"-o obj.o obj.o", 2, "ebc-cc: obj.o: -o and an input name the same file; nothing was written\n"},
      {"-o in.s m.c in.s", 2, "ebc-cc: in.s: -o and an input name the same file; nothing was written\n"},
      {"-o ./in.s m.c top.s", 2,
       "ebc-cc: ./in.s: -o and an input name the same file (" + (Dir / "in.s").string() + "); nothing was written\n"},
      {"-g -o x.efi --map x.efi in.c", 2, "ebc-cc: x.efi: --map and -o name the same file; nothing was written\n"},
      {"-o folder in.c", 2, "ebc-cc: folder: is a directory, not a file\n"},
      {"-S -o - in.c >/dev/full", 2, "ebc-cc: standard output: cannot write: No space left on device\n"},
      {"-o a.efi --map /dev/full in.c", 2, "ebc-cc: /dev/full: is not a regular file\n"},
      {"-o a.efi in.c clash.s", 1,
       (Dir / "clash.s").string() + ":3:1: error: duplicate symbol 'Foo' (a function or variable of the C code)\n"},
      {"-c -o unary.o unary.c", 1, "ebc-cc: clang-14 killed by signal 11 on unary.c\n"},
      {"-O2 -o many.efi many.c", 1,
       "many.c: the front end's output cannot be read back (Invalid record (Producer: 'LLVM14.0.6' Reader: 'LLVM "
       "14.0.6')); clang-14 writes bitcode its own reader refuses, as for a function of thousands of parameters\n"},
  };
  const std::vector<std::string> Inputs = {(Dir / "in.c").string(), (Dir / "m.c").string(), (Dir / "in.s").string(),
                                           (Dir / "obj.o").string()};
  for (const RefusalCase &Case : Cases) {
    InputSnapshot Before(Inputs);
    CommandRun Run =
        RunCommand("cd '" + Dir.string() + "' && TMPDIR='" + Temporary.string() + "' " EBC_CC " " + Case.Arguments,
                   {.CollectErr = true});
    EXPECT_EQ(Run.ExitCode, Case.Exit) << Case.Arguments;
    EXPECT_EQ(Run.Err, Case.Errors) << Case.Arguments;
    EXPECT_EQ(Before.Changes(), "") << Case.Arguments;
    EXPECT_TRUE(fs::is_empty(Temporary)) << Case.Arguments;
  }
  EXPECT_FALSE(fs::exists(Dir / "x.efi"));
  EXPECT_FALSE(fs::exists(Dir / "unary.o"));
  EXPECT_FALSE(fs::exists(Dir / "many.efi"));
}

// A compilation stopped by SIGTERM while the front end runs leaves nothing in $TMPDIR and
// no front end running.
TEST(RefusalTest, ATerminatedCompilationLeavesNoTemporaries) {
  const fs::path Dir = ScratchDir() + "/terminated";
  fs::create_directories(Dir / "tmp");
  {
    std::ofstream Long(Dir / "long.c");
    Long << "int EfiMain(void *Image, void *Table) {\n  int s = 0;\n";
    for (int Line = 0; Line < 200000; Line++) Long << "  s += s * " << Line << " ^ (s >> 3);\n";
    Long << "  return s;\n}\n";
  }
  CommandRun Run = RunCommand("cd '" + Dir.string() +
                              "' && { TMPDIR=tmp " EBC_CC
                              " -O0 -o long.efi long.c & P=$!; "
                              "while [ -z \"$(ls -A tmp)\" ]; do sleep 0.02; done; kill -TERM $P; wait $P; echo $?; }");
  EXPECT_EQ(Run.Out, "143\n");
  EXPECT_TRUE(fs::is_empty(Dir / "tmp"));
  EXPECT_FALSE(fs::exists(Dir / "long.efi"));
}

}  // namespace
