// Folds of a register value into its one use, once the frame is final: what selection's
// general forms leave within straight-line code.
#pragma once

#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Within each stretch of straight-line code, where the register in between is read by
// nothing after:
// - a zero extension of a value that a narrow move (a load among them) or a 32-bit
//   operation already extended becomes that instruction's own, into the extension's
//   register (a commuting operation with its operands swapped); an 8-byte move that a
//   narrow move then extends in place becomes that narrow move from the same source;
// - an AND with 0xFF, 0xFFFF or 0xFFFFFFFF loaded by MOVI becomes the narrow move of the
//   register onto itself;
// - a slot or other memory loaded into the register that a data operation or compare
//   reads as its second operand is read there from memory (the 16-bit index of those
//   instructions allowing; a 4-byte load for a 32-bit operation only);
// - a load into the register that the next move of the same form stores becomes one
//   memory-to-memory move;
// - an address made by a MOV with an index for the next move alone becomes that move's
//   index;
// - an 8-byte load right after an 8-byte store to the same place reads the stored register,
//   and so does a load of a value slot later in the straight-line code where nothing
//   between writes that register or memory;
// - a MOVI compared with a register becomes the immediate of a CMPI of that register
//   (the condition turned round where the MOVI's register came first);
// - a MOVI of the value its register still holds from an earlier MOVI is dropped, and one
//   read by the next data operation alone becomes that operation's immediate on a
//   register an earlier MOVI left holding a constant within 16 bits of it.
void FoldSingleUses(std::vector<MInst> &Code);

}  // namespace ebccc
