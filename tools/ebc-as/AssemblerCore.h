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

// A line's text lies in AssemblerCore::SourceText; its tokens are made again when a pass
// needs them (AssemblerCore::TokensOf), so that a long source costs little per line.
struct SourceLine {
  int File = 0;
  unsigned Number = 0;
  size_t TextAt = 0;
  uint32_t TextSize = 0;
  Syntax Dialect = Syntax::Ebc;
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
  uint32_t Begin = 0, End = 0;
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

// What a '{...}' after an instruction's operands says: bits the VM ignores, set in the
// opcode or operand byte; immediate bits above the move width (MOVI); a relative transfer
// through a register meant as written.
struct InstructionMarks {
  uint8_t Opcode = 0, Operands = 0;
  bool Upper = false;
  bool Relative = false;
  unsigned Column = 0;
};

enum class StmtKind { Label, Equ, Entry, Align, Data, Reserve, Instruction };

struct SymbolInfo;

struct Statement {
  StmtKind Kind = StmtKind::Label;
  size_t Line = 0;      // index in Lines
  unsigned Column = 0;  // of the statement's first token
  int Section = kText;
  std::string Name;             // equ symbol; data or reserve directive
  SymbolInfo *Label = nullptr;  // a label's symbol
  uint32_t Scope = 0;           // the enclosing non-local label (index in Scopes), for .local references
  Mnemonic M;
  std::vector<OperandSyntax> Operands;
  std::vector<TokenRange> Items;  // data items; the equ expression; the entry or align operand
  unsigned ItemBytes = 0;         // db 1, dw/du 2, dd 4, dq 8; rb 1, rw 2, rd 4, rq 8
  bool Utf16 = false;             // du
  Syntax Dialect = Syntax::Ebc;   // of its line
  uint32_t Anonymous = 0;         // anonymous labels ('@@') defined before it
  InstructionMarks Marks;
  int Level = 0;        // the form chosen so far for sizes the text leaves open
  size_t LastSize = 2;  // bytes of its last good encoding, held by a faulty one so that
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
  static const BuiltinTables &Builtins(Syntax Dialect = Syntax::Ebc);
  // Source reading (AssemblerSource.cpp).
  bool ReadSource(std::string_view Text, const std::string &FileName, unsigned Depth, size_t IncludeLine,
                  unsigned IncludeColumn);
  void ParseLine(size_t LineIndex, const std::vector<Token> &T, unsigned Depth);
  bool ParseOperands(size_t LineIndex, const std::vector<Token> &T, size_t Begin, Statement &S);
  bool ParseStructLine(size_t LineIndex, const std::vector<Token> &T);
  bool ParseMarks(size_t LineIndex, const std::vector<Token> &T, size_t Begin, InstructionMarks &Out);
  bool ParseGuid(size_t LineIndex, const std::vector<Token> &T, size_t Begin, const Statement &Template);
  bool DefineLabel(size_t LineIndex, const Token &T, std::string Name);
  void Warn(size_t LineIndex, unsigned Column, const std::string &Message);
  const DialectRules &Rules() const { return RulesOf(CurrentSyntax); }
  bool DefineSymbol(const std::string &Name, SymbolInfo Info, size_t LineIndex, unsigned Column);
  std::string FullName(const std::string &Name, uint32_t Scope) const;

  // Expressions (Expressions.cpp). Each reports its own error and returns false.
  bool Evaluate(const Statement &S, TokenRange R, Value &Out);
  bool EvaluateSymbol(const Statement &S, const Token &T, Value &Out, unsigned Depth);
  bool EvaluateIn(const Statement &S, TokenRange R, Value &Out, unsigned Depth);
  bool PlainValue(const Statement &S, TokenRange R, int64_t &Out, const char *What);
  bool NaturalValue(const Statement &S, const Value &V, unsigned Column, ebc::Natural &Out);
  bool OperandIndex(const Statement &S, const OperandSyntax &O, ebc::Natural &Out);
  bool OperandImmediate(const Statement &S, const OperandSyntax &O, int64_t &Out);
  // "(raw BITS)" or a field "raw BITS": an index field's bits as written. IsRaw tells
  // whether O is one; false when it is but BITS has no plain value.
  bool RawIndex(const Statement &S, const OperandSyntax &O, bool &IsRaw, uint64_t &Bits);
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
  const Token &TokenAt(const Statement &S, size_t Index) const { return TokensOf(S.Line)[Index]; }
  // The tokens of a line: kept for the lines of equ statements (which other statements'
  // expressions reach), lexed again into a one-line cache for any other; a reference
  // holds until another line's tokens are asked for.
  const std::vector<Token> &TokensOf(size_t LineIndex) const;
  std::string_view LineText(size_t LineIndex) const {
    return std::string_view(SourceText).substr(Lines[LineIndex].TextAt, Lines[LineIndex].TextSize);
  }

  const Options &Opts;
  std::vector<std::string> Files;
  std::vector<SourceLine> Lines;
  std::string SourceText;  // every line's text, one after another
  std::map<size_t, std::vector<Token>> KeptTokens;
  mutable size_t CachedLine = SIZE_MAX;
  mutable std::vector<Token> CachedTokens;
  std::vector<Statement> Statements;
  std::map<std::string, SymbolInfo> Symbols;
  StructTable Structs;
  const std::map<std::string, int64_t, std::less<>> *BuiltinConstants = nullptr;
  std::vector<Diagnostic> Diagnostics;
  std::vector<Diagnostic> Warnings;
  Syntax CurrentSyntax = Syntax::Ebc;
  bool SawFasmg = false;        // some line is in the fasmg syntax: its built-in tables apply
  uint32_t AnonymousCount = 0;  // '@@' labels defined so far
  bool SourceFailed = false;    // a fault in reading or parsing: no layout passes
  int CurrentSection = kText;
  std::string CurrentScope;
  std::vector<std::string> Scopes{""};      // every scope a statement names, the first none
  int64_t SectionBase[kSectionCount] = {};  // address of each section's start, from the previous pass
  int64_t CurrentOffset = 0;                // section offset of the statement being encoded, for '$'
  bool ForceLargest = false;
  bool LevelRaised = false;
  size_t EntryStatement = SIZE_MAX;
};

}  // namespace ebcasm
