#include "tools/ebc-as/SourceLexer.h"

#include <cstdint>

namespace ebcasm {
namespace {

bool IsIdentStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == '.'; }
bool IsIdentChar(char C) { return IsIdentStart(C) || (C >= '0' && C <= '9'); }

int DigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  // Larger than any base, so a character that is no digit fails the same test as a digit too big
  // for the base.
  return 99;
}

}  // namespace

bool LexLine(std::string_view Line, std::vector<Token> &Out, std::string &Error, unsigned &ErrorColumn,
             const DialectRules &Rules) {
  Out.clear();
  Out.reserve(8);
  size_t I = 0;
  auto Fail = [&](size_t At, std::string What) {
    Error = std::move(What);
    ErrorColumn = static_cast<unsigned>(At + 1);
    return false;
  };
  while (I < Line.size()) {
    char C = Line[I];
    if (C == ';') break;
    // Skipping '\r' lets lines from CR LF files through; a '\n' must be cut off beforehand, as it
    // would be an unexpected character.
    if (C == ' ' || C == '\t' || C == '\r') {
      I++;
      continue;
    }
    Token T;
    T.Column = static_cast<unsigned>(I + 1);
    if (C >= '0' && C <= '9') {
      unsigned Base = 10;
      size_t J = I;
      if (C == '0' && I + 1 < Line.size() && (Line[I + 1] == 'x' || Line[I + 1] == 'X')) {
        Base = 16;
        J += 2;
      } else if (C == '0' && I + 1 < Line.size() && (Line[I + 1] == 'b' || Line[I + 1] == 'B')) {
        Base = 2;
        J += 2;
      }
      size_t Digits = J;
      size_t Suffix = SIZE_MAX;  // the 'h' that ends a hex number, where the dialect has them
      // The base must be known before any digit is converted, so this looks ahead for the 'h'.
      // "0FFh" becomes 255, while "10h2" has no suffix, stays decimal and fails at the 'h'.
      // Without a leading decimal digit, "FFh" is an identifier.
      if (Base == 10 && Rules.HexSuffix) {
        size_t K = I;
        while (K < Line.size() && (DigitValue(Line[K]) < 16 || Line[K] == '_')) K++;
        if (K < Line.size() && (Line[K] == 'h' || Line[K] == 'H') &&
            (K + 1 == Line.size() || !IsIdentChar(Line[K + 1]))) {
          Base = 16;
          Suffix = K;
        }
      }
      uint64_t Value = 0;
      // Takes in every identifier character, so "12ab" is one faulty number and not a number
      // followed by a name.
      while (J < Line.size() && (IsIdentChar(Line[J]))) {
        if (J == Suffix) {
          J++;
          break;
        }
        if (Line[J] == '_') {
          J++;
          continue;
        }
        int D = DigitValue(Line[J]);
        if (D >= static_cast<int>(Base)) return Fail(J, "invalid digit '" + std::string(1, Line[J]) + "' in a number");
        // Tested before the multiplication, which would wrap. After 1844674407370955161, a further
        // 5 gives UINT64_MAX and passes, while a 6 fails.
        if (Value > (UINT64_MAX - static_cast<uint64_t>(D)) / Base) return Fail(I, "number does not fit in 64 bits");
        Value = Value * Base + static_cast<uint64_t>(D);
        J++;
      }
      if (J == Digits) return Fail(I, "digits expected after the number prefix");
      T.Kind = Token::Number;
      T.Literal = Value;
      T.Text = std::string(Line.substr(I, J - I));
      I = J;
    } else if (Rules.AnonymousLabels && C == '@' && I + 1 < Line.size() &&
               (Line[I + 1] == '@' || std::string_view("bBfF").find(Line[I + 1]) != std::string_view::npos) &&
               (I + 2 == Line.size() || !IsIdentChar(Line[I + 2]))) {
      // '@@' defines an anonymous label, '@b' and '@f' name the one before and after.
      T.Kind = Token::Identifier;
      // Folds the letter case, so "@B" and "@b" give the same text. A longer name such as "@bar"
      // fails the test above and becomes a Punct and an identifier.
      T.Text = Line[I + 1] == '@' ? "@@" : Line[I + 1] == 'b' || Line[I + 1] == 'B' ? "@b" : "@f";
      I += 2;
    } else if (IsIdentStart(C)) {
      size_t J = I;
      while (J < Line.size() && IsIdentChar(Line[J])) J++;
      T.Kind = Token::Identifier;
      T.Text = std::string(Line.substr(I, J - I));
      I = J;
    } else if (C == '"' || C == '\'') {
      size_t J = I + 1;
      std::string Text;
      for (;;) {
        if (J >= Line.size()) return Fail(I, "unterminated string");
        char S = Line[J];
        // Only the kind of quote that opened the string closes it; the other is ordinary text.
        if (S == C) break;
        if (S == '\\') {
          if (J + 1 >= Line.size()) return Fail(I, "unterminated string");
          char E = Line[J + 1];
          switch (E) {
            case 'n': Text += '\n'; break;
            case 'r': Text += '\r'; break;
            case 't': Text += '\t'; break;
            case '0': Text += '\0'; break;
            case '\\':
            case '\'':
            case '"': Text += E; break;
            default: return Fail(J, "unknown escape '\\" + std::string(1, E) + "'");
          }
          J += 2;
          continue;
        }
        Text += S;
        J++;
      }
      T.Kind = Token::String;
      T.Text = std::move(Text);
      I = J + 1;
    } else if (std::string_view("@(),:+-*[]$?={}").find(C) != std::string_view::npos) {
      T.Kind = Token::Punct;
      T.Text = std::string(1, C);
      I++;
    } else {
      return Fail(I, std::string("unexpected character '") + C + "'");
    }
    Out.push_back(std::move(T));
  }
  Token EndToken;
  EndToken.Column = static_cast<unsigned>(I + 1);
  Out.push_back(EndToken);
  return true;
}

}  // namespace ebcasm
