// Instruction mnemonics, derived from the engine's opcode list: each row's mnemonic names
// an opcode family, and the assembler reads the suffixes around it (operation size,
// condition, immediate and index widths, EX, a) in any order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bytevm/engine/OpcodeList.h"

namespace ebcasm {

enum class Family {
  DataOp,  // NOT to EXTNDD
  Cmp,     // CMPeq to CMPugte
  Cmpi,    // CMPIeq to CMPIugte
  Mov,     // MOVbw to MOVqq, MOVnw, MOVnd and their short forms
  Movsn,   // MOVsnw, MOVsnd, MOVsn
  Movi,
  Movin,
  Movrel,
  Push,   // PUSH, POP (32 or 64 bits)
  PushN,  // PUSHn, POPn
  Jmp,    // JMP, JMP8
  Call,   // CALL, CALLEX
  Ret,
  Break,
  Loadsp,
  Storesp,
};

enum class JumpCondition { Always, IfSet, IfClear };

// A parsed mnemonic. A zero width or size means "not written: the assembler chooses".
struct Mnemonic {
  Family Kind = Family::Ret;
  uint8_t Opcode = 0;          // the row's opcode; for Mov with a chosen index width, any row of the move size
  unsigned OperationBits = 0;  // 32 or 64: data operations, CMP, CMPI, PUSH, POP
  unsigned ImmediateBits = 0;  // 8 (invalid), 16, 32, 64: MOVI, MOVIn, MOVREL, CMPI
  unsigned MoveBits = 0;       // MOVI move width; Mov move size (EBC_SIZE_* bytes)
  unsigned IndexBits = 0;      // Mov, Movsn: 16, 32 or 64
  unsigned JumpBits = 0;       // 8, 32, 64
  JumpCondition Condition = JumpCondition::Always;
  bool Absolute = false;  // the 'a' suffix
  bool Native = false;    // EX
  std::string Canonical;  // the row's mnemonic, for messages
};

// Parses Text case-insensitively; false when it names no instruction.
bool ParseMnemonic(std::string_view Text, Mnemonic &Out);

// The opcode of the Mov row with this move size (EBC_SIZE_*) and index width, or -1.
int MovOpcode(unsigned MoveSize, unsigned IndexBits);
// The opcode of the Movsn row with this index width.
int MovsnOpcode(unsigned IndexBits);

}  // namespace ebcasm
