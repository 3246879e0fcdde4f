// Expressions: numbers, symbols, structure members, '$', + - * and parentheses. Arithmetic
// wraps modulo 2^64; a label address stays relative to its section so that it can be
// relocated, and the difference of two labels of one section is a plain number.
#include <cctype>

#include "tools/ebc-as/AssemblerCore.h"

namespace ebcasm {

// Evaluates a range of tokens to a Value made of a constant, a count of natural units and an
// optional section. The parser descends by precedence: Sum calls Product, Product calls Unary and
// Unary calls Primary, which returns to Sum for parentheses and leaves for EvaluateSymbol on a
// name. A name defined by an expression starts a new parser through EvaluateIn, so the depth is
// handed along the whole chain to bound the recursion. The operand helpers then narrow a Value to
// a plain number, a natural index or raw index bits. A false result means that a diagnostic has
// been reported and the output must not be used.
class ExpressionParser {
 public:
  ExpressionParser(AssemblerCore &A, const Statement &S, TokenRange R, unsigned Depth)
      : A(A), S(S), T(A.TokensOf(S.Line)), Pos(R.Begin), End(R.End), Depth(Depth) {}

  // Sum stops at the first token it cannot use, so "1 2" would pass as 1 without the check for
  // leftover tokens.
  bool Parse(Value &Out) {
    if (!Sum(Out)) return false;
    if (Pos < End) return Fail(T[Pos].Column, "operator or end of expression expected");
    return true;
  }

 private:
  bool Fail(unsigned Column, const std::string &Message) {
    A.Error(S, Column, Message);
    return false;
  }
  bool Is(char C) const { return Pos < End && T[Pos].Kind == Token::Punct && T[Pos].Text[0] == C; }
  // With the range used up this reads T[End], so the token list must hold an element after the
  // range.
  unsigned Column() const { return Pos < End ? T[Pos].Column : T[End].Column; }

  // Sums and products are computed unsigned, where overflow wraps, because signed overflow is
  // undefined in C++.
  static int64_t Wrap(uint64_t V) { return static_cast<int64_t>(V); }

  // Adds or subtracts R into L and settles the section first. Offset 0x30 minus offset 0x10 of one
  // section gives the plain number 0x20; a label plus or minus a number stays in its section; a
  // number minus a label is refused. L is unchanged on failure.
  bool Combine(Value &L, const Value &R, bool Subtract, unsigned At) {
    int Section = L.Section;
    if (R.Section != kNoSection) {
      if (Subtract && L.Section == R.Section) {
        Section = kNoSection;
      } else if (Subtract || L.Section != kNoSection) {
        return Fail(At, Subtract ? "only an address of the same section can be subtracted from an address"
                                 : "two addresses cannot be added");
      } else {
        Section = R.Section;
      }
    }
    uint64_t C = static_cast<uint64_t>(L.Constant), U = static_cast<uint64_t>(L.Units);
    uint64_t RC = static_cast<uint64_t>(R.Constant), RU = static_cast<uint64_t>(R.Units);
    L.Constant = Wrap(Subtract ? C - RC : C + RC);
    L.Units = Wrap(Subtract ? U - RU : U + RU);
    L.Section = Section;
    return true;
  }

  // The loop folds into Out from the left, so 10 - 3 - 2 is 5.
  bool Sum(Value &Out) {
    if (!Product(Out)) return false;
    while (Is('+') || Is('-')) {
      bool Subtract = Is('-');
      unsigned At = Column();
      Pos++;
      Value R;
      if (!Product(R) || !Combine(Out, R, Subtract, At)) return false;
    }
    return true;
  }

  bool Product(Value &Out) {
    if (!Unary(Out)) return false;
    while (Is('*')) {
      unsigned At = Column();
      Pos++;
      Value R;
      if (!Unary(R)) return false;
      // This test comes first, so two labels get this message while a label times 2 gets the next
      // one. Two values with natural units are refused here as well.
      if (!Out.Plain() && !R.Plain()) return Fail(At, "one side of '*' must be a plain number");
      if (Out.Section != kNoSection || R.Section != kNoSection) return Fail(At, "an address cannot be multiplied");
      // The plain side becomes the factor and scales both parts of the other: 3 times (2 units + 4
      // bytes) is 6 units + 12 bytes.
      const Value &Scaled = Out.Plain() ? R : Out;
      uint64_t Factor = static_cast<uint64_t>(Out.Plain() ? Out.Constant : R.Constant);
      Value P;
      P.Constant = Wrap(static_cast<uint64_t>(Scaled.Constant) * Factor);
      P.Units = Wrap(static_cast<uint64_t>(Scaled.Units) * Factor);
      Out = P;
    }
    return true;
  }

  bool Unary(Value &Out) {
    if (Is('-') || Is('+')) {
      bool Negate = Is('-');
      unsigned At = Column();
      Pos++;
      // A run of signs such as "- - - 5" recurses once per sign, so it counts towards the depth
      // limit just like parentheses.
      if (!Enter(At)) return false;
      bool Ok = Unary(Out);
      Depth--;
      if (!Ok) return false;
      if (Negate) {
        if (Out.Section != kNoSection) return Fail(At, "an address cannot be negated");
        Out.Constant = Wrap(0 - static_cast<uint64_t>(Out.Constant));
        Out.Units = Wrap(0 - static_cast<uint64_t>(Out.Units));
      }
      return true;
    }
    return Primary(Out);
  }

  // The caller lowers Depth again after the nested parse. After a failure here it stays raised,
  // which does no harm because the whole parse is abandoned.
  bool Enter(unsigned At) {
    if (++Depth > kMaxExpressionDepth)
      return Fail(At, "expression nests deeper than " + std::to_string(kMaxExpressionDepth));
    return true;
  }

  bool Primary(Value &Out) {
    if (Pos >= End) return Fail(Column(), "value expected");
    const Token &Tok = T[Pos];
    // Clears units and section left over from the caller, since the branches below set only the
    // parts they need.
    Out = Value{};
    if (Tok.Kind == Token::Number) {
      Out.Constant = Wrap(Tok.Literal);
      Pos++;
      return true;
    }
    if (Tok.Kind == Token::String) {
      if (Tok.Text.size() != 1) return Fail(Tok.Column, "a character constant holds one character");
      // The cast through unsigned char keeps bytes from 0x80 up positive; 'A' gives 65.
      Out.Constant = static_cast<unsigned char>(Tok.Text[0]);
      Pos++;
      return true;
    }
    // '$' is relative to the section like a label, so "$ - Label" within one section is a plain
    // number. CurrentOffset must be up to date before the expression is evaluated.
    if (Is('$')) {
      Out.Section = S.Section;
      Out.Constant = A.CurrentOffset;
      Pos++;
      return true;
    }
    if (Is('(')) {
      unsigned At = Column();
      Pos++;
      if (!Enter(At)) return false;
      bool Ok = Sum(Out);
      Depth--;
      if (!Ok) return false;
      if (!Is(')')) return Fail(Column(), "')' expected");
      Pos++;
      return true;
    }
    if (Tok.Kind == Token::Identifier) {
      Pos++;
      return A.EvaluateSymbol(S, Tok, Out, Depth + 1);
    }
    return Fail(Tok.Column, "value expected, found '" + Tok.Text + "'");
  }

  AssemblerCore &A;
  const Statement &S;
  const std::vector<Token> &T;
  size_t Pos, End;
  unsigned Depth;
};

// Depth is the nesting already used by the expressions that led here. Restarting it at 0 for each
// definition would leave long chains of definitions unbounded.
bool AssemblerCore::EvaluateIn(const Statement &S, TokenRange R, Value &Out, unsigned Depth) {
  if (R.Empty()) {
    Error(S, TokenAt(S, R.Begin).Column, "value expected");
    return false;
  }
  ExpressionParser P(*this, S, R, Depth);
  return P.Parse(Out);
}

bool AssemblerCore::Evaluate(const Statement &S, TokenRange R, Value &Out) { return EvaluateIn(S, R, Out, 0); }

// Looks a name up in a fixed order: register names are refused, then come structure members,
// anonymous labels, the symbol table and last the built-in constants. A program's own symbol
// therefore hides a built-in constant of the same name.
bool AssemblerCore::EvaluateSymbol(const Statement &S, const Token &T, Value &Out, unsigned Depth) {
  if (Depth > kMaxExpressionDepth) {
    Error(S, T.Column, "symbol definitions nest deeper than " + std::to_string(kMaxExpressionDepth));
    return false;
  }
  if (T.Text.size() == 2 && (T.Text[0] == 'R' || T.Text[0] == 'r') && T.Text[1] >= '0' && T.Text[1] <= '7') {
    Error(S, T.Column, "register " + T.Text + " where a value is expected");
    return false;
  }
  std::string StructError;
  NaturalOffset Member;
  // A true result means the name was recognised as a structure reference, which can still be
  // faulty; StructError tells the two apart.
  if (Structs.Resolve(T.Text, Member, StructError)) {
    if (!StructError.empty()) {
      Error(S, T.Column, StructError);
      return false;
    }
    Out = Value{};
    Out.Units = Member.Units;
    Out.Constant = Member.Constant;
    return true;
  }
  std::string Name = FullName(T.Text, S.Scope);
  if (Name == "@b" || Name == "@f") {
    // The anonymous label before the statement, or the next one after it.
    bool Back = Name == "@b";
    if (Back && S.Anonymous == 0) {
      Error(S, T.Column, "'@b' with no anonymous label '@@' before it");
      return false;
    }
    // Anonymous labels are stored by number. With S.Anonymous at 2, '@b' becomes "@@1" and '@f'
    // becomes "@@2".
    Name = "@@" + std::to_string(Back ? S.Anonymous - 1 : S.Anonymous);
    if (!Back && Symbols.count(Name) == 0) {
      Error(S, T.Column, "'@f' with no anonymous label '@@' after it");
      return false;
    }
  }
  auto It = Symbols.find(Name);
  if (It == Symbols.end()) {
    if (BuiltinConstants != nullptr) {
      auto Builtin = BuiltinConstants->find(Name);
      if (Builtin != BuiltinConstants->end()) {
        Out = Value{};
        Out.Constant = Builtin->second;
        return true;
      }
    }
    Error(S, T.Column, "undefined symbol '" + Name + "'");
    return false;
  }
  SymbolInfo &Info = It->second;
  if (Info.IsLabel) {
    Out = Value{};
    Out.Section = Info.Section;
    Out.Constant = Info.Offset;
    return true;
  }
  // Reached when a definition leads back to itself, as with A = B and B = A; without the flag the
  // pair would recurse up to the depth limit.
  if (Info.Evaluating) {
    Error(S, T.Column, "'" + Name + "' is defined in terms of itself");
    return false;
  }
  Info.Evaluating = true;
  const Statement &Definition = Statements[Info.Statement];
  // A definition's own faults are reported once, at the definition.
  size_t Before = Diagnostics.size();
  // The definition is evaluated with its own statement, so scoped names and '@b' mean what they
  // mean there and not at the place of use.
  bool Ok = EvaluateIn(Definition, Definition.Items[0], Out, Depth + 1);
  // Must be cleared on failure too, or the next use of the symbol would be reported as circular.
  Info.Evaluating = false;
  // Used from another line, the messages just added are cut off and replaced by one at the use.
  // When the definition's own line is evaluated, the detailed messages stay.
  if (!Ok && Diagnostics.size() > Before && Definition.Line != S.Line) {
    Diagnostics.resize(Before);
    Error(S, T.Column,
          "'" + Name + "' has no value (see its definition at line " + std::to_string(Lines[Definition.Line].Number) +
              ")");
  }
  return Ok;
}

// What is the subject of the message, as in "the immediate must be a number". Out is written only
// on success.
bool AssemblerCore::PlainValue(const Statement &S, TokenRange R, int64_t &Out, const char *What) {
  Value V;
  if (!Evaluate(S, R, V)) return false;
  if (!V.Plain()) {
    Error(S, TokenAt(S, R.Begin).Column,
          std::string(What) + (V.Section != kNoSection ? " must be a number, not an address"
                                                       : " must be a number, not a natural index"));
    return false;
  }
  Out = V.Constant;
  return true;
}

// Needs the section bases assigned; a plain number passes through unchanged.
int64_t AssemblerCore::AddressOf(const Value &V) const {
  return V.Section == kNoSection
             ? V.Constant
             : static_cast<int64_t>(static_cast<uint64_t>(SectionBase[V.Section]) + static_cast<uint64_t>(V.Constant));
}

// An index has one sign for both parts, so 2 units with -8 bytes has no encoding and is refused.
bool AssemblerCore::NaturalValue(const Statement &S, const Value &V, unsigned Column, ebc::Natural &Out) {
  if (V.Section != kNoSection) {
    Error(S, Column, "an address cannot be a natural index");
    return false;
  }
  std::optional<ebc::Natural> N = ebcnat::FromSigned(V.Units, V.Constant);
  if (!N) {
    Error(S, Column, "the units and the constant of a natural index have one sign");
    return false;
  }
  Out = *N;
  return true;
}

// In the pair form each half must be a plain number by itself. Otherwise one expression supplies
// both parts, for example through a structure member.
bool AssemblerCore::OperandIndex(const Statement &S, const OperandSyntax &O, ebc::Natural &Out) {
  Value V;
  if (O.Field == OperandSyntax::PairField || O.Kind == OperandSyntax::Pair) {
    int64_t Units, Constant;
    if (!PlainValue(S, O.A, Units, "the units of a natural index") ||
        !PlainValue(S, O.B, Constant, "the constant of a natural index")) {
      return false;
    }
    V.Units = Units;
    V.Constant = Constant;
    return NaturalValue(S, V, TokenAt(S, O.A.Begin).Column, Out);
  }
  if (!Evaluate(S, O.A, V)) return false;
  return NaturalValue(S, V, TokenAt(S, O.A.Begin).Column, Out);
}

// Looks for the word "raw" in any letter case before the bits. True with IsRaw false means an
// ordinary index that the caller still has to evaluate; Bits is set only when IsRaw is true and
// the call succeeds.
bool AssemblerCore::RawIndex(const Statement &S, const OperandSyntax &O, bool &IsRaw, uint64_t &Bits) {
  IsRaw = false;
  if (O.Field == OperandSyntax::PairField || O.Kind == OperandSyntax::Pair || O.A.Empty()) return true;
  TokenRange R = O.A;
  const std::vector<Token> &T = TokensOf(S.Line);
  if (O.Kind == OperandSyntax::Expression && T[R.Begin].Kind == Token::Punct && T[R.Begin].Text == "(" &&
      T[R.End - 1].Kind == Token::Punct && T[R.End - 1].Text == ")") {
    // The outer parentheses are dropped only for this search; O.A keeps them for the normal
    // evaluation.
    R = {R.Begin + 1, R.End - 1};
  }
  if (R.Empty() || T[R.Begin].Kind != Token::Identifier) return true;
  std::string Word = T[R.Begin].Text;
  for (char &C : Word) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  // "raw" with nothing after it is left to be looked up as a symbol.
  if (Word != "raw" || R.Begin + 1 >= R.End) return true;
  IsRaw = true;
  int64_t Value;
  if (!PlainValue(S, {R.Begin + 1, R.End}, Value, "the bits of a raw index")) return false;
  Bits = static_cast<uint64_t>(Value);
  return true;
}

bool AssemblerCore::OperandImmediate(const Statement &S, const OperandSyntax &O, int64_t &Out) {
  if (O.Field == OperandSyntax::PairField) {
    Error(S, TokenAt(S, O.A.Begin).Column, "an immediate is expected here, not a natural index");
    return false;
  }
  return PlainValue(S, O.A, Out, "the immediate");
}

}  // namespace ebcasm
