#include "tools/configdb-image/ImageDumper.h"

#include <cstdarg>
#include <cstring>

#include "configdb/database/DatabaseImage.h"
#include "tools/configdb-image/DriverChecks.h"
#include "tools/configdb-image/ImageBuilder.h"
#include "tools/configdb-image/JsonOutput.h"

namespace configdb_image {
namespace {

// The result holds at most 1023 characters: vsnprintf cuts longer text and still ends it with a
// NUL.
std::string Format(const char *Pattern, ...) {
  char Buffer[1024];
  va_list Arguments;
  va_start(Arguments, Pattern);
  vsnprintf(Buffer, sizeof(Buffer), Pattern, Arguments);
  va_end(Arguments);
  return Buffer;
}

// Gives a suffix for a value that reads as text, or "" for other bytes. ASCII is tried first and
// fails on an inner zero byte, so 41 42 00 shows as "AB", while 41 00 42 00 00 00 falls through to
// the 16-bit form and shows as u"AB". A lone NUL, or zeros throughout, gives no text.
std::string Printable(const Bytes &Value) {
  // ASCII text with its NUL, or UCS-2 text with its NUL, is shown as text as well.
  auto Text = [](char16_t Unit) { return Unit >= 0x20 && Unit < 0x7F; };
  if (Value.size() >= 2 && Value.back() == 0) {
    bool Ascii = true;
    for (size_t Index = 0; Index + 1 < Value.size(); Index++) Ascii = Ascii && Text(Value[Index]);
    if (Ascii) return " \"" + std::string(Value.begin(), Value.end() - 1) + "\"";
  }
  if (Value.size() >= 4 && Value.size() % 2 == 0 && Value[Value.size() - 1] == 0 && Value[Value.size() - 2] == 0) {
    std::string Out;
    for (size_t Index = 0; Index + 2 < Value.size(); Index += 2) {
      char16_t Unit = (char16_t)(Value[Index] | Value[Index + 1] << 8);
      if (!Text(Unit)) return "";
      Out += (char)Unit;
    }
    return " u\"" + Out + "\"";
  }
  return "";
}

// Two hexadecimal digits a byte, Separated or not. Values reach 64 KiB: no formatted
// print per byte.
std::string HexDigits(const Bytes &Value, bool Separated) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Out;
  // Three characters a byte cover the two digits and a separator, so the string does not grow
  // while it is filled.
  Out.reserve(3 * Value.size());
  for (uint8_t Byte : Value) {
    if (Separated && !Out.empty()) Out += ' ';
    Out += Digits[Byte >> 4];
    Out += Digits[Byte & 15];
  }
  return Out;
}

std::string Hex(const Bytes &Value) { return Value.empty() ? "(empty)" : HexDigits(Value, /*Separated=*/true); }

class Dumper {
 public:
  Dumper(const Bytes &File, DumpReport &Report) : File(File), Report(Report) {}

  void Issue(uint64_t Offset, const std::string &Message) { Report.Issues.push_back({Offset, Message}); }
  void Line(const std::string &Text) { Report.Text += Text + "\n"; }

  // Reads of the run-time image: file bytes below Backed, zero-fill bytes above.
  bool Inside(uint64_t Offset, uint64_t Length) const { return Offset <= Extent && Length <= Extent - Offset; }
  // Backed never exceeds the file's size, which keeps this index in range. Anything above it reads
  // as zero, even beyond Extent, so callers test Inside first where the difference matters.
  uint8_t Byte(uint64_t Offset) const { return Offset < Backed ? File[Offset] : 0; }
  // Joins the bytes low first, whatever the host's byte order or the offset's alignment; a field
  // that straddles Backed takes its upper bytes as zero.
  uint64_t Read(uint64_t Offset, unsigned Width) const {
    uint64_t Value = 0;
    for (unsigned Index = 0; Index < Width; Index++) Value |= (uint64_t)Byte(Offset + Index) << (8 * Index);
    return Value;
  }
  // Stops at the extent, so the result may be shorter than Length. Callers report the overrun
  // separately through Storage.
  Bytes Slice(uint64_t Offset, uint64_t Length) const {
    Bytes Out;
    for (uint64_t Index = 0; Index < Length && Inside(Offset + Index, 1); Index++) Out.push_back(Byte(Offset + Index));
    return Out;
  }
  Guid GuidAt(uint64_t Offset) const {
    Guid Out;
    Out.Data1 = (uint32_t)Read(Offset, 4);
    Out.Data2 = (uint16_t)Read(Offset + 4, 2);
    Out.Data3 = (uint16_t)Read(Offset + 6, 2);
    for (int Index = 0; Index < 8; Index++) Out.Data4[Index] = Byte(Offset + 8 + Index);
    return Out;
  }
  uint32_t Field(uint32_t Offset) const { return (uint32_t)Read(Offset, 4); }

  // A NUL-terminated string in the pool; an issue at Field when it runs out of the image.
  std::string PoolString(uint64_t Field, uint32_t PoolOffset, unsigned CharSize, std::u16string *Wide = nullptr) {
    std::string Out;
    // Stops at the terminator or at the extent, so an unterminated string costs one issue and
    // returns what was read so far. CharSize is 1 for token names and 2 for variable names.
    for (uint64_t At = PoolBase + PoolOffset;; At += CharSize) {
      if (!Inside(At, CharSize)) {
        Issue(Field, Format("string at pool offset 0x%X runs past the image's extent 0x%llX", PoolOffset,
                            (unsigned long long)Extent));
        return Out;
      }
      uint16_t Unit = (uint16_t)Read(At, CharSize);
      if (Unit == 0) return Out;
      // The listing stays ASCII, one '?' for each unit of 0x80 or more; Wide receives the unit
      // unchanged.
      Out += Unit < 0x80 ? (char)Unit : '?';
      if (Wide) *Wide += (char16_t)Unit;
    }
  }

  // Files an issue at the header field that holds the table's offset, and does no more: the
  // decoding passes repeat the Inside test and skip a table that does not fit. With Length 0 only
  // the start is checked, and a start equal to the extent passes.
  void CheckTable(uint32_t Field, const char *Name, uint64_t Offset, uint64_t Length) {
    if (!Inside(Offset, Length)) {
      Issue(Field, Format("%s at 0x%llX of %llu bytes ends beyond the image's extent 0x%llX", Name,
                          (unsigned long long)Offset, (unsigned long long)Length, (unsigned long long)Extent));
    }
  }

  void Header(ContainerKind Kind, uint32_t PeiTokens) {
    Line("header");
    Guid Signature = GuidAt(0);
    bool SignatureOk = Signature == DatabaseSignature;
    Line(Format("  0x0000 ImageGuid            %s%s", FormatGuid(Signature).c_str(),
                SignatureOk ? "" : " (not the database signature)"));
    if (!SignatureOk && Kind == ContainerKind::DxeSection) Issue(0, "ImageGuid is not the database signature");
    uint32_t Tag = Field(0x10);
    Line(Format("  0x0010 (builder tag)        %s", Tag == ContainerTagPei       ? "PEI"
                                                    : Tag == ContainerTagDxe     ? "DXE"
                                                    : Tag == ContainerTagPatches ? "PTCH"
                                                                                 : Format("0x%08X", Tag).c_str()));
    Report.Header.push_back({0x10, "Tag", Tag});
    HeaderField(0x14, "ImageSize", Image.ImageSize, "0x%08llX");
    HeaderField(0x18, "ActiveSkuId", Image.ActiveSkuId, "0x%llX");
    HeaderField(0x24, "ZeroFillSize", Image.ZeroFillSize, "0x%08llX");
    static const char *const Names[] = {"TokenWordTableOffset", "ExEntryTableOffset",  "GuidListOffset",
                                        "StringPoolOffset",     "SizePairTableOffset", "SkuListOffset",
                                        "NameIndexOffset"};
    for (uint32_t Index = 0; Index < 7; Index++)
      HeaderField(0x28 + 4 * Index, Names[Index], Field(0x28 + 4 * Index), "0x%08llX");
    HeaderField(0x44, "TokenCount", Image.TokenCount, "%llu");
    HeaderField(0x46, "ExEntryCount", Image.ExEntryCount, "%llu");
    HeaderField(0x48, "GuidCount", Image.GuidCount, "%llu");
    if (Kind == ContainerKind::DxeSection) {
      Line(Format("  0x004A (PEI token count)    %u", PeiTokens));
      Report.Header.push_back({0x4A, "PeiTokenCount", PeiTokens});
    }
  }

  // ValueFormat must hold exactly one conversion for an unsigned long long, because each value is
  // widened to that type before it is printed.
  void HeaderField(uint32_t Offset, const char *Name, uint64_t Value, const char *ValueFormat) {
    Report.Header.push_back({Offset, Name, Value});
    Line(Format("  0x%04X %-20s ", Offset, Name) + Format(ValueFormat, (unsigned long long)Value));
  }

  void Tables(bool HasSkuList) {
    if (Image.ExEntryCount > Image.TokenCount) {
      Issue(0x46, Format("ExEntryCount %u exceeds TokenCount %u", Image.ExEntryCount, Image.TokenCount));
    }
    CheckTable(0x28, "token word table", Image.TokenWordTableOffset, 4ull * Image.TokenCount);
    CheckTable(0x2C, "Ex table", Image.ExEntryTableOffset, 8ull * Image.ExEntryCount);
    CheckTable(0x30, "GUID list", Image.GuidListOffset, 16ull * Image.GuidCount);
    CheckTable(0x34, "string pool", Image.StringPoolOffset, 0);
    CheckTable(0x38, "size table", Image.SizePairTableOffset, 0);
    if (Image.NameIndexOffset != 0) CheckTable(0x40, "name index", Image.NameIndexOffset, 8ull * Image.TokenCount);
    if (HasSkuList) {
      CheckTable(0x3C, "SKU list", Image.SkuListOffset, 8);
      if (Inside(Image.SkuListOffset, 8)) {
        uint64_t Count = Read(Image.SkuListOffset, 8);
        if (Count > (Extent - Image.SkuListOffset - 8) / 8) {
          Issue(Image.SkuListOffset, Format("SKU count %llu runs past the image's extent", (unsigned long long)Count));
        } else {
          for (uint64_t Index = 0; Index < Count; Index++)
            Report.Skus.push_back(Read(Image.SkuListOffset + 8 + 8 * Index, 8));
        }
      }
    }
  }

  void Guids() {
    Line("guid list");
    if (!Inside(Image.GuidListOffset, 16ull * Image.GuidCount)) return;
    for (uint32_t Index = 0; Index < Image.GuidCount; Index++) {
      Report.Guids.push_back(GuidAt(Image.GuidListOffset + 16ull * Index));
      Line(Format("  0x%04X [%u] %s", Image.GuidListOffset + 16 * Index, Index,
                  FormatGuid(Report.Guids.back()).c_str()));
    }
  }

  // TRUE when the Ex table, inside the extent, is in strictly ascending (GUID index, Ex
  // number) order: configdb then looks pairs up by bisection, else by scanning in order.
  bool ExTableAscending() const {
    uint64_t Previous = 0;
    for (uint32_t Index = 0; Index < Image.ExEntryCount; Index++) {
      uint64_t At = Image.ExEntryTableOffset + 8ull * Index;
      // The GUID index sits above the 32-bit Ex number, so one integer comparison orders the
      // pairs: index 1 with number 5 is 0x100000005, above index 0 with number 0xFFFFFFFF. An
      // equal key also ends the test, so a repeated pair makes the table unordered.
      uint64_t Key = Read(At + 6, 2) << 32 | Read(At, 4);
      if (Index > 0 && Key <= Previous) return false;
      Previous = Key;
    }
    return true;
  }

  void ExTable(uint32_t FirstNumber, uint32_t TotalKnown) {
    if (!Inside(Image.ExEntryTableOffset, 8ull * Image.ExEntryCount)) {
      Line("ex table");
      return;
    }
    Line(ExTableAscending() ? "ex table: ordered" : "ex table: unordered");
    for (uint32_t Index = 0; Index < Image.ExEntryCount; Index++) {
      uint64_t At = Image.ExEntryTableOffset + 8ull * Index;
      uint32_t Number = (uint32_t)Read(At, 4);
      uint16_t Token = (uint16_t)Read(At + 4, 2);
      uint16_t GuidIndex = (uint16_t)Read(At + 6, 2);
      Line(Format("  0x%04llX [%u] ex 0x%08X token %u guid[%u]", (unsigned long long)At, Index, Number, Token,
                  GuidIndex));
      if (Number == ReservedExNumber) Issue(At, ReservedExMessage);
      if (GuidIndex >= Image.GuidCount)
        Issue(At + 6, Format("GuidIndex %u is not below GuidCount %u", GuidIndex, Image.GuidCount));
      if (Token < FirstNumber || Token >= FirstNumber + Image.TokenCount) {
        if (Token == 0 || Token > TotalKnown) {
          Issue(At + 4, Format("TokenNumber %u is not a valid global token number", Token));
        } else {
          Issue(At + 4, Format("TokenNumber %u names no token of this image (%u..%u)", Token, FirstNumber,
                               FirstNumber + Image.TokenCount - 1));
        }
      } else if (Inside(Image.TokenWordTableOffset, 4ull * Image.TokenCount)) {
        DumpedToken &Dumped = Tokens[Token - FirstNumber];
        Dumped.ExNumber = Number;
        if (GuidIndex < Image.GuidCount) Dumped.Space = GuidAt(Image.GuidListOffset + 16ull * GuidIndex);
      }
    }
  }

  // Makes the same test as CheckTable for what a token refers to. Field is the place the reference
  // was read from, so the issue points at the bad offset and not at its target.
  void Storage(uint64_t Field, const char *What, uint64_t Offset, uint64_t Size) {
    if (!Inside(Offset, Size)) {
      Issue(Field, Format("%s at 0x%llX of %llu bytes lies outside the image's extent 0x%llX", What,
                          (unsigned long long)Offset, (unsigned long long)Size, (unsigned long long)Extent));
    }
  }

  void DecodeTokens(uint32_t FirstNumber) {
    Tokens.assign(Image.TokenCount, DumpedToken{});
    if (!Inside(Image.TokenWordTableOffset, 4ull * Image.TokenCount)) {
      Tokens.clear();
      return;
    }
    uint64_t PairAt = Image.SizePairTableOffset;
    bool Names = Image.NameIndexOffset != 0 && Inside(Image.NameIndexOffset, 8ull * Image.TokenCount);
    for (uint32_t Position = 0; Position < Image.TokenCount; Position++) {
      uint64_t WordAt = Image.TokenWordTableOffset + 4ull * Position;
      uint32_t Word = (uint32_t)Read(WordAt, 4);
      DumpedToken &Token = Tokens[Position];
      Token.Number = FirstNumber + Position;
      Token.Position = Position;
      Token.Word = Word;
      uint32_t Class = TokenSizeClass(Word), Offset = TokenOffset(Word), Kind = TokenKind(Word);
      static const std::pair<uint32_t, const char *> Kinds[] = {{TOKEN_KIND_DATA, "data"},
                                                                {TOKEN_KIND_STRING, "string"},
                                                                {TOKEN_KIND_VPD, "vpd"},
                                                                {TOKEN_KIND_HII, "hii"},
                                                                {TOKEN_KIND_HII_STRING, "hii-string"}};
      Token.Kind = Format("kind 0x%08X", Kind);
      for (auto &[Value, Name] : Kinds) {
        if (Value == Kind) Token.Kind = Name;
      }
      Token.Type = Class == 0                                             ? "pointer"
                   : (Word & TOKEN_BOOLEAN_BIT) && Class == 1             ? "bool"
                   : Class == 1 || Class == 2 || Class == 4 || Class == 8 ? Format("uint%u", 8 * Class)
                                                                          : Format("class %u", Class);
      if ((Word & TOKEN_BOOLEAN_BIT) && Class != 1) Issue(WordAt, "BOOLEAN bit set with a size class other than 1");
      uint64_t Size = Class;
      if (Class == 0) {
        if (!Inside(PairAt, 4)) {
          Issue(WordAt, Format("the size pair at 0x%llX lies outside the image's extent", (unsigned long long)PairAt));
        } else {
          Token.MaxSize = (uint16_t)Read(PairAt, 2);
          Token.CurrentSize = (uint16_t)Read(PairAt + 2, 2);
          if (!(Word & TOKEN_VPD_BIT) && Token.CurrentSize > Token.MaxSize) {
            Issue(PairAt + 2, Format("CurrentSize %u exceeds MaxSize %u", Token.CurrentSize, Token.MaxSize));
          }
        }
        Size = Token.MaxSize;
        PairAt += 4;
      }
      uint64_t ShownSize =
          Class == 0 ? ((Word & TOKEN_VPD_BIT) ? Token.MaxSize : std::min(Token.CurrentSize, Token.MaxSize)) : Class;
      std::string Detail;
      if (Word & TOKEN_HII_BIT) {
        Storage(WordAt, "HII descriptor", Offset, sizeof(HII_VALUE_DESC));
        if (Inside(Offset, sizeof(HII_VALUE_DESC))) {
          uint32_t NameOffset = (uint32_t)Read(Offset, 4), Default = (uint32_t)Read(Offset + 4, 4);
          uint16_t GuidIndex = (uint16_t)Read(Offset + 8, 2);
          Token.VariableOffset = (uint16_t)Read(Offset + 10, 2);
          Token.VariableAttributes = (uint32_t)Read(Offset + 12, 4);
          Token.VariableFlags = Byte(Offset + 16);
          std::string Name = PoolString(Offset, NameOffset, 2, &Token.VariableName);
          if ((PoolBase + NameOffset) % 2 != 0) {
            Issue(Offset, Format("variable name at pool offset 0x%X is not 2-byte aligned", NameOffset));
          }
          if (GuidIndex >= Image.GuidCount) {
            Issue(Offset + 8, Format("VariableGuidIndex %u is not below GuidCount %u", GuidIndex, Image.GuidCount));
          } else if (Inside(Image.GuidListOffset, 16ull * Image.GuidCount)) {
            Token.VariableGuid = GuidAt(Image.GuidListOffset + 16ull * GuidIndex);
          }
          uint64_t ValueAt = Default;
          if (Word & TOKEN_KIND_STRING) {
            Storage(Offset + 4, "string cell", Default, 4);
            ValueAt = PoolBase + Read(Default, 4);
          }
          Storage(Offset + 4, "default value", ValueAt, Size);
          Token.Value = Slice(ValueAt, ShownSize);
          Detail =
              Format(" desc 0x%08X variable u\"%s\" guid[%u] offset %u attributes 0x%X flags 0x%02X default 0x%08llX",
                     Offset, Name.c_str(), GuidIndex, Token.VariableOffset, Token.VariableAttributes,
                     Token.VariableFlags, (unsigned long long)ValueAt);
        }
      } else if (Kind == TOKEN_KIND_DATA) {
        Storage(WordAt, "value", Offset, Size);
        Token.Value = Slice(Offset, ShownSize);
        Detail = Format(" offset 0x%08X", Offset);
      } else if (Kind == TOKEN_KIND_STRING) {
        Storage(WordAt, "string descriptor", Offset, 4);
        uint32_t PoolOffset = (uint32_t)Read(Offset, 4);
        Storage(Offset, "string buffer", PoolBase + PoolOffset, Size);
        Token.Value = Slice(PoolBase + PoolOffset, ShownSize);
        Detail = Format(" desc 0x%08X pool 0x%08X", Offset, PoolOffset);
      } else if (Kind == TOKEN_KIND_VPD) {
        Storage(WordAt, "VPD descriptor", Offset, 4);
        Token.VpdOffset = (uint32_t)Read(Offset, 4);
        Detail = Format(" desc 0x%08X vpd-offset 0x%08X", Offset, *Token.VpdOffset);
      }
      if (Names) {
        uint64_t At = Image.NameIndexOffset + 8ull * Position;
        std::string Space = PoolString(At, (uint32_t)Read(At, 4), 1);
        Token.Name = Space + "." + PoolString(At + 4, (uint32_t)Read(At + 4, 4), 1);
      }
      std::string SizeText = Class == 0 ? Format(" max %u current %u", Token.MaxSize, Token.CurrentSize) : "";
      std::string ValueText =
          Kind == TOKEN_KIND_VPD ? "" : " value " + Hex(Token.Value) + (Class == 0 ? Printable(Token.Value) : "");
      TokenLines.push_back(Format("  token %u pos %u word 0x%08X %s %s%s%s%s", Token.Number, Position, Word,
                                  Token.Kind.c_str(), Token.Type.c_str(), SizeText.c_str(), Detail.c_str(),
                                  ValueText.c_str()));
    }
  }

  // Adds the Ex number and name to the stored lines, so it must follow both DecodeTokens and
  // ExTable. TokenLines and Tokens have the same length and order.
  void PrintTokens() {
    Line(Format("tokens: %zu", Tokens.size()));
    for (size_t Index = 0; Index < Tokens.size(); Index++) {
      std::string Extra;
      if (Tokens[Index].ExNumber) Extra += Format(" ex 0x%08X", *Tokens[Index].ExNumber);
      if (!Tokens[Index].Name.empty()) Extra += " name " + Tokens[Index].Name;
      Line(TokenLines[Index] + Extra);
    }
    if (Image.NameIndexOffset == 0) Line("names: none");
  }

  void SkuList() {
    std::string Text;
    for (uint64_t Sku : Report.Skus) Text += Format(" 0x%llX", (unsigned long long)Sku);
    Line(Format("sku list: %zu%s", Report.Skus.size(), Text.c_str()));
  }

  // The record chain from Start to the end of the file; TargetExtent bounds patch offsets.
  void Records(uint64_t Start, uint64_t TargetExtent, bool TargetKnown) {
    Line("patch records");
    while (Start < File.size()) {
      if (File.size() - Start < sizeof(SKU_PATCH_RECORD)) {
        Issue(Start, Format("record header of 20 bytes overruns the container's end 0x%zX", File.size()));
        break;
      }
      DumpedRecord Record{Start, ReadFile(Start, 8), ReadFile(Start + 8, 8), (uint32_t)ReadFile(Start + 16, 4), {}};
      if (Record.RecordSize < sizeof(SKU_PATCH_RECORD)) {
        Issue(Start + 16, Format("RecordSize %u is below the 20-byte record header", Record.RecordSize));
      } else if (Record.RecordSize > File.size() - Start) {
        Issue(Start + 16,
              Format("record of %u bytes overruns the container's end 0x%zX", Record.RecordSize, File.size()));
      } else if ((Record.RecordSize - 20) % 4 != 0) {
        Issue(Start + 16, Format("RecordSize %u is not 20 plus a multiple of 4", Record.RecordSize));
      }
      Line(Format("  0x%04llX sku 0x%llX qualifier 0x%llX size %u entries %u", (unsigned long long)Start,
                  (unsigned long long)Record.SkuId, (unsigned long long)Record.Qualifier, Record.RecordSize,
                  SkuRecordEntryCount(Record.RecordSize)));
      for (uint32_t Index = 0; Index < SkuRecordEntryCount(Record.RecordSize); Index++) {
        uint64_t At = Start + 20 + 4ull * Index;
        if (At + 4 > File.size()) break;
        uint32_t Entry = (uint32_t)ReadFile(At, 4);
        Record.Entries.push_back(Entry);
        Line(Format("    0x%06X <- 0x%02X", Entry & 0xFFFFFF, Entry >> 24));
        if (TargetKnown && (Entry & 0xFFFFFF) >= TargetExtent) {
          Issue(At, Format("patch offset 0x%X lies outside the image's extent 0x%llX", Entry & 0xFFFFFF,
                           (unsigned long long)TargetExtent));
        }
      }
      Report.Records.push_back(Record);
      Start = NextSkuRecordStart(Start, Record.RecordSize);
    }
  }

  // Reads the file itself, with zeros past its end. Read would not do for patch records: it
  // returns zero fill for everything above Backed, which is where a DXE section's records lie. It
  // also works before Extent and Backed are set.
  uint64_t ReadFile(uint64_t Offset, unsigned Width) const {
    uint64_t Value = 0;
    for (unsigned Index = 0; Index < Width && Offset + Index < File.size(); Index++) {
      Value |= (uint64_t)File[Offset + Index] << (8 * Index);
    }
    return Value;
  }

  const Bytes &File;
  DumpReport &Report;
  PCD_DB_IMAGE Image{};
  // The image's size at run time: ImageSize plus ZeroFillSize for a DXE section, and the whole
  // padded file for a PEI image.
  uint64_t Extent = 0;
  // How much of the extent comes from the file; kept no larger than Extent or the file's size.
  uint64_t Backed = 0;
  // Held in 64 bits so that adding a 32-bit pool offset cannot wrap round to a valid place.
  uint64_t PoolBase = 0;
  std::vector<DumpedToken> Tokens;
  std::vector<std::string> TokenLines;
};

// The driver's verdict on the file, from its own checks; a refusal is an issue too.
void JudgeLikeConfigdb(const Bytes &Input, DumpContext &Context, DumpReport &Report) {
  DatabaseFiles Files;
  if (Context.PeiImage) Files.Pei = &*Context.PeiImage;
  if (Context.DxeSection) Files.Dxe = &*Context.DxeSection;
  DriverVerdict Verdict;
  switch (Report.Kind) {
    case ContainerKind::DxeSection:
      Files.Dxe = &Input;
      Verdict = CheckDxeLikeConfigdb(Files);
      Context.DxeSection = Input;
      break;
    case ContainerKind::PeiImage:
      Files.Pei = &Input;
      Verdict = CheckPeiLikeConfigdb(Files);
      break;
    case ContainerKind::PeiPatches:
      // The records are the PEI image's: they are checked against it.
      if (!Context.PeiImage) {
        Report.Text += "configdb: not checked (give the PEI image before its patch area)\n";
        return;
      }
      Files.PeiPatches = &Input;
      Verdict = CheckPeiLikeConfigdb(Files);
      break;
  }
  Report.DriverChecked = true;
  Report.DriverCheck = Verdict.Refused() ? DriverCheckName(Verdict.Check) : "";
  if (!Verdict.Refused()) {
    Report.Text += "configdb: accepts\n";
    return;
  }
  std::string Reason = Verdict.Check == IMAGE_CHECK_NONE
                           ? Format("status 0x%llX", (unsigned long long)Verdict.Status)
                           : Format("%s: %s", DriverCheckName(Verdict.Check), DriverCheckDescription(Verdict.Check));
  Report.Text += "configdb: refuses (" + Reason + ")\n";
  Report.Issues.push_back({0, "configdb refuses the image at start-up: " + Reason});
}

// Shared by the full listing and FormatIssues, so both show the same issue block.
std::string IssueLines(const DumpReport &Report) {
  std::string Out = Format("issues: %zu\n", Report.Issues.size());
  for (const DumpIssue &Issue : Report.Issues) {
    Out += Format("  at 0x%04llX: %s\n", (unsigned long long)Issue.Offset, Issue.Message.c_str());
  }
  return Out;
}

}  // namespace

DumpReport DumpImage(const Bytes &Input, const std::string &Name, DumpContext &Context) {
  DumpReport Report;
  Report.Name = Name;
  Report.FileSize = Input.size();
  uint32_t Tag = 0;
  if (Input.size() >= 0x18) memcpy(&Tag, Input.data() + 0x10, 4);
  Report.Kind = Context.ForceKind            ? *Context.ForceKind
                : Tag == ContainerTagPei     ? ContainerKind::PeiImage
                : Tag == ContainerTagPatches ? ContainerKind::PeiPatches
                                             : ContainerKind::DxeSection;
  // Decoded as the driver sees it: a PEI file is a HOB's data, padded to a multiple of 8.
  const Bytes File = Report.Kind == ContainerKind::DxeSection ? Input : AsHobData(Input);
  Dumper Out(File, Report);
  static const char *const KindNames[] = {"DXE section", "PEI image", "PEI patch area"};
  Out.Line(Format("%s: %s, %zu bytes", Name.c_str(), KindNames[(int)Report.Kind], Input.size()));
  if (Report.Kind == ContainerKind::PeiPatches) {
    uint32_t ImageSize = Context.PeiImage ? ((const PCD_DB_IMAGE *)Context.PeiImage->data())->ImageSize
                                          : (uint32_t)Out.ReadFile(0x14, 4);
    Out.Line(Format("  0x0014 PEI ImageSize        0x%08X", ImageSize));
    Out.Records(FirstSkuRecordStart(ImageSize), Context.PeiExtent.value_or(0), Context.PeiExtent.has_value());
  } else if (File.size() < sizeof(PCD_DB_IMAGE)) {
    Out.Issue(0, Format("%zu bytes cannot hold the 80-byte header", File.size()));
  } else {
    memcpy(&Out.Image, File.data(), sizeof(PCD_DB_IMAGE));
    bool Dxe = Report.Kind == ContainerKind::DxeSection;
    uint32_t PeiTokens =
        Dxe ? (Context.PeiTokenCount ? *Context.PeiTokenCount : (uint32_t)Out.ReadFile(PeiTokenCountField, 2)) : 0;
    if (Dxe) {
      Out.Extent = (uint64_t)Out.Image.ImageSize + Out.Image.ZeroFillSize;
      Out.Backed = Out.Image.ImageSize;
      if (Out.Image.ImageSize < sizeof(PCD_DB_IMAGE) || Out.Image.ImageSize > File.size()) {
        Out.Issue(0x14, Format("ImageSize 0x%X does not lie between the header's 80 bytes and the section's %zu",
                               Out.Image.ImageSize, File.size()));
        // The refused ImageSize says nothing about the run-time copy: the zero fill
        // follows what the section holds, so that no table can claim gigabytes.
        Out.Backed = std::min<uint64_t>(Out.Backed, File.size());
        Out.Extent = Out.Backed + Out.Image.ZeroFillSize;
      }
      // The driver allocates the whole extent at start-up, whatever it is: a zero fill
      // the builder never writes is most likely a corrupted size.
      if (Out.Extent >= MaxImageExtent) {
        Out.Issue(0x24, Format("ZeroFillSize 0x%X makes a run-time extent of 0x%llX bytes, above the builder's limit "
                               "0x%X",
                               Out.Image.ZeroFillSize, (unsigned long long)Out.Extent, MaxImageExtent - 1));
      }
    } else {
      Out.Extent = Out.Backed = File.size();
    }
    Out.PoolBase = Out.Image.StringPoolOffset;
    uint32_t First = Dxe ? PeiTokens + 1 : 1;
    Out.Header(Report.Kind, PeiTokens);
    Out.Tables(Dxe);
    Out.DecodeTokens(First);
    Out.ExTable(First, PeiTokens + Out.Image.TokenCount + (Dxe ? 0 : 0xFFFF));
    Out.PrintTokens();
    Out.Guids();
    if (Dxe) {
      Out.SkuList();
      Out.Records(FirstSkuRecordStart(Out.Image.ImageSize), Out.Extent, true);
    } else {
      Context.PeiTokenCount = Out.Image.TokenCount;
      Context.PeiExtent = Out.Extent;
      Context.PeiImage = Input;
    }
    Report.Tokens = Out.Tokens;
  }
  JudgeLikeConfigdb(Input, Context, Report);
  Report.Text += IssueLines(Report);
  return Report;
}

// Keeps the title line and replaces the rest by the issue block. If Text had no line break, npos +
// 1 would wrap to 0 and the title would be empty.
std::string FormatIssues(const DumpReport &Report) {
  return Report.Text.substr(0, Report.Text.find('\n') + 1) + IssueLines(Report);
}

namespace {

std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t Unit : Text) Out += Unit < 0x80 ? (char)Unit : '?';
  return Out;
}

// Writes one token as an object. The members ex, space and name are present for each token, null
// when unknown; sizes, value, VPD offset and variable appear only where they apply.
void TokenJson(JsonWriter &Out, const DumpedToken &Token) {
  Out.BeginObject();
  Out.Key("number").Number(Token.Number).Key("position").Number(Token.Position).Key("word").Number(Token.Word);
  Out.Key("kind").String(Token.Kind).Key("type").String(Token.Type);
  if (Token.Type == "pointer") Out.Key("max_size").Number(Token.MaxSize).Key("current_size").Number(Token.CurrentSize);
  if (Token.Kind != "vpd") Out.Key("value").String(HexDigits(Token.Value, /*Separated=*/false));
  if (Token.VpdOffset) Out.Key("vpd_offset").Number(*Token.VpdOffset);
  // The variable is written as soon as either its GUID or its name was decoded, so a descriptor
  // with a bad GUID index still shows its name, with a null GUID.
  if (Token.VariableGuid || !Token.VariableName.empty()) {
    Out.Key("variable").BeginObject().Key("name").String(Narrow(Token.VariableName));
    Out.Key("guid");
    Token.VariableGuid ? Out.String(FormatGuid(*Token.VariableGuid)) : Out.Null();
    Out.Key("offset").Number(Token.VariableOffset).Key("attributes").Number(Token.VariableAttributes);
    Out.Key("flags").Number(Token.VariableFlags).EndObject();
  }
  Out.Key("ex");
  Token.ExNumber ? Out.Number(*Token.ExNumber) : Out.Null();
  Out.Key("space");
  Token.Space ? Out.String(FormatGuid(*Token.Space)) : Out.Null();
  Out.Key("name");
  Token.Name.empty() ? Out.Null() : Out.String(Token.Name);
  Out.EndObject();
}

}  // namespace

// Writes the reports as one object with a files array and a total issue count. IssuesOnly drops
// the header, tokens, GUIDs, SKUs and records but keeps the kind, size, verdict and issues.
// KindNames is indexed by ContainerKind and must keep its order.
std::string FormatDumpJson(const std::vector<DumpReport> &Reports, bool IssuesOnly) {
  static const char *const KindNames[] = {"dxe", "pei", "pei-patches"};
  JsonWriter Out;
  size_t Total = 0;
  Out.BeginObject().Key("files").BeginArray();
  for (const DumpReport &Report : Reports) {
    Out.BeginObject().Key("file").String(Report.Name);
    // A file that could not be read has just its name and the error, and adds nothing to the
    // total.
    if (!Report.ReadError.empty()) {
      Out.Key("error").String(Report.ReadError).EndObject();
      continue;
    }
    Out.Key("kind").String(KindNames[(int)Report.Kind]).Key("size").Number(Report.FileSize);
    // The driver's verdict: null when not checked, else the refusing check or "".
    Out.Key("configdb_check");
    Report.DriverChecked ? Out.String(Report.DriverCheck) : Out.Null();
    if (!IssuesOnly) {
      Out.Key("header").BeginObject();
      for (const DumpedField &Field : Report.Header) Out.Key(Field.Name).Number(Field.Value);
      Out.EndObject().Key("tokens").BeginArray();
      for (const DumpedToken &Token : Report.Tokens) TokenJson(Out, Token);
      Out.EndArray().Key("guids").BeginArray();
      for (const Guid &Value : Report.Guids) Out.String(FormatGuid(Value));
      Out.EndArray();
      if (Report.Kind == ContainerKind::DxeSection) {
        Out.Key("skus").BeginArray();
        for (uint64_t Sku : Report.Skus) Out.Number(Sku);
        Out.EndArray();
      }
      Out.Key("records").BeginArray();
      for (const DumpedRecord &Record : Report.Records) {
        Out.BeginObject().Key("offset").Number(Record.Offset).Key("sku").Number(Record.SkuId);
        Out.Key("qualifier").Number(Record.Qualifier).Key("size").Number(Record.RecordSize).Key("entries").BeginArray();
        for (uint32_t Entry : Record.Entries) {
          Out.BeginObject().Key("offset").Number(Entry & 0xFFFFFF).Key("byte").Number(Entry >> 24).EndObject();
        }
        Out.EndArray().EndObject();
      }
      Out.EndArray();
    }
    Out.Key("issues").BeginArray();
    for (const DumpIssue &Issue : Report.Issues) {
      Out.BeginObject().Key("offset").Number(Issue.Offset).Key("message").String(Issue.Message).EndObject();
    }
    Out.EndArray().EndObject();
    Total += Report.Issues.size();
  }
  // At this level "issues" is the number over all files, whereas inside a file the same key holds
  // the array.
  Out.EndArray().Key("issues").Number(Total).EndObject();
  return Out.Text();
}

}  // namespace configdb_image
