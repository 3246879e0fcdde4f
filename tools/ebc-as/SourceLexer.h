// Splits one line of assembler source into tokens. Comments start with ';'. Identifiers
// may contain '.' (local labels, structure members); strings are '...' or "..." with the
// escapes \n \r \t \0 \\ \' \".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ebc-as/Dialects.h"

namespace ebcasm {

struct Token {
  enum Kind { Identifier, Number, String, Punct, End } Kind = End;
  std::string Text;      // identifier or string contents; the character of a Punct
  uint64_t Literal = 0;  // Number tokens
  unsigned Column = 0;   // 1-based
};

// Tokens of Line, always ending with an End token at the line's end. On a lexical fault
// returns false with Error and ErrorColumn set.
// Rules: the dialect's lexical rules ('h' suffixes, anonymous labels '@@', '@b', '@f', which
// come out as identifiers).
bool LexLine(std::string_view Line, std::vector<Token> &Out, std::string &Error, unsigned &ErrorColumn,
             const DialectRules &Rules = RulesOf(Syntax::Ebc));

}  // namespace ebcasm
