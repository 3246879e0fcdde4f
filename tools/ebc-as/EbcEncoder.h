// A small EBC encoder for host code: tests, examples and benchmarks write EBC programs
// with it so that they read like the EBC they run.
//
//   ebc::Program P;
//   ebc::Label Loop = P.NewLabel();
//   P.Movi(64, ebc::R(1), 10)                                   // MOVIqq R1, 10
//    .Movi(64, ebc::R(2), 1)                                    // MOVIqq R2, 1
//    .Bind(Loop)
//    .DataOp(ebc::Op::SUB, true, ebc::R(1), ebc::R(2))          // SUB64 R1, R2
//    .Cmpi(ebc::Op::CMPIeq, true, ebc::R(1), 0)                 // CMPI64eq R1, 0
//    .Jmp8(ebc::Cond::IfClear, Loop)                            // JMP8cc Loop
//    .Ret();
//   std::vector<uint8_t> Code = P.Finish();
//
// Operands are a register, direct (R) or indirect (At), with an optional field: a
// natural index Nat(units, constant) or a signed immediate Imm(value). Each instruction
// function takes the operands in assembler order (operand 1 first) and picks the
// encoding the EBC layout gives for them. Opcode values, mnemonics and layouts come from
// the engine's opcode list. Encoding mistakes (an index that does not fit, a field the
// layout has no room for) throw std::invalid_argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytevm/engine/OpcodeList.h"
#include "tools/ebc-natural/NaturalIndex.h"

namespace ebc {

// Every opcode by mnemonic, from the engine's opcode list.
enum class Op : uint8_t {
#define EBC_ENCODER_OP_ROW(Opcode, Mnemonic, Executor, Layout, Size) Mnemonic = Opcode,
  EBC_OPCODE_LIST(EBC_ENCODER_OP_ROW)
#undef EBC_ENCODER_OP_ROW
};

// The mnemonic and layout of an opcode (low six bits of an opcode byte).
const char *Mnemonic(uint8_t Opcode);
EBC_LAYOUT LayoutOf(uint8_t Opcode);

// A natural index: Units natural units plus Constant bytes, negated when Negative.
using Natural = ebcnat::NaturalIndex;

// Raw index fields of 16, 32 or 64 bits (ebcnat::Encode). The width field is the
// smallest that holds Units; throws if Units and Constant do not fit together.
uint64_t EncodeIndex(const Natural &Index, unsigned WidthBits);
// A raw field built from its parts exactly as given (for fields no encoder would pick).
inline uint64_t RawIndex(bool Negative, unsigned WidthField, uint64_t Units, uint64_t Constant, unsigned WidthBits) {
  return ebcnat::Compose(Negative, WidthField, Units, Constant, WidthBits);
}

struct Field {
  // RawIndex: an index field's bits as Value, exactly as given (a form no encoder picks).
  enum Kind { None, Index, Immediate, RawIndex } Kind = None;
  Natural Nat;
  int64_t Value = 0;
};
inline Field Nat(uint64_t Units, uint64_t Constant = 0) { return {Field::Index, {Units, Constant, false}, 0}; }
inline Field NegNat(uint64_t Units, uint64_t Constant = 0) { return {Field::Index, {Units, Constant, true}, 0}; }
inline Field Imm(int64_t Value) { return {Field::Immediate, {}, Value}; }
inline Field RawNat(uint64_t Bits) { return {Field::RawIndex, {}, static_cast<int64_t>(Bits)}; }

// Bits of an instruction's opcode and operand bytes that the VM does not examine, given
// those bytes: an instruction runs the same with any of them set or clear. Which bits
// are ignored depends only on bits that are not.
struct IgnoredBits {
  uint8_t Opcode = 0, Operands = 0;
};
IgnoredBits Ignored(uint8_t OpcodeByte, uint8_t OperandByte);

struct Operand {
  unsigned Reg = 0;
  bool Indirect = false;
  Field F;
};
// Rn, or Rn with a field: R(2, Imm(-1)) is "R2 - 1" where the layout takes an immediate.
inline Operand R(unsigned Reg, Field F = {}) { return {Reg, false, F}; }
// @Rn, or @Rn with a field: At(1, Nat(1)) is "@R1(+1n)".
inline Operand At(unsigned Reg, Field F = {}) { return {Reg, true, F}; }

enum class Cond { Always, IfSet, IfClear };  // JMP and JMP8: on the condition bit of Flags

struct Label {
  int Id = -1;
};

class Program {
 public:
  Label NewLabel();
  Program &Bind(Label L);
  // Byte offset of a bound label, from the start of the program.
  size_t Offset(Label L) const;
  size_t Size() const { return Bytes.size(); }

  // Bytes as they stand, for encodings no function below produces.
  Program &Raw(std::initializer_list<uint8_t> Data);
  Program &Raw16(uint16_t Value);
  Program &Raw32(uint32_t Value);
  Program &Raw64(uint64_t Value);

  // MOVbw to MOVqq, MOVnw, MOVnd: fields of both operands are natural indexes.
  Program &Mov(Op Form, Operand Op1, Operand Op2);
  // MOVsnw, MOVsnd: the operand 2 field is an index when indirect, else an immediate.
  Program &Movsn(Op Form, Operand Op1, Operand Op2);
  // MOVI with a move width of 8, 16, 32 or 64 bits and an immediate of ImmBits bits.
  Program &Movi(unsigned MoveBits, Operand Op1, int64_t Value, unsigned ImmBits = 64);
  Program &Movin(Operand Op1, Natural Value, unsigned ImmBits = 64);
  Program &MovinRaw(Operand Op1, uint64_t RawBits, unsigned ImmBits);
  Program &Movrel(Operand Op1, int64_t Value, unsigned ImmBits = 32);
  Program &Movrel(Operand Op1, Label Target);  // 32-bit offset to a label

  // PUSH/POP 32- or 64-bit, PUSHn/POPn: the field is an index when indirect, else an immediate.
  Program &Push(bool Is64, Operand Op1);
  Program &Pop(bool Is64, Operand Op1);
  Program &Pushn(Operand Op1);
  Program &Popn(Operand Op1);
  Program &Loadsp(unsigned Dedicated, unsigned General);
  Program &Storesp(unsigned General, unsigned Dedicated);

  // NOT to EXTNDD. Operand 1 carries no field; operand 2's field is an index when
  // indirect, else a 16-bit immediate.
  Program &DataOp(Op Operation, bool Is64, Operand Op1, Operand Op2);
  Program &Cmp(Op Condition, bool Is64, unsigned Reg1, Operand Op2);
  // CMPI: Op1 may carry a natural index; the immediate is 16 or 32 bits.
  Program &Cmpi(Op Condition, bool Is64, Operand Op1, int64_t Value, unsigned ImmBits = 16);

  // JMP32: Base is the register (0 for none) with its field as index (indirect) or
  // immediate (direct); Relative adds the next instruction's address.
  Program &Jmp32(Cond C, Operand Base, bool Relative);
  Program &Jmp64(Cond C, uint64_t Value, bool Relative);
  Program &Jmp(Cond C, Label Target);  // JMP32 relative immediate
  Program &Jmp8(Cond C, int8_t Offset);
  Program &Jmp8(Cond C, Label Target);
  // CALL32 (Native: CALLEX) with the same operand rules as Jmp32; CALL64 absolute.
  Program &Call32(Operand Base, bool Relative, bool Native = false);
  Program &Call64(uint64_t Value, bool Native = false);
  Program &Call(Label Target);  // EBC CALL32 relative to a label
  Program &Ret();
  Program &Break(uint8_t Code);

  // The code with every label reference resolved. Throws for an unbound label or an
  // offset that does not fit.
  std::vector<uint8_t> Finish() const;

 private:
  enum FixupKind { FixupRel32, FixupJmp8 };
  struct Fixup {
    FixupKind Kind;
    size_t FieldOffset;  // where the offset goes
    size_t NextOffset;   // end of the instruction
    int LabelId;
  };
  void Emit8(uint8_t Value) { Bytes.push_back(Value); }
  void EmitLittle(uint64_t Value, unsigned Bytes);
  void EmitField(const Field &F, unsigned Bytes, bool AsIndex);
  Program &StackOp(Op Code, bool Is64, Operand Op1);
  Program &ImmediateMove(Op Code, uint8_t ExtraBits, Operand Op1, uint64_t Raw, unsigned ImmBits);
  Program &JumpOrCall(Op Code, uint8_t Bits, Operand Base);

  std::vector<uint8_t> Bytes;
  std::vector<long> LabelOffsets;
  std::vector<Fixup> Fixups;
};

}  // namespace ebc
