// EBC assembly text of a program, in the syntax ebc-as reads: what `ebc-cc -S` prints.
#pragma once

#include <string>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// The functions' text (their Assembly, then their Code), then the data.
std::string WriteAssembly(const MProgram &Program);

// Appends the text of Code to Text.
void WriteCode(const std::vector<MInst> &Code, std::string &Text);

// The mnemonic ebc-as gives an instruction whose form is fully chosen (sizes, widths).
std::string MnemonicOf(const MInst &I);

// The smallest immediate width, in bits, that holds Value sign-extended.
unsigned ImmediateBits(int64_t Value);

}  // namespace ebccc
