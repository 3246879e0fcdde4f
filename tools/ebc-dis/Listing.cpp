/*
 * Turns a PE32+ EBC image or a raw code buffer into assembler source text. DisassembleFile splits
 * the input into regions; Lister then decodes the code repeatedly in Collect to learn where jumps
 * and relocated values point, settles the labels in PlaceLabels, and only then writes text, so
 * that a forward jump can already be named. The steps share the sets Wanted, Anchors and Labels
 * and the per-region maps Starts and Cuts. Those maps are keyed by the address of a Region, so the
 * region list must be complete before Run and stay unchanged after it.
 */
#include "tools/ebc-dis/Listing.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "tools/ebc-dis/EbcDisassembler.h"
#include "tools/ebc-dis/PeFile.h"

namespace ebcdis {
namespace {

constexpr size_t kCommentColumn = 40;
constexpr size_t kDataBytesPerLine = 16;
// Upper bound on the decoding rounds in Collect. A target still inside an instruction after the
// last round is written as a label plus an offset, so stopping early leaves it a name.
constexpr unsigned kSweepRounds = 3;

// Pads to four hex digits and lets longer addresses grow: 0x20 gives L_0020 and 0x12345 gives
// L_12345. The longest result, two characters and sixteen digits, fits the buffer.
std::string GeneratedLabel(uint64_t Address) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "L_%04llX", static_cast<unsigned long long>(Address));
  return Text;
}

// A map's name can stand as a label when the assembler reads it as one.
bool IsPlainIdentifier(const std::string &Name) {
  if (Name.empty() || (Name[0] >= '0' && Name[0] <= '9')) return false;
  return std::all_of(Name.begin(), Name.end(), [](char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
  });
}

std::string Address8(uint64_t Address) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%08llX", static_cast<unsigned long long>(Address));
  return Text;
}

std::string HexBytes(std::span<const uint8_t> Bytes) {
  std::string Text;
  for (uint8_t Byte : Bytes) {
    // Room for a space, two digits and the terminator.
    char Hex[4];
    std::snprintf(Hex, sizeof(Hex), "%s%02X", Text.empty() ? "" : " ", Byte);
    Text += Hex;
  }
  return Text;
}

// A section as the walk sees it: addresses are RVAs (image) or Base + offset (raw).
struct Region {
  std::string Name;
  uint64_t Start = 0;
  std::span<const uint8_t> Bytes;
  bool Code = false;
  uint64_t ZeroFill = 0;  // a zero-filled region (no bytes): its size
  // Comparing the distance from Start needs no end address, so an end past 64 bits cannot wrap
  // here.
  bool Contains(uint64_t Address) const { return Address >= Start && Address - Start < Bytes.size() + ZeroFill; }
};

class Lister {
 public:
  // Options and Relocations are kept as references, so both must outlive the Lister.
  Lister(const ListingOptions &Options, uint64_t ImageBase, const std::set<uint32_t> &Relocations)
      : Options(Options), ImageBase(ImageBase), Relocations(Relocations) {}

  std::vector<Region> Regions;
  uint64_t Entry = 0;
  bool HasEntry = false;
  std::string Out;

  void Run();

 private:
  // Hands the decoder the bytes from Address to the end of the region, never those of the next
  // section. Address must lie within R's bytes, or subspan is undefined.
  Instruction DecodeAt(const Region &R, uint64_t Address, const AddressNamer &Namer) const {
    return Decode(R.Bytes.subspan(Address - R.Start), Address, Namer);
  }
  // The range test comes before the cast: without it 0x100001000 would be cut to 0x1000 and match
  // a site there.
  bool IsRelocation(uint64_t Address) const {
    return !Options.Raw && Address <= UINT32_MAX && Relocations.count(static_cast<uint32_t>(Address)) != 0;
  }
  // Where regions overlap, the first in the list wins, so a lookup may return another region than
  // the one being listed.
  const Region *RegionOf(uint64_t Address) const {
    for (const Region &R : Regions) {
      if (R.Contains(Address)) return &R;
    }
    return nullptr;
  }
  // Where a wanted address goes: a label of its own, or an offset from the label of the
  // instruction it lies in. Empty when it lies outside every section.
  std::string Reference(uint64_t Address) const;
  // The end of a data or zero-fill region that no region continues: a label may stand
  // there (the assembler takes the end of a section as an address).
  bool EndsDataRegion(uint64_t Address) const {
    if (RegionOf(Address) != nullptr) return false;
    for (const Region &R : Regions) {
      if (!R.Code && Address == R.Start + R.Bytes.size() + R.ZeroFill) return true;
    }
    return false;
  }
  // Targets outside the listing are dropped here, so Wanted holds only addresses that a label can
  // serve.
  void Want(uint64_t Address) {
    if (RegionOf(Address) != nullptr || EndsDataRegion(Address)) Wanted.insert(Address);
  }
  void Line(const std::string &Text, uint64_t Address, std::span<const uint8_t> Bytes, const std::string &Comment);
  void Sweep(const Region &R, const AddressNamer &Collector);
  bool TargetInsideAnInstruction() const;
  void Collect();
  // Builds a little-endian value byte by byte, so At needs no alignment. The caller must have
  // checked that eight bytes remain in R.
  static uint64_t Read64(const Region &R, uint64_t At) {
    uint64_t Value = 0;
    for (unsigned Byte = 0; Byte < 8; Byte++) Value |= uint64_t{R.Bytes[At - R.Start + Byte]} << (8 * Byte);
    return Value;
  }
  void PlaceLabels();
  std::string LabelName(uint64_t Address) const;
  void ListCode(const Region &R);
  void ListData(const Region &R);
  void ListZeroFill(const Region &R);

  const ListingOptions &Options;
  uint64_t ImageBase;
  const std::set<uint32_t> &Relocations;
  // Only grows: a target found in one round stays wanted even if a later round no longer decodes
  // the instruction that named it.
  std::set<uint64_t> Wanted;
  // Per code region (sections may overlap): instruction starts, and the starts whose
  // instruction is cut short by an anchor, with the bytes kept.
  std::map<const Region *, std::vector<uint64_t>> Starts;
  std::map<const Region *, std::map<uint64_t, uint64_t>> Cuts;
  std::set<uint64_t> Labels;   // addresses that carry a label line
  std::set<uint64_t> Anchors;  // where instructions must start
};

// Does not check that the address has a label line; that is the work of PlaceLabels.
std::string Lister::LabelName(uint64_t Address) const {
  auto Named = Options.Names.find(Address);
  return Named != Options.Names.end() && IsPlainIdentifier(Named->second) ? Named->second : GeneratedLabel(Address);
}

// For an unlabelled address in code, takes the last instruction start not above it: with starts
// 0x1000 and 0x1004, address 0x1006 gives L_1004+2. The label before the plus exists for a wanted
// address because PlaceLabels marks the enclosing start by the same search.
std::string Lister::Reference(uint64_t Address) const {
  if (Labels.count(Address) != 0) return LabelName(Address);
  const Region *R = RegionOf(Address);
  if (R == nullptr || !R->Code) return "";
  const std::vector<uint64_t> &S = Starts.at(R);
  auto After = std::upper_bound(S.begin(), S.end(), Address);
  if (After == S.begin()) return "";
  uint64_t Start = *(After - 1);
  return LabelName(Start) + "+" + std::to_string(Address - Start);
}

// Walks the region from its first byte and records where instructions start. Decoding also calls
// Collector, which may add to Wanted, while Anchors stays fixed for the round. Earlier results are
// cleared first, since new anchors can move the starts.
void Lister::Sweep(const Region &R, const AddressNamer &Collector) {
  std::vector<uint64_t> &S = Starts[&R];
  std::map<uint64_t, uint64_t> &RegionCuts = Cuts[&R];
  S.clear();
  RegionCuts.clear();
  uint64_t End = R.Start + R.Bytes.size();
  for (uint64_t At = R.Start; At < End;) {
    S.push_back(At);
    Instruction I = DecodeAt(R, At, Collector);
    // A length of 0 counts as 1, or the loop would never end.
    uint64_t Length = I.Length() == 0 ? 1 : I.Length();
    // A known target inside the instruction starts an instruction of its own: the bytes
    // before it print as db.
    auto Anchor = Anchors.upper_bound(At);
    // The search leaves out an anchor at At itself. A 6-byte instruction at 0x1000 with an anchor
    // at 0x1004 is cut to 4 bytes, and the next one starts at 0x1004.
    if (Anchor != Anchors.end() && *Anchor < At + Length) {
      RegionCuts[At] = *Anchor - At;
      Length = *Anchor - At;
    }
    At += Length;
  }
}

// Decides whether another round is worthwhile. Anchored addresses are skipped because Sweep has
// already stopped at them; what counts is a target found during the last round that falls between
// two starts.
bool Lister::TargetInsideAnInstruction() const {
  for (uint64_t Address : Wanted) {
    const Region *R = RegionOf(Address);
    if (R == nullptr || !R->Code || Anchors.count(Address) != 0) continue;
    const std::vector<uint64_t> &S = Starts.at(R);
    if (!std::binary_search(S.begin(), S.end(), Address)) return true;
  }
  return false;
}

void Lister::Collect() {
  AddressNamer Collector = [this](const AddressQuery &Q) {
    if (Q.Relative) {
      Want(Q.Value);
    } else if (IsRelocation(Q.FieldAddress)) {
      // Relocated fields hold absolute addresses, while regions are kept by RVA: with an image
      // base of 0x400000, a stored 0x401000 becomes 0x1000.
      Want(Q.Value - ImageBase);
    }
    // No name yet: this pass needs only the lengths and targets, and its text is discarded.
    return std::string();
  };
  // Being wanted before the first round makes the entry point an anchor from the start, so an
  // instruction begins there.
  if (HasEntry) Want(Entry);
  for (const Region &R : Regions) {
    if (R.Code) continue;
    // Steps by one byte because a relocation site need not be aligned; a site with fewer than
    // eight bytes left is passed over.
    for (uint64_t At = R.Start; At + 8 <= R.Start + R.Bytes.size(); At++) {
      if (IsRelocation(At)) Want(Read64(R, At) - ImageBase);
    }
  }
  // Each sweep starts instructions at the targets the one before found; a few rounds
  // settle what misread bytes could still move.
  for (unsigned Round = 0; Round < kSweepRounds; Round++) {
    // A copy, because the sweeps below insert into Wanted while they read Anchors.
    Anchors = Wanted;
    for (const Region &R : Regions) {
      if (R.Code) Sweep(R, Collector);
    }
    if (!TargetInsideAnInstruction()) break;  // another sweep would start nothing new
  }
}

// Needs the final instruction starts, so it runs after Collect. Map names and targets go into the
// same set, and an address that is both gets one label.
void Lister::PlaceLabels() {
  for (const auto &[Address, Name] : Options.Names) {
    const Region *R = RegionOf(Address);
    if (R == nullptr || !IsPlainIdentifier(Name)) continue;
    // A name that falls inside an instruction gets no label line, since the listing has no line
    // starting there.
    if (!R->Code || std::binary_search(Starts.at(R).begin(), Starts.at(R).end(), Address)) Labels.insert(Address);
  }
  for (uint64_t Address : Wanted) {
    const Region *R = RegionOf(Address);
    if (R != nullptr && R->Code) {
      const std::vector<uint64_t> &S = Starts.at(R);
      // A target still inside an instruction labels the start of that instruction instead, which
      // is the base Reference adds its offset to.
      if (std::binary_search(S.begin(), S.end(), Address))
        Labels.insert(Address);
      else
        Labels.insert(*(std::upper_bound(S.begin(), S.end(), Address) - 1));
    } else {
      // Data, or the end of a data region: Want let nothing else through.
      Labels.insert(Address);
    }
  }
}

void Lister::Line(const std::string &Text, uint64_t Address, std::span<const uint8_t> Bytes,
                  const std::string &Comment) {
  std::string L = "    " + Text;
  // At least one space follows the text. With the indent, 20 characters are padded to column 40,
  // while 50 characters make 55 before the semicolon.
  L.resize(std::max(L.size() + 1, kCommentColumn), ' ');
  L += "; " + Address8(Address);
  if (Options.Bytes && !Bytes.empty()) L += ": " + HexBytes(Bytes);
  if (!Comment.empty()) L += "  " + Comment;
  Out += L + "\n";
}

// Decodes each recorded start again, now with a namer that can turn targets into labels. The cuts
// recorded by Sweep override what the decoder returns.
void Lister::ListCode(const Region &R) {
  AddressNamer Namer = [this](const AddressQuery &Q) {
    if (Q.Relative) return Reference(Q.Value);
    return IsRelocation(Q.FieldAddress) ? Reference(Q.Value - ImageBase) : std::string();
  };
  Out += "\nsection '" + R.Name + "' code\n";
  if (HasEntry && R.Contains(Entry)) Out += "entry " + Reference(Entry) + "\n";
  const std::map<uint64_t, uint64_t> &RegionCuts = Cuts.at(&R);
  for (uint64_t At : Starts.at(&R)) {
    Instruction I = DecodeAt(R, At, Namer);
    auto Cut = RegionCuts.find(At);
    if (Cut != RegionCuts.end()) {
      // Only the bytes before the anchor belong to this line; the rest are listed from the anchor
      // on. Clearing Valid sends the note through the "no instruction" branch below.
      I.Bytes.resize(Cut->second);
      I.Valid = false;
      I.Note =
          std::to_string(Cut->second) + " byte(s) before the jump target or entry point " + LabelName(At + Cut->second);
    }
    if (Labels.count(At) != 0) Out += LabelName(At) + ":\n";
    std::string Comment;
    if (HasEntry && Entry >= At && Entry - At < I.Length()) {
      Comment += Entry == At ? "entry point" : "entry point at +" + std::to_string(Entry - At);
    }
    // Each byte is checked, as a site may fall anywhere in an instruction. With the immediate at
    // offset 2, a site there prints "relocated" and one at offset 5 prints "relocation site at
    // +5".
    for (uint64_t Byte = At; Byte < At + I.Length(); Byte++) {
      if (!IsRelocation(Byte)) continue;
      // Offset 0 stands for no 64-bit immediate, so a site on the first byte must not match it.
      std::string Site = Byte == At + I.Immediate64Offset && I.Immediate64Offset != 0
                             ? "relocated"
                             : "relocation site at +" + std::to_string(Byte - At);
      Comment += (Comment.empty() ? "" : "; ") + Site;
    }
    // The reason comes first, then any entry point or relocation remarks.
    if (!I.Valid || !I.Canonical) {
      std::string Why = I.Valid ? I.InstructionText() + ": " + I.Note : "no instruction: " + I.Note;
      Comment = Why + (Comment.empty() ? "" : "; " + Comment);
    }
    Line(I.Text(), At, I.Bytes, Comment);
  }
}

void Lister::ListData(const Region &R) {
  Out += "\nsection '" + R.Name + "' data\n";
  uint64_t End = R.Start + R.Bytes.size();
  for (uint64_t At = R.Start; At < End;) {
    if (Labels.count(At) != 0) Out += LabelName(At) + ":\n";
    // A site with fewer than eight bytes left falls through to db. Otherwise, with image base
    // 0x400000, a stored 0x402010 prints as dq L_2010.
    if (IsRelocation(At) && At + 8 <= End) {
      uint64_t Value = Read64(R, At);
      std::string Name = Reference(Value - ImageBase);
      Line("dq " + (Name.empty() ? FormatHex(Value) : Name), At, R.Bytes.subspan(At - R.Start, 8),
           Name.empty() ? "relocated address outside every section" : "relocated");
      At += 8;
      continue;
    }
    // Starting one byte on guarantees progress even when At itself carries a label or a
    // relocation. The run ends at 16 bytes, the next label or the next site: from 0x2000 with a
    // label at 0x2006 it covers 6 bytes.
    uint64_t Stop = At + 1;
    while (Stop < End && Stop - At < kDataBytesPerLine && Labels.count(Stop) == 0 && !IsRelocation(Stop)) Stop++;
    std::span<const uint8_t> Bytes = R.Bytes.subspan(At - R.Start, Stop - At);
    std::string Text = FormatDb(Bytes);
    // No bytes are passed, as the db text already shows them.
    Line(Text, At, {}, "");
    At = Stop;
  }
  // A region that follows directly prints this label itself, so it is written here only when none
  // does.
  if (Labels.count(End) != 0 && EndsDataRegion(End)) Out += LabelName(End) + ":\n";
}

// Reserved space between the labels that fall in it, as ebc-as writes it again.
void Lister::ListZeroFill(const Region &R) {
  Out += "\nsection '.bss' bss\n";
  uint64_t End = R.Start + R.ZeroFill;
  for (uint64_t At = R.Start; At < End;) {
    if (Labels.count(At) != 0) Out += LabelName(At) + ":\n";
    auto Next = Labels.upper_bound(At);
    // The search is for a label beyond At, so an rb covers at least one byte. A fill of 64 bytes
    // at 0x3000 with a label at 0x3010 gives rb 16, the label, then rb 48.
    uint64_t Stop = Next != Labels.end() && *Next < End ? *Next : End;
    Line("rb " + std::to_string(Stop - At), At, {}, "");
    At = Stop;
  }
  if (Labels.count(End) != 0 && EndsDataRegion(End)) Out += LabelName(End) + ":\n";
}

void Lister::Run() {
  Collect();
  PlaceLabels();
  for (const Region &R : Regions) {
    if (R.Code)
      ListCode(R);
    else if (R.ZeroFill != 0)
      ListZeroFill(R);
    else
      ListData(R);
  }
}

}  // namespace

bool DisassembleFile(std::span<const uint8_t> File, const std::string &Name, const ListingOptions &Options,
                     std::string &Listing, std::string &Error) {
  PeFile Pe;
  std::set<uint32_t> NoRelocations;
  if (Options.Raw) {
    Lister L(Options, 0, NoRelocations);
    // The whole file is a single code region, and with HasEntry left false the listing has no
    // entry line.
    L.Regions.push_back({".text", Options.Base, File, true});
    L.Out = "; " + Name + ": " + std::to_string(File.size()) + " bytes of raw EBC code at " + FormatHex(Options.Base) +
            "\n";
    L.Run();
    Listing = L.Out;
    return true;
  }
  if (!ReadPeFile(File, Name, Pe, Error)) return false;
  // ReadPeFile accepts other machine types, so the check for EBC is made here.
  if (Pe.Machine != 0x0EBC) {
    Error = Name + ": COFF header Machine is " + FormatHex(Pe.Machine) + ", not 0xEBC (EBC); use --raw for bare code";
    return false;
  }
  Lister L(Options, Pe.ImageBase, Pe.Relocations);
  char Head[512];
  std::snprintf(Head, sizeof(Head),
                "; %s: PE32+ EBC image, subsystem %u (%s)\n"
                "; image base 0x%llX, size of image 0x%X, section alignment %u, file alignment %u\n"
                "; entry point at RVA 0x%X; %zu DIR64 relocations\n",
                Name.c_str(), Pe.Subsystem, SubsystemName(Pe.Subsystem), static_cast<unsigned long long>(Pe.ImageBase),
                Pe.SizeOfImage, Pe.SectionAlignment, Pe.FileAlignment, Pe.EntryPoint, Pe.Relocations.size());
  L.Out = Head;
  if (Pe.Subsystem == 11 || Pe.Subsystem == 12) {
    L.Out += std::string("; assemble with ebc-as --subsystem ") +
             (Pe.Subsystem == 11 ? "boot-driver" : "runtime-driver") + " for the same image\n";
  }
  for (const PeSection &S : Pe.Sections) {
    std::snprintf(Head, sizeof(Head),
                  "; section %-8s RVA 0x%08X size 0x%08X file offset 0x%08X characteristics 0x%08X%s\n", S.Name.c_str(),
                  S.VirtualAddress, static_cast<unsigned>(S.Bytes.size()), S.RawOffset, S.Characteristics,
                  S.IsRelocations() ? " (written again by the assembler)" : "");
    L.Out += Head;
    if (S.ZeroFill != 0) L.Out += ";   then " + FormatHex(S.ZeroFill) + " bytes of zero fill, listed as '.bss'\n";
    bool Empty = S.Bytes.size() <= 1 && (S.Bytes.empty() || S.Bytes[0] == 0);
    // An image without data still carries a one-byte .data section; the assembler writes
    // it again from nothing.
    if (S.IsRelocations() || (!S.IsCode() && Empty && S.ZeroFill == 0)) continue;
    if (!S.IsCode() && S.ZeroFill != 0) {
      // The assembler's '.bss': zero fill from the next multiple of 32 after the data, which
      // SizeOfInitializedData gives when the bytes after it are that padding.
      std::span<const uint8_t> Data = S.Bytes;
      // The tail is dropped only if it is all zero, so no data is lost. With 512 raw bytes, a
      // SizeOfInitializedData of 500 and 12 zeros after it, the data region is 500 bytes long.
      if (Pe.SizeOfInitializedData < Data.size() &&
          std::all_of(Data.begin() + Pe.SizeOfInitializedData, Data.end(), [](uint8_t B) { return B == 0; }))
        Data = Data.first(Pe.SizeOfInitializedData);
      if (!(Data.size() <= 1 && (Data.empty() || Data[0] == 0))) L.Regions.push_back({S.Name, S.VirtualAddress, Data});
      // Starts after the full raw bytes, not after the shortened Data: at offset 512 in a section
      // of 512 raw bytes, even if its data was cut to 500.
      L.Regions.push_back({".bss", S.VirtualAddress + S.Bytes.size(), {}, false, S.ZeroFill});
      continue;
    }
    L.Regions.push_back({S.Name, S.VirtualAddress, S.Bytes, S.IsCode()});
  }
  for (const std::string &W : Pe.Warnings) L.Out += "; warning: " + W + "\n";
  // An entry point outside the regions is dropped by Want and gets no entry line; the warning
  // below tells the reader instead.
  L.Entry = Pe.EntryPoint;
  L.HasEntry = true;
  if (Pe.SectionAt(Pe.EntryPoint) == nullptr || !Pe.SectionAt(Pe.EntryPoint)->IsCode()) {
    L.Out += "; warning: the entry point lies in no code section\n";
  }
  L.Run();
  Listing = L.Out;
  return true;
}

}  // namespace ebcdis
