/*
 * Turns a machine-level program into assembler text and, on request, records which text lines
 * belong to which source line and function. WriteAssembly prints a header, then each function
 * (ready-made text first, then its instruction list through WriteCode), then initialised data and
 * last zero-filled data. WriteCode takes the name of an instruction from MnemonicOf and its
 * operands from Operand and Index. Line numbers are counted along with the newlines appended, so
 * text added anywhere must be counted too, or the marks after it point at the wrong lines.
 */
#include "tools/ebc-cc/AsmWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace ebccc {
namespace {

std::string Index(const NaturalOffset &O) {
  if (std::optional<ebcnat::NaturalIndex> N = ebcnat::FromSigned(O.Units, O.Constant)) return ebcnat::Text(*N);
  // Parts of two signs fit no field: written as they stand, the assembler refuses them.
  char Text[64];
  // Both parts are printed with an explicit sign, for example (+2,-8).
  std::snprintf(Text, sizeof Text, "(%+lld,%+lld)", static_cast<long long>(O.Units),
                static_cast<long long>(O.Constant));
  return Text;
}

// Gives "R1" for a register, "@R2" for the memory it points to, and adds an index or a bracketed
// immediate where the operand has one, as in "@R2(5)".
std::string Operand(const MOperand &O) {
  std::string Text = (O.Indirect ? "@R" : "R") + std::to_string(O.Reg);
  if (O.Kind == FieldKind::Index) Text += Index(O.Index);
  if (O.Kind == FieldKind::Immediate) Text += "(" + std::to_string(O.Value) + ")";
  return Text;
}

char WidthLetter(unsigned Bits) { return Bits == 8 ? 'b' : Bits == 16 ? 'w' : Bits == 32 ? 'd' : 'q'; }

// "CMPeq" with a size becomes "CMP64eq"; "CMPIeq" becomes "CMPI64weq".
std::string WithSize(const char *Base, size_t Stem, const std::string &Size) {
  // Stem is the number of letters in front of the size: 3 for CMP, 4 for CMPI.
  std::string Name = Base;
  return Name.substr(0, Stem) + Size + Name.substr(Stem);
}

}  // namespace

// The limits are those of signed values: 32767 takes 16 bits, 32768 takes 32.
unsigned ImmediateBits(int64_t Value) {
  if (Value >= INT16_MIN && Value <= INT16_MAX) return 16;
  if (Value >= INT32_MIN && Value <= INT32_MAX) return 32;
  return 64;
}

std::string MnemonicOf(const MInst &I) {
  std::string Size = I.Is64 ? "64" : "32";
  switch (I.Kind) {
    case MKind::Mov: return ebc::Mnemonic(static_cast<uint8_t>(I.Op));
    // The first letter is the width moved, the second that of the immediate: a 64-bit move of 5 is
    // MOVIqw, one of 100000 is MOVIqd.
    case MKind::Movi: return std::string("MOVI") + WidthLetter(I.MoveBits) + WidthLetter(ImmediateBits(I.Imm));
    case MKind::Movin: return IndexFits(I.Nat, 16) ? "MOVInw" : IndexFits(I.Nat, 32) ? "MOVInd" : "MOVInq";
    case MKind::Movrel: return "MOVRELd";
    case MKind::DataOp: return ebc::Mnemonic(static_cast<uint8_t>(I.Op)) + Size;
    case MKind::Cmp: return WithSize(ebc::Mnemonic(static_cast<uint8_t>(I.Op)), 3, Size);
    case MKind::Cmpi:
      // There is no 64-bit immediate form here: anything beyond 16 bits is written as "d", so
      // whoever builds a Cmpi must keep Imm within 32 bits.
      return WithSize(ebc::Mnemonic(static_cast<uint8_t>(I.Op)), 4, Size + (ImmediateBits(I.Imm) == 16 ? "w" : "d"));
    case MKind::Jmp:
    case MKind::Jmp8: {
      std::string Name = I.Kind == MKind::Jmp ? "JMP32" : "JMP8";
      if (I.Cond == ebc::Cond::IfSet) Name += "cs";
      if (I.Cond == ebc::Cond::IfClear) Name += "cc";
      return Name;
    }
    case MKind::Call: return "CALL32";
    case MKind::CallEx: return "CALL32EXa";
    case MKind::Ret: return "RET";
    case MKind::Break: return "BREAK";
    case MKind::Label:
    case MKind::Comment: break;
  }
  return "";
}

unsigned WriteCode(const std::vector<MInst> &Code, const std::vector<std::string> &SourceFiles, std::string &Text,
                   std::vector<SourceMark> &Marks, unsigned &LastLine) {
  unsigned Lines = 0;
  auto Add = [&](const std::string &Line) {
    Text += Line + "\n";
    ++Lines;
  };
  unsigned MarkFile = 0, MarkLine = 0;
  // What the passes put before the first located instruction belongs to its line.
  auto Located = std::find_if(Code.begin(), Code.end(), [](const MInst &I) { return I.SourceLine != 0; });
  for (const MInst &I : Code) {
    const MInst &At = I.SourceLine == 0 && MarkLine == 0 && Located != Code.end() ? *Located : I;
    // A label gets no mark of its own, so the comment line appears after it, in front of the first
    // instruction.
    if (At.SourceLine != 0 && (At.SourceFile != MarkFile || At.SourceLine != MarkLine) && I.Kind != MKind::Label) {
      MarkFile = At.SourceFile, MarkLine = At.SourceLine;
      // File numbers count from 1, with 0 left for "none yet", hence the subtraction.
      const std::string &Path = SourceFiles[MarkFile - 1];
      // Lines does not include the comment line yet; it becomes line Lines + 1.
      Marks.push_back({Lines + 1, MarkFile, MarkLine});
      Add("  ; " + Path.substr(Path.find_last_of('/') + 1) + ":" + std::to_string(MarkLine));
    }
    switch (I.Kind) {
      case MKind::Label: Add(I.Symbol + ":"); continue;
      case MKind::Comment: Add("  ; " + I.Symbol); continue;
      default: break;
    }
    std::string Line = "  " + MnemonicOf(I);
    // Operands start at column 14, or one space after a mnemonic that reaches that far.
    Line.resize(std::max<size_t>(Line.size() + 1, 14), ' ');
    switch (I.Kind) {
      case MKind::Mov:
      case MKind::DataOp:
      case MKind::Cmp: Line += Operand(I.A) + ", " + Operand(I.B); break;
      case MKind::Movi:
      case MKind::Cmpi: Line += Operand(I.A) + ", " + std::to_string(I.Imm); break;
      case MKind::Movin: Line += Operand(I.A) + ", " + Index(I.Nat); break;
      case MKind::Movrel: Line += Operand(I.A) + ", " + I.Symbol + (I.Imm ? " + " + std::to_string(I.Imm) : ""); break;
      case MKind::Jmp:
      case MKind::Jmp8:
      case MKind::Call: Line += I.Symbol; break;
      case MKind::CallEx: Line += Operand(I.A); break;
      case MKind::Break: Line += std::to_string(I.Imm); break;
      default: break;
    }
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    Add(Line);
    // Labels and comments have left the loop body by now, so they do not count as a last
    // instruction.
    LastLine = Lines;
  }
  return Lines;
}

std::string WriteAssembly(const MProgram &Program, SourceMarks *Marks) {
  std::string Text = "; EBC assembly written by ebc-cc\n\nsection '.text' code\nentry " + Program.Entry + "\n";
  // The header above holds four newlines. This number must change with it.
  unsigned Lines = 4;
  for (const MFunction &F : Program.Functions) {
    Text += "\n";
    ++Lines;
    // The blank line is already counted, so the function's first line is Start + 1.
    unsigned Start = Lines;
    std::vector<SourceMark> Local = F.Marks;
    unsigned Last = F.LastLine;
    Text += F.Assembly;
    Lines += static_cast<unsigned>(std::count(F.Assembly.begin(), F.Assembly.end(), '\n'));
    if (!F.Code.empty()) {
      unsigned Before = Lines;
      Lines += WriteCode(F.Code, Program.SourceFiles, Text, Local, Last);
      for (size_t K = F.Marks.size(); K < Local.size(); ++K) Local[K].Line += Before - Start;
      if (Last != F.LastLine) Last += Before - Start;
    }
    if (!Marks) continue;
    Marks->Functions.push_back({F.Name, Start + 1, Start + (Last != 0 ? Last : 1)});
    for (const SourceMark &M : Local) Marks->Marks.push_back({Start + M.Line, M.File, M.SourceLine});
  }
  auto Initialised = [](const MData &D) { return !D.ZeroFill; };
  if (std::any_of(Program.Data.begin(), Program.Data.end(), Initialised)) Text += "\nsection '.data' data\n";
  for (const MData &D : Program.Data) {
    if (D.ZeroFill) continue;
    Text += "\nalign " + std::to_string(D.Align) + "\n" + D.Name + ":\n";
    for (const DataItem &Item : D.Items) {
      // An item is written as one thing only, tested in this order: an address, a run of zeros, or
      // literal bytes.
      if (!Item.AddressOf.empty()) {
        Text += "  dq " + Item.AddressOf + (Item.Addend ? " + " + std::to_string(Item.Addend) : "") + "\n";
        continue;
      }
      if (Item.Zeros != 0) {
        Text += "  rb " + std::to_string(Item.Zeros) + "\n";
        continue;
      }
      for (size_t At = 0; At < Item.Bytes.size(); At += 16) {
        Text += "  db ";
        for (size_t K = At; K < std::min(At + 16, Item.Bytes.size()); ++K) {
          char Hex[8];
          std::snprintf(Hex, sizeof Hex, "%s0x%02X", K == At ? "" : ", ", Item.Bytes[K]);
          Text += Hex;
        }
        Text += "\n";
      }
    }
  }
  // Without zero-filled data, or without data at all, the text ends before the .bss header.
  if (std::all_of(Program.Data.begin(), Program.Data.end(), Initialised)) return Text;
  Text += "\nsection '.bss' bss\n";
  for (const MData &D : Program.Data) {
    if (D.ZeroFill)
      Text += "\nalign " + std::to_string(D.Align) + "\n" + D.Name + ":\n  rb " + std::to_string(D.Size) + "\n";
  }
  return Text;
}

}  // namespace ebccc
