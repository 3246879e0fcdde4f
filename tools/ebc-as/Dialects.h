// The source dialects ebc-as reads: its own syntax and that of the fasmg macro package for
// EBC. A dialect is one row of rules; the reader, the lexer and the encoder consult the
// rules rather than the dialect's name, so that each difference lives in one place.
#pragma once

#include <cstdint>
#include <string_view>

namespace ebcasm {

enum class Syntax : uint8_t { Ebc, Fasmg };

struct DialectRules {
  const char *Name;
  // JMP and CALL are relative unless the mnemonic carries 'a' (else: the 'a' suffix is refused).
  bool AbsoluteSuffix;
  // Whether a JMP or CALL is relative is decided by its operand: a label or '$'-based
  // address is reached relatively; a register, memory or a plain number is the target.
  bool OperandDecidesRelative;
  // A relative JMP or CALL through a register or memory gets a warning (rarely meant).
  bool WarnRelativeThroughRegister;
  // A natural index on a direct operand 2 of a data operation or CMP: its 16-bit encoding
  // is the immediate.
  bool DirectOperand2Index;
  // A label's value in a 16- or 32-bit immediate (MOVI, CMPI) of raw output, whose base is fixed.
  bool NarrowLabelImmediates;
  // Lexer: numbers with an 'h' suffix (0FFh); anonymous labels '@@:' with '@b' and '@f'.
  bool HexSuffix;
  bool AnonymousLabels;
  // 'NAME db ...', 'NAME EFI_GUID {...}': a label before a data line without ':'.
  bool DataLabelsWithoutColon;
  // Structure members written 'Name TYPE' and 'Name rb N' (else 'TYPE Name').
  bool NameFirstMembers;
  // 'format ...' lines are ignored, and an 'include' of a '.inc' header that is not found is
  // skipped: ebc-as has the package's tables built in.
  bool IgnorePackageLines;
  // Definitions read after the built-in ones, in this dialect, where its tables differ.
  const char *Prelude;
};

const DialectRules &RulesOf(Syntax S);
// "ebc" or "fasmg", case-insensitive; false for any other name.
bool ParseSyntax(std::string_view Name, Syntax &Out);

}  // namespace ebcasm
