// Source text to bytes, for every opcode family and operand form: each row's bytes are
// written out and also produced by the C++ encoder from the row's meaning, so that the
// parser, the size choices and the encoder are checked against each other.
#include <gtest/gtest.h>

#include <functional>

#include "tests/tools/ebc-as/AssembleHelpers.h"
#include "tools/ebc-as/EbcEncoder.h"

namespace {

using namespace ebc;

// Each row holds one source text, the bytes it must become, and a function that issues the same
// instructions through the C++ Program encoder. The single parameterized test below takes its rows
// from four tables, for arithmetic, compares, moves and control flow. It assembles the text raw,
// fills a fresh Program from the function, and compares the two results as hex text. The written
// bytes are compared with the encoder's output, not the assembler's, so the failing comparison
// tells which side disagrees. Rows share no state, so a new one needs no change to the test body.
struct EncodingCase {
  const char *Source;
  const char *Bytes;  // nullptr: too long to write out, checked against the encoder only
  // Fills an empty Program that the test owns. The test calls Finish itself, so a row stops after
  // its last instruction.
  std::function<void(Program &)> Encode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EncodingCase. Without it a failing parameter would be printed as a dump of the struct's raw
// bytes instead of its source line.
void PrintTo(const EncodingCase &C, std::ostream *Out) { *Out << C.Source; }

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, AssemblesToTheEncoderBytes) {
  const EncodingCase &C = GetParam();
  std::string Errors;
  // Warnings and faults go to Errors. The check on it is an EXPECT, so the byte comparison still
  // runs after a complaint and both results are reported.
  std::vector<uint8_t> Got = AssembleRaw(C.Source, &Errors);
  EXPECT_EQ(Errors, "");
  Program P;
  C.Encode(P);
  std::vector<uint8_t> Expected = P.Finish();
  // Hex strings are compared instead of vectors so that a failure prints in the same notation the
  // tables use.
  EXPECT_EQ(HexBytes(Got), HexBytes(Expected));
  // Together with the comparison above this ties all three forms: assembler equals encoder, and
  // encoder equals the written bytes. A row with a null Bytes is held only by the first of the
  // two.
  if (C.Bytes != nullptr) EXPECT_EQ(HexBytes(Expected), C.Bytes);
}

// In the first byte, 0x80 marks an immediate or index and 0x40 the 64-bit form; in the second, the
// low nibble is operand 1 and the high one operand 2, each with 8 for indirect. SUB64 @R1, R2(-3)
// is thus 80+40+0D = CD, then 29, then FD FF. A name without a width means 64 bits, as ADD R1, R2
// shows with 4C. An indirect operand 2 reads its 16 bits as a natural index: (+1,+8) is 0x1021,
// with width field 1, two unit bits holding 1, and 8 shifted left by two.
const EncodingCase kDataOps[] = {
    {"ADD32 R1, R2", "0C 21", [](Program &P) { P.DataOp(Op::ADD, false, R(1), R(2)); }},
    {"ADD R1, R2", "4C 21", [](Program &P) { P.DataOp(Op::ADD, true, R(1), R(2)); }},
    {"SUB64 @R1, R2(-3)", "CD 29 FD FF", [](Program &P) { P.DataOp(Op::SUB, true, At(1), R(2, Imm(-3))); }},
    {"NOT32 R3, R4 -3", "8A 43 FD FF", [](Program &P) { P.DataOp(Op::NOT, false, R(3), R(4, Imm(-3))); }},
    {"MUL64 R1, @R2(+1,+8)", "CE A1 21 10", [](Program &P) { P.DataOp(Op::MUL, true, R(1), At(2, Nat(1, 8))); }},
    {"mulu64 r1, @r2(-3, -3)", "CF A1 0F 90", [](Program &P) { P.DataOp(Op::MULU, true, R(1), At(2, NegNat(3, 3))); }},
    {"EXTNDD64 R1, R2(1234)", "DC 21 D2 04", [](Program &P) { P.DataOp(Op::EXTNDD, true, R(1), R(2, Imm(1234))); }},
    {"AND32 R1, R2(0xFFFF)", "94 21 FF FF", [](Program &P) { P.DataOp(Op::AND, false, R(1), R(2, Imm(-1))); }},
    {"ASHR R7, R6", "59 67", [](Program &P) { P.DataOp(Op::ASHR, true, R(7), R(6)); }},
    {"MODU32 R1, R2", "13 21", [](Program &P) { P.DataOp(Op::MODU, false, R(1), R(2)); }},
};
// A table's rows run only once instantiated here. GoogleTest numbers them by position, as in
// DataOps/EncodingTest.AssemblesToTheEncoderBytes/0, so a row inserted in the middle renames the
// later ones.
INSTANTIATE_TEST_SUITE_P(DataOps, EncodingTest, ::testing::ValuesIn(kDataOps));

// The width may stand before or after the condition, so CMP32eq and CMPeq32 give the same bytes.
// For CMPI the letter w or d fixes the immediate's size; without it the smallest that fits is
// taken. 70000 is 0x11170, too large for 16 signed bits, so CMPIeq R1, 70000 gets 0x80 in its
// opcode and four immediate bytes, while -1 stays at two.
const EncodingCase kCompares[] = {
    {"CMP32eq R1, R2", "05 21", [](Program &P) { P.Cmp(Op::CMPeq, false, 1, R(2)); }},
    {"CMPeq32 R1, R2", "05 21", [](Program &P) { P.Cmp(Op::CMPeq, false, 1, R(2)); }},
    {"CMPugte R1, @R2(+1,+0)", "C9 A1 01 10", [](Program &P) { P.Cmp(Op::CMPugte, true, 1, At(2, Nat(1))); }},
    {"CMP64lte R1, R2(-1)", "C6 21 FF FF", [](Program &P) { P.Cmp(Op::CMPlte, true, 1, R(2, Imm(-1))); }},
    {"CMPI32weq R1, 5", "2D 01 05 00", [](Program &P) { P.Cmpi(Op::CMPIeq, false, R(1), 5); }},
    {"CMPIeq32w R1, 5", "2D 01 05 00", [](Program &P) { P.Cmpi(Op::CMPIeq, false, R(1), 5); }},
    {"CMPI64dulte @R1(+1,+0), 70000", "F0 19 01 10 70 11 01 00",
     [](Program &P) { P.Cmpi(Op::CMPIulte, true, At(1, Nat(1)), 70000, 32); }},
    {"CMPIgte R1, -1", "6F 01 FF FF", [](Program &P) { P.Cmpi(Op::CMPIgte, true, R(1), -1); }},
    {"CMPIeq R1, 70000", "ED 01 70 11 01 00", [](Program &P) { P.Cmpi(Op::CMPIeq, true, R(1), 70000, 32); }},
};
INSTANTIATE_TEST_SUITE_P(Compares, EncodingTest, ::testing::ValuesIn(kCompares));

// When the source leaves the index size open, one choice covers both operands. In MOVn @R1(+1,+0),
// @R2(+0,+5000) the constant needs 13 bits, and a 16-bit index has 12 for its value, so the
// (+1,+0) index is written in 32 bits too. Immediates are sign-extended to the move's width: MOVI
// R1, 0x80000000 therefore takes 64 bits, because 32 would load 0xFFFFFFFF80000000, while MOVId
// with 0xFFFFFFFF can be written as a 32-bit -1.
const EncodingCase kMoves[] = {
    {"MOVbw @R1, R2", "1D 29", [](Program &P) { P.Mov(Op::MOVbw, At(1), R(2)); }},
    {"MOVqq R1, R2(+1,+0)", "68 21 01 00 00 00 00 00 00 10", [](Program &P) { P.Mov(Op::MOVqq, R(1), R(2, Nat(1))); }},
    {"MOVnw R2, @R1(+5,+24)", "72 92 85 21", [](Program &P) { P.Mov(Op::MOVnw, R(2), At(1, Nat(5, 24))); }},
    {"MOV R1, R2", "20 21", [](Program &P) { P.Mov(Op::MOVqw, R(1), R(2)); }},
    {"MOVq R1, @R2(+0,+70000)", "64 A1 70 11 01 00", [](Program &P) { P.Mov(Op::MOVqd, R(1), At(2, Nat(0, 70000))); }},
    {"MOVq R1, @R2(+0x10000000,+0)", "68 A1 00 00 00 10 00 00 00 40",
     [](Program &P) { P.Mov(Op::MOVqq, R(1), At(2, Nat(0x10000000))); }},
    {"MOVw @R1(-3,-3), R2", "9E 29 0F 90", [](Program &P) { P.Mov(Op::MOVww, At(1, NegNat(3, 3)), R(2)); }},
    {"MOVd R1, @R2(EFI_SYSTEM_TABLE.ConOut)", "5F A1 85 21",
     [](Program &P) { P.Mov(Op::MOVdw, R(1), At(2, Nat(5, 24))); }},
    {"MOVn @R1(+1,+0), @R2(+1000,+0)", "F2 A9 01 10 E8 53",
     [](Program &P) { P.Mov(Op::MOVnw, At(1, Nat(1)), At(2, Nat(1000))); }},
    {"MOVn @R1(+1,+0), @R2(+0,+5000)", "F3 A9 01 00 00 10 88 13 00 00",
     [](Program &P) { P.Mov(Op::MOVnd, At(1, Nat(1)), At(2, Nat(0, 5000))); }},
    {"MOVsnw R1, R2(-3)", "65 21 FD FF", [](Program &P) { P.Movsn(Op::MOVsnw, R(1), R(2, Imm(-3))); }},
    {"MOVsn @R1(+1,+0), @R2(+2,+0)", "E5 A9 01 10 02 10",
     [](Program &P) { P.Movsn(Op::MOVsnw, At(1, Nat(1)), At(2, Nat(2))); }},
    {"MOVsnd R1, @R2(+1,+0)", "66 A1 01 00 00 10", [](Program &P) { P.Movsn(Op::MOVsnd, R(1), At(2, Nat(1))); }},
    {"MOVIqq R1, 0x123456789", "F7 31 89 67 45 23 01 00 00 00", [](Program &P) { P.Movi(64, R(1), 0x123456789); }},
    {"MOVIww R1, 0xFFFF", "77 11 FF FF", [](Program &P) { P.Movi(16, R(1), -1, 16); }},
    {"MOVI R1, -1", "77 31 FF FF", [](Program &P) { P.Movi(64, R(1), -1, 16); }},
    {"MOVIbw @R1(+1,+0), 5", "77 49 01 10 05 00", [](Program &P) { P.Movi(8, At(1, Nat(1)), 5, 16); }},
    {"MOVI R1, 0x80000000", "F7 31 00 00 00 80 00 00 00 00", [](Program &P) { P.Movi(64, R(1), 0x80000000); }},
    {"MOVId R1, 0xFFFFFFFF", "B7 21 FF FF FF FF", [](Program &P) { P.Movi(32, R(1), -1, 32); }},
    {"MOVIn R1, (+1,+8)", "78 01 21 10",
     [](Program &P) {
       // In a 16-bit index each step of the width field adds two unit bits: 1 in bits 0 and 1, 8
       // from bit 2, and width 1 in bit 12 give 0x1021.
       P.Movin(R(1), {1, 8, false}, 16);
     }},
    {"MOVInd R1, (-3,-3)", "B8 01 33 00 00 90",
     [](Program &P) {
       // A 32-bit index counts unit bits in fours, so the same width field of 1 now puts the
       // constant at bit 4. The value is 0x33, under a top nibble of 9 for the sign and the width.
       P.Movin(R(1), {3, 3, true}, 32);
     }},
    {"MOVIn R1, EFI_SYSTEM_TABLE.BootServices", "78 01 89 21",
     [](Program &P) {
       // The member name has to resolve to nine natural units plus 24 bytes: 9 needs four unit
       // bits, hence width field 2 and 9 + (24 << 4) = 0x189.
       P.Movin(R(1), {9, 24, false}, 16);
     }},
    {"MOVInq @R1, (+2,+0)", "F8 09 02 00 00 00 00 00 00 10",
     [](Program &P) {
       // The q suffix forces eight index bytes although (+2,+0) would fit in two.
       P.Movin(At(1), {2, 0, false}, 64);
     }},
    {"MOVREL R1, 0", "79 01 00 00", [](Program &P) { P.Movrel(R(1), 0, 16); }},
    {"MOVRELd R1, 0x1000", "B9 01 00 10 00 00", [](Program &P) { P.Movrel(R(1), 0x1000, 32); }},
    {"MOVREL R1, Data\nRET\nData: db 7", "79 01 02 00 04 00 07",
     [](Program &P) { P.Movrel(R(1), 2, 16).Ret().Raw({7}); }},
    {"PUSH32 R1", "2B 01", [](Program &P) { P.Push(false, R(1)); }},
    {"PUSH R1(-3)", "EB 01 FD FF", [](Program &P) { P.Push(true, R(1, Imm(-3))); }},
    {"POP64 @R1(+1,+0)", "EC 09 01 10", [](Program &P) { P.Pop(true, At(1, Nat(1))); }},
    {"PUSHn @R2(+1,+8)", "B5 0A 21 10", [](Program &P) { P.Pushn(At(2, Nat(1, 8))); }},
    {"POPn R3", "36 03", [](Program &P) { P.Popn(R(3)); }},
    {"LOADSP [FLAGS], R2", "29 20", [](Program &P) { P.Loadsp(0, 2); }},
    {"LOADSP FLAGS, R2", "29 20", [](Program &P) { P.Loadsp(0, 2); }},
    {"STORESP R1, [IP]", "2A 11", [](Program &P) { P.Storesp(1, 1); }},
    {"storesp r3, flags", "2A 03", [](Program &P) { P.Storesp(3, 0); }},
};
INSTANTIATE_TEST_SUITE_P(Moves, EncodingTest, ::testing::ValuesIn(kMoves));

// Jumps and calls through an operand are relative unless marked with a; bit 0x10 of the second
// byte says so. A plain number is absolute, and a label is relative to the next instruction. JMP8
// counts in two-byte units: in L: JMP8cc L the next instruction is at 2 and the target at 0, so
// the offset is -1, FF. JMP picks the short form when a label is near, but CALL has no such form
// and uses CALL32. Operand register 0 stands for the value zero, leaving just the immediate.
const EncodingCase kControl[] = {
    {"JMP32 R1", "01 11", [](Program &P) { P.Jmp32(Cond::Always, R(1), true); }},
    {"JMP32a @R1(+1,+0)", "81 09 01 00 00 10", [](Program &P) { P.Jmp32(Cond::Always, At(1, Nat(1)), false); }},
    {"JMP32cs R2(0x100)", "81 D2 00 01 00 00", [](Program &P) { P.Jmp32(Cond::IfSet, R(2, Imm(0x100)), true); }},
    {"JMPcc32 R2", "01 92", [](Program &P) { P.Jmp32(Cond::IfClear, R(2), true); }},
    {"JMP 0x1000", "81 00 00 10 00 00", [](Program &P) { P.Jmp32(Cond::Always, R(0, Imm(0x1000)), false); }},
    {"JMP 0x123456789A", "C1 00 9A 78 56 34 12 00 00 00",
     [](Program &P) { P.Jmp64(Cond::Always, 0x123456789A, false); }},
    {"JMP64a 0x1000", "C1 00 00 10 00 00 00 00 00 00", [](Program &P) { P.Jmp64(Cond::Always, 0x1000, false); }},
    {"L: JMP8cc L", "82 FF", [](Program &P) { P.Jmp8(Cond::IfClear, -1); }},
    {"JMP L\nL: RET", "02 00 04 00", [](Program &P) { P.Jmp8(Cond::Always, 0).Ret(); }},
    {"JMPcs L\nL: RET", "C2 00 04 00", [](Program &P) { P.Jmp8(Cond::IfSet, 0).Ret(); }},
    {"JMP32 L\nL: RET", "81 10 00 00 00 00 04 00", [](Program &P) { P.Jmp32(Cond::Always, R(0, Imm(0)), true).Ret(); }},
    {"JMP64 L\nL: RET", "C1 10 00 00 00 00 00 00 00 00 04 00",
     [](Program &P) { P.Jmp64(Cond::Always, 0, true).Ret(); }},
    {"JMP Far\nalign 512\nFar: RET", nullptr,
     [](Program &P) {
       // JMP8 reaches at most 127 units, 254 bytes, past the next instruction, so a target at 512
       // needs a longer form.
       Label Far = P.NewLabel();
       // This row leaves the choice of form to the encoder; the other jump rows name it through
       // Jmp8, Jmp32 or Jmp64.
       P.Jmp(Cond::Always, Far);
       while (P.Size() < 512) P.Raw({0});
       // Binding after the padding puts Far at 512, where the source's align directive places it.
       P.Bind(Far).Ret();
     }},
    {"CALL32 R1", "03 11", [](Program &P) { P.Call32(R(1), true); }},
    {"CALL32a R1", "03 01", [](Program &P) { P.Call32(R(1), false); }},
    {"CALL32EXa R3", "03 23", [](Program &P) { P.Call32(R(3), false, true); }},
    {"CALLEX32a @R3(+1,+0)", "83 2B 01 00 00 10", [](Program &P) { P.Call32(At(3, Nat(1)), false, true); }},
    {"CALL64 0x1000", "C3 00 00 10 00 00 00 00 00 00", [](Program &P) { P.Call64(0x1000); }},
    {"CALL64EX 0x1000", "C3 20 00 10 00 00 00 00 00 00", [](Program &P) { P.Call64(0x1000, true); }},
    {"CALL 0x1000", "83 00 00 10 00 00", [](Program &P) { P.Call32(R(0, Imm(0x1000)), false); }},
    {"CALL L\nL: RET", "83 10 00 00 00 00 04 00", [](Program &P) { P.Call32(R(0, Imm(0)), true).Ret(); }},
    {"CALLEX L\nL: RET", "83 30 00 00 00 00 04 00", [](Program &P) { P.Call32(R(0, Imm(0)), true, true).Ret(); }},
    {"RET", "04 00", [](Program &P) { P.Ret(); }},
    {"BREAK 3", "00 03", [](Program &P) { P.Break(3); }},
    {"break 255", "00 FF", [](Program &P) { P.Break(255); }},
};
INSTANTIATE_TEST_SUITE_P(Control, EncodingTest, ::testing::ValuesIn(kControl));

}  // namespace
