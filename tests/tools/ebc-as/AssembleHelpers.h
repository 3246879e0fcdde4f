// Assembling snippets for the assembler tests.
#pragma once

#include <string>
#include <vector>

#include "tools/ebc-as/EbcAssembler.h"

// The raw output of Source, or empty with the diagnostics in Errors.
inline std::vector<uint8_t> AssembleRaw(const std::string &Source, std::string *Errors = nullptr,
                                        ebcasm::Syntax Dialect = ebcasm::Syntax::Ebc) {
  ebcasm::Options Opts;
  Opts.Raw = true;
  Opts.Dialect = Dialect;
  ebcasm::Assembly A = ebcasm::Assemble(Source, "t.s", Opts);
  if (!A.Ok()) {
    if (Errors != nullptr) {
      for (const ebcasm::Diagnostic &D : A.Diagnostics) *Errors += D.Text() + "\n";
    }
    return {};
  }
  return ebcasm::RawBytes(A);
}

inline std::string HexBytes(const std::vector<uint8_t> &Bytes) {
  std::string Out;
  for (uint8_t B : Bytes) {
    static const char Digits[] = "0123456789ABCDEF";
    if (!Out.empty()) Out += ' ';
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}
