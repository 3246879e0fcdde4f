/*
 * Turns a typed mnemonic into a Mnemonic record by matching it, in lower case, against the rows of
 * the opcode list. ParseMnemonic tries three readings in order: a complete row name, a short MOV
 * form, then a row name followed by suffixes, where ParseCompare takes the CMP and CMPI rows and
 * ParseFamily the others. Both fill a fresh record that reaches the caller's Out only on success.
 * An index or immediate width that was not written stays 0.
 */
#include "tools/ebc-as/Mnemonics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace ebcasm {
namespace {

struct Row {
  const char *Name;
  uint8_t Opcode;
  EBC_LAYOUT Layout;
  unsigned Size;
};

// The list must supply its rows in opcode order starting at 0, since ParseMnemonic also uses an
// opcode as an index into this array.
constexpr Row Rows[64] = {
#define EBC_ASM_ROW(Opcode, Mnemonic, Executor, Layout, Size) {#Mnemonic, Opcode, Layout, Size},
    EBC_OPCODE_LIST(EBC_ASM_ROW)
#undef EBC_ASM_ROW
};

std::string Lower(std::string_view Text) {
  std::string Out(Text);
  // tolower is undefined for negative values other than EOF, so a negative char has to pass
  // through unsigned char first.
  for (char &C : Out) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Out;
}

// The rows with executors, their names in lower case, longest name first (MULU before MUL):
// built once, since every instruction line is looked up here.
struct NamedRow {
  std::string Name;
  const Row *R;
};
const std::vector<NamedRow> &NamedRows() {
  static const std::vector<NamedRow> Table = [] {
    std::vector<NamedRow> T;
    for (const Row &R : Rows) {
      if (R.Layout != EbcLayoutNone) T.push_back({Lower(R.Name), &R});
    }
    std::stable_sort(T.begin(), T.end(),
                     [](const NamedRow &A, const NamedRow &B) { return A.Name.size() > B.Name.size(); });
    return T;
  }();
  return Table;
}

unsigned IndexBitsOf(EBC_LAYOUT Layout) {
  switch (Layout) {
    case EbcLayoutMovW:
    case EbcLayoutMovsnW: return 16;
    case EbcLayoutMovD:
    case EbcLayoutMovsnD: return 32;
    case EbcLayoutMovQ: return 64;
    default: return 0;
  }
}

// Splits Rest into suffix words from Allowed (longest match first); false when some part
// of Rest is no such word or a word repeats.
bool SplitSuffixes(std::string_view Rest, const std::vector<std::string_view> &Allowed,
                   std::vector<std::string> &Words) {
  // With the CMPI words, "32weq" splits into "32", "w" and "eq", while "eqeq" is refused at its
  // second word. On false, Words may still hold the words found so far.
  while (!Rest.empty()) {
    size_t Best = 0;
    for (std::string_view A : Allowed) {
      if (A.size() > Best && Rest.substr(0, A.size()) == A) Best = A.size();
    }
    if (Best == 0) return false;
    std::string Word(Rest.substr(0, Best));
    if (std::find(Words.begin(), Words.end(), Word) != Words.end()) return false;
    Words.push_back(Word);
    Rest.remove_prefix(Best);
  }
  return true;
}

unsigned WidthLetterBits(char C) { return C == 'b' ? 8 : C == 'w' ? 16 : C == 'd' ? 32 : C == 'q' ? 64 : 0; }

// Condition rows of CMP (Cmp layout) or CMPI (Cmpi layout), by the suffix after Prefix.
int ConditionOpcode(EBC_LAYOUT Layout, size_t PrefixLength, std::string_view Condition) {
  // Row names are compared without their prefix, so with PrefixLength 4 "cmpiulte" counts as
  // "ulte". The layout test must come first: substr throws for a name shorter than the prefix.
  for (const NamedRow &N : NamedRows()) {
    if (N.R->Layout == Layout && std::string_view(N.Name).substr(PrefixLength) == Condition) return N.R->Opcode;
  }
  return -1;
}

// At most one size may follow, so "3264" is refused although both words are known.
bool ParseSized(std::string_view Rest, Mnemonic &M) {
  std::vector<std::string> Words;
  if (!SplitSuffixes(Rest, {"32", "64"}, Words) || Words.size() > 1) return false;
  if (!Words.empty()) M.OperationBits = Words[0] == "32" ? 32 : 64;
  return true;
}

// Takes the operation size, the condition and, for CMPI, the immediate width, each at most once.
// CMPI32weq arrives as "32weq" and sets OperationBits to 32, ImmediateBits to 16 and Opcode to
// that of the CMPIeq row. The condition is mandatory because it selects the opcode, so a bare
// CMP32 fails.
bool ParseCompare(std::string_view Rest, Mnemonic &M, EBC_LAYOUT Layout, size_t PrefixLength) {
  std::vector<std::string> Words;
  std::vector<std::string_view> Allowed = {"32", "64", "eq", "lte", "gte", "ulte", "ugte"};
  if (Layout == EbcLayoutCmpi) {
    Allowed.insert(Allowed.end(), {"b", "w", "d"});
  }
  if (!SplitSuffixes(Rest, Allowed, Words)) return false;
  int Opcode = -1;
  for (const std::string &W : Words) {
    if (W == "32" || W == "64") {
      if (M.OperationBits != 0) return false;
      M.OperationBits = W == "32" ? 32 : 64;
    } else if (W.size() == 1) {
      if (M.ImmediateBits != 0) return false;
      M.ImmediateBits = WidthLetterBits(W[0]);
    } else {
      if (Opcode >= 0) return false;
      Opcode = ConditionOpcode(Layout, PrefixLength, W);
    }
  }
  if (Opcode < 0) return false;
  M.Opcode = static_cast<uint8_t>(Opcode);
  return true;
}

bool ParseImmediateWidth(std::string_view Rest, Mnemonic &M) {
  if (Rest.empty()) return true;
  if (Rest.size() != 1 || WidthLetterBits(Rest[0]) == 0) return false;
  M.ImmediateBits = WidthLetterBits(Rest[0]);
  return true;
}

// Rest is what follows the row name, empty for a complete name. M is written even when the result
// is false, so callers pass a fresh one for each row.
bool ParseFamily(const Row &R, std::string_view Rest, Mnemonic &M) {
  M.Opcode = R.Opcode;
  M.Canonical = R.Name;
  switch (R.Layout) {
    case EbcLayoutDataOp: M.Kind = Family::DataOp; return ParseSized(Rest, M);
    case EbcLayoutPushPop: M.Kind = Family::Push; return ParseSized(Rest, M);
    case EbcLayoutPushPopN: M.Kind = Family::PushN; return Rest.empty();
    case EbcLayoutMovW:
    case EbcLayoutMovD:
    case EbcLayoutMovQ:
      M.Kind = Family::Mov;
      M.MoveBits = R.Size;
      M.IndexBits = IndexBitsOf(R.Layout);
      return Rest.empty();
    case EbcLayoutMovsnW:
    case EbcLayoutMovsnD:
      M.Kind = Family::Movsn;
      M.IndexBits = IndexBitsOf(R.Layout);
      return Rest.empty();
    case EbcLayoutMovi: {
      // The first letter is the move width, the second the immediate width: "qw" gives 64 and 16,
      // "b" gives 8 and leaves ImmediateBits at 0. Without letters the move is 64 bits wide.
      M.Kind = Family::Movi;
      M.MoveBits = 64;
      if (!Rest.empty()) {
        M.MoveBits = WidthLetterBits(Rest[0]);
        if (M.MoveBits == 0) return false;
        Rest.remove_prefix(1);
      }
      return ParseImmediateWidth(Rest, M);
    }
    case EbcLayoutMovin: M.Kind = Family::Movin; return ParseImmediateWidth(Rest, M);
    case EbcLayoutMovrel: M.Kind = Family::Movrel; return ParseImmediateWidth(Rest, M);
    case EbcLayoutJmp:
    case EbcLayoutJmp8: {
      M.Kind = Family::Jmp;
      std::vector<std::string> Words;
      if (!SplitSuffixes(Rest, {"8", "32", "64", "cc", "cs", "a"}, Words)) return false;
      // Set before the words are read, so that JMP8 followed by 32 fails the JumpBits test below
      // while JMP8cs passes.
      if (R.Layout == EbcLayoutJmp8) M.JumpBits = 8;
      for (const std::string &W : Words) {
        if (W == "cc" || W == "cs") {
          if (M.Condition != JumpCondition::Always) return false;
          M.Condition = W == "cs" ? JumpCondition::IfSet : JumpCondition::IfClear;
        } else if (W == "a") {
          M.Absolute = true;
        } else {
          if (M.JumpBits != 0) return false;
          M.JumpBits = static_cast<unsigned>(std::stoi(W));
        }
      }
      // Tested after the loop because the width and the 'a' may come in either order.
      return !(M.JumpBits == 8 && M.Absolute);
    }
    case EbcLayoutCall: {
      M.Kind = Family::Call;
      std::vector<std::string> Words;
      if (!SplitSuffixes(Rest, {"32", "64", "ex", "a"}, Words)) return false;
      for (const std::string &W : Words) {
        if (W == "ex")
          M.Native = true;
        else if (W == "a")
          M.Absolute = true;
        else
          M.JumpBits = W == "32" ? 32 : 64;
      }
      return true;
    }
    case EbcLayoutRet: M.Kind = Family::Ret; return Rest.empty();
    case EbcLayoutBreak: M.Kind = Family::Break; return Rest.empty();
    case EbcLayoutLoadsp: M.Kind = Family::Loadsp; return Rest.empty();
    case EbcLayoutStoresp: M.Kind = Family::Storesp; return Rest.empty();
    default: return false;
  }
}

}  // namespace

int MovOpcode(unsigned MoveSize, unsigned IndexBits) {
  for (const Row &R : Rows) {
    if ((R.Layout == EbcLayoutMovW || R.Layout == EbcLayoutMovD || R.Layout == EbcLayoutMovQ) && R.Size == MoveSize &&
        IndexBitsOf(R.Layout) == IndexBits) {
      return R.Opcode;
    }
  }
  return -1;
}

int MovsnOpcode(unsigned IndexBits) {
  for (const Row &R : Rows) {
    if ((R.Layout == EbcLayoutMovsnW || R.Layout == EbcLayoutMovsnD) && IndexBitsOf(R.Layout) == IndexBits)
      return R.Opcode;
  }
  return -1;
}

bool ParseMnemonic(std::string_view Text, Mnemonic &Out) {
  std::string Name = Lower(Text);
  // Whole row names first (MOVbw, MOVsnd, PUSHn): the MOV rows spell sizes that a shorter
  // row name followed by suffixes would misread.
  for (const NamedRow &N : NamedRows()) {
    const Row &R = *N.R;
    if (N.Name == Name) {
      Mnemonic M;
      // A complete compare name still goes through ParseCompare, which finds the opcode by
      // condition: "cmpeq" passes "eq" with a prefix of 3.
      if (R.Layout == EbcLayoutCmp || R.Layout == EbcLayoutCmpi) {
        size_t Prefix = R.Layout == EbcLayoutCmp ? 3 : 4;
        if (!ParseCompare(Name.substr(Prefix), M, R.Layout, Prefix)) return false;
        M.Kind = R.Layout == EbcLayoutCmp ? Family::Cmp : Family::Cmpi;
        M.Canonical = R.Name;
        Out = M;
        return true;
      }
      if (ParseFamily(R, "", M)) {
        Out = M;
        return true;
      }
    }
  }
  // Short MOV forms: MOV, MOVb, MOVw, MOVd, MOVq, MOVn, MOVsn; the index width is chosen.
  static const std::array<std::pair<const char *, unsigned>, 6> ShortMoves = {{{"mov", EBC_SIZE_64},
                                                                               {"movb", EBC_SIZE_8},
                                                                               {"movw", EBC_SIZE_16},
                                                                               {"movd", EBC_SIZE_32},
                                                                               {"movq", EBC_SIZE_64},
                                                                               {"movn", EBC_SIZE_NATURAL}}};
  for (const auto &[Short, Size] : ShortMoves) {
    if (Name == Short) {
      Out = Mnemonic{};
      Out.Kind = Family::Mov;
      Out.MoveBits = Size;
      // A provisional row, as IndexBits stays 0: the 64-bit index row for MOV and MOVq, the 16-bit
      // one for the rest. The list must contain these rows, because the cast would turn a result
      // of -1 into 255.
      Out.Opcode = static_cast<uint8_t>(MovOpcode(Size, Size == EBC_SIZE_64 ? 64 : 16));
      Out.Canonical = Text;
      return true;
    }
  }
  if (Name == "movsn") {
    Out = Mnemonic{};
    Out.Kind = Family::Movsn;
    Out.Opcode = static_cast<uint8_t>(MovsnOpcode(16));
    Out.Canonical = "MOVsn";
    return true;
  }
  // A row name followed by suffixes, the longest row name first (MULU before MUL).
  for (const NamedRow &N : NamedRows()) {
    const Row *R = N.R;
    std::string_view Base = N.Name;
    if (R->Layout == EbcLayoutCmp || R->Layout == EbcLayoutCmpi) {
      // The condition is a suffix like any other: CMP32eq, CMPeq32, CMPI32weq.
      size_t Prefix = R->Layout == EbcLayoutCmp ? 3 : 4;
      // Only the bare "cmp" or "cmpi" is compared, so any row of the layout can start the parse.
      // The test for 'i' keeps CMPI names away from the CMP rows.
      Base = Base.substr(0, Prefix);
      if (std::string_view(Name).substr(0, Prefix) != Base ||
          (R->Layout == EbcLayoutCmp && Name.size() > 3 && Name[3] == 'i'))
        continue;
      Mnemonic M;
      if (ParseCompare(std::string_view(Name).substr(Prefix), M, R->Layout, Prefix)) {
        M.Kind = R->Layout == EbcLayoutCmp ? Family::Cmp : Family::Cmpi;
        // The condition may have selected a different row than R, so the name is taken by opcode.
        M.Canonical = Rows[M.Opcode].Name;
        Out = M;
        return true;
      }
      continue;
    }
    // These names spell their sizes in full and take no suffixes, so the first pass has already
    // settled them.
    if (R->Layout == EbcLayoutMovW || R->Layout == EbcLayoutMovD || R->Layout == EbcLayoutMovQ ||
        R->Layout == EbcLayoutMovsnW || R->Layout == EbcLayoutMovsnD) {
      continue;
    }
    if (std::string_view(Name).substr(0, Base.size()) != Base) continue;
    Mnemonic M;
    // A failure here is not final, since a shorter row name may still fit. PUSH32 matches PUSH
    // with "32" left over and gets OperationBits 32.
    if (ParseFamily(*R, std::string_view(Name).substr(Base.size()), M)) {
      Out = M;
      return true;
    }
  }
  return false;
}

}  // namespace ebcasm
