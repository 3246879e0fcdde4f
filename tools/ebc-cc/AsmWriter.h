// EBC assembly text of a program, in the syntax ebc-as reads: what `ebc-cc -S` prints.
#pragma once

#include <string>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Where the C source shows in the text: a "; FILE:LINE" comment line before the
// instructions of each line (Line: its number in the text, from 1), and the text lines
// of each function's label and last instruction.
struct SourceMarks {
  using Mark = SourceMark;
  struct Function {
    std::string Name;
    unsigned First, Last;
  };
  std::vector<Mark> Marks;
  std::vector<Function> Functions;
};

// The functions' text (their Assembly, then their Code), then the data.
std::string WriteAssembly(const MProgram &Program, SourceMarks *Marks = nullptr);

// Appends the text of Code to Text, with a "; FILE:LINE" comment line (SourceFiles names
// the files) wherever the C line changes; Marks gets those comments' line numbers and
// LastLine the last instruction's, counted from 1 at Code's first line. The number of
// lines appended.
unsigned WriteCode(const std::vector<MInst> &Code, const std::vector<std::string> &SourceFiles, std::string &Text,
                   std::vector<SourceMark> &Marks, unsigned &LastLine);

// The mnemonic ebc-as gives an instruction whose form is fully chosen (sizes, widths).
std::string MnemonicOf(const MInst &I);

// The smallest immediate width, in bits, that holds Value sign-extended.
unsigned ImmediateBits(int64_t Value);

}  // namespace ebccc
