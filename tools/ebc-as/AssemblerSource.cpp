// Reading source: lines, includes, labels, directives, structures and the operand syntax
// of instructions. Nothing here depends on addresses; the layout passes evaluate later.
#include <algorithm>
#include <cctype>

#include "tools/ebc-as/AssemblerCore.h"
#include "tools/host-support/FileReader.h"

namespace ebcasm {
namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values that a char
// above 0x7F may have.
std::string Lower(std::string_view Text) {
  std::string Out(Text);
  for (char &C : Out) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Out;
}

// Token counts of a line fit 32 bits: a line is at most a source file, 16 MiB.
TokenRange Range(size_t Begin, size_t End) { return {static_cast<uint32_t>(Begin), static_cast<uint32_t>(End)}; }

bool IsPunct(const Token &T, char C) { return T.Kind == Token::Punct && T.Text[0] == C; }

// "R0" to "R7", any case.
bool RegisterNumber(const Token &T, unsigned &Reg) {
  // The name must be exactly two characters long, so "R8" and "R10" are ordinary identifiers and
  // may name symbols.
  if (T.Kind != Token::Identifier || T.Text.size() != 2 || (T.Text[0] != 'R' && T.Text[0] != 'r')) return false;
  if (T.Text[1] < '0' || T.Text[1] > '7') return false;
  Reg = static_cast<unsigned>(T.Text[1] - '0');
  return true;
}

// Yields the numbering that OperandSyntax::Reg uses for dedicated registers. Reg is left alone
// when the result is false.
bool DedicatedNumber(const Token &T, unsigned &Reg) {
  if (T.Kind != Token::Identifier) return false;
  std::string L = Lower(T.Text);
  if (L == "flags")
    Reg = 0;
  else if (L == "ip")
    Reg = 1;
  else
    return false;
  return true;
}

// For "(...)" spanning tokens Open to Close: whether the parentheses enclose the whole
// range (not "(a) + (b)"), and the comma that splits a pair inside them, or SIZE_MAX.
bool EnclosedField(const std::vector<Token> &T, size_t Open, size_t Close, size_t &Comma) {
  // Scanning starts inside the opening parenthesis at depth 0. In "(a) + (b)" the first ')' takes
  // the depth to -1, so the outer two do not belong together. In "((1+2), 3)" the comma is met at
  // depth 0 and splits the pair, while a comma in nested parentheses is passed over.
  Comma = SIZE_MAX;
  int Depth = 0;
  for (size_t P = Open + 1; P < Close; P++) {
    if (IsPunct(T[P], '(')) Depth++;
    if (IsPunct(T[P], ')')) Depth--;
    if (Depth < 0) return false;
    if (Depth == 0 && IsPunct(T[P], ',')) Comma = P;
  }
  return Depth == 0;
}

// Reason keeps the first failure other than absence ("; PATH: why"), which says more than
// the absence of the later candidates.
bool ReadFromDisk(const std::string &Path, std::string &Contents, std::string &Reason) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, kMaxSourceBytes, "an assembler source");
  if (!File) {
    // An absent file is normal while the include directories are tried in turn, so it leaves no
    // reason behind.
    if (!File.Absent && Reason.empty()) Reason = "; " + File.Error;
    return false;
  }
  Contents.assign(File.Bytes.begin(), File.Bytes.end());
  return true;
}

// The slash is kept so that a file name can be appended directly: "src/a.asm" gives "src/". A path
// without one gives "", which leaves the name relative to the working directory.
std::string DirectoryOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? "" : Path.substr(0, Slash + 1);
}

}  // namespace

// Records the fault and returns; it does not stop the reading, so one run can report faults on
// several lines. An index past the end of Lines leaves the file empty and the line at its default,
// and Diagnostic::Text then prints "ebc-as" as the file.
void AssemblerCore::Error(size_t LineIndex, unsigned Column, const std::string &Message) {
  Diagnostic D;
  if (LineIndex < Lines.size()) {
    D.File = Files[Lines[LineIndex].File];
    D.Line = Lines[LineIndex].Number;
  }
  D.Column = Column;
  D.Message = Message;
  Diagnostics.push_back(std::move(D));
}

// Unlike Error, this needs the index of a line already stored. Warnings have a list of their own
// and so do not count among the errors.
void AssemblerCore::Warn(size_t LineIndex, unsigned Column, const std::string &Message) {
  Diagnostic D;
  D.File = Files[Lines[LineIndex].File];
  D.Line = Lines[LineIndex].Number;
  D.Column = Column;
  D.Message = Message;
  D.Warning = true;
  Warnings.push_back(std::move(D));
}

// False means that the name cannot be a label here, and the caller drops the rest of the line. A
// duplicate is reported by DefineSymbol but still returns true, so the instruction after it is
// checked as well.
bool AssemblerCore::DefineLabel(size_t LineIndex, const Token &T, std::string Name) {
  unsigned Reg;
  if (RegisterNumber(T, Reg)) {
    Error(LineIndex, T.Column, "a register name cannot be a label");
    return false;
  }
  if (Name == "@@") {
    // Anonymous: '@b' and '@f' reach it by its number; it opens no scope.
    Name = "@@" + std::to_string(AnonymousCount++);
  } else if (Name[0] == '.') {
    if (CurrentScope.empty()) {
      Error(LineIndex, T.Column, "local label '" + Name + "' before any label");
      return false;
    }
    // After "main:", ".loop" becomes "main.loop". CurrentScope stays "main", so the next local
    // label is joined to "main" too.
    Name = CurrentScope + Name;
  } else {
    CurrentScope = Name;
  }
  SymbolInfo Info;
  Info.Section = CurrentSection;
  if (DefineSymbol(Name, Info, LineIndex, T.Column)) {
    Statement S;
    S.Kind = StmtKind::Label;
    S.Line = LineIndex;
    S.Column = T.Column;
    S.Section = CurrentSection;
    // A std::map keeps its elements in place as others are inserted, so this pointer stays good
    // while reading goes on. Erasing from Symbols or moving to a container that relocates its
    // elements would break it.
    S.Label = &Symbols.find(Name)->second;
    Statements.push_back(std::move(S));
  }
  return true;
}

// Takes the scope as an index because references are resolved after reading, when CurrentScope has
// moved on to the last label. Index 0 is the empty scope and leaves a local name as it stands.
std::string AssemblerCore::FullName(const std::string &Name, uint32_t Scope) const {
  return !Name.empty() && Name[0] == '.' ? Scopes[Scope] + Name : Name;
}

const std::vector<Token> &AssemblerCore::TokensOf(size_t LineIndex) const {
  auto Kept = KeptTokens.find(LineIndex);
  if (Kept != KeptTokens.end()) return Kept->second;
  if (CachedLine != LineIndex) {
    // The line lexed when it was read; it lexes the same again.
    std::string Ignored;
    unsigned Column = 0;
    // Uses the dialect stored with the line, since a 'syntax' line may have changed CurrentSyntax
    // after it was read.
    LexLine(LineText(LineIndex), CachedTokens, Ignored, Column, RulesOf(Lines[LineIndex].Dialect));
    CachedLine = LineIndex;
  }
  return CachedTokens;
}

// Built-in constants, symbols and structures share one set of names, so a new name is checked
// against the three in turn. The position is filled in here; callers set only what depends on the
// kind of symbol.
bool AssemblerCore::DefineSymbol(const std::string &Name, SymbolInfo Info, size_t LineIndex, unsigned Column) {
  if (BuiltinConstants != nullptr && BuiltinConstants->count(Name) != 0) {
    Error(LineIndex, Column, "duplicate symbol '" + Name + "' (a built-in name)");
    return false;
  }
  auto It = Symbols.find(Name);
  if (It != Symbols.end()) {
    const SymbolInfo &First = It->second;
    Error(LineIndex, Column,
          "duplicate symbol '" + Name + "' (first defined at " + Files[Lines[First.Line].File] + ":" +
              std::to_string(Lines[First.Line].Number) + ":" + std::to_string(First.Column) + ")");
    return false;
  }
  if (Structs.Has(Name)) {
    Error(LineIndex, Column, "'" + Name + "' is the name of a structure");
    return false;
  }
  Info.Line = LineIndex;
  Info.Column = Column;
  Symbols.emplace(Name, Info);
  return true;
}

// Reads one file and, through ParseLine, the files it includes. A fault within a line is reported
// and reading continues; false is kept for the limits that end it altogether: include depth and
// total lines.
bool AssemblerCore::ReadSource(std::string_view Text, const std::string &FileName, unsigned Depth, size_t IncludeLine,
                               unsigned IncludeColumn) {
  // This also ends a file that includes itself, since each level adds one to Depth.
  if (Depth > kMaxIncludeDepth) {
    Error(IncludeLine, IncludeColumn, "includes nest deeper than " + std::to_string(kMaxIncludeDepth) + " files");
    return false;
  }
  // A file included twice gets two entries in Files, so a file index stands for one reading, not
  // for one path.
  int File = static_cast<int>(Files.size());
  Files.push_back(FileName);
  // Newlines plus one is an upper bound on the lines this file adds. Taking at least twice the old
  // capacity keeps many small includes from reallocating each time.
  size_t Needed = Lines.size() + static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')) + 1;
  if (Needed > Lines.capacity()) Lines.reserve(std::max(Needed, 2 * Lines.capacity()));
  // About one statement a line: reserved at once, the vector does not hold three times
  // its size while it grows.
  if (Needed > Statements.capacity()) Statements.reserve(std::max(Needed, 2 * Statements.capacity()));
  if (SourceText.size() + Text.size() > SourceText.capacity())
    SourceText.reserve(std::max(SourceText.size() + Text.size(), 2 * SourceText.capacity()));
  // Local to this call on purpose: an include line runs ReadSource again while ParseLine still
  // holds a reference to the outer line's tokens. A shared vector would be overwritten under it.
  std::vector<Token> Tokens;
  unsigned Number = 0;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) End = Text.size();
    // A final newline ends the last line and does not start another: "a\nb\n" has two lines, and
    // an empty file has none.
    if (Start == Text.size() && End == Start) break;
    Number++;
    // Tested before the line is added, so a source of exactly MaxLines lines passes.
    if (Lines.size() >= Opts.MaxLines) {
      // Named at the first line past the limit, in the file that reaches it.
      Diagnostics.push_back(
          {FileName, Number, 1, "source too long: more than " + std::to_string(Opts.MaxLines) + " lines in all files"});
      SourceFailed = true;
      return false;
    }
    std::string_view Line = Text.substr(Start, End - Start);
    // Lines ending in CR LF lex like those ending in LF.
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    SourceLine L;
    L.File = File;
    L.Number = Number;
    // An offset, not a view: SourceText may move when it grows, most easily during an include.
    L.TextAt = SourceText.size();
    L.TextSize = static_cast<uint32_t>(Line.size());
    // Taken before the line is parsed, so a 'syntax' line itself belongs to the old dialect and
    // the new one starts on the next line.
    L.Dialect = CurrentSyntax;
    SourceText.append(Line);
    Lines.push_back(L);
    size_t Index = Lines.size() - 1;
    std::string LexError;
    unsigned LexColumn = 0;
    if (!LexLine(Line, Tokens, LexError, LexColumn, Rules())) {
      Error(Index, LexColumn, LexError);
    } else {
      size_t Before = Statements.size();
      ParseLine(Index, Tokens, Depth);
      // Labels may come before an equ on its line but nothing comes after it, so looking at the
      // last statement is enough.
      if (Statements.size() > Before && Statements.back().Kind == StmtKind::Equ) KeptTokens[Index] = Tokens;
    }
    // Set by an include nested at any depth; returning here unwinds the outer files one by one.
    if (SourceFailed) return false;
    Start = End + 1;
  }
  return true;
}

// Receives the lines between 'struct' and 'ends'. A faulty member is reported but the structure
// stays open, so the lines after it are still read as members and not mistaken for instructions.
// Looking one token past an identifier is in bounds because the End token closes the vector.
bool AssemblerCore::ParseStructLine(size_t LineIndex, const std::vector<Token> &T) {
  if (T[0].Kind == Token::End) return true;
  if (T[0].Kind == Token::Identifier && Lower(T[0].Text) == "ends") {
    if (T[1].Kind != Token::End) Error(LineIndex, T[1].Column, "nothing expected after 'ends'");
    // Closes the structure even if something follows 'ends'; otherwise the rest of the source
    // would be taken for members.
    Structs.End();
    return true;
  }
  if (Rules().NameFirstMembers) {
    // NAME TYPE, NAME rb COUNT (rw, rd, rq): the package's member lines.
    if (T[0].Kind != Token::Identifier || T[0].Text.find('.') != std::string::npos || T[1].Kind != Token::Identifier) {
      Error(LineIndex, T[0].Column, "member expected as NAME TYPE or NAME rb COUNT");
      return false;
    }
    // Maps a reserve word to the element type of an array: "Buffer rw 4" adds four UINT16. When no
    // word matches, the second token is itself the type and the count stays 1.
    static const char *const Reserves[][2] = {{"rb", "UINT8"}, {"rw", "UINT16"}, {"rd", "UINT32"}, {"rq", "UINT64"}};
    std::string Type = T[1].Text;
    uint64_t Count = 1;
    size_t End = 2;
    for (const auto &R : Reserves) {
      if (Lower(T[1].Text) != R[0]) continue;
      if (T[2].Kind != Token::Number) {
        Error(LineIndex, T[2].Column, "a count expected after '" + T[1].Text + "'");
        return false;
      }
      Type = R[1];
      Count = T[2].Literal;
      End = 3;
    }
    if (T[End].Kind != Token::End) {
      Error(LineIndex, T[End].Column, "end of member line expected");
      return false;
    }
    std::string Message;
    if (!Structs.AddMember(Type, false, Count, T[0].Text, Message)) {
      Error(LineIndex, T[0].Column, Message);
      return false;
    }
    return true;
  }
  // TYPE[*] NAME[[COUNT]]
  size_t I = 0;
  if (T[I].Kind != Token::Identifier) {
    Error(LineIndex, T[I].Column, "member type expected");
    return false;
  }
  std::string Type = T[I++].Text;
  bool Pointer = false;
  // Several stars set the same flag as one: "VOID **Table" is a pointer member like "VOID *Table".
  while (IsPunct(T[I], '*')) {
    Pointer = true;
    I++;
  }
  if (T[I].Kind != Token::Identifier || T[I].Text.find('.') != std::string::npos) {
    Error(LineIndex, T[I].Column, "member name expected");
    return false;
  }
  std::string Name = T[I].Text;
  unsigned NameColumn = T[I++].Column;
  uint64_t Count = 1;
  if (IsPunct(T[I], '[')) {
    // The order of the tests matters: the token after next is looked at only once the next one is
    // known to be a number and so not the End token.
    if (T[I + 1].Kind != Token::Number || !IsPunct(T[I + 2], ']')) {
      Error(LineIndex, T[I].Column, "array length expected as [NUMBER]");
      return false;
    }
    Count = T[I + 1].Literal;
    I += 3;
  }
  if (T[I].Kind != Token::End) {
    Error(LineIndex, T[I].Column, "end of member line expected");
    return false;
  }
  std::string Message;
  if (!Structs.AddMember(Type, Pointer, Count, Name, Message)) {
    Error(LineIndex, NameColumn, Message);
    return false;
  }
  return true;
}

// Tries the possible line forms in a fixed order: open structure, labels, definitions, directives,
// and last a mnemonic. Definitions come before directives, so "align = 4" defines a symbol named
// align. Statements are only recorded here, with operands as token ranges; their values wait for
// the layout passes.
void AssemblerCore::ParseLine(size_t LineIndex, const std::vector<Token> &T, unsigned Depth) {
  if (Structs.Open()) {
    ParseStructLine(LineIndex, T);
    return;
  }
  size_t I = 0;
  // Labels: NAME: (several may share a line).
  while (T[I].Kind == Token::Identifier && IsPunct(T[I + 1], ':')) {
    // After a bad label the rest of the line is dropped, which avoids follow-on messages.
    if (!DefineLabel(LineIndex, T[I], T[I].Text)) return;
    I += 2;
  }
  if (Rules().DataLabelsWithoutColon && T[I].Kind == Token::Identifier && T[I + 1].Kind == Token::Identifier) {
    // NAME db ..., NAME EFI_GUID {...}: the label of a data line, without ':'.
    static const char *const DataWords[] = {"db", "dw", "dd", "dq", "du", "rb", "rw", "rd", "rq"};
    std::string Next = Lower(T[I + 1].Text);
    bool Data = T[I + 1].Text == "EFI_GUID";
    for (const char *W : DataWords) Data |= Next == W;
    // The exception keeps a line such as "section db" a section directive, not a label named
    // section.
    if (Data && Lower(T[I].Text) != "section") {
      if (!DefineLabel(LineIndex, T[I], T[I].Text)) return;
      I++;
    }
  }
  if (T[I].Kind == Token::End) return;
  if (T[I].Kind != Token::Identifier) {
    Error(LineIndex, T[I].Column, "label, directive or mnemonic expected");
    return;
  }
  Statement S;
  S.Line = LineIndex;
  S.Column = T[I].Column;
  S.Section = CurrentSection;
  // A scope is added only when it differs from the last one, so statements under one label share
  // an index. Labels on this line have already been handled, so the statement belongs to the scope
  // they open.
  if (Scopes.back() != CurrentScope) Scopes.push_back(CurrentScope);
  S.Scope = static_cast<uint32_t>(Scopes.size() - 1);
  S.Dialect = CurrentSyntax;
  // Counted after the labels, so an '@@' on this same line is included.
  S.Anonymous = AnonymousCount;
  std::string Word = Lower(T[I].Text);
  // NAME equ EXPR, NAME = EXPR
  if ((T[I + 1].Kind == Token::Identifier && Lower(T[I + 1].Text) == "equ") || IsPunct(T[I + 1], '=')) {
    if (T[I + 2].Kind == Token::End) {
      Error(LineIndex, T[I + 2].Column, "expression expected after '" + T[I + 1].Text + "'");
      return;
    }
    S.Kind = StmtKind::Equ;
    // A local name is completed as for labels: ".size equ 4" under "main" defines "main.size".
    S.Name = FullName(T[I].Text, S.Scope);
    // The last token is End and stays out of the range. In "N equ 4 + 1" the tokens are N, equ, 4,
    // +, 1 and End, and the range is 2 to 5.
    S.Items.push_back(Range(I + 2, T.size() - 1));
    SymbolInfo Info;
    Info.IsLabel = false;
    // The index that the statement will have once it is pushed below, so nothing may be added to
    // Statements in between.
    Info.Statement = Statements.size();
    if (DefineSymbol(S.Name, Info, LineIndex, T[I].Column)) Statements.push_back(std::move(S));
    return;
  }
  if (Word == "syntax") {
    if (T[I + 1].Kind != Token::Identifier || !ParseSyntax(T[I + 1].Text, CurrentSyntax)) {
      Error(LineIndex, T[I + 1].Column, "syntax name expected: ebc or fasmg");
      return;
    }
    // Makes the built-in structures reachable from the source's own table. Going back to the ebc
    // syntax does not detach them.
    if (CurrentSyntax == Syntax::Fasmg) Structs.SetParent(&Builtins(Syntax::Fasmg).Structs);
    if (T[I + 2].Kind != Token::End) Error(LineIndex, T[I + 2].Column, "end of line expected");
    return;
  }
  if (Word == "format" && Rules().IgnorePackageLines) return;  // the output format is the image ebc-as writes
  if (T[I].Text == "EFI_GUID") {
    ParseGuid(LineIndex, T, I + 1, S);
    return;
  }
  auto ExpectEnd = [&](size_t At) {
    if (T[At].Kind != Token::End) {
      Error(LineIndex, T[At].Column, "end of line expected");
      return false;
    }
    return true;
  };
  if (Word == "section" || Word == ".text" || Word == ".data" || Word == ".code" || Word == ".bss") {
    size_t J = I + 1;
    std::string Name = Word;
    if (Word == "section") {
      if (T[J].Kind != Token::String && T[J].Kind != Token::Identifier) {
        Error(LineIndex, T[J].Column, "section name expected");
        return;
      }
      Name = Lower(T[J++].Text);
    }
    // The name gives a first guess that the words after it may override: "section '.text' data"
    // ends as a data section. Of several kind words the last one wins. A name not known here has
    // no kind until such a word supplies it.
    int Kind = Name == ".text" || Name == ".code" || Name == "code" ? kText
               : Name == ".data" || Name == "data"                  ? kData
               : Name == ".bss" || Name == "bss"                    ? kZeroFill
                                                                    : kNoSection;
    // A kind word after the name decides; attribute words after it are accepted and ignored.
    for (; T[J].Kind == Token::Identifier; J++) {
      std::string Attribute = Lower(T[J].Text);
      if (Attribute == "code")
        Kind = kText;
      else if (Attribute == "data")
        Kind = kData;
      else if (Attribute == "bss")
        Kind = kZeroFill;
      else if (Attribute != "executable" && Attribute != "readable" && Attribute != "writeable" &&
               Attribute != "writable") {
        Error(LineIndex, T[J].Column, "unknown section attribute '" + T[J].Text + "'");
        return;
      }
    }
    if (!ExpectEnd(J)) return;
    if (Kind == kNoSection) {
      Error(LineIndex, T[I + 1].Column, "section '" + Name + "' needs a kind: code, data or bss");
      return;
    }
    // Reached only when the whole line is sound; a faulty section line leaves the previous section
    // in force.
    CurrentSection = Kind;
    return;
  }
  if (Word == "include") {
    if (T[I + 1].Kind != Token::String) {
      Error(LineIndex, T[I + 1].Column, "file name expected as \"FILE\"");
      return;
    }
    if (!ExpectEnd(I + 2)) return;
    const std::string &Name = T[I + 1].Text;
    // An absolute name is tried alone. Any other is looked for beside the including file first and
    // then in the include directories in their given order, and the first that can be read is
    // taken.
    std::vector<std::string> Candidates;
    if (!Name.empty() && Name[0] == '/') {
      Candidates.push_back(Name);
    } else {
      Candidates.push_back(DirectoryOf(Files[Lines[LineIndex].File]) + Name);
      for (const std::string &Dir : Opts.IncludeDirs) Candidates.push_back(Dir + "/" + Name);
    }
    std::string Contents;
    std::string Reason;
    for (const std::string &Path : Candidates) {
      // A ReadFile supplied in the options replaces the disk entirely; Reason then stays empty.
      bool Read = Opts.ReadFile ? Opts.ReadFile(Path, Contents) : ReadFromDisk(Path, Contents, Reason);
      if (Read) {
        // Section, scope and syntax are not saved around the include, so what the included file
        // sets last still holds on the line after it.
        if (!ReadSource(Contents, Path, Depth + 1, LineIndex, T[I + 1].Column)) SourceFailed = true;
        return;
      }
    }
    // Applies only if the candidates were merely absent: a file that exists but failed to read has
    // left a Reason and is reported. The length test asks for at least one character before
    // ".inc".
    if (Rules().IgnorePackageLines && Reason.empty() && Name.size() > 4 &&
        Lower(Name.substr(Name.size() - 4)) == ".inc")
      return;  // one of the package's own headers, whose tables are built in
    Error(LineIndex, T[I + 1].Column, "cannot read include file '" + Name + "'" + Reason);
    // Marks the diagnostic that Error has just appended.
    Diagnostics.back().Unreadable = true;
    return;
  }
  if (Word == "struct") {
    if (T[I + 1].Kind != Token::Identifier || T[I + 1].Text.find('.') != std::string::npos) {
      Error(LineIndex, T[I + 1].Column, "structure name expected");
      return;
    }
    std::string Message;
    // The reverse of the structure test in DefineSymbol; together they keep a name from being
    // both, whichever comes first.
    if (Symbols.count(T[I + 1].Text) != 0 ||
        (BuiltinConstants != nullptr && BuiltinConstants->count(T[I + 1].Text) != 0)) {
      Error(LineIndex, T[I + 1].Column, "'" + T[I + 1].Text + "' is already a symbol");
      return;
    }
    if (IsPunct(T[I + 2], '=')) {
      // struct NAME = EXISTING: another name for a structure.
      if (T[I + 3].Kind != Token::Identifier) {
        Error(LineIndex, T[I + 3].Column, "structure name expected after '='");
        return;
      }
      if (!ExpectEnd(I + 4)) return;
      if (!Structs.Alias(T[I + 1].Text, T[I + 3].Text, Message)) Error(LineIndex, T[I + 3].Column, Message);
      return;
    }
    if (!ExpectEnd(I + 2)) return;
    // Once this succeeds the structure is open, and ParseLine hands the following lines to
    // ParseStructLine until 'ends'.
    if (!Structs.Begin(T[I + 1].Text, Message)) Error(LineIndex, T[I + 1].Column, Message);
    return;
  }
  if (Word == "ends") {
    Error(LineIndex, T[I].Column, "'ends' without 'struct'");
    return;
  }
  if (Word == "entry" || Word == "align") {
    S.Kind = Word == "entry" ? StmtKind::Entry : StmtKind::Align;
    if (T[I + 1].Kind == Token::End) {
      Error(LineIndex, T[I + 1].Column, Word == "entry" ? "entry label expected" : "alignment expected");
      return;
    }
    S.Items.push_back(Range(I + 1, T.size() - 1));
    if (S.Kind == StmtKind::Entry) {
      // The first 'entry' stays in force; a second is reported and not recorded.
      if (EntryStatement != SIZE_MAX) {
        Error(LineIndex, T[I].Column, "a second 'entry'");
        return;
      }
      EntryStatement = Statements.size();
    }
    Statements.push_back(std::move(S));
    return;
  }
  if (Word == "rb" || Word == "rw" || Word == "rd" || Word == "rq") {
    // Data sections accept reserved space as well as bss sections; code does not.
    if (CurrentSection == kText) {
      Error(LineIndex, T[I].Column, "reserved space belongs in a data or bss section");
      return;
    }
    if (T[I + 1].Kind == Token::End) {
      Error(LineIndex, T[I + 1].Column, "a count expected after '" + T[I].Text + "'");
      return;
    }
    S.Kind = StmtKind::Reserve;
    S.Name = Word;
    S.ItemBytes = Word == "rb" ? 1 : Word == "rw" ? 2 : Word == "rd" ? 4 : 8;
    S.Items.push_back(Range(I + 1, T.size() - 1));
    Statements.push_back(std::move(S));
    return;
  }
  if (Word == "db" || Word == "dw" || Word == "dd" || Word == "dq" || Word == "du") {
    if (CurrentSection == kZeroFill) {
      Error(LineIndex, T[I].Column, "a bss section holds no bytes: reserve space with rb, rw, rd or rq");
      return;
    }
    S.Kind = StmtKind::Data;
    S.Name = Word;
    S.ItemBytes = Word == "db" ? 1 : Word == "dw" || Word == "du" ? 2 : Word == "dd" ? 4 : 8;
    S.Utf16 = Word == "du";
    size_t J = I + 1;
    if (T[J].Kind == Token::End) {
      Error(LineIndex, T[J].Column, "data items expected after '" + T[I].Text + "'");
      return;
    }
    // Splits at commas outside parentheses, so an expression may hold commas within them. A
    // trailing comma leaves an empty last item: in "db 1," the scan stops at once on End and the
    // fault is reported.
    for (;;) {
      size_t Begin = J;
      int Depth = 0;
      while (T[J].Kind != Token::End && !(Depth == 0 && IsPunct(T[J], ','))) {
        if (IsPunct(T[J], '(')) Depth++;
        if (IsPunct(T[J], ')')) Depth--;
        J++;
      }
      if (J == Begin) {
        Error(LineIndex, T[J].Column, "data item expected");
        return;
      }
      S.Items.push_back(Range(Begin, J));
      if (T[J].Kind == Token::End) break;
      J++;
    }
    Statements.push_back(std::move(S));
    return;
  }
  // An instruction.
  if (!ParseMnemonic(T[I].Text, S.M)) {
    // Whatever matched no form above ends here, so a misspelled directive is reported as an
    // unknown mnemonic too.
    Error(LineIndex, T[I].Column, "unknown mnemonic '" + T[I].Text + "'");
    return;
  }
  S.Kind = StmtKind::Instruction;
  if (CurrentSection != kText) {
    Error(LineIndex, T[I].Column, "instructions belong in a code section");
    return;
  }
  if (S.M.Absolute && !Rules().AbsoluteSuffix) {
    Error(LineIndex, T[I].Column,
          "no 'a' suffix in the " + std::string(Rules().Name) + " syntax: the operand decides (a label is relative)");
    return;
  }
  // The fault has been reported by then; the statement is dropped and not half recorded.
  if (!ParseOperands(LineIndex, T, I + 1, S)) return;
  if (S.Marks.Relative && !(S.M.Kind == Family::Jmp || S.M.Kind == Family::Call)) {
    Error(LineIndex, S.Marks.Column, "'relative' marks a JMP or CALL");
    return;
  }
  bool Transfer = S.M.Kind == Family::Jmp || S.M.Kind == Family::Call;
  // Picks out transfers whose register may hold an absolute address. "JMP32 R1" and "JMP32 @R0(8)"
  // warn; "JMP32 R0(8)" does not, as direct R0 adds no base. The 'a' suffix or {relative} states
  // the intent and silences it.
  if (Transfer && Rules().WarnRelativeThroughRegister && !S.M.Absolute && !S.Marks.Relative && S.Operands.size() == 1 &&
      S.Operands[0].Kind == OperandSyntax::Register && (S.Operands[0].Indirect || S.Operands[0].Reg != 0)) {
    const OperandSyntax &O = S.Operands[0];
    std::string Name = S.M.Kind == Family::Call ? (S.M.Native ? "CALL32EX" : "CALL32") : "JMP32";
    Warn(LineIndex, O.Column,
         "relative " + Name + " through " + (O.Indirect ? "memory" : "a register") +
             ": the target is the value plus the next instruction's address; write " + Name +
             "a to go to the address itself, or add {relative} if the offset is meant");
  }
  Statements.push_back(std::move(S));
}

// Begin is the index of '{'. The word 'ignored' stays in effect for the items after it, so
// "{ignored opcode 0x40, upper}" sets both, while "{upper}" alone is refused. Nothing may follow
// the closing brace.
bool AssemblerCore::ParseMarks(size_t LineIndex, const std::vector<Token> &T, size_t Begin, InstructionMarks &Out) {
  // After the operands: {ITEM, ...}, each item 'relative', 'opcode 0xNN', 'operands 0xNN' or
  // 'upper', those three after the word 'ignored' (which may introduce several).
  size_t J = Begin + 1;
  Out.Column = T[Begin].Column;
  auto Fail = [&](size_t At, const std::string &Message) {
    Error(LineIndex, T[At].Column, Message);
    return false;
  };
  bool Ignored = false;
  for (;;) {
    std::string Item = T[J].Kind == Token::Identifier ? Lower(T[J].Text) : "";
    if (Item == "ignored") {
      Ignored = true;
      J++;
      Item = T[J].Kind == Token::Identifier ? Lower(T[J].Text) : "";
    }
    if (Item == "relative") {
      Out.Relative = true;
      J++;
    } else if (Item == "upper" && Ignored) {
      Out.Upper = true;
      J++;
    } else if ((Item == "opcode" || Item == "operands") && Ignored) {
      // Zero is refused because it would mark no bits, and the upper bound makes the cast to a
      // byte exact.
      if (T[J + 1].Kind != Token::Number || T[J + 1].Literal == 0 || T[J + 1].Literal > 0xFF)
        return Fail(J + 1, "bits of a byte expected after '" + T[J].Text + "' (0x01 to 0xFF)");
      (Item == "opcode" ? Out.Opcode : Out.Operands) = static_cast<uint8_t>(T[J + 1].Literal);
      J += 2;
    } else {
      return Fail(J, Ignored ? "'opcode BITS', 'operands BITS' or 'upper' expected after 'ignored'"
                             : "'relative' or 'ignored' expected");
    }
    if (!IsPunct(T[J], ',')) break;
    J++;
  }
  if (!IsPunct(T[J], '}')) return Fail(J, "'}' expected");
  if (T[J + 1].Kind != Token::End) return Fail(J + 1, "end of line expected after '}'");
  return true;
}

// Turns one GUID into four data statements, as if dd, dw, dw and db had been written: 4 + 2 + 2 +
// 8 = 16 bytes. Each starts as a copy of Template and so keeps its line, scope and section.
bool AssemblerCore::ParseGuid(size_t LineIndex, const std::vector<Token> &T, size_t Begin, const Statement &Template) {
  // EFI_GUID { D1, D2, D3, { B0, ..., B7 } }: 32-, 16- and 16-bit items, then eight bytes.
  auto Fail = [&](size_t At, const std::string &Message) {
    Error(LineIndex, T[At].Column, Message);
    return false;
  };
  // Begin is the token after EFI_GUID, so Begin - 1 is the word itself and the message points
  // there.
  if (CurrentSection != kData) return Fail(Begin - 1, "a GUID is data: it belongs in a data section");
  if (!IsPunct(T[Begin], '{')) return Fail(Begin, "'{' expected: EFI_GUID { D1, D2, D3, { B0, ..., B7 } }");
  static const unsigned Widths[] = {4, 2, 2};
  size_t J = Begin + 1;
  for (unsigned Part = 0; Part < 4; Part++) {
    Statement S = Template;
    S.Kind = StmtKind::Data;
    S.Name = Part == 0 ? "dd" : Part < 3 ? "dw" : "db";
    S.ItemBytes = Part < 3 ? Widths[Part] : 1;
    bool Bytes = Part == 3;
    if (Bytes) {
      if (!IsPunct(T[J], '{')) return Fail(J, "'{' expected before the GUID's eight bytes");
      J++;
    }
    for (;;) {
      size_t Start = J;
      int Depth = 0;
      // A closing brace at depth 0 ends an item as a comma does, since the last byte has no comma
      // after it.
      while (T[J].Kind != Token::End && !(Depth == 0 && (IsPunct(T[J], ',') || IsPunct(T[J], '}')))) {
        if (IsPunct(T[J], '(')) Depth++;
        if (IsPunct(T[J], ')')) Depth--;
        J++;
      }
      if (J == Start) return Fail(J, "GUID item expected");
      S.Items.push_back(Range(Start, J));
      // The first three parts hold one item each and leave here at once; the byte part goes on
      // while commas follow.
      if (!Bytes || !IsPunct(T[J], ',')) break;
      J++;
    }
    if (Bytes && S.Items.size() != 8) return Fail(J, "a GUID ends in eight bytes");
    if (Bytes) {
      if (!IsPunct(T[J], '}')) return Fail(J, "'}' expected after the GUID's eight bytes");
      J++;
    } else {
      if (!IsPunct(T[J], ',')) return Fail(J, "',' expected between the GUID's parts");
      J++;
    }
    Statements.push_back(std::move(S));
  }
  if (!IsPunct(T[J], '}')) return Fail(J, "'}' expected at the GUID's end");
  if (T[J + 1].Kind != Token::End) return Fail(J + 1, "end of line expected");
  return true;
}

// Sorts each operand by its outer shape and stores the token ranges of its expressions. An empty
// operand list is accepted here, as nothing in this method knows what the mnemonic takes.
bool AssemblerCore::ParseOperands(size_t LineIndex, const std::vector<Token> &T, size_t Begin, Statement &S) {
  S.Operands.reserve(2);  // what every instruction takes at most
  size_t J = Begin;
  while (T[J].Kind != Token::End) {
    if (IsPunct(T[J], '{')) return ParseMarks(LineIndex, T, J, S.Marks);
    // One operand: up to a comma outside parentheses.
    size_t Start = J;
    int Depth = 0;
    // A '{' outside parentheses ends the operand too, so marks can follow it without a comma.
    while (T[J].Kind != Token::End && !(Depth == 0 && (IsPunct(T[J], ',') || IsPunct(T[J], '{')))) {
      if (IsPunct(T[J], '(')) Depth++;
      if (IsPunct(T[J], ')')) Depth--;
      if (Depth < 0) {
        Error(LineIndex, T[J].Column, "')' without '('");
        return false;
      }
      J++;
    }
    // Only an unclosed '(' gets here: in "R1(3, 4" the comma lies inside the parentheses, and the
    // scan runs on to the end of the line.
    if (Depth != 0) {
      Error(LineIndex, T[J].Column, "')' expected");
      return false;
    }
    if (J == Start) {
      Error(LineIndex, T[J].Column, "operand expected");
      return false;
    }
    OperandSyntax O;
    O.Column = T[Start].Column;
    size_t K = Start;
    unsigned Reg;
    // Indirection applies to a register only; '@' before anything else is an error.
    if (IsPunct(T[K], '@')) {
      O.Indirect = true;
      K++;
      if (!RegisterNumber(T[K], Reg)) {
        Error(LineIndex, T[K].Column, "register expected after '@'");
        return false;
      }
    }
    if (RegisterNumber(T[K], Reg)) {
      O.Kind = OperandSyntax::Register;
      O.Reg = Reg;
      K++;
      if (K < J) {
        // For "R1(1,2)", counting from R1 as token 0, K is 1 and J is 6. The comma is token 3, so
        // A covers token 2 and B token 4.
        if (IsPunct(T[K], '(') && IsPunct(T[J - 1], ')')) {
          // (EXPR) or (UNITS, CONSTANT): the comma at depth one splits a pair.
          size_t Inner = K + 1, Comma;
          if (EnclosedField(T, K, J - 1, Comma)) {
            if (Comma != SIZE_MAX) {
              O.Field = OperandSyntax::PairField;
              O.A = Range(Inner, Comma);
              O.B = Range(Comma + 1, J - 1);
            } else {
              O.Field = OperandSyntax::SingleField;
              O.A = Range(Inner, J - 1);
            }
          } else {
            // Text such as "R1 (a) + (b)" starts and ends with parentheses that do not match each
            // other, so the whole of it is kept as one expression.
            O.Field = OperandSyntax::SingleField;
            O.A = Range(K, J);
          }
        } else {
          // "R1 -3", "R1 1234": the immediate written after the register.
          O.Field = OperandSyntax::SingleField;
          O.A = Range(K, J);
        }
        // Catches "R1()" and a pair with one side blank, which would otherwise pass on an empty
        // expression.
        if ((O.A.Empty()) || (O.Field == OperandSyntax::PairField && O.B.Empty())) {
          Error(LineIndex, T[K].Column, "value expected in the register's field");
          return false;
        }
      }
    } else if (O.Indirect) {
      return false;  // reported above
    } else if (IsPunct(T[K], '[') && K + 2 < J + 1 && DedicatedNumber(T[K + 1], Reg) && IsPunct(T[K + 2], ']') &&
               K + 3 == J) {
      O.Kind = OperandSyntax::Dedicated;
      O.Reg = Reg;
    } else if (DedicatedNumber(T[K], Reg) && K + 1 == J) {
      // The bare name counts only when it is the whole operand; "IP + 1" goes on to be an
      // expression.
      O.Kind = OperandSyntax::Dedicated;
      O.Reg = Reg;
    } else {
      O.Kind = OperandSyntax::Expression;
      O.A = Range(K, J);
      if (IsPunct(T[K], '(') && IsPunct(T[J - 1], ')')) {
        size_t Comma;
        // A comma makes the difference: "(2, 8)" is a pair of units and constant, while "(2 + 8)"
        // remains a plain expression.
        if (EnclosedField(T, K, J - 1, Comma) && Comma != SIZE_MAX) {
          O.Kind = OperandSyntax::Pair;
          O.A = Range(K + 1, Comma);
          O.B = Range(Comma + 1, J - 1);
          if (O.A.Empty() || O.B.Empty()) {
            Error(LineIndex, T[K].Column, "natural index expected as (UNITS, CONSTANT)");
            return false;
          }
        }
      }
    }
    S.Operands.push_back(O);
    if (T[J].Kind == Token::End) break;
    if (IsPunct(T[J], '{')) return ParseMarks(LineIndex, T, J, S.Marks);
    J++;
    // Checked here because the loop would otherwise end quietly on a trailing comma.
    if (T[J].Kind == Token::End) {
      Error(LineIndex, T[J].Column, "operand expected after ','");
      return false;
    }
  }
  return true;
}

}  // namespace ebcasm
