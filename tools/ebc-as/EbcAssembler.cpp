// The layout passes. Each pass places every statement with the label addresses of the
// pass before; sizes the text leaves open only grow from pass to pass (a statement keeps
// the largest form it ever needed), so the passes settle, and the pass in which no label
// moved is the one whose bytes and diagnostics are reported.
#include <algorithm>
#include <optional>

#include "tools/ebc-as/AssemblerCore.h"
#include "tools/host-support/Utf16.h"

namespace ebcasm {
namespace {

// Passes count from 0, so passes 24 to 31 run with the largest forms, which leaves eight of them
// to settle before kMaxPasses gives up.
constexpr unsigned kForceLargestAfter = 24;  // then every open size takes its largest form
constexpr unsigned kMaxPasses = 32;
constexpr uint64_t kMaxAlignment = 4096;

// Accepts the signed and the unsigned range of a width together: for 8 bits that is -128 to 255,
// so -1 and 255 both pass and give the byte 0xFF, while 256 and -129 fail. Widths of 64 and up
// return first, because shifting a 64-bit value by its full width is undefined.
bool FitsEither(int64_t V, unsigned Bits) {
  if (Bits >= 64) return true;
  int64_t Limit = int64_t{1} << (Bits - 1);
  return (V >= -Limit && V < Limit) || (V >= 0 && (static_cast<uint64_t>(V) >> Bits) == 0);
}

ebcimage::Section ImageSection(int Which) {
  return Which == kText   ? ebcimage::Section::Text
         : Which == kData ? ebcimage::Section::Data
                          : ebcimage::Section::ZeroFill;
}

void AppendLittle(std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned I = 0; I < Bytes; I++) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

}  // namespace

bool AssemblerCore::EncodeData(const Statement &S, std::vector<uint8_t> &Out, std::vector<PendingAddress> &Slots) {
  for (const TokenRange &R : S.Items) {
    const Token &First = TokenAt(S, R.Begin);
    if (R.End == R.Begin + 1 && First.Kind == Token::String && (S.ItemBytes == 1 || S.Utf16)) {
      if (S.ItemBytes == 1) {
        Out.insert(Out.end(), First.Text.begin(), First.Text.end());
        continue;
      }
      size_t BadOffset = 0;
      std::optional<std::u16string> Units = hostsupport::Utf8ToUtf16(First.Text, &BadOffset);
      if (!Units) {
        Error(S, First.Column, "the string has " + hostsupport::MalformedUtf8Message(BadOffset));
        return false;
      }
      for (char16_t U : *Units) AppendLittle(Out, U, 2);
      continue;
    }
    if (R.End == R.Begin + 1 && First.Kind == Token::Punct && First.Text == "?") {
      Out.insert(Out.end(), S.ItemBytes, 0);
      continue;
    }
    if (First.Kind == Token::String && First.Text.size() != 1) {
      Error(S, First.Column, "strings go in db or du");
      return false;
    }
    Value V;
    if (!Evaluate(S, R, V)) return false;
    if (V.Units != 0) {
      Error(S, First.Column, "a natural index has no fixed byte value in data");
      return false;
    }
    if (V.Section != kNoSection) {
      if (S.ItemBytes != 8) {
        Error(S, First.Column, "the address of a label takes 64 bits: use dq");
        return false;
      }
      if (!Opts.Raw) Slots.push_back({static_cast<uint32_t>(Out.size()), V.Section, V.Constant});
    } else if (!FitsEither(V.Constant, 8 * S.ItemBytes)) {
      Error(S, First.Column,
            "value " + std::to_string(V.Constant) + " does not fit in " + std::to_string(8 * S.ItemBytes) + " bits");
      return false;
    }
    AppendLittle(Out, static_cast<uint64_t>(AddressOf(V)), S.ItemBytes);
  }
  return true;
}

Assembly AssemblerCore::Assemble(std::string_view Source, const std::string &FileName) {
  Assembly Result;
  Result.Raw = Opts.Raw;
  CurrentSyntax = Opts.Dialect;
  const BuiltinTables &B = Builtins(Opts.Dialect);
  Structs.SetParent(&B.Structs);
  BuiltinConstants = &B.Constants;
  const size_t FirstUserLine = 0;
  ReadSource(Source, FileName, 0, SIZE_MAX, 0);
  if (Structs.Open()) Error(Lines.size() - 1, 1, "'struct' without 'ends' at the end of the source");
  if (!Diagnostics.empty()) {
    Result.Diagnostics = std::move(Diagnostics);
    Result.Warnings = std::move(Warnings);
    return Result;
  }

  // Where the last pass put each statement; its bytes are in the section's buffer.
  struct Placed {
    int64_t Address = 0;
    int64_t Size = 0;  // bytes, or reserved bytes in a bss section
    std::string Note;
  };
  std::vector<uint8_t> Bytes;  // the statement being encoded
  std::vector<Placed> Place(Statements.size());
  std::vector<uint8_t> Section[2];
  int64_t ZeroFillSize = 0;
  std::vector<ebcimage::AbsoluteAddress> Addresses;
  std::vector<size_t> AddressStatement;
  size_t PreviousCodeSize = 0, PreviousDataSize = 0;
  auto SizeOf = [&](int Which) {
    return Which == kZeroFill ? ZeroFillSize : static_cast<int64_t>(Section[Which].size());
  };
  for (unsigned Pass = 0;; Pass++) {
    Diagnostics.clear();
    LevelRaised = false;
    ForceLargest = Pass >= kForceLargestAfter;
    SectionBase[kText] = Opts.Raw ? 0 : ebcimage::SectionRva(PreviousCodeSize, 0, ebcimage::Section::Text);
    SectionBase[kData] =
        Opts.Raw ? RawDataOffset(PreviousCodeSize) : ebcimage::SectionRva(PreviousCodeSize, 0, ebcimage::Section::Data);
    SectionBase[kZeroFill] =
        Opts.Raw ? RawZeroFillOffset(PreviousCodeSize, PreviousDataSize)
                 : ebcimage::SectionRva(PreviousCodeSize, PreviousDataSize, ebcimage::Section::ZeroFill);
    Section[kText].clear();
    Section[kData].clear();
    ZeroFillSize = 0;
    Addresses.clear();
    AddressStatement.clear();
    bool TooLarge = false;
    for (size_t I = 0; I < Statements.size() && !TooLarge; I++) {
      Statement &S = Statements[I];
      CurrentOffset = SizeOf(S.Section);
      Placed &P = Place[I];
      P.Address = SectionBase[S.Section] + CurrentOffset;
      int64_t Reserved = 0;
      Bytes.clear();
      P.Note.clear();
      std::vector<PendingAddress> Slots;
      switch (S.Kind) {
        case StmtKind::Label: S.Label->NextOffset = CurrentOffset; break;
        case StmtKind::Equ: {
          Value V;
          Evaluate(S, S.Items[0], V);
          break;
        }
        case StmtKind::Entry: break;  // after the pass, with this pass's label offsets
        case StmtKind::Align: {
          int64_t N;
          if (!PlainValue(S, S.Items[0], N, "the alignment")) break;
          if (N < 1 || static_cast<uint64_t>(N) > kMaxAlignment || (N & (N - 1)) != 0) {
            Error(S, TokenAt(S, S.Items[0].Begin).Column,
                  "alignment must be a power of two from 1 to " + std::to_string(kMaxAlignment));
            break;
          }
          // Relative to the section start, which the image places at a multiple of 32 (and
          // the raw output's data at a multiple of 16).
          int64_t Padding = (N - CurrentOffset % N) % N;
          if (S.Section == kZeroFill)
            Reserved = Padding;
          else
            Bytes.resize(static_cast<size_t>(Padding), 0);
          break;
        }
        case StmtKind::Reserve: {
          int64_t Count;
          bool Good = PlainValue(S, S.Items[0], Count, "the count");
          // Zero bytes in the file outside a bss section, where they count to the output.
          size_t Limit = S.Section == kZeroFill ? kMaxLoadedBytes : kMaxOutputBytes;
          if (Good && (Count < 0 || static_cast<uint64_t>(Count) > Limit / S.ItemBytes)) {
            Error(S, TokenAt(S, S.Items[0].Begin).Column,
                  "the count " + std::to_string(Count) + " is negative or reserves more than " + std::to_string(Limit) +
                      " bytes");
            Good = false;
          }
          if (Good) S.LastSize = static_cast<size_t>(Count * S.ItemBytes);
          Reserved = static_cast<int64_t>(S.LastSize);
          if (S.Section != kZeroFill) {
            Bytes.assign(static_cast<size_t>(Reserved), 0);
            Reserved = 0;
          }
          break;
        }
        case StmtKind::Data:
        case StmtKind::Instruction: {
          bool Good = S.Kind == StmtKind::Data ? EncodeData(S, Bytes, Slots)
                                               : EncodeInstruction(S, P.Address, Bytes, Slots, P.Note);
          if (Good) {
            S.LastSize = Bytes.size();
          } else {
            Bytes.assign(S.LastSize, 0);
            Slots.clear();
          }
          break;
        }
      }
      for (const PendingAddress &Slot : Slots) {
        ebcimage::AbsoluteAddress A;
        A.Where = ImageSection(S.Section);
        A.Offset = static_cast<uint32_t>(CurrentOffset + Slot.SlotOffset);
        A.Target = ImageSection(Slot.TargetSection);
        A.TargetOffset = static_cast<uint32_t>(Slot.TargetOffset);
        Addresses.push_back(A);
        AddressStatement.push_back(I);
        if (Slot.TargetOffset < 0 || Slot.TargetOffset > static_cast<int64_t>(kMaxLoadedBytes)) {
          Error(S, S.Column, "address outside its section");
        }
      }
      if (S.Section == kZeroFill) {
        P.Size = Reserved;
        ZeroFillSize += Reserved;
      } else {
        P.Size = static_cast<int64_t>(Bytes.size());
        Section[S.Section].insert(Section[S.Section].end(), Bytes.begin(), Bytes.end());
      }
      size_t Output = Section[kText].size() + Section[kData].size();
      // The raw output holds the reserved space as zero bytes; an image only names it.
      if (Output + (Opts.Raw ? static_cast<size_t>(ZeroFillSize) : 0) > kMaxOutputBytes) {
        Error(S, S.Column, "output exceeds " + std::to_string(kMaxOutputBytes) + " bytes");
        TooLarge = true;
      } else if (Output + static_cast<size_t>(ZeroFillSize) > kMaxLoadedBytes) {
        Error(S, S.Column,
              "code, data and reserved space exceed " + std::to_string(kMaxLoadedBytes) +
                  " bytes, more than an image "
                  "holds");
        TooLarge = true;
      }
    }
    bool Moved = Section[kText].size() != PreviousCodeSize || Section[kData].size() != PreviousDataSize;
    for (auto &[Name, Info] : Symbols) {
      if (Info.IsLabel && Info.NextOffset != Info.Offset) {
        Moved = true;
        Info.Offset = Info.NextOffset;
      }
    }
    PreviousCodeSize = Section[kText].size();
    PreviousDataSize = Section[kData].size();
    if (TooLarge || (!Moved && !LevelRaised)) break;
    if (Pass + 1 >= kMaxPasses) {
      Error(FirstUserLine, 1, "instruction sizes do not settle");
      break;
    }
  }

  // Address targets must lie in their section (the end of a section is allowed).
  for (size_t K = 0; K < Addresses.size(); K++) {
    const ebcimage::AbsoluteAddress &A = Addresses[K];
    int64_t Size = SizeOf(A.Target == ebcimage::Section::Text   ? kText
                          : A.Target == ebcimage::Section::Data ? kData
                                                                : kZeroFill);
    if (A.TargetOffset > Size)
      Error(Statements[AddressStatement[K]], Statements[AddressStatement[K]].Column, "address outside its section");
  }
  if (EntryStatement != SIZE_MAX) {
    Statement &S = Statements[EntryStatement];
    Value V;
    if (Evaluate(S, S.Items[0], V)) {
      if (V.Section != kText || V.Units != 0) {
        Error(S, TokenAt(S, S.Items[0].Begin).Column, "the entry point must be an address in the code");
      } else if (V.Constant % 2 != 0) {
        Error(S, TokenAt(S, S.Items[0].Begin).Column, "the entry point must be at an even offset");
      } else {
        Result.Image.EntryOffset = static_cast<uint32_t>(V.Constant);
      }
    }
  }
  if (!Opts.Raw && Section[kText].empty() && Diagnostics.empty()) {
    Diagnostic D;
    D.File = FileName;
    D.Line = 1;
    D.Column = 1;
    D.Message = "no instructions: an image needs code";
    Diagnostics.push_back(D);
  }
  if (!Opts.Raw && Result.Image.EntryOffset >= Section[kText].size() && !Section[kText].empty()) {
    Error(Statements[EntryStatement], Statements[EntryStatement].Column, "the entry point is past the end of the code");
  }

  Result.Image.Code = std::move(Section[kText]);
  Result.Image.Data = std::move(Section[kData]);
  Result.Image.ZeroFill = static_cast<uint32_t>(ZeroFillSize);
  Result.Image.Addresses = std::move(Addresses);
  for (const auto &[Name, Info] : Symbols) {
    if (Info.IsLabel) Result.Symbols.push_back({Name, static_cast<uint32_t>(SectionBase[Info.Section] + Info.Offset)});
  }
  std::sort(Result.Symbols.begin(), Result.Symbols.end(), [](const Symbol &A, const Symbol &B) {
    return A.Address != B.Address ? A.Address < B.Address : A.Name < B.Name;
  });
  // The listing: one entry per line of the caller's source and its includes. A line holds
  // at most one statement with bytes (after its labels), so its bytes are one run of a
  // section.
  std::vector<size_t> FirstOfLine(Lines.size(), SIZE_MAX);
  for (size_t I = Statements.size(); I-- > 0;) FirstOfLine[Statements[I].Line] = I;
  Result.Listing.reserve(Lines.size());
  int64_t LastAddress = SectionBase[kText];
  for (size_t L = FirstUserLine, I = 0; L < Lines.size(); L++) {
    ListingLine Entry;
    Entry.File = static_cast<uint32_t>(Lines[L].File);
    Entry.Line = Lines[L].Number;
    Entry.SourceAt = Lines[L].TextAt;
    Entry.SourceSize = Lines[L].TextSize;
    if (FirstOfLine[L] != SIZE_MAX) LastAddress = Place[FirstOfLine[L]].Address;
    Entry.Address = static_cast<uint32_t>(LastAddress);
    for (I = FirstOfLine[L]; I < Statements.size() && Statements[I].Line == L; I++) {
      const Placed &P = Place[I];
      if (P.Size != 0 && Statements[I].Section != kZeroFill) {
        // The statements of one line (a GUID's parts) lie one after another.
        if (Entry.ByteCount == 0) {
          Entry.Section = Statements[I].Section;
          Entry.BytesAt = static_cast<uint32_t>(P.Address - SectionBase[Entry.Section]);
        }
        Entry.ByteCount += static_cast<uint32_t>(P.Size);
      }
      if (!P.Note.empty()) Entry.Note += (Entry.Note.empty() ? "" : ", ") + P.Note;
      LastAddress = P.Address + P.Size;
    }
    Result.Listing.push_back(std::move(Entry));
  }
  Result.SourceText = std::move(SourceText);
  Result.Diagnostics = std::move(Diagnostics);
  Result.Warnings = std::move(Warnings);
  return Result;
}

const BuiltinTables &AssemblerCore::Builtins(Syntax Dialect) {
  static const BuiltinTables Tables = [] {
    BuiltinTables T;
    Options None;
    AssemblerCore Core(None);
    Core.ReadSource(BuiltinSource(), "<built-in>", 0, SIZE_MAX, 0);
    for (const Statement &S : Core.Statements) {
      Value V;
      if (S.Kind == StmtKind::Equ && Core.Evaluate(S, S.Items[0], V)) T.Constants[S.Name] = V.Constant;
    }
    T.Structs = std::move(Core.Structs);
    return T;
  }();
  // The fasmg package's tables: its prelude over the common ones, whose names it may take.
  static const BuiltinTables FasmgTables = [] {
    BuiltinTables T;
    Options Fasmg;
    Fasmg.Dialect = Syntax::Fasmg;
    AssemblerCore Core(Fasmg);
    Core.CurrentSyntax = Syntax::Fasmg;
    Core.Structs.SetParent(&Tables.Structs);
    Core.Structs.ShadowParent();
    Core.ReadSource(RulesOf(Syntax::Fasmg).Prelude, "<built-in fasmg>", 0, SIZE_MAX, 0);
    T.Structs = std::move(Core.Structs);
    T.Constants = Tables.Constants;
    return T;
  }();
  return Dialect == Syntax::Fasmg ? FasmgTables : Tables;
}

const StructTable &BuiltinStructures() { return AssemblerCore::Builtins().Structs; }

// A fresh core per call keeps the symbols, lines and diagnostics of one assembly out of the next;
// the built-in tables are shared.
Assembly Assemble(std::string_view Source, const std::string &FileName, const Options &Opts) {
  AssemblerCore Core(Opts);
  return Core.Run(Source, FileName);
}

Assembly AssemblerCore::Run(std::string_view Source, const std::string &FileName) {
  Assembly Result = Assemble(Source, FileName);
  Result.Files = Files;
  return Result;
}

}  // namespace ebcasm
