/*
 * Evaluates C expressions where EBC code has stopped and prints values by the types in the debug
 * information. Evaluate gives Parser a lookup for names, one for types and the session's memory
 * reader. Values travel as CValue: either a place in memory (InMemory, Address) or plain Bits, and
 * memory is read when an operator or the output needs the number. A type number counts from 1 in
 * the Types of the Info beside it, 0 being void, so the two must stay together; a null Info marks
 * an untyped 64-bit number.
 */
#include "hostfw/EbcSourceView.h"

#include <cctype>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <functional>

#include "hostfw/EbcDebugSession.h"

namespace hostfw {
namespace {

using hostsupport::EbcDebugInfo;
using hostsupport::EbcType;
using hostsupport::EbcTypeKind;

// These limits bound what one print shows: elements of an array, structures within structures and
// characters of a string. They also end the output when a string has no terminator.
constexpr unsigned kMostElements = 200;
constexpr unsigned kMostDepth = 8;
constexpr size_t kMostString = 200;

std::string Hex(uint64_t V) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%" PRIx64, V);
  return Text;
}

// An integer of Size bytes as print/x, /o, /t, /d, /u or /c show it.
std::string FormatRadix(uint64_t Bits, uint64_t Size, char Radix) {
  // For Size 1 the mask is 0xFF. A shift by 64 would be undefined, so 8-byte values pass uncut.
  if (Size < 8) Bits &= (uint64_t{1} << (8 * Size)) - 1;
  int64_t Value = static_cast<int64_t>(Bits);
  // Sign extension: with Size 1, 0xFE has bit 7 set, gets ones from bit 8 upwards and so becomes
  // -2.
  if (Size < 8 && (Bits >> (8 * Size - 1)) & 1) Value = static_cast<int64_t>(Bits | (~uint64_t{0} << (8 * Size)));
  char Text[96];
  switch (Radix) {
    case 'o': std::snprintf(Text, sizeof Text, "0%" PRIo64, Bits); return Bits ? Text : "0";
    case 'd': return std::to_string(Value);
    case 'u': return std::to_string(Bits);
    case 't': {
      std::string B;
      // Nothing is added before the first 1 bit, so 5 gives "101"; 0 leaves B empty and is written
      // as "0" below.
      for (int Bit = 63; Bit >= 0; --Bit)
        if (!B.empty() || (Bits >> Bit) & 1) B += (Bits >> Bit) & 1 ? '1' : '0';
      return B.empty() ? "0" : B;
    }
    case 'c': {
      // The low byte is shown as a signed number, then as a character or, when not printable, as
      // an unsigned decimal escape: 65 gives 65 'A' and 200 gives -56 '\200'.
      auto C = static_cast<unsigned char>(Bits);
      return std::to_string(static_cast<int8_t>(C)) +
             (std::isprint(C) ? std::string(" '") + static_cast<char>(C) + "'" : " '\\" + std::to_string(C) + "'");
    }
    // 'x' ends up here, as does any letter without a case of its own.
    default: return Hex(Bits);
  }
}

// The type behind typedefs; null for void.
const EbcType *Strip(const EbcDebugInfo *Info, unsigned &Type) {
  // The guard ends a chain of typedefs that leads back to itself. Type is moved along to the type
  // returned, so a caller that still needs the first number passes a copy.
  for (unsigned Guard = 0; Info && Guard < 64; ++Guard) {
    const EbcType *T = Info->Type(Type);
    if (T == nullptr || T->Kind != EbcTypeKind::Typedef) return T;
    Type = T->Target;
  }
  return nullptr;
}

uint64_t SizeOf(const EbcDebugInfo *Info, unsigned Type) {
  const EbcType *T = Strip(Info, Type);
  // Void counts as one byte, so that arithmetic on a void pointer steps by bytes; a value without
  // type information is a 64-bit number.
  if (T == nullptr) return Info ? 1 : 8;
  // Arrays of arrays multiply out: 3 rows of 4 four-byte integers give 3 * 16 = 48.
  if (T->Kind == EbcTypeKind::Array) return T->Count * SizeOf(Info, T->Target);
  return T->Size;
}

bool IsSigned(const EbcType *T) { return T && (T->Encoding == "signed" || T->Encoding == "char"); }

// Bits as a value of type T: cut to its size, sign-extended when it is signed.
uint64_t Narrow(const EbcType *T, uint64_t Bits) {
  uint64_t Size = T ? T->Size : 8;
  // Nothing to cut at 8 bytes, and shifts by 64 would be undefined. Below that, 0x1FF as a
  // one-byte type is cut to 0xFF, which stays 255 when unsigned and becomes -1 when signed.
  if (Size == 0 || Size >= 8) return Bits;
  Bits &= (uint64_t{1} << (8 * Size)) - 1;
  if (IsSigned(T) && (Bits >> (8 * Size - 1)) & 1) Bits |= ~uint64_t{0} << (8 * Size);
  return Bits;
}

// A small recursive-descent parser of C expressions: primary (number, name, register,
// parentheses), postfix . -> [], unary * & - ! ~ casts sizeof, and C's binary operators
// with C's precedence.
class Parser {
 public:
  // A type by its C name ("UINT32", "struct KV_ENTRY") with Stars pointers on top, or nullopt.
  using TypeLookup = std::function<std::optional<CValue>(const std::string &, unsigned)>;
  Parser(const std::string &Text, std::function<std::optional<CValue>(const std::string &)> Name,
         std::function<bool(uint64_t, void *, size_t)> Read, TypeLookup Types)
      : Text(Text), Lookup(std::move(Name)), Read(std::move(Read)), Types(std::move(Types)) {}

  std::optional<CValue> Parse(std::string &Error) {
    std::optional<CValue> V = Binary(0);
    Skip();
    // Binary(0) stops at the first thing that cannot continue the expression, such as the 5 in "3
    // 5", so text left over is an error.
    if (V && At < Text.size()) Fail("unexpected '" + Text.substr(At) + "'");
    Error = Problem;
    return Problem.empty() ? V : std::nullopt;
  }

 private:
  void Skip() {
    while (At < Text.size() && std::isspace(static_cast<unsigned char>(Text[At]))) ++At;
  }
  bool Take(const char *Token) {
    // Blanks are skipped first, and At moves past the token only on a match, so the callers can
    // try one token after another. A match may be the front part of a longer word; TakeWord is
    // there for words.
    Skip();
    if (Text.compare(At, std::strlen(Token), Token) != 0) return false;
    At += std::strlen(Token);
    return true;
  }
  std::optional<CValue> Fail(const std::string &What) {
    // The first message is kept: the callers on the way out may fail too, with a text that says
    // less about the cause.
    if (Problem.empty()) Problem = What;
    return std::nullopt;
  }
  // The number an operand stands for, or nullopt when it cannot be read. An array or a function is
  // worth its address, as in C, and is not read.
  std::optional<uint64_t> Bits(const CValue &V) {
    if (!V.InMemory) return V.Bits;
    unsigned Type = V.Type;
    const EbcType *T = Strip(V.Info, Type);
    if (T && (T->Kind == EbcTypeKind::Array || T->Kind == EbcTypeKind::Function)) return V.Address;
    // Value starts at zero and a short read fills its low bytes, which relies on a little-endian
    // host. What is wider than 8 bytes, such as a large structure, has no number.
    uint64_t Size = SizeOf(V.Info, V.Type), Value = 0;
    if (Size > 8 || !Read(V.Address, &Value, Size)) return std::nullopt;
    if (T && T->Kind == EbcTypeKind::Int && T->Encoding != "unsigned" && T->Encoding != "uchar" && Size < 8 &&
        (Value >> (8 * Size - 1)) & 1)
      Value |= ~uint64_t{0} << (8 * Size);
    return Value;
  }
  // What a pointer or array of V points to, and its element's size.
  std::optional<CValue> Pointee(const CValue &V) {
    unsigned Type = V.Type;
    const EbcType *T = Strip(V.Info, Type);
    if (!T || (T->Kind != EbcTypeKind::Pointer && T->Kind != EbcTypeKind::Array))
      return Fail("not a pointer or an array");
    std::optional<uint64_t> Address = Bits(V);
    if (!Address) return Fail("cannot read memory at " + Hex(V.Address));
    // The result is a place, and nothing is read there yet. So &P->Field needs P itself to be
    // readable, but not the memory it points to.
    return CValue{V.Info, T->Target, true, *Address, 0};
  }
  std::optional<CValue> Primary() {
    Skip();
    if (Take("(")) {
      std::optional<CValue> V = Binary(0);
      if (!Take(")")) return Fail("expected ')'");
      return V;
    }
    size_t Start = At;
    // A '$' is accepted only as the first character, as in $ip.
    if (At < Text.size() && Text[At] == '$') ++At;
    while (At < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[At])) || Text[At] == '_')) ++At;
    std::string Word = Text.substr(Start, At - Start);
    if (Word.empty()) return Fail("expected an expression at '" + Text.substr(Start) + "'");
    if (std::isdigit(static_cast<unsigned char>(Word[0]))) {
      char *End = nullptr;
      // Base 0 follows C: 0x10 is 16, 010 is 8 and 10 is 10. A suffix, as in 10u, stops strtoull
      // early and is refused below; a number too large for 64 bits becomes the largest one.
      uint64_t Value = std::strtoull(Word.c_str(), &End, 0);
      if (*End != 0) return Fail("bad number '" + Word + "'");
      return CValue{nullptr, 0, false, 0, Value};
    }
    std::optional<CValue> V = Lookup(Word);
    if (!V) return Fail("no symbol \"" + Word + "\" in the current context");
    return V;
  }
  std::optional<CValue> Postfix() {
    std::optional<CValue> V = Primary();
    while (V) {
      if (Take("[")) {
        std::optional<CValue> Index = Binary(0);
        if (!Index || !Take("]")) return Fail("expected ']'");
        std::optional<CValue> Base = Pointee(*V);
        std::optional<uint64_t> N = Bits(*Index);
        if (!Base || !N) return std::nullopt;
        // The index counts elements, not bytes. A negative one works through unsigned wrap-around:
        // -1 with 4-byte elements adds 2^64 - 4, which takes 4 off the address.
        Base->Address += *N * SizeOf(Base->Info, Base->Type);
        V = Base;
      } else if (Take("->") || Take(".")) {
        // Take has just moved At past the token, so the character before At tells "->" from ".".
        bool Arrow = Text[At - 1] == '>';
        // "->" follows the pointer first; from there on both forms look a member up in a structure
        // that lies in memory.
        if (Arrow) V = Pointee(*V);
        if (!V) return std::nullopt;
        Skip();
        size_t Start = At;
        while (At < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[At])) || Text[At] == '_')) ++At;
        std::string Member = Text.substr(Start, At - Start);
        unsigned Type = V->Type;
        const EbcType *T = Strip(V->Info, Type);
        if (!T || (T->Kind != EbcTypeKind::Struct && T->Kind != EbcTypeKind::Union) || !V->InMemory)
          return Fail("'" + Member + "' of something that is not a structure or union");
        const hostsupport::EbcMember *Found = nullptr;
        for (const hostsupport::EbcMember &M : T->Members)
          if (M.Name == Member) Found = &M;
        if (!Found) return Fail("there is no member named " + Member);
        // The member is again a place in memory, so that further members, indexes, & and an
        // assignment can work on it.
        V = CValue{V->Info, Found->Type, true, V->Address + Found->Offset, 0};
      } else {
        break;
      }
    }
    return V;
  }
  // "(TYPE)" or "(TYPE *)" at At: the type (At after the ')'), else At unchanged.
  std::optional<CValue> TypeInParentheses() {
    size_t Start = At;
    if (!Take("(")) return std::nullopt;
    std::string Name;
    for (;;) {
      Skip();
      size_t From = At;
      while (At < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[At])) || Text[At] == '_')) ++At;
      if (At == From) break;
      // The words are joined with one blank however they were spaced, to compare equal to names
      // such as "unsigned int".
      Name += (Name.empty() ? "" : " ") + Text.substr(From, At - From);
    }
    unsigned Stars = 0;
    while (Take("*")) ++Stars;
    std::optional<CValue> T = Name.empty() || !Take(")") ? std::nullopt : Types(Name, Stars);
    // A parenthesis may just as well open an expression. For "(A + B)" the word A is read, no ")"
    // follows, and At goes back so that Primary can parse the whole again. Where a name is both a
    // type and a variable, the type wins.
    if (!T) At = Start;
    return T;
  }
  bool TakeWord(const char *Word) {
    Skip();
    size_t N = std::strlen(Word);
    // The word must end here: "sizeof" matches in "sizeof X" but not at the start of the name
    // sizeofX.
    if (Text.compare(At, N, Word) != 0 ||
        (At + N < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[At + N])) || Text[At + N] == '_')))
      return false;
    At += N;
    return true;
  }
  std::optional<CValue> Unary() {
    if (TakeWord("sizeof")) {
      std::optional<CValue> T = TypeInParentheses();
      // Not a type, so it is an operand. It is parsed like any other and its type is used, which
      // means that pointers on the way to it are still followed.
      if (!T) T = Unary();
      if (!T) return std::nullopt;
      return CValue{nullptr, 0, false, 0, T->Info ? SizeOf(T->Info, T->Type) : 8};
    }
    // Must come before Postfix, where Primary would take the parenthesis for a grouped expression
    // and look the type's name up as a symbol.
    if (std::optional<CValue> T = TypeInParentheses()) {
      std::optional<CValue> V = Unary();
      std::optional<uint64_t> B = V ? Bits(*V) : std::nullopt;
      if (!B) return V ? Fail("cannot read the value to cast") : std::nullopt;
      unsigned Type = T->Type;
      const EbcType *To = Strip(T->Info, Type);
      if (To && (To->Kind == EbcTypeKind::Struct || To->Kind == EbcTypeKind::Union || To->Kind == EbcTypeKind::Array))
        return Fail("cannot cast to " + std::string(To->Kind == EbcTypeKind::Array ? "an array" : "a structure"));
      // A cast to an integer type cuts and extends: (UINT8)0x1FF is 0xFF and (INT8)0xFF is -1. For
      // a pointer and other types the 64 bits are kept as they are.
      return CValue{T->Info, T->Type, false, 0, To && To->Kind == EbcTypeKind::Int ? Narrow(To, *B) : *B};
    }
    if (Take("!") || Take("~")) {
      bool Not = Text[At - 1] == '!';
      std::optional<CValue> V = Unary();
      std::optional<uint64_t> B = V ? Bits(*V) : std::nullopt;
      if (!B) return std::nullopt;
      return CValue{nullptr, 0, false, 0, Not ? uint64_t{*B == 0} : ~*B};
    }
    if (Take("*")) {
      std::optional<CValue> V = Unary();
      return V ? Pointee(*V) : std::nullopt;
    }
    if (Take("&")) {
      std::optional<CValue> V = Unary();
      if (!V) return std::nullopt;
      // Registers, numbers and results of arithmetic have no address; variables in the frame,
      // globals, members and elements do.
      if (!V->InMemory) return Fail("attempt to take the address of a value not in memory");
      // Typed where the image describes a pointer to the type, else a plain number.
      CValue P{nullptr, 0, false, 0, V->Address};
      for (size_t K = 0; V->Info && K < V->Info->Types.size(); ++K)
        if (V->Info->Types[K].Kind == EbcTypeKind::Pointer && V->Info->Types[K].Target == V->Type)
          P.Info = V->Info, P.Type = static_cast<unsigned>(K + 1);
      return P;
    }
    if (Take("-")) {
      std::optional<CValue> V = Unary();
      std::optional<uint64_t> B = V ? Bits(*V) : std::nullopt;
      if (!B) return std::nullopt;
      return CValue{nullptr, 0, false, 0, 0 - *B};
    }
    return Postfix();
  }
  // Whether arithmetic on V is unsigned (C's conversions: unsigned int and wider, pointers).
  bool Unsigned(const CValue &V) const {
    unsigned Type = V.Type;
    const EbcType *T = Strip(V.Info, Type);
    if (!T) return false;
    // Integers below 4 bytes are promoted to int, so a UINT8 or UINT16 counts as signed here while
    // a UINT32 counts as unsigned.
    return T->Kind == EbcTypeKind::Pointer || (T->Kind == EbcTypeKind::Int && !IsSigned(T) && T->Size >= 4);
  }
  // The type of an arithmetic result: the wider operand's, unsigned at equal widths; an
  // untyped number (long) below int or for numbers and registers.
  CValue Result(const CValue &A, const CValue &B, uint64_t Bits) const {
    auto Rank = [&](const CValue &V) {
      unsigned Type = V.Type;
      const EbcType *T = Strip(V.Info, Type);
      if (!V.Info || !T || T->Kind != EbcTypeKind::Int || T->Encoding == "bool")
        return std::pair<uint64_t, bool>{8, false};
      return std::pair<uint64_t, bool>{std::max<uint64_t>(T->Size, 4), Unsigned(V)};
    };
    // The pairs compare by width, then by signedness. INT32 is (4, false), UINT32 is (4, true) and
    // a plain number is (8, false): INT32 with UINT32 gives UINT32, and UINT32 with a number gives
    // the untyped long.
    const CValue &W = Rank(A) >= Rank(B) ? A : B;
    unsigned Type = W.Type;
    const EbcType *T = Strip(W.Info, Type);
    if (!W.Info || !T || T->Kind != EbcTypeKind::Int || T->Size < 4) return CValue{nullptr, 0, false, 0, Bits};
    // The sum was made in 64 bits and is cut to the type here: UINT32 0xFFFFFFFF plus an INT32 of
    // 1 is 0x100000000 before and 0 after.
    return CValue{W.Info, W.Type, false, 0, Narrow(T, Bits)};
  }
  // Operators by precedence level, loosest first; each token tried longest first.
  static int LevelOf(const std::string &Op) {
    // The row number is the level that Binary works with. Short rows are filled up with null
    // pointers, which the loop below has to skip.
    static const char *const kLevels[][4] = {
        {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"},
        {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    for (int L = 0; L < 10; ++L)
      for (const char *O : kLevels[L])
        if (O && Op == O) return L;
    return -1;
  }
  std::string PeekOperator() {
    Skip();
    static const char *const kTokens[] = {"||", "&&", "==", "!=", "<=", ">=", "<<", ">>", "|",
                                          "^",  "&",  "<",  ">",  "+",  "-",  "*",  "/",  "%"};
    for (const char *T : kTokens)
      if (Text.compare(At, std::strlen(T), T) == 0) return T;
    return "";
  }
  // Parses operands one level tighter, then takes operators of its own level in a loop, which
  // groups them from the left: 10 - 2 - 3 is 5. In 10 - 2 * 3, level 8 reads 10 and '-', level 9
  // turns 2 * 3 into 6, and the result is 4.
  std::optional<CValue> Binary(int Level) {
    if (Level > 9) return Unary();
    std::optional<CValue> V = Binary(Level + 1);
    while (V) {
      std::string Op = PeekOperator();
      // An operator of another level is left in the text for the caller whose level it is.
      if (Op.empty() || LevelOf(Op) != Level) break;
      At += Op.size();
      std::optional<CValue> R = Binary(Level + 1);
      if (!R) return std::nullopt;
      std::optional<uint64_t> A = Bits(*V), B = Bits(*R);
      if (!A || !B) return Fail("cannot read an operand");
      V = Apply(Op, *V, *R, *A, *B);
    }
    return V;
  }
  std::optional<CValue> Apply(const std::string &Op, const CValue &L, const CValue &R, uint64_t A, uint64_t B) {
    auto Truth = [](bool V) { return CValue{nullptr, 0, false, 0, V ? 1u : 0u}; };
    // One unsigned operand makes comparison, division, remainder and right shift unsigned. The
    // arithmetic itself is done in 64 bits and cut to the type in Result.
    bool U = Unsigned(L) || Unsigned(R);
    int64_t SA = static_cast<int64_t>(A), SB = static_cast<int64_t>(B);
    if (Op == "||") return Truth(A != 0 || B != 0);
    if (Op == "&&") return Truth(A != 0 && B != 0);
    if (Op == "==") return Truth(A == B);
    if (Op == "!=") return Truth(A != B);
    if (Op == "<") return Truth(U ? A < B : SA < SB);
    if (Op == ">") return Truth(U ? A > B : SA > SB);
    if (Op == "<=") return Truth(U ? A <= B : SA <= SB);
    if (Op == ">=") return Truth(U ? A >= B : SA >= SB);
    if (Op == "+" || Op == "-") {
      // Pointer arithmetic steps by the pointee's size; a pointer minus a pointer counts elements.
      unsigned Type = L.Type;
      const EbcType *T = Strip(L.Info, Type);
      bool Pointer = T && (T->Kind == EbcTypeKind::Pointer || T->Kind == EbcTypeKind::Array);
      // At least 1, because the pointer difference below divides by it. With 4-byte elements, a
      // pointer 0x1000 plus 3 is 0x1000 + 3 * 4 = 0x100C.
      uint64_t Scale = Pointer ? std::max<uint64_t>(SizeOf(L.Info, T->Target), 1) : 1;
      unsigned RType = R.Type;
      const EbcType *RT = Strip(R.Info, RType);
      // The byte distance is divided as a signed number, so that the order of the operands shows:
      // 0x100C minus 0x1000 with 4-byte elements is 3, and the reverse is -3.
      if (Pointer && Op == "-" && RT && (RT->Kind == EbcTypeKind::Pointer || RT->Kind == EbcTypeKind::Array))
        return CValue{nullptr, 0, false, 0,
                      static_cast<uint64_t>(static_cast<int64_t>(A - B) / static_cast<int64_t>(Scale))};
      uint64_t Sum = Op == "+" ? A + B * Scale : A - B * Scale;
      if (Pointer) {
        // An array decays to a pointer to its element where the image describes one.
        if (T->Kind == EbcTypeKind::Array) {
          for (size_t K = 0; K < L.Info->Types.size(); ++K)
            if (L.Info->Types[K].Kind == EbcTypeKind::Pointer && L.Info->Types[K].Target == T->Target)
              return CValue{L.Info, static_cast<unsigned>(K + 1), false, 0, Sum};
          return CValue{nullptr, 0, false, 0, Sum};
        }
        // The result keeps the pointer's type, so that *(P + 1) can be parsed further.
        return CValue{L.Info, Type, false, 0, Sum};
      }
      return Result(L, R, Sum);
    }
    // Caught here because an integer division by zero on the host would stop efihost itself.
    if ((Op == "/" || Op == "%") && B == 0) return Fail("division by zero");
    uint64_t Out = 0;
    if (Op == "*") Out = A * B;
    // Division by -1 is done as a negation: the smallest 64-bit integer divided by -1 overflows,
    // which is undefined in C++ and traps on x86. The remainder below is 0 for the same reason.
    if (Op == "/") Out = U ? A / B : (SB == -1 ? 0 - A : static_cast<uint64_t>(SA / SB));
    if (Op == "%") Out = U ? A % B : (SB == -1 ? 0 : static_cast<uint64_t>(SA % SB));
    if (Op == "&") Out = A & B;
    if (Op == "|") Out = A | B;
    if (Op == "^") Out = A ^ B;
    // C++ leaves shifts by 64 or more undefined, so their results are given here: 0, or all ones
    // when a negative signed value is shifted right.
    if (Op == "<<") Out = B >= 64 ? 0 : A << B;
    if (Op == ">>") Out = B >= 64 ? (U || SA >= 0 ? 0 : ~uint64_t{0}) : U ? A >> B : static_cast<uint64_t>(SA >> B);
    return Result(L, R, Out);
  }
  // A reference, so the expression's string has to outlive the parser.
  const std::string &Text;
  size_t At = 0;
  std::string Problem;
  std::function<std::optional<CValue>(const std::string &)> Lookup;
  std::function<bool(uint64_t, void *, size_t)> Read;
  TypeLookup Types;
};

// The C base types and the firmware's integer typedefs, with a pointer to each, for casts
// to types an image's debug information does not mention.
const EbcDebugInfo &BaseTypes() {
  // Static because a CValue keeps a plain pointer to the Info of its type, which must stay valid
  // after the evaluation that used it.
  static const EbcDebugInfo Info = [] {
    struct Base {
      const char *Name;
      uint64_t Size;
      const char *Encoding;
    };
    static const Base kBases[] = {
        {"char", 1, "char"},
        {"signed char", 1, "signed"},
        {"unsigned char", 1, "uchar"},
        {"short", 2, "signed"},
        {"unsigned short", 2, "unsigned"},
        {"int", 4, "signed"},
        {"unsigned int", 4, "unsigned"},
        {"unsigned", 4, "unsigned"},
        {"long", 8, "signed"},
        {"unsigned long", 8, "unsigned"},
        {"long long", 8, "signed"},
        {"unsigned long long", 8, "unsigned"},
        {"_Bool", 1, "bool"},
        {"INT8", 1, "signed"},
        {"UINT8", 1, "unsigned"},
        {"INT16", 2, "signed"},
        {"UINT16", 2, "unsigned"},
        {"INT32", 4, "signed"},
        {"UINT32", 4, "unsigned"},
        {"INT64", 8, "signed"},
        {"UINT64", 8, "unsigned"},
        {"INTN", 8, "signed"},
        {"UINTN", 8, "unsigned"},
        {"BOOLEAN", 1, "uchar"},
        {"CHAR8", 1, "char"},
        {"CHAR16", 2, "unsigned"},
    };
    EbcDebugInfo Out;
    for (const Base &B : kBases) {
      EbcType T;
      T.Kind = EbcTypeKind::Int;
      T.Size = B.Size;
      T.Encoding = B.Encoding;
      T.Name = B.Name;
      Out.Types.push_back(T);
      EbcType Pointer;
      Pointer.Kind = EbcTypeKind::Pointer;
      Pointer.Size = 8;
      // The base type has just been added, so the size of the vector is its number counted from 1:
      // char becomes type 1, and its pointer, type 2, has the target 1.
      Pointer.Target = static_cast<unsigned>(Out.Types.size());
      Out.Types.push_back(Pointer);
    }
    EbcType Void;
    Void.Kind = EbcTypeKind::Pointer;
    Void.Size = 8;
    Out.Types.push_back(Void);  // void *
    return Out;
  }();
  return Info;
}

// The type named Name in Info ("struct X", "union X" and "enum X" by their tag) with
// Stars pointers on top, when Info describes them all.
std::optional<unsigned> TypeNamed(const EbcDebugInfo &Info, std::string Name, unsigned Stars) {
  // A tag word is taken off the name and then restricts the kind. Without one any named kind
  // matches, so "KV_ENTRY" finds struct KV_ENTRY too.
  std::optional<EbcTypeKind> Tag;
  for (auto [Word, Kind] : {std::pair{"struct ", EbcTypeKind::Struct}, std::pair{"union ", EbcTypeKind::Union},
                            std::pair{"enum ", EbcTypeKind::Enum}})
    if (Name.rfind(Word, 0) == 0) Name = Name.substr(std::strlen(Word)), Tag = Kind;
  std::optional<unsigned> Type;
  if (Name == "void") Type = 0;
  for (size_t K = 0; !Type && K < Info.Types.size(); ++K) {
    const EbcType &T = Info.Types[K];
    bool Named = T.Kind == EbcTypeKind::Int || T.Kind == EbcTypeKind::Typedef || T.Kind == EbcTypeKind::Struct ||
                 T.Kind == EbcTypeKind::Union || T.Kind == EbcTypeKind::Enum;
    if (Named && T.Name == Name && (!Tag || T.Kind == *Tag)) Type = static_cast<unsigned>(K + 1);
  }
  // Each star needs a pointer type in Info whose target is the type found so far. "CHAR8 **" takes
  // two such steps; when one is missing the result is nullopt, and the caller goes on to its next
  // Info.
  for (unsigned S = 0; Type && S < Stars; ++S) {
    std::optional<unsigned> Pointer;
    for (size_t K = 0; !Pointer && K < Info.Types.size(); ++K)
      if (Info.Types[K].Kind == EbcTypeKind::Pointer && Info.Types[K].Target == *Type)
        Pointer = static_cast<unsigned>(K + 1);
    Type = Pointer;
  }
  if (Type && *Type == 0 && Stars == 0) return std::nullopt;  // (void) casts nothing printable
  return Type;
}

}  // namespace

std::string SourcePlace::Text() const { return Image->Debug->FileName(Row->File) + ":" + std::to_string(Row->Line); }

std::optional<SourcePlace> EbcSourceView::PlaceOf(uint64_t Address) const {
  const RegisteredImage *I = ImageRegistry().At(Address);
  if (I == nullptr || I->Debug == nullptr || I->Unloaded) return std::nullopt;
  uint32_t Rva = static_cast<uint32_t>(Address - I->Base), End = 0;
  SourcePlace P;
  // Image points into the registry's vector, which may move when an image is added, so a place is
  // for use at the current stop and not for keeping.
  P.Image = I;
  P.Function = I->Debug->FunctionAt(Rva);
  P.Row = I->Debug->RowAt(Rva, &End);
  // Both are needed: the row gives the line, and the function gives the frame and the variables
  // that belong to the code.
  if (P.Row == nullptr || P.Function == nullptr) return std::nullopt;
  // From here on the row's range is in addresses, not RVAs, so that it can be compared with Ip
  // directly.
  P.RowStart = I->Base + P.Row->Rva;
  P.RowEnd = I->Base + End;
  P.File = P.Row->File <= I->Debug->Files.size() ? I->Debug->Files[P.Row->File - 1] : "";
  return P;
}

std::optional<std::string> EbcSourceView::SourceLine(const std::string &File, unsigned N) {
  auto It = Files.find(File);
  // A file is read whole at its first use and kept, so a change made to it later is not seen. One
  // that cannot be opened is kept as an empty list, so that each of its lines gives nullopt
  // without another attempt.
  if (It == Files.end()) {
    std::vector<std::string> Lines;
    std::ifstream In(File);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    It = Files.emplace(File, std::move(Lines)).first;
  }
  if (N == 0 || N > It->second.size()) return std::nullopt;
  return It->second[N - 1];
}

std::optional<uint64_t> EbcSourceView::LineAddress(const std::string &File, unsigned Line, std::string &Found) const {
  std::optional<uint64_t> Best;
  unsigned BestLine = 0;
  for (const RegisteredImage &I : ImageRegistry().Images()) {
    if (I.Unloaded || I.Debug == nullptr) continue;
    unsigned N = I.Debug->FileNamed(File);
    if (N == 0) continue;
    for (const hostsupport::EbcSourceRow &R : I.Debug->Rows) {
      if (R.File != N || R.Line < Line || (Best && R.Line > BestLine)) continue;
      if (!Best || R.Line < BestLine || I.Base + R.Rva < *Best) {
        Best = I.Base + R.Rva;
        BestLine = R.Line;
        Found = I.Debug->FileName(N) + ":" + std::to_string(R.Line);
      }
    }
  }
  return Best;
}

uint64_t EbcSourceView::FrameBase(const SourcePlace &P, const EFI_SYSTEM_CONTEXT_EBC &Context) const {
  // Before the prologue and at the RET, R0 is where the caller left it.
  bool Unframed =
      Context.Ip == P.Image->Base + P.Function->Start || Session.Disassemble(Context.Ip).Kind == ebcdis::Flow::Return;
  // Frame offsets count from R0 as it is after the prologue. With R0 at 0x2000 on entry and a
  // Frame of 0x40, the subtraction gives 0x1FC0, the value R0 itself has in the body.
  return Unframed ? Context.R0 - static_cast<uint64_t>(P.Function->Frame) : Context.R0;
}

std::optional<CValue> EbcSourceView::Variable(const hostsupport::EbcVariable &V, const SourcePlace &P,
                                              const EFI_SYSTEM_CONTEXT_EBC &Context) {
  const hostsupport::EbcDebugInfo *Info = P.Image->Debug.get();
  // A fixed frame offset holds for the whole function; otherwise the place depends on where Ip
  // stands within the ranges.
  if (V.FrameOffset)
    return CValue{Info, V.Type, true, FrameBase(P, Context) + static_cast<uint64_t>(*V.FrameOffset), 0};
  uint64_t Rva = Context.Ip - P.Image->Base;
  for (const hostsupport::EbcVariableRange &R : V.Ranges) {
    // Ranges exclude their end. A variable that no range covers at this Ip has no value, which the
    // callers show as "<optimized out>".
    if (Rva < R.Start || Rva >= R.End) continue;
    // Register 0 marks a stack slot in this table, as R0 is the stack pointer and holds no
    // variable.
    if (R.Register == 0)
      return CValue{Info, V.Type, true, FrameBase(P, Context) + static_cast<uint64_t>(R.FrameOffset), 0};
    // Registers are the stopped frame's: a caller's frame is at a return address, where
    // ebc-cc's ranges never name one.
    unsigned Type = V.Type;
    // Indexing from R0 relies on the registers lying side by side in the context. Narrow cuts the
    // register to the variable's type, so that bits above it do not show.
    return CValue{Info, V.Type, false, 0, Narrow(Strip(Info, Type), (&Context.R0)[R.Register])};
  }
  return std::nullopt;
}

std::optional<CValue> EbcSourceView::Evaluate(const std::string &Expression, const EFI_SYSTEM_CONTEXT_EBC &Context,
                                              std::string &Error) {
  std::optional<SourcePlace> P = PlaceOf(Context.Ip);
  bool OptimizedOut = false;
  // The order decides which meaning a name gets: registers and flags, variables of the stopped
  // function, globals of the loaded images, then labels. Registers need no '$' and match in either
  // case, so a variable named r1 is hidden by the register.
  auto Lookup = [&](const std::string &Name) -> std::optional<CValue> {
    // Name[0] exists, since Primary refuses an empty word before it calls the lookup.
    std::string Upper = Name[0] == '$' ? Name.substr(1) : Name;
    for (char &C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (Upper.size() == 2 && Upper[0] == 'R' && Upper[1] >= '0' && Upper[1] <= '7')
      return CValue{nullptr, 0, false, 0, (&Context.R0)[Upper[1] - '0']};
    if (Upper == "IP") return CValue{nullptr, 0, false, 0, Context.Ip};
    // The single-step bit is the debugger's own, not the program's.
    if (Name == "$flags" || Upper == "FLAGS") return CValue{nullptr, 0, false, 0, Context.Flags & ~uint64_t{2}};
    if (P) {
      // Of two variables of one name (blocks one after the other), the latest declared
      // at or before the line.
      const hostsupport::EbcVariable *Found = nullptr;
      for (const hostsupport::EbcVariable &V : P->Image->Debug->Variables)
        if (V.Function == P->Function->Start && V.Name == Name &&
            (!Found || (V.Line <= P->Row->Line && V.Line >= Found->Line)))
          Found = &V;
      if (Found) {
        std::optional<CValue> Value = Variable(*Found, *P, Context);
        // A variable without a value ends the search, so that a global of the same name is not
        // shown in its place. The flag replaces the parser's "no symbol" message after the parse.
        OptimizedOut = !Value;
        return Value;
      }
    }
    for (const RegisteredImage &I : ImageRegistry().Images()) {
      if (I.Unloaded || I.Debug == nullptr) continue;
      for (const hostsupport::EbcGlobal &G : I.Debug->Globals)
        if (G.Name == Name) return CValue{I.Debug.get(), G.Type, true, I.Base + G.Rva, 0};
    }
    if (std::optional<uint64_t> Label = Session.Resolve(Name)) return CValue{nullptr, 0, false, 0, *Label};
    return std::nullopt;
  };
  auto Types = [&](const std::string &Name, unsigned Stars) -> std::optional<CValue> {
    std::vector<const EbcDebugInfo *> Infos;
    // The stopped image goes first, so that a type several images define means the one the code
    // here uses. The base types come last, for names that no image describes.
    if (P) Infos.push_back(P->Image->Debug.get());
    for (const RegisteredImage &I : ImageRegistry().Images())
      if (!I.Unloaded && I.Debug != nullptr) Infos.push_back(I.Debug.get());
    Infos.push_back(&BaseTypes());
    // A type is handed over as a CValue in which just Info and Type count.
    for (const EbcDebugInfo *Info : Infos)
      if (std::optional<unsigned> Type = TypeNamed(*Info, Name, Stars)) return CValue{Info, *Type, false, 0, 0};
    return std::nullopt;
  };
  Parser Parse(
      Expression, Lookup, [this](uint64_t A, void *Out, size_t Size) { return Session.ReadMemory(A, Out, Size); },
      Types);
  std::optional<CValue> V = Parse.Parse(Error);
  if (OptimizedOut && !V) Error = "<optimized out>";
  return V;
}

std::string EbcSourceView::TypeName(const EbcDebugInfo *Info, unsigned Type) const {
  const EbcType *T = Info ? Info->Type(Type) : nullptr;
  // Without a type the name is "void" when there is an Info, and "long" for an untyped number.
  if (T == nullptr) return Info ? "void" : "long";
  switch (T->Kind) {
    case EbcTypeKind::Pointer: return TypeName(Info, T->Target) + " *";
    case EbcTypeKind::Array: return TypeName(Info, T->Target) + " [" + std::to_string(T->Count) + "]";
    // A structure is given by its name and not by its members, so one that holds a pointer to
    // itself causes no endless recursion.
    case EbcTypeKind::Struct: return T->Name.empty() ? "struct {...}" : T->Name;
    case EbcTypeKind::Union: return T->Name.empty() ? "union {...}" : T->Name;
    case EbcTypeKind::Function: return "function";
    default: return T->Name.empty() ? "?" : T->Name;
  }
}

std::string EbcSourceView::FormatInteger(const EbcType *T, uint64_t Bits, char Radix) const {
  uint64_t Size = T ? T->Size : 8;
  if (Size < 8) Bits &= (uint64_t{1} << (8 * Size)) - 1;
  bool Signed = T && (T->Encoding == "signed" || T->Encoding == "char");
  // Handed on before the sign extension, because FormatRadix cuts and extends the bits itself.
  if (Radix != 0) return FormatRadix(Bits, Size, Radix);
  if (T && T->Encoding == "bool") return Bits ? "true" : "false";
  int64_t Value = static_cast<int64_t>(Bits);
  if (Signed && Size < 8 && (Bits >> (8 * Size - 1)) & 1)
    Value = static_cast<int64_t>(Bits | (~uint64_t{0} << (8 * Size)));
  std::string Text = Signed ? std::to_string(Value) : std::to_string(Bits);
  // The encoding decides, not the size: a one-byte "char" or "uchar" of 65 is shown as 65 'A', a
  // one-byte "unsigned" as 65.
  if (T && (T->Encoding == "char" || T->Encoding == "uchar") && Size == 1) {
    char C = static_cast<char>(Bits);
    Text += std::isprint(static_cast<unsigned char>(C)) ? std::string(" '") + C + "'"
                                                        : " '\\" + std::to_string(Bits & 0xFF) + "'";
  }
  return Text;
}

std::string EbcSourceView::FormatAt(const EbcDebugInfo *Info, unsigned Type, uint64_t Address, char Radix,
                                    unsigned Depth) {
  // Stripping works on a copy, since Type with its typedefs is still needed for the scalar case at
  // the end.
  unsigned Stripped = Type;
  const EbcType *T = Strip(Info, Stripped);
  auto Cannot = [&] { return "<error: cannot access memory at address " + Hex(Address) + ">"; };
  if (T == nullptr) return "void";
  switch (T->Kind) {
    case EbcTypeKind::Struct:
    case EbcTypeKind::Union: {
      // Structures are where the depth is checked; each member and each array element adds one to
      // it.
      if (Depth >= kMostDepth) return "{...}";
      std::string Text = "{";
      for (const hostsupport::EbcMember &M : T->Members) {
        Text += (Text.size() > 1 ? ", " : "") + M.Name + " = ";
        if (M.Bits != 0) {
          uint64_t Word = 0;
          // Reads just the bytes the bit-field reaches: with BitOffset 5 and 6 bits it ends at bit
          // 11, and (5 + 6 + 7) / 8 gives 2 bytes.
          unsigned Bytes = static_cast<unsigned>(std::min<uint64_t>(8, (M.BitOffset + M.Bits + 7) / 8));
          // The members already formatted are kept, and the error takes the place of the rest.
          if (!Session.ReadMemory(Address + M.Offset, &Word, Bytes)) return Text + Cannot() + "}";
          // The field is shifted down to bit 0 and masked, with 0x3F for 6 bits. A 64-bit field
          // needs a mask of its own, as a shift by 64 is undefined.
          Text += std::to_string((Word >> M.BitOffset) & (M.Bits >= 64 ? ~0ULL : (1ULL << M.Bits) - 1));
          continue;
        }
        Text += FormatAt(Info, M.Type, Address + M.Offset, Radix, Depth + 1);
      }
      return Text + "}";
    }
    case EbcTypeKind::Array: {
      unsigned Element = T->Target;
      const EbcType *E = Strip(Info, Element);
      uint64_t Size = SizeOf(Info, T->Target);
      // An array of one-byte integers is shown as a string, unless a radix asks for the numbers.
      if (E && E->Kind == EbcTypeKind::Int && Size == 1 && Radix == 0) {
        std::string Text = "\"";
        // The text ends at the first zero byte, at the array's end or at the limit, whichever
        // comes first, so the array needs no terminator.
        for (uint64_t K = 0; K < T->Count && K < kMostString; ++K) {
          char C = 0;
          if (!Session.ReadMemory(Address + K, &C, 1)) return Cannot();
          if (C == 0) break;
          // Bytes that are not printable become decimal escapes: a line feed is \10.
          Text += std::isprint(static_cast<unsigned char>(C)) ? std::string(1, C) : "\\" + std::to_string(C & 0xFF);
        }
        return Text + "\"";
      }
      std::string Text = "{";
      for (uint64_t K = 0; K < T->Count && K < kMostElements; ++K)
        Text += (K ? ", " : "") + FormatAt(Info, T->Target, Address + K * Size, Radix, Depth + 1);
      return Text + (T->Count > kMostElements ? "...}" : "}");
    }
    default: break;
  }
  uint64_t Bits = 0;
  // At most 8 bytes go into Bits, whose other bytes stay zero. The value is passed on as not in
  // memory, otherwise Format would call this method again without end.
  uint64_t Size = std::min<uint64_t>(SizeOf(Info, Type), 8);
  if (!Session.ReadMemory(Address, &Bits, Size)) return Cannot();
  CValue V{Info, Type, false, 0, Bits};
  return Format(V, Radix);
}

std::string EbcSourceView::Format(const CValue &V, char Radix) {
  if (V.InMemory) return FormatAt(V.Info, V.Type, V.Address, Radix, 0);
  unsigned Type = V.Type;
  const EbcType *T = Strip(V.Info, Type);
  // An untyped number is shown as a signed 64-bit decimal, so a register full of ones reads -1.
  if (V.Info == nullptr) return Radix ? FormatRadix(V.Bits, 8, Radix) : std::to_string(static_cast<int64_t>(V.Bits));
  if (T && T->Kind == EbcTypeKind::Pointer) {
    unsigned Target = T->Target;
    const EbcType *To = Strip(V.Info, Target);
    std::string Text = "(" + TypeName(V.Info, Type) + ") " + Hex(V.Bits);
    // A function pointer is shown with the name of its target, where the session has one, and
    // without its type.
    if (To && To->Kind == EbcTypeKind::Function) {
      std::string Name = Session.Name(V.Bits);
      return Hex(V.Bits) + (Name.empty() ? "" : " <" + Name + ">");
    }
    // A pointer to one-byte integers is followed and shown as a string; null is not followed and
    // is shown with its type.
    if (To && To->Kind == EbcTypeKind::Int && To->Size == 1 && V.Bits != 0) {
      std::string S;
      for (size_t K = 0; K < kMostString; ++K) {
        char C = 0;
        // Unreadable memory ends the string quietly, and what was read up to there is shown.
        if (!Session.ReadMemory(V.Bits + K, &C, 1) || C == 0) break;
        S += std::isprint(static_cast<unsigned char>(C)) ? std::string(1, C) : "\\" + std::to_string(C & 0xFF);
      }
      return Hex(V.Bits) + " \"" + S + "\"";
    }
    return Text;
  }
  if (T && T->Kind == EbcTypeKind::Enum && Radix == 0) {
    // A value that no enumerator has falls through and is shown as a number.
    for (const auto &[Value, Name] : T->Enumerators)
      if (static_cast<uint64_t>(Value) == V.Bits) return Name;
  }
  return FormatInteger(T, V.Bits, Radix);
}

// The plain number of a finished value, for callers that need an address or a count; an array,
// structure or union gives its address. Nullopt means that the memory could not be read.
std::optional<uint64_t> EbcSourceView::Number(const CValue &V) {
  if (!V.InMemory) return V.Bits;
  unsigned Type = V.Type;
  const EbcType *T = Strip(V.Info, Type);
  if (T && (T->Kind == EbcTypeKind::Array || T->Kind == EbcTypeKind::Struct || T->Kind == EbcTypeKind::Union))
    return V.Address;
  uint64_t Bits = 0;
  if (!Session.ReadMemory(V.Address, &Bits, std::min<uint64_t>(SizeOf(V.Info, V.Type), 8))) return std::nullopt;
  return Bits;
}

bool EbcSourceView::Assign(const CValue &V, uint64_t Number) {
  // A register or a computed value has no place in memory to write to, so the caller has to deal
  // with registers itself.
  if (!V.InMemory) return false;
  uint64_t Size = SizeOf(V.Info, V.Type);
  if (Size == 0 || Size > 8) return false;
  // Writes the low Size bytes of Number, which cuts it to the type on a little-endian host: 0x1FF
  // assigned to a UINT8 stores 0xFF.
  return Session.WriteMemory(V.Address, &Number, Size);
}

std::vector<std::string> EbcSourceView::Variables(const EFI_SYSTEM_CONTEXT_EBC &Context, bool Params) {
  std::vector<std::string> Lines;
  std::optional<SourcePlace> P = PlaceOf(Context.Ip);
  if (!P) return Lines;
  for (const hostsupport::EbcVariable &V : P->Image->Debug->Variables) {
    // The debug information lists the variables of the whole image; the function's start RVA picks
    // out those that belong here, and Params chooses between parameters and locals.
    if (V.Function != P->Function->Start || V.Param != Params) continue;
    std::optional<CValue> Value = Variable(V, *P, Context);
    Lines.push_back(V.Name + " = " + (Value ? Format(*Value) : "<optimized out>"));
  }
  return Lines;
}

std::string EbcSourceView::Arguments(const EFI_SYSTEM_CONTEXT_EBC &Context) {
  std::string Text;
  for (const std::string &Line : Variables(Context, true)) {
    std::string Short = Line;
    // The first " = " is the one Variables puts after each name, so find succeeds and "Count = 5"
    // becomes "Count=5". Those inside a structure's value stay as they are.
    Short.replace(Short.find(" = "), 3, "=");
    Text += (Text.empty() ? "" : ", ") + Short;
  }
  return Text;
}

}  // namespace hostfw
