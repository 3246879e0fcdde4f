/*
 * Encodes EBC instructions into bytes and answers questions about opcodes from a table expanded
 * from EBC_OPCODE_LIST. Program's instruction methods append an opcode byte, an operand byte where
 * the form has one, and then any index or immediate fields, so the current code position is just
 * Bytes.size(). Forms that take a Label append a zero field and record a fixup. Finish() patches
 * those fields in a copy, so a label may be bound after its uses but must be bound before
 * Finish(). Bad operands and values end in Fail(), which throws std::invalid_argument.
 */
#include "tools/ebc-as/EbcEncoder.h"

namespace ebc {
namespace {

struct OpcodeFacts {
  const char *Mnemonic;
  EBC_LAYOUT Layout;
};

// There are 64 rows because the opcode number is the low six bits of the first byte; bits 7-6 are
// flags whose meaning depends on the layout.
constexpr OpcodeFacts Facts[64] = {
#define EBC_ENCODER_FACTS_ROW(Opcode, Mnemonic, Executor, Layout, Size) {#Mnemonic, Layout},
    EBC_OPCODE_LIST(EBC_ENCODER_FACTS_ROW)
#undef EBC_ENCODER_FACTS_ROW
};

// Facts is indexed by opcode, for the encoder and the disassembler alike.
constexpr uint8_t FactOpcodes[64] = {
#define EBC_ENCODER_OPCODE_ROW(Opcode, Mnemonic, Executor, Layout, Size) Opcode,
    EBC_OPCODE_LIST(EBC_ENCODER_OPCODE_ROW)
#undef EBC_ENCODER_OPCODE_ROW
};

// A row that is missing or out of place stops the build. With 63 rows, for example,
// FactOpcodes[63] is zero-filled and differs from its index.
constexpr bool FactsInOpcodeOrder() {
  for (unsigned Index = 0; Index < 64; Index++) {
    if (FactOpcodes[Index] != Index) return false;
  }
  return true;
}
static_assert(FactsInOpcodeOrder(), "the opcode list's rows are in opcode order");

// Being noreturn lets a switch such as the one in ImmediateWidthBits() end in Fail() without
// returning a value.
[[noreturn]] void Fail(const std::string &What) { throw std::invalid_argument("ebc encoder: " + What); }

uint8_t Code(Op O) { return static_cast<uint8_t>(O); }

// Checks the opcode by its layout rather than by a list of opcodes, so the opcode table alone
// decides which forms a method accepts.
void Expect(Op O, std::initializer_list<EBC_LAYOUT> Layouts) {
  for (EBC_LAYOUT L : Layouts) {
    if (LayoutOf(Code(O)) == L) {
      return;
    }
  }
  Fail(std::string(Mnemonic(Code(O))) + " does not fit this instruction form");
}

// Bits 2-0 hold the register and bit 3 marks an indirect operand, so indirect R3 gives 0x0B.
uint8_t OperandBits(const Operand &O) {
  if (O.Reg > 7) {
    Fail("register number above 7");
  }
  return static_cast<uint8_t>(O.Reg | (O.Indirect ? 0x08 : 0));
}

// Operand 1 takes the low nibble and operand 2 the high one: direct R1 with indirect R2 gives
// 0xA1.
uint8_t PairBits(const Operand &Op1, const Operand &Op2) {
  return static_cast<uint8_t>(OperandBits(Op1) | OperandBits(Op2) << 4);
}

// Presence depends on the kind, not the value: a field holding zero is still emitted, which the
// label forms need for their placeholders.
bool Has(const Field &F) { return F.Kind != Field::None; }

// Opcode bits 7-6 of MOVI, MOVIn and MOVREL for an immediate width.
uint8_t ImmediateWidthBits(unsigned ImmBits) {
  switch (ImmBits) {
    case 16: return 0x40;
    case 32: return 0x80;
    case 64: return 0xC0;
    default: Fail("immediate width must be 16, 32 or 64 bits");
  }
}

// Bit 7 makes the jump conditional and bit 6 gives the flag state it wants. JMP puts these bits in
// its operand byte, JMP8 in its opcode byte.
uint8_t ConditionBits(Cond C) { return C == Cond::Always ? 0 : C == Cond::IfSet ? 0xC0 : 0x80; }

}  // namespace

// Masking off the flag bits lets callers pass the raw first byte of an instruction.
const char *Mnemonic(uint8_t Opcode) { return Facts[Opcode & 0x3F].Mnemonic; }
EBC_LAYOUT LayoutOf(uint8_t Opcode) { return Facts[Opcode & 0x3F].Layout; }

uint64_t EncodeIndex(const Natural &Index, unsigned WidthBits) {
  if (!ebcnat::ValidWidth(WidthBits)) {
    Fail("index width must be 16, 32 or 64 bits");
  }
  uint64_t Raw = 0;
  ebcnat::EncodeFault Fault = ebcnat::Encode(Index, WidthBits, Raw);
  if (Fault == ebcnat::EncodeFault::Constant) Fail("natural index constant does not fit beside its units");
  if (Fault == ebcnat::EncodeFault::Units) Fail("natural index units do not fit");
  return Raw;
}

// Returns masks of the bits in opcode byte O and operand byte P that do not change the
// instruction. For a JMP64 with P = 0 the operand mask is 0x20 | 0x40 | 0x0F = 0x6F, leaving only
// the condition bit and the relative bit significant.
IgnoredBits Ignored(uint8_t O, uint8_t P) {
  IgnoredBits B;
  bool Field7 = (O & 0x80) != 0, Bit6 = (O & 0x40) != 0;
  switch (LayoutOf(O)) {
    case EbcLayoutJmp:
      if (Bit6 && !Field7) break;  // an encoding fault when taken, not an instruction
      B.Operands = 0x20;
      if ((P & 0x80) == 0) B.Operands |= 0x40;  // the sense of no condition
      if (Bit6) B.Operands |= 0x0F;             // JMP64 has no register
      break;
    case EbcLayoutJmp8:
      // Here bit 7 is the condition flag, not a field flag; without a condition, the wanted state
      // in bit 6 means nothing.
      if (!Field7) B.Opcode = 0x40;
      break;
    case EbcLayoutCall:
      if (Bit6 && !Field7) break;  // CALL64 without its immediate: refused as JMP64's is
      B.Operands = 0xC0;
      if (Bit6) B.Operands |= 0x1F;  // CALL64: no register, always absolute
      break;
    case EbcLayoutCmp: B.Operands = 0x08; break;  // operand 1 is always the register
    case EbcLayoutPushPop: B.Operands = 0xF0; break;
    case EbcLayoutPushPopN:
      B.Opcode = 0x40;
      B.Operands = 0xF0;
      break;
    case EbcLayoutCmpi: B.Operands = 0xE0; break;
    // Bits 5-4 hold MOVI's move width and bit 6 its index flag, so only bit 7 is spare. MOVIn and
    // MOVREL have no move width, which frees bits 5-4 as well.
    case EbcLayoutMovi: B.Operands = 0x80; break;
    case EbcLayoutMovin:
    case EbcLayoutMovrel: B.Operands = 0xB0; break;
    case EbcLayoutRet:
      B.Opcode = 0xC0;
      B.Operands = 0xFF;
      break;
    case EbcLayoutBreak: B.Opcode = 0xC0; break;
    case EbcLayoutLoadsp:
    case EbcLayoutStoresp:
      B.Opcode = 0xC0;
      B.Operands = 0x88;
      break;
    default: break;
  }
  return B;
}

// The id is the label's position in LabelOffsets, so a label is meaningful only to the Program
// that created it. An offset of -1 means not yet bound.
Label Program::NewLabel() {
  LabelOffsets.push_back(-1);
  return Label{static_cast<int>(LabelOffsets.size() - 1)};
}

// Binds to the position of the next byte emitted. Binding again replaces the offset for earlier
// uses too, since fixups are resolved only in Finish().
Program &Program::Bind(Label L) {
  LabelOffsets.at(L.Id) = static_cast<long>(Bytes.size());
  return *this;
}

size_t Program::Offset(Label L) const {
  long Value = LabelOffsets.at(L.Id);
  if (Value < 0) {
    Fail("label not bound");
  }
  return static_cast<size_t>(Value);
}

// Eight-byte values skip the range check: every value fits, and shifting a 64-bit value by 64
// would be undefined.
void Program::EmitLittle(uint64_t Value, unsigned Count) {
  if (Count < 8) {
    // Accept what fits as a signed or an unsigned value of Count bytes.
    int64_t Signed = static_cast<int64_t>(Value);
    int64_t Low = -(1LL << (8 * Count - 1));
    // For Count = 2, both -1 and 65535 pass and give FF FF, while -32769 and 65536 are refused.
    // The sign test keeps negative values, whose upper bits are set, away from the unsigned check.
    if (Signed < Low || (Signed >= 0 && Value >> (8 * Count) != 0)) {
      Fail("value does not fit in " + std::to_string(Count) + " bytes");
    }
  }
  for (unsigned I = 0; I < Count; I++) {
    Emit8(static_cast<uint8_t>(Value >> (8 * I)));
  }
}

// AsIndex says how the instruction will read the field, and a field of the wrong kind is refused.
// A RawIndex skips natural encoding but must still fit in Count bytes.
void Program::EmitField(const Field &F, unsigned Count, bool AsIndex) {
  if (AsIndex && F.Kind == Field::RawIndex) {
    EmitLittle(static_cast<uint64_t>(F.Value), Count);
  } else if (AsIndex) {
    if (F.Kind != Field::Index) {
      Fail("this field is a natural index: use Nat()");
    }
    EmitLittle(EncodeIndex(F.Nat, 8 * Count), Count);
  } else {
    if (F.Kind != Field::Immediate) {
      Fail("this field is an immediate: use Imm()");
    }
    EmitLittle(static_cast<uint64_t>(F.Value), Count);
  }
}

Program &Program::Raw(std::initializer_list<uint8_t> Data) {
  Bytes.insert(Bytes.end(), Data);
  return *this;
}
Program &Program::Raw16(uint16_t Value) {
  EmitLittle(Value, 2);
  return *this;
}
Program &Program::Raw32(uint32_t Value) {
  EmitLittle(Value, 4);
  return *this;
}
Program &Program::Raw64(uint64_t Value) {
  EmitLittle(Value, 8);
  return *this;
}

// Opcode bits 7 and 6 announce the fields of operands 1 and 2, which follow in that order. The
// layout sets the width of both, and both are indexes even for a direct operand.
Program &Program::Mov(Op Form, Operand Op1, Operand Op2) {
  Expect(Form, {EbcLayoutMovW, EbcLayoutMovD, EbcLayoutMovQ});
  EBC_LAYOUT L = LayoutOf(Code(Form));
  unsigned Width = L == EbcLayoutMovW ? 2 : L == EbcLayoutMovD ? 4 : 8;
  Emit8(static_cast<uint8_t>(Code(Form) | (Has(Op1.F) ? 0x80 : 0) | (Has(Op2.F) ? 0x40 : 0)));
  Emit8(PairBits(Op1, Op2));
  if (Has(Op1.F)) {
    EmitField(Op1.F, Width, true);
  }
  if (Has(Op2.F)) {
    EmitField(Op2.F, Width, true);
  }
  return *this;
}

Program &Program::Movsn(Op Form, Operand Op1, Operand Op2) {
  Expect(Form, {EbcLayoutMovsnW, EbcLayoutMovsnD});
  unsigned Width = LayoutOf(Code(Form)) == EbcLayoutMovsnW ? 2 : 4;
  Emit8(static_cast<uint8_t>(Code(Form) | (Has(Op1.F) ? 0x80 : 0) | (Has(Op2.F) ? 0x40 : 0)));
  Emit8(PairBits(Op1, Op2));
  if (Has(Op1.F)) {
    EmitField(Op1.F, Width, true);
  }
  if (Has(Op2.F)) {
    // Unlike in Mov(), operand 2's field is an index only when the operand is indirect; for a
    // direct register it is an immediate.
    EmitField(Op2.F, Width, Op2.Indirect);
  }
  return *this;
}

// Opcode bits 7-6 are taken by the immediate width, so the index flag moves to operand bit 6. The
// index is always 16 bits, and the immediate must stay last because Movrel() with a label finds
// its field by counting back from the end.
Program &Program::ImmediateMove(Op Opcode, uint8_t ExtraBits, Operand Op1, uint64_t Raw, unsigned ImmBits) {
  Emit8(static_cast<uint8_t>(Code(Opcode) | ImmediateWidthBits(ImmBits)));
  Emit8(static_cast<uint8_t>(OperandBits(Op1) | ExtraBits | (Has(Op1.F) ? 0x40 : 0)));
  if (Has(Op1.F)) {
    EmitField(Op1.F, 2, true);
  }
  EmitLittle(Raw, ImmBits / 8);
  return *this;
}

Program &Program::Movi(unsigned MoveBits, Operand Op1, int64_t Value, unsigned ImmBits) {
  // The value 4 marks an unsupported width; valid codes go to operand bits 5-4, so a 32-bit move
  // gives 0x20.
  uint8_t MoveCode = MoveBits == 8 ? 0 : MoveBits == 16 ? 1 : MoveBits == 32 ? 2 : MoveBits == 64 ? 3 : 4;
  if (MoveCode > 3) {
    Fail("MOVI moves 8, 16, 32 or 64 bits");
  }
  return ImmediateMove(Op::MOVI, static_cast<uint8_t>(MoveCode << 4), Op1, static_cast<uint64_t>(Value), ImmBits);
}

Program &Program::Movin(Operand Op1, Natural Value, unsigned ImmBits) {
  return ImmediateMove(Op::MOVIn, 0, Op1, EncodeIndex(Value, ImmBits), ImmBits);
}

Program &Program::MovinRaw(Operand Op1, uint64_t RawBits, unsigned ImmBits) {
  return ImmediateMove(Op::MOVIn, 0, Op1, RawBits, ImmBits);
}

Program &Program::Movrel(Operand Op1, int64_t Value, unsigned ImmBits) {
  return ImmediateMove(Op::MOVREL, 0, Op1, static_cast<uint64_t>(Value), ImmBits);
}

Program &Program::Movrel(Operand Op1, Label Target) {
  ImmediateMove(Op::MOVREL, 0, Op1, 0, 32);
  // Records where the four-byte field starts and where the next instruction starts, because the
  // distance is counted from the latter.
  Fixups.push_back({FixupRel32, Bytes.size() - 4, Bytes.size(), Target.Id});
  return *this;
}

Program &Program::StackOp(Op Opcode, bool Is64, Operand Op1) {
  Emit8(static_cast<uint8_t>(Code(Opcode) | (Has(Op1.F) ? 0x80 : 0) | (Is64 ? 0x40 : 0)));
  Emit8(OperandBits(Op1));
  if (Has(Op1.F)) {
    EmitField(Op1.F, 2, Op1.Indirect);
  }
  return *this;
}

Program &Program::Push(bool Is64, Operand Op1) { return StackOp(Op::PUSH, Is64, Op1); }
Program &Program::Pop(bool Is64, Operand Op1) { return StackOp(Op::POP, Is64, Op1); }
Program &Program::Pushn(Operand Op1) { return StackOp(Op::PUSHn, false, Op1); }
Program &Program::Popn(Operand Op1) { return StackOp(Op::POPn, false, Op1); }

Program &Program::Loadsp(unsigned Dedicated, unsigned General) {
  Emit8(Code(Op::LOADSP));
  // The destination is in the low nibble: dedicated 0 from general 3 gives 0x30, whereas Storesp()
  // swaps the roles and gives 0x03.
  Emit8(static_cast<uint8_t>((Dedicated & 7) | (General & 7) << 4));
  return *this;
}

Program &Program::Storesp(unsigned General, unsigned Dedicated) {
  Emit8(Code(Op::STORESP));
  Emit8(static_cast<uint8_t>((General & 7) | (Dedicated & 7) << 4));
  return *this;
}

Program &Program::DataOp(Op Operation, bool Is64, Operand Op1, Operand Op2) {
  Expect(Operation, {EbcLayoutDataOp, EbcLayoutCmp});
  // The only field flag, bit 7, belongs to operand 2, so a field on operand 1 could not be
  // expressed.
  if (Has(Op1.F)) {
    Fail("operand 1 of a data operation takes no field");
  }
  Emit8(static_cast<uint8_t>(Code(Operation) | (Has(Op2.F) ? 0x80 : 0) | (Is64 ? 0x40 : 0)));
  Emit8(PairBits(Op1, Op2));
  if (Has(Op2.F)) {
    EmitField(Op2.F, 2, Op2.Indirect);
  }
  return *this;
}

Program &Program::Cmp(Op Condition, bool Is64, unsigned Reg1, Operand Op2) {
  Expect(Condition, {EbcLayoutCmp});
  return DataOp(Condition, Is64, R(Reg1), Op2);
}

Program &Program::Cmpi(Op Condition, bool Is64, Operand Op1, int64_t Value, unsigned ImmBits) {
  Expect(Condition, {EbcLayoutCmpi});
  if (ImmBits != 16 && ImmBits != 32) {
    Fail("CMPI immediates are 16 or 32 bits");
  }
  Emit8(static_cast<uint8_t>(Code(Condition) | (ImmBits == 32 ? 0x80 : 0) | (Is64 ? 0x40 : 0)));
  // Opcode bit 7 selects the immediate width here, so the index flag is operand bit 4.
  Emit8(static_cast<uint8_t>(OperandBits(Op1) | (Has(Op1.F) ? 0x10 : 0)));
  if (Has(Op1.F)) {
    EmitField(Op1.F, 2, true);
  }
  EmitLittle(static_cast<uint64_t>(Value), ImmBits / 8);
  return *this;
}

// Bits must stay within 7-4, since OperandBits() fills the low nibble. The field is 32 bits: an
// index for an indirect base, an immediate otherwise.
Program &Program::JumpOrCall(Op Opcode, uint8_t Bits, Operand Base) {
  Emit8(static_cast<uint8_t>(Code(Opcode) | (Has(Base.F) ? 0x80 : 0)));
  Emit8(static_cast<uint8_t>(OperandBits(Base) | Bits));
  if (Has(Base.F)) {
    EmitField(Base.F, 4, Base.Indirect);
  }
  return *this;
}

Program &Program::Jmp32(Cond C, Operand Base, bool Relative) {
  return JumpOrCall(Op::JMP, static_cast<uint8_t>(ConditionBits(C) | (Relative ? 0x10 : 0)), Base);
}

Program &Program::Jmp64(Cond C, uint64_t Value, bool Relative) {
  // Bits 7 and 6 together select the form with a 64-bit immediate.
  Emit8(static_cast<uint8_t>(Code(Op::JMP) | 0xC0));
  Emit8(static_cast<uint8_t>(ConditionBits(C) | (Relative ? 0x10 : 0)));
  EmitLittle(Value, 8);
  return *this;
}

Program &Program::Jmp(Cond C, Label Target) {
  // The explicit zero immediate forces the four-byte field that the fixup later fills.
  Jmp32(C, R(0, Imm(0)), /*Relative=*/true);
  Fixups.push_back({FixupRel32, Bytes.size() - 4, Bytes.size(), Target.Id});
  return *this;
}

Program &Program::Jmp8(Cond C, int8_t Offset) {
  // JMP8 carries its condition in the opcode byte.
  Emit8(static_cast<uint8_t>(Code(Op::JMP8) | ConditionBits(C)));
  Emit8(static_cast<uint8_t>(Offset));
  return *this;
}

Program &Program::Jmp8(Cond C, Label Target) {
  Jmp8(C, 0);
  Fixups.push_back({FixupJmp8, Bytes.size() - 1, Bytes.size(), Target.Id});
  return *this;
}

Program &Program::Call32(Operand Base, bool Relative, bool Native) {
  return JumpOrCall(Op::CALL, static_cast<uint8_t>((Relative ? 0x10 : 0) | (Native ? 0x20 : 0)), Base);
}

Program &Program::Call64(uint64_t Value, bool Native) {
  Emit8(static_cast<uint8_t>(Code(Op::CALL) | 0xC0));
  Emit8(Native ? 0x20 : 0);
  EmitLittle(Value, 8);
  return *this;
}

Program &Program::Call(Label Target) {
  Call32(R(0, Imm(0)), /*Relative=*/true);
  Fixups.push_back({FixupRel32, Bytes.size() - 4, Bytes.size(), Target.Id});
  return *this;
}

Program &Program::Ret() {
  Emit8(Code(Op::RET));
  Emit8(0);
  return *this;
}

Program &Program::Break(uint8_t BreakCode) {
  Emit8(Code(Op::BREAK));
  Emit8(BreakCode);
  return *this;
}

// Works on a copy and leaves Bytes and Fixups alone, so code can still be added and Finish()
// called again. An unbound label throws through Offset().
std::vector<uint8_t> Program::Finish() const {
  std::vector<uint8_t> Out = Bytes;
  for (const Fixup &F : Fixups) {
    // A Jmp() at offset 0 is six bytes long, so a target at 10 gives 4, and a jump to itself gives
    // -6.
    int64_t Distance = static_cast<int64_t>(Offset(Label{F.LabelId})) - static_cast<int64_t>(F.NextOffset);
    if (F.Kind == FixupJmp8) {
      // JMP8 counts in two-byte units, so it reaches from -256 to +254 bytes; a distance of 6 is
      // stored as 3.
      if (Distance % 2 != 0 || Distance / 2 < -128 || Distance / 2 > 127) {
        Fail("JMP8 target out of reach or at an odd distance");
      }
      Out[F.FieldOffset] = static_cast<uint8_t>(static_cast<int8_t>(Distance / 2));
    } else {
      if (Distance < INT32_MIN || Distance > INT32_MAX) {
        Fail("relative target out of reach");
      }
      for (unsigned I = 0; I < 4; I++) {
        // The cast to unsigned keeps the two's complement bytes of a backward distance: -6 is
        // written as FA FF FF FF.
        Out[F.FieldOffset + I] = static_cast<uint8_t>(static_cast<uint64_t>(Distance) >> (8 * I));
      }
    }
  }
  return Out;
}

}  // namespace ebc
