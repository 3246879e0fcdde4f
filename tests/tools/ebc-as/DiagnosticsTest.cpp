// Every class of source fault is reported with file, line and column and what was
// expected, and nothing is assembled from a faulty source.
#include <gtest/gtest.h>

#include <map>

#include "tests/tools/ebc-as/AssembleHelpers.h"

namespace {

// A faulty source and the complete text it must produce. The whole text is compared, so an extra
// diagnostic or a shifted column fails the row.
struct DiagnosticCase {
  // Assembled under the name t.s. Lines and columns count from 1, so the fault in "  MOVnw R1" is
  // at 1:3, after two spaces.
  const char *Source;
  const char *Expected;  // every diagnostic, one a line
};

// Runs each row through AssembleRaw. Rows about the address of a label also define that label, so
// that the form of the operand is the fault and not an undefined symbol. Where something is
// missing at the end, the column is one past the last character: "ADD R1, R2 +" has 12 characters
// and is reported at column 13.
TEST(DiagnosticsTest, EachFaultNamesItsPlace) {
  // Limits on reserved space count bytes, not units: rw 0x800001 is 8388609 units of 2 bytes, or
  // 16777218, just over 16777216. Two rb 0x800000 reach that limit exactly, and the RET before
  // them takes the raw output past it. Jump distances count from the end of the jump: Far lies at
  // 512 and the 2-byte JMP8 ends at 2, which gives 510.
  const DiagnosticCase Cases[] = {
      // Mnemonics and operand forms.
      {"FOO R1, R2", "t.s:1:1: error: unknown mnemonic 'FOO'"},
      {"  MOVnw R1", "t.s:1:3: error: MOVnw takes two operands"},
      {"MOVnw R1, 5", "t.s:1:11: error: MOVnw: operand 2 must be a register"},
      {"RET R1", "t.s:1:5: error: RET takes no operands"},
      {"CMPeq @R1, R2", "t.s:1:7: error: operand 1 of CMP is a register, not memory"},
      {"LOADSP [IP], R1", "t.s:1:8: error: LOADSP loads FLAGS only; IP is an invalid destination"},
      {"MOVIqd R1, Label\nLabel:",
       "t.s:1:12: error: the address of a label takes a 64-bit move and immediate (MOVIqq)"},
      {"JMP32a Label\nLabel:", "t.s:1:8: error: the address of a label takes the 64-bit form (JMP64)"},
      {"dd Label\nLabel:", "t.s:1:4: error: the address of a label takes 64 bits: use dq"},
      {"section '.data' data\nRET", "t.s:2:1: error: instructions belong in a code section"},
      // Reserved space: in a data or bss section, a count in range, no bytes in bss.
      {".bss\nRET", "t.s:2:1: error: instructions belong in a code section"},
      {"rb 4", "t.s:1:1: error: reserved space belongs in a data or bss section"},
      {".data\nrw 0x800001", "t.s:2:4: error: the count 8388609 is negative or reserves more than 16777216 bytes"},
      {".bss\n  db 1", "t.s:2:3: error: a bss section holds no bytes: reserve space with rb, rw, rd or rq"},
      {".bss\nrq", "t.s:2:3: error: a count expected after 'rq'"},
      {".bss\nrd -1", "t.s:2:4: error: the count -1 is negative or reserves more than 251658240 bytes"},
      {".bss\nrq 0x2000000 * 2",
       "t.s:2:4: error: the count 67108864 is negative or reserves more than 251658240 bytes"},
      {".bss\nrb Where\nWhere:", "t.s:2:4: error: the count must be a number, not an address"},
      {"RET\n.bss\nrb 0x800000\nrb 0x800000", "t.s:4:1: error: output exceeds 16777216 bytes"},  // zeros in raw output
      // Values that do not fit their field.
      {"ADD R1, R2(70000)", "t.s:1:12: error: immediate 70000 does not fit in 16 bits"},
      {"MOVIww R1, 0x10000", "t.s:1:12: error: value 65536 does not fit the 16-bit move"},
      {"MOVIqw R1, 0x10000", "t.s:1:12: error: value 65536 does not fit in a 16-bit immediate"},
      {"MOVnw R1, @R2(+5000,+0)", "t.s:1:15: error: natural index (+5000,+0) does not fit in a 16-bit index"},
      {"MOVnw R1, @R2(+1,-8)", "t.s:1:15: error: the units and the constant of a natural index have one sign"},
      {"BREAK 256", "t.s:1:7: error: break code 256 does not fit in 8 bits"},
      {"db 300", "t.s:1:4: error: value 300 does not fit in 8 bits"},
      {"dw -32769", "t.s:1:4: error: value -32769 does not fit in 16 bits"},
      // Symbols.
      {"JMP Nowhere", "t.s:1:5: error: undefined symbol 'Nowhere'"},
      {"L:\n L:", "t.s:2:2: error: duplicate symbol 'L' (first defined at t.s:1:1)"},
      {"EFI_SUCCESS equ 1", "t.s:1:1: error: duplicate symbol 'EFI_SUCCESS' (a built-in name)"},
      {"X equ X", "t.s:1:7: error: 'X' is defined in terms of itself"},
      {"MOVnw R1, @R2(EFI_SYSTEM_TABLE.Nope)", "t.s:1:15: error: 'EFI_SYSTEM_TABLE' has no member 'Nope'"},
      {".x:", "t.s:1:1: error: local label '.x' before any label"},
      // Encodings the VM treats as faults.
      {"MOVbw R1(+1,+0), R2",
       "t.s:1:7: error: an index on a direct operand 1 of MOVbw is an invalid encoding; write @R1 or drop the index"},
      {"CMPI32weq R1(+1,+0), 5",
       "t.s:1:11: error: an index on a direct operand 1 of CMPIeq is an invalid encoding; write @R1 or drop the index"},
      {"MOVIqb R1, 5", "t.s:1:1: error: an 8-bit immediate (immediate width 00) is an invalid encoding for MOVI"},
      // Jumps.
      {"JMP8 Far\nalign 512\nFar: RET", "t.s:1:6: error: JMP8 target out of reach: 510 bytes (-256 to 254 reach)"},
      {"JMP 3", "t.s:1:5: error: a jump target must be at an even address (offset or address 3)"},
      {"JMP L\ndb 1\nL: RET", "t.s:1:5: error: a jump target must be at an even address (offset or address 1)"},
      // Bits the VM ignores and raw index fields: only where the VM ignores them.
      {"CMP64eq R1, R2 {ignored operands 0x10}", "t.s:1:16: error: operand bits 0x10 are not ignored by CMP64eq"},
      {"JMP32cc R1 {ignored operands 0x40}", "t.s:1:12: error: operand bits 0x40 are not ignored by JMP32cc"},
      {"MOVqw R1, R2 {ignored opcode 0x80}", "t.s:1:14: error: opcode bits 0x80 are not ignored by MOVqw"},
      {"RET {ignored operands 0x100}", "t.s:1:23: error: bits of a byte expected after 'operands' (0x01 to 0xFF)"},
      {"RET {ignored lower}", "t.s:1:14: error: 'opcode BITS', 'operands BITS' or 'upper' expected after 'ignored'"},
      {"RET {upper}", "t.s:1:6: error: 'relative' or 'ignored' expected"},
      {"RET {ignored upper}", "t.s:1:5: error: 'upper' marks a MOVI"},
      {"RET {relative}", "t.s:1:5: error: 'relative' marks a JMP or CALL"},
      {"RET {relative", "t.s:1:14: error: '}' expected"},
      {"MOVIbw R1, 0x1005", "t.s:1:12: error: value 4101 does not fit the 8-bit move"},
      {"MOVIn R1, (raw 0x8000)", "t.s:1:11: error: a raw index takes a written width (MOVInw, MOVInd, MOVInq)"},
      {"MOVqw R1, @R2(raw 0x10000)", "t.s:1:15: error: raw index 65536 does not fit in a 16-bit index"},
      // Syntax, sections, structures and includes.
      {"db \"abc", "t.s:1:4: error: unterminated string"},
      {"MOVI R1, 0x", "t.s:1:10: error: digits expected after the number prefix"},
      {"MOVI R1, 99999999999999999999", "t.s:1:10: error: number does not fit in 64 bits"},
      {"ADD R1, R2 +", "t.s:1:13: error: value expected"},
      {"MOVI R1, (1 + (2)", "t.s:1:18: error: ')' expected"},
      {"section '.text' code flimsy", "t.s:1:22: error: unknown section attribute 'flimsy'"},
      {"align 3", "t.s:1:7: error: alignment must be a power of two from 1 to 4096"},
      {"entry Data\nsection '.data' data\nData: db 0",
       "t.s:1:7: error: the entry point must be an address in the code"},
      {"struct A\nUINT32 X", "t.s:2:1: error: 'struct' without 'ends' at the end of the source"},
      {"struct A\n  FOO X\nends", "t.s:2:7: error: unknown member type 'FOO'"},
      {"include \"missing.s\"", "t.s:1:9: error: cannot read include file 'missing.s'"},
  };
  for (const DiagnosticCase &C : Cases) {
    // Must be new for each row, because AssembleRaw appends to it and would otherwise carry
    // earlier diagnostics along.
    std::string Errors;
    std::vector<uint8_t> Bytes = AssembleRaw(C.Source, &Errors);
    // AssembleRaw ends every diagnostic with a line break, while the table leaves out the last
    // one, so it is added here.
    EXPECT_EQ(Errors, std::string(C.Expected) + "\n") << C.Source;
    // AssembleRaw returns bytes only when Ok() is true, so output from a source that should be
    // refused fails here as well.
    EXPECT_TRUE(Bytes.empty()) << C.Source;
  }
}

// Includes are served from a map instead of the disk. The first source checks that a fault inside
// an included file carries that file's path and position, the second that a file including itself
// comes to an end.
TEST(DiagnosticsTest, IncludedFilesAreNamedAndBounded) {
  // The keys are the exact paths the assembler must ask for. defs.s exists only under inc/, while
  // self.s exists only without a directory, so both ways of finding a file are used.
  std::map<std::string, std::string> Files = {
      {"inc/defs.s", "ONE equ 1\n  FROB R1\n"},
      {"self.s", "include \"self.s\"\n"},
  };
  ebcasm::Options Opts;
  Opts.Raw = true;
  Opts.IncludeDirs = {"inc"};
  // Returning false means there is no file at this path, and the search can go on with another. On
  // success Contents receives the text. Files is captured by reference and must outlive both
  // Assemble calls.
  Opts.ReadFile = [&](const std::string &Path, std::string &Contents) {
    auto It = Files.find(Path);
    if (It == Files.end()) return false;
    Contents = It->second;
    return true;
  };
  ebcasm::Assembly A = ebcasm::Assemble("include \"defs.s\"\nMOVI R1, ONE\n", "t.s", Opts);
  // Exactly one diagnostic: ONE, defined before the faulty line, is still known to the MOVI in
  // t.s, which adds no error of its own. The ASSERT also guards the index below.
  ASSERT_EQ(A.Diagnostics.size(), 1u);
  EXPECT_EQ(A.Diagnostics[0].Text(), "inc/defs.s:2:3: error: unknown mnemonic 'FROB'");

  // Opts is reused, so the same reader and include directory apply.
  A = ebcasm::Assemble("include \"self.s\"\n", "t.s", Opts);
  // Stops the test if the source was accepted, as there might then be no first diagnostic to read.
  ASSERT_FALSE(A.Ok());
  // The place named is the include inside self.s, not the one in t.s that started the chain.
  // Column 9 is the quoted name, after the 8 characters of "include " before it. Without a depth
  // limit this source would never finish.
  EXPECT_EQ(A.Diagnostics[0].Text(), "self.s:1:9: error: includes nest deeper than 16 files");
}

}  // namespace
