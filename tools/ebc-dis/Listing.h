// Whole-file disassembly: a PE32+ EBC image or raw code, as assembler source. Jump, call
// and MOVREL targets and relocated addresses get labels (L_<address in hex>), the entry
// point an `entry` line; bytes that are no instruction become db lines with a comment
// saying why, and the walk goes on after them. Every line carries its address in a
// comment, and with Bytes the instruction bytes too.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace ebcdis {

struct ListingOptions {
  bool Raw = false;   // the file is bare code, not a PE32+ image
  uint64_t Base = 0;  // address of the first byte of raw code
  bool Bytes = false;
  // Names for addresses (RVAs, or offsets in raw code), from a symbols map: each is a
  // label line where it names an instruction start or data, and stands for L_<address>
  // where it is a plain identifier (letters, digits, '_', not starting with a digit).
  std::map<uint64_t, std::string> Names;
};

// The listing of File (named Name in messages). False, with Error naming the file, the
// offset and the field, when an image cannot be read.
bool DisassembleFile(std::span<const uint8_t> File, const std::string &Name, const ListingOptions &Options,
                     std::string &Listing, std::string &Error);

}  // namespace ebcdis
