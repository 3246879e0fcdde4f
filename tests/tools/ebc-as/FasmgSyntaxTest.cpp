// The fasmg package's syntax: its rules line by line, the samples written for it run in
// efihost, and the warning our own syntax gives for a relative transfer through a register.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/CommandRun.h"
#include "tests/tools/ebc-as/AssembleHelpers.h"

namespace {

// Feeds small sources to the assembler in its fasmg dialect and compares the bytes, refusals and
// warnings with tables, then moves on to whole programs. The table tests call the assembler as a
// library and need no files. The later ones start the ebc-as command on a temporary source, or run
// prebuilt images in the host program, and judge by exit status and captured output. The warning
// tests use the default syntax, where the same register transfers mean something else than in the
// fasmg one.
struct Case {
  const char *Source;
  // Spaced hex in kFasmgCases; in kFasmgRefusals the same field holds the start of the expected
  // error text.
  const char *Bytes;
};

// Each source in the fasmg syntax, as raw code at base 0.
const Case kFasmgCases[] = {
    {"JMP32 R1", "01 01"},                                   // a register is the target
    {"JMP32 @R1(2, 0)", "81 09 02 00 00 10"},                // so is memory
    {"JMP32 1000h", "81 00 00 10 00 00"},                    // and a number
    {"CALL32 R2", "03 02"},                                  //
    {"CALL64 0FFFF0000h", "C3 00 00 00 FF FF 00 00 00 00"},  //
    {"S: JMP32 S", "81 10 FA FF FF FF"},                     // a label is relative
    {"CALL32 $ + 6", "83 10 00 00 00 00"},                   // '$'-based: relative
    {"@@: JMP8 @b", "02 FF"},                                //
    {"JMP8 @f\n@@: RET", "02 00 04 00"},                     //
    {"@@: RET\n@@: JMP8cc @b\nJMP8 @b", "04 00 82 FF 02 FE"},
    {"ADD32 R1, R2(1, 8)", "8C 21 21 10"},  // the index's bits as the immediate
    {"SUB64 R1, R2(EFI_SYSTEM_TABLE.ConOut)", "CD 21 85 21"},
    {"CMP64eq R1, R2(0, 4)", "C5 21 04 00"},        //
    {"ADD64 R1, R2(-4)", "CC 21 FC FF"},            // a plain number stays an immediate
    {"MOVIdw R1, T\nT: RET", "77 21 04 00 04 00"},  // a label in a 16-bit immediate
    {"MOVIqd R1, T + 10h\nT: RET", "B7 31 16 00 00 00 04 00"},
    {"CMPI32weq R1, T\nT: RET", "2D 01 04 00 04 00"},
    {"MOVI R4, 0ABCDh", "B7 34 CD AB 00 00"},
    {"MOVqw R3, @R1(EFI_MAIN_PARAMETERS.ImageHandle)", "60 93 10 00"},  // the package's frame: (+0,+16)
    {"MOVqw R3, @R1(EFI_MAIN_PARAMETERS.SystemTable)", "60 93 41 10"},  // (+1,+16)
    {"struct S\n  A UINT8\n  B VOID_PTR\n  C rb 3\n  D UINTN\nends\nMOVqw R1, @R2(S.B)\nMOVqw R1, @R2(S.D)",
     "60 A1 01 10 60 A1 03 10"},
    {"struct IN\n  X UINT32\nends\nstruct OUT\n  P VOID_PTR\n  I IN\nends\nMOVqw R1, @R2(OUT.I.X)", "60 A1 01 10"},
    {"format PE64 EFI\ninclude 'efi.inc'\nRET", "04 00"},
    {"section '.data' data readable writeable\nG EFI_GUID { 1, 2, 3, { 4, 5, 6, 7, 8, 9, 10, 11 } }\n"
     "H dw 0FFh\nU du 'ab', 0",
     "01 00 00 00 02 00 03 00 04 05 06 07 08 09 0A 0B FF 00 61 00 62 00 00 00"},
    {"section '.text' code executable readable\nL: MOVREL R1, M\nsection '.data' data\nM dq L",
     "79 01 0C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
};

// Offsets count from the end of the instruction. S: JMP32 S is six bytes long and targets 0, so it
// stores -6, FA FF FF FF. In the last row MOVREL ends at 4 and the data section starts at 16,
// which gives 0C. Label values in immediates are plain addresses instead: T after the four-byte
// MOVIdw is 4, and T + 10h after the six-byte MOVIqd is 0x16.
TEST(FasmgSyntaxTest, EachRuleEncodesAsThePackageDoes) {
  for (const Case &C : kFasmgCases) {
    std::string Errors;
    std::vector<uint8_t> Bytes = AssembleRaw(C.Source, &Errors, ebcasm::Syntax::Fasmg);
    // Errors is not checked on its own; it joins the message so that a source that failed to
    // assemble shows why its bytes differ.
    EXPECT_EQ(HexBytes(Bytes), C.Bytes) << C.Source << "\n" << Errors;
  }
}

// The same JMP32 R1 appears under both syntaxes: relative, 01 11, before the switch and absolute,
// 01 01, after it. The last line is back in the first syntax and needs the a suffix to reach the
// same absolute bytes.
TEST(FasmgSyntaxTest, TheSyntaxDirectiveSwitchesForTheLinesAfterIt) {
  std::string Errors;
  EXPECT_EQ(HexBytes(AssembleRaw("JMP32 R1\nsyntax fasmg\nJMP32 R1\nsyntax ebc\nJMP32a R1", &Errors)),
            "01 11 01 01 01 01")
      << Errors;
  // The words stay free for constants.
  EXPECT_EQ(
      HexBytes(AssembleRaw("syntax equ 1\nformat = 2\nMOVIqw R1, syntax + format", &Errors, ebcasm::Syntax::Fasmg)),
      "77 31 03 00")
      << Errors;
}

// Lines and columns count from 1, and the column points at the offending operand or token, not at
// the start of the line.
const Case kFasmgRefusals[] = {
    {"JMP32a R1", "t.s:1:1: error: no 'a' suffix in the fasmg syntax"},
    {"JMP8 @b", "t.s:1:6: error: '@b' with no anonymous label '@@' before it"},
    {"@@: JMP8 @f", "t.s:1:10: error: '@f' with no anonymous label '@@' after it"},
    {"section '.data' data\nG EFI_GUID { 1, 2, 3, { 4, 5, 6, 7, 8, 9, 10 } }",
     "t.s:2:46: error: a GUID ends in eight bytes"},
    {"struct S\n  A\nends", "t.s:2:3: error: member expected as NAME TYPE or NAME rb COUNT"},
    {"include 'missing.s'", "t.s:1:9: error: cannot read include file 'missing.s'"},
};

TEST(FasmgSyntaxTest, RefusalsNameTheLine) {
  for (const Case &C : kFasmgRefusals) {
    std::string Errors;
    // A refused source must yield no bytes at all, not the part that was assembled before the
    // fault.
    EXPECT_TRUE(AssembleRaw(C.Source, &Errors, ebcasm::Syntax::Fasmg).empty()) << C.Source;
    // Searching backwards from position 0 can match only there, so this is a starts-with test;
    // text after the expected part is allowed.
    EXPECT_EQ(Errors.rfind(C.Bytes, 0), 0u) << C.Source << "\n" << Errors;
  }
}

TEST(FasmgSyntaxTest, ALabelInANarrowImmediateOfAnImageIsRefused) {
  // An image is relocated at load: only the 64-bit immediate gets a relocation.
  ebcasm::Options Opts;
  // Raw is left at its default, which makes an image. The same source is accepted in kFasmgCases,
  // where the output is raw and the base is known to be 0.
  Opts.Dialect = ebcasm::Syntax::Fasmg;
  ebcasm::Assembly A = ebcasm::Assemble("MOVIdw R1, T\nT: RET", "t.s", Opts);
  // Has to stop the test on a mismatch, because the next check reads element 0.
  ASSERT_EQ(A.Diagnostics.size(), 1u);
  EXPECT_NE(A.Diagnostics[0].Text().find("t.s:1:12: error: a label's address in a narrow immediate needs a fixed base"),
            std::string::npos)
      << A.Diagnostics[0].Text();
}

// Our syntax: a relative JMP or CALL through a register or memory warns, unless marked.
struct WarningCase {
  const char *Source;
  const char *Warning;  // empty: none
};
// Each text is matched as a prefix, so the first row spells out the full advice and the others
// just the part that varies: the mnemonic, and register or memory. The {relative} mark, the a
// suffix and the fasmg syntax each silence the warning.
const WarningCase kWarningCases[] = {
    {"CALL32 R1",
     "t.s:1:8: warning: relative CALL32 through a register: the target is the value plus the next "
     "instruction's address; write CALL32a to go to the address itself, or add {relative} if the "
     "offset is meant"},
    {"JMP32cc @R2(+1,+0)", "t.s:1:9: warning: relative JMP32 through memory"},
    {"CALL32EX R3(8)", "t.s:1:10: warning: relative CALL32EX through a register"},
    {"CALL32 R1 {relative}", ""},
    {"JMP32 @R1 {relative}", ""},
    {"CALL32a R1", ""},
    {"JMP32 R0(4)", ""},  // register field 0 is the number 0: an offset, no register
    {"syntax fasmg\nCALL32 R1", ""},
};

TEST(FasmgSyntaxTest, RelativeTransferThroughARegisterWarnsInOurSyntax) {
  for (const WarningCase &C : kWarningCases) {
    ebcasm::Options Opts;
    Opts.Raw = true;
    ebcasm::Assembly A = ebcasm::Assemble(C.Source, "t.s", Opts);
    // A warning alone must not turn the assembly into a failure.
    EXPECT_TRUE(A.Ok()) << C.Source;
    // An empty expected text means that no warning may appear; the row ends here, before the code
    // that reads the first warning.
    if (*C.Warning == 0) {
      EXPECT_TRUE(A.Warnings.empty()) << C.Source << "\n" << (A.Warnings.empty() ? "" : A.Warnings[0].Text());
      continue;
    }
    ASSERT_EQ(A.Warnings.size(), 1u) << C.Source;
    EXPECT_EQ(A.Warnings[0].Text().rfind(C.Warning, 0), 0u) << A.Warnings[0].Text();
  }
}

// Runs the real command twice on one file, first without and then with -Werror, to check that the
// option changes the word warning to error, the exit status from 0 to 1, and whether output is
// written.
TEST(FasmgSyntaxTest, WerrorMakesTheWarningAnError) {
  std::string Source = std::string(::testing::TempDir()) + "warns.s";
  FILE *F = std::fopen(Source.c_str(), "w");
  ASSERT_NE(F, nullptr);
  std::fputs("CALL32 R1\nRET\n", F);
  // Closing flushes the text, which has to be on disk before the command reads it.
  std::fclose(F);
  std::string Out = Source + ".bin";
  CommandRun Warned = RunCommand(std::string(EBC_AS) + " --raw -o " + Out + " " + Source + " 2>&1");
  EXPECT_EQ(Warned.ExitCode, 0) << Warned.Out;
  // A search instead of a prefix match, because the message starts with the temporary directory's
  // path.
  EXPECT_NE(Warned.Out.find("warns.s:1:8: warning: relative CALL32"), std::string::npos) << Warned.Out;
  // The first run wrote this file. It must go before the second run, or the check that nothing is
  // written would find the old output.
  std::remove(Out.c_str());
  CommandRun Refused = RunCommand(std::string(EBC_AS) + " -Werror --raw -o " + Out + " " + Source + " 2>&1");
  EXPECT_EQ(Refused.ExitCode, 1) << Refused.Out;
  EXPECT_NE(Refused.Out.find("warns.s:1:8: error: relative CALL32"), std::string::npos) << Refused.Out;
  EXPECT_EQ(std::fopen(Out.c_str(), "r"), nullptr) << "nothing is written";
  std::remove(Source.c_str());
}

TEST(FasmgSyntaxTest, HelloWorldWrittenForThePackageRunsUnchanged) {
  CommandRun R = RunCommand(std::string(EFIHOST) + " --timeout 5 --status --driver " + BYTEVM_IMAGE_FILE + " " +
                            FASMG_HELLO_IMAGE + " 2>&1");
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  size_t First = R.Out.find("Hello from fasmg-syntax EBC!");
  ASSERT_NE(First, std::string::npos) << R.Out;
  // Starting one character past the first hit keeps it from being found again, so success requires
  // a second copy of the line.
  EXPECT_NE(R.Out.find("Hello from fasmg-syntax EBC!", First + 1), std::string::npos) << "printed twice\n" << R.Out;
  // Zero is EFI_SUCCESS; the status is checked apart from the exit code of the host program.
  EXPECT_NE(R.Out.find("status 0x0000000000000000"), std::string::npos) << R.Out;
}

// The program under test is passed as a second --driver here, with no application after it. Its
// work is visible only through --trace: the call itself must appear, and so must the driver's own
// success line.
TEST(FasmgSyntaxTest, ProtocolDriverWrittenForThePackageInstallsItsInterface) {
  CommandRun R = RunCommand(std::string(EFIHOST) + " --timeout 5 --trace --driver " + BYTEVM_IMAGE_FILE + " --driver " +
                            FASMG_DRIVER_IMAGE + " 2>&1");
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_NE(R.Out.find("InstallProtocolInterface(0x0, "), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("fasmg-driver.efi: EFI_SUCCESS"), std::string::npos) << R.Out;
}

}  // namespace
