// The assembler's internal state, shared by the source reader (AssemblerSource.cpp), the
// expression evaluator (Expressions.cpp), the instruction encoder (Instructions.cpp) and
// the layout passes (EbcAssembler.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/ebc-as/EbcAssembler.h"
#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-as/Mnemonics.h"
#include "tools/ebc-as/SourceLexer.h"
#include "tools/ebc-as/Structures.h"

namespace ebcasm {

constexpr int kText = 0;
constexpr int kData = 1;
constexpr int kZeroFill = 2;  // '.bss': reserved space, zero when loaded, no bytes in the file
constexpr int kSectionCount = 3;
constexpr int kNoSection = -1;

struct SourceLine {
  int File = 0;
  unsigned Number = 0;
  std::string Text;
  std::vector<Token> Tokens;
};

// A value: Constant bytes plus Units natural units, plus the address of Section's start
// when Section is not kNoSection (a label address, relocatable in an image).
struct Value {
  int64_t Constant = 0;
  int64_t Units = 0;
  int Section = kNoSection;
  bool Plain() const { return Units == 0 && Section == kNoSection; }
};

struct TokenRange {
  size_t Begin = 0, End = 0;
  bool Empty() const { return Begin >= End; }
};

struct OperandSyntax {
  enum Kind { Register, Dedicated, Pair, Expression } Kind = Expression;
  unsigned Reg = 0;  // register number, or dedicated register (0 FLAGS, 1 IP)
  bool Indirect = false;
  enum FieldKind { NoField, SingleField, PairField } Field = NoField;
  TokenRange A, B;  // the expression (Expression, SingleField) or the pair's parts
  unsigned Column = 0;
};

enum class StmtKind { Label, Equ, Entry, Align, Data, Reserve, Instruction };

struct Statement {
  StmtKind Kind = StmtKind::Label;
  size_t Line = 0;      // index in Lines
  unsigned Column = 0;  // of the statement's first token
  int Section = kText;
  std::string Name;   // label or equ symbol; data directive
  std::string Scope;  // the enclosing non-local label, for .local references
  Mnemonic M;
  std::vector<OperandSyntax> Operands;
  std::vector<TokenRange> Items;  // data items; the equ expression; the entry or align operand
  unsigned ItemBytes = 0;         // db 1, dw/du 2, dd 4, dq 8; rb 1, rw 2, rd 4, rq 8
  bool Utf16 = false;             // du
  int Level = 0;                  // the form chosen so far for sizes the text leaves open
  size_t LastSize = 2;            // bytes of its last good encoding, held by a faulty one so that
                                  // the faults of one pass do not move the labels of the next
};

struct SymbolInfo {
  bool IsLabel = true;
  int Section = kText;
  int64_t Offset = 0;       // label offset in its section, as the previous pass placed it
  int64_t NextOffset = -1;  // as this pass places it
  size_t Statement = 0;     // equ: the defining statement
  size_t Line = 0;
  unsigned Column = 0;
  bool Evaluating = false;  // equ: cycle detection
};

// A 64-bit slot in the instruction or data being encoded that holds an absolute address.
struct PendingAddress {
  uint32_t SlotOffset;  // from the start of the statement's bytes
  int TargetSection;
  int64_t TargetOffset;
};

// The built-in definitions, read once per process.
struct BuiltinTables {
  StructTable Structs;
  const std::map<std::string, int64_t, std::less<>> *BuiltinConstants = nullptr;
  std::map<std::string, int64_t, std::less<>> Constants;
};

class AssemblerCore {
 public:
  explicit AssemblerCore(const Options &O) : Opts(O) {}
  Assembly Run(std::string_view Source, const std::string &FileName);

 private:
  Assembly Assemble(std::string_view Source, const std::string &FileName);
  friend class ExpressionParser;
  friend const StructTable &BuiltinStructures();
  static const BuiltinTables &Builtins();
  // Source reading (AssemblerSource.cpp).
  bool ReadSource(std::string_view Text, const std::string &FileName, unsigned Depth, size_t IncludeLine,
                  unsigned IncludeColumn);
  void ParseLine(size_t LineIndex, unsigned Depth);
  bool ParseOperands(size_t LineIndex, size_t Begin, Statement &S);
  bool ParseStructLine(size_t LineIndex);
  bool DefineSymbol(const std::string &Name, SymbolInfo Info, size_t LineIndex, unsigned Column);
  std::string FullName(const std::string &Name, const std::string &Scope) const;

  // Expressions (Expressions.cpp). Each reports its own error and returns false.
  bool Evaluate(const Statement &S, TokenRange R, Value &Out);
  bool EvaluateSymbol(const Statement &S, const Token &T, Value &Out, unsigned Depth);
  bool EvaluateIn(const Statement &S, TokenRange R, Value &Out, unsigned Depth);
  bool PlainValue(const Statement &S, TokenRange R, int64_t &Out, const char *What);
  bool NaturalValue(const Statement &S, const Value &V, unsigned Column, ebc::Natural &Out);
  bool OperandIndex(const Statement &S, const OperandSyntax &O, ebc::Natural &Out);
  bool OperandImmediate(const Statement &S, const OperandSyntax &O, int64_t &Out);
  int64_t AddressOf(const Value &V) const;

  // Instructions (Instructions.cpp): the bytes of S at Address, with any absolute-address
  // slots; Note names the sizes chosen.
  bool EncodeInstruction(Statement &S, int64_t Address, std::vector<uint8_t> &Out, std::vector<PendingAddress> &Slots,
                         std::string &Note);
  int Choose(Statement &S, int Needed, int Largest);

  // Data directives (EbcAssembler.cpp).
  bool EncodeData(const Statement &S, std::vector<uint8_t> &Out, std::vector<PendingAddress> &Slots);

  void Error(size_t LineIndex, unsigned Column, const std::string &Message);
  void Error(const Statement &S, unsigned Column, const std::string &Message) { Error(S.Line, Column, Message); }
  const Token &TokenAt(const Statement &S, size_t Index) const { return Lines[S.Line].Tokens[Index]; }

  const Options &Opts;
  std::vector<std::string> Files;
  std::vector<SourceLine> Lines;
  std::vector<Statement> Statements;
  std::map<std::string, SymbolInfo> Symbols;
  StructTable Structs;
  const std::map<std::string, int64_t, std::less<>> *BuiltinConstants = nullptr;
  std::vector<Diagnostic> Diagnostics;
  bool SourceFailed = false;  // a fault in reading or parsing: no layout passes
  int CurrentSection = kText;
  std::string CurrentScope;
  int64_t SectionBase[kSectionCount] = {};  // address of each section's start, from the previous pass
  int64_t CurrentOffset = 0;                // section offset of the statement being encoded, for '$'
  bool ForceLargest = false;
  bool LevelRaised = false;
  size_t EntryStatement = SIZE_MAX;
};

}  // namespace ebcasm
