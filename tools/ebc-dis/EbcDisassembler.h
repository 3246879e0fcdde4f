// The EBC disassembler as a library: one instruction at an address, read through a
// memory reader, so that the ebc-dis command (file bytes), the efihost tracer and debugger
// (live VM memory) share one decoder. Mnemonics, opcode values and layouts come from the
// engine's opcode list.
//
//   ebcdis::Instruction I = ebcdis::Decode(Address, Reader);
//   std::printf("%s\n", I.Text().c_str());   // "MOVqw R1, @R2(+1,+8)"
//
// Text is the assembler's syntax: sizes written out in the mnemonic (ADD32, MOVIqw,
// CMPI64wugte, JMP32cs, CALL32EXa), natural indexes as (+n,+c), immediates of operand 2 in
// parentheses (R1(1234)), bits the VM ignores after the operands ({ignored operands 0x08})
// and index fields the assembler would not choose as (raw 0x2001). An instruction whose
// Text assembles back to exactly its bytes is Canonical; every instruction the VM runs is,
// but for a jump to an odd target (where the VM faults). Bytes that are not Canonical are
// printed by a listing as db lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ebcdis {

// Copies Size bytes at Address into Out; false when any of them cannot be read.
using MemoryReader = std::function<bool(uint64_t Address, uint8_t *Out, size_t Size)>;

// Names an address an instruction refers to: the target of a relative jump or call, the
// address MOVREL loads (Relative = true), or a 64-bit immediate at FieldAddress that may
// hold an address (Relative = false). An empty result keeps the default text: "$+N" for
// a relative target, the number for an immediate.
struct AddressQuery {
  uint64_t Value = 0;
  uint64_t InstructionAddress = 0;
  uint64_t FieldAddress = 0;
  bool Relative = false;
};
using AddressNamer = std::function<std::string(const AddressQuery &Query)>;

enum class Flow {
  Next,             // falls through
  Jump,             // JMP, JMP8 always taken
  ConditionalJump,  // JMP or JMP8 on the condition bit
  Call,             // CALL or CALLEX
  Return,           // RET
  Stop,             // no instruction: the VM raises an exception here
};

struct Instruction {
  uint64_t Address = 0;
  std::vector<uint8_t> Bytes;  // the instruction's bytes, or those a db line covers
  // The VM runs these bytes as an instruction (no invalid-opcode or encoding exception).
  bool Valid = false;
  // Text assembles back to exactly Bytes.
  bool Canonical = false;
  std::string Mnemonic;  // "MOVqw"; empty when the bytes are no instruction
  std::string Operands;  // "R1, @R2(+1,+8)"
  std::string Note;      // why the bytes are no instruction, or what the text leaves unsaid
  Flow Kind = Flow::Stop;
  bool Native = false;             // CALLEX
  std::optional<uint64_t> Target;  // a jump or call target that the bytes alone fix
  // Offset within Bytes of a 64-bit immediate (MOVIq, JMP64, CALL64), or 0.
  unsigned Immediate64Offset = 0;

  size_t Length() const { return Bytes.size(); }
  // "MNEMONIC OPERANDS", or "db 0x.., 0x.." for bytes a listing cannot print as an
  // instruction (not Valid, or not Canonical).
  std::string Text() const;
  // The instruction's text even when it is not canonical ("db ..." only when not Valid).
  std::string InstructionText() const;
};

// Decodes the instruction at Address. Bytes that cannot be read end it early: it is then
// not Valid and covers the bytes that could be read (none when the first cannot).
Instruction Decode(uint64_t Address, const MemoryReader &Read, const AddressNamer &Namer = {});
// The same over a buffer whose first byte lies at Address.
Instruction Decode(std::span<const uint8_t> Bytes, uint64_t Address, const AddressNamer &Namer = {});

// "0x1F", "-0x100", "10": how immediates and addresses are written.
std::string FormatNumber(int64_t Value);
std::string FormatHex(uint64_t Value);
// "db 0x04, 0x00": bytes as a data line.
std::string FormatDb(std::span<const uint8_t> Bytes);

}  // namespace ebcdis
