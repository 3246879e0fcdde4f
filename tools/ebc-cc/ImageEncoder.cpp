/*
 * Turns a program of symbolic instructions and data into the contents of an EBC image. Data is
 * laid out first, because a Movrel is encoded differently when its symbol is a data symbol. Code
 * is then encoded through labels created on first mention, and data references in it are left as
 * zeros with a fixup. Once code and data are both complete, the section addresses are taken, the
 * fixups patched, the symbol table filled, and a second walk over the data records its absolute
 * addresses.
 */
#include "tools/ebc-cc/ImageEncoder.h"

#include "tools/ebc-cc/AsmWriter.h"
#include "tools/ebc-cc/CodeGen.h"

namespace ebccc {
namespace {

// An index field holds one sign and two magnitudes, so {-2, -8} becomes NegNat(2, 8). Both parts
// must share a sign: the negation applies to both, and a positive part beside a negative one would
// wrap to a huge unsigned value.
ebc::Field FieldOf(const MOperand &O) {
  if (O.Kind == FieldKind::Immediate) return ebc::Imm(O.Value);
  if (O.Kind == FieldKind::Index) {
    bool Negative = O.Index.Units < 0 || O.Index.Constant < 0;
    uint64_t Units = static_cast<uint64_t>(Negative ? -O.Index.Units : O.Index.Units);
    uint64_t Constant = static_cast<uint64_t>(Negative ? -O.Index.Constant : O.Index.Constant);
    return Negative ? ebc::NegNat(Units, Constant) : ebc::Nat(Units, Constant);
  }
  return {};
}

ebc::Operand OperandOf(const MOperand &O) {
  return O.Indirect ? ebc::At(O.Reg, FieldOf(O)) : ebc::R(O.Reg, FieldOf(O));
}

// A data reference in code, kept until the section addresses are known and its displacement can be
// computed.
struct DataFixup {
  size_t ImmediateEnd;  // code offset just past the 32-bit immediate
  std::string Symbol;
  int64_t Addend;
};

}  // namespace

// Besides bad symbols, throws CompileError for an offset from a code label, an address outside its
// section, and operands the encoder rejects.
EncodedProgram EncodeProgram(const MProgram &Program) {
  EncodedProgram Result;
  ebcimage::EbcImageContents &Image = Result.Image;

  // Data first: symbols get offsets within .data.
  std::map<std::string, uint32_t> DataOffsets;
  // Align must be non-zero. With 13 bytes placed and an alignment of 8, three zero bytes are added
  // and the symbol starts at 16.
  for (const MData &D : Program.Data) {
    while (Image.Data.size() % D.Align) Image.Data.push_back(0);
    if (!DataOffsets.emplace(D.Name, static_cast<uint32_t>(Image.Data.size())).second)
      throw CompileError("ebc-cc: duplicate symbol '" + D.Name + "'");
    for (const DataItem &Item : D.Items) {
      if (Item.AddressOf.empty()) {
        Image.Data.insert(Image.Data.end(), Item.Bytes.begin(), Item.Bytes.end());
      } else {
        // Holds the place of an absolute address, which is recorded in Image.Addresses further
        // down.
        Image.Data.insert(Image.Data.end(), 8, 0);
      }
    }
  }

  ebc::Program P;
  std::map<std::string, ebc::Label> Labels;
  std::map<std::string, bool> Bound;
  // Creating the label at first mention lets a jump or call precede its target; Bound tracks which
  // names were really defined.
  auto LabelOf = [&](const std::string &Name) {
    auto It = Labels.find(Name);
    if (It == Labels.end()) It = Labels.emplace(Name, P.NewLabel()).first;
    return It->second;
  };
  std::vector<DataFixup> Fixups;
  try {
    for (const MFunction &F : Program.Functions)
      for (const MInst &I : F.Code) {
        switch (I.Kind) {
          case MKind::Label:
            if (Bound[I.Symbol]) throw CompileError("ebc-cc: duplicate symbol '" + I.Symbol + "'");
            Bound[I.Symbol] = true;
            P.Bind(LabelOf(I.Symbol));
            break;
          case MKind::Comment:
            break;
          case MKind::Mov:
            P.Mov(I.Op, OperandOf(I.A), OperandOf(I.B));
            break;
          case MKind::Movi:
            P.Movi(I.MoveBits, OperandOf(I.A), I.Imm, ImmediateBits(I.Imm));
            break;
          case MKind::Movin: {
            bool Negative = I.Nat.Units < 0 || I.Nat.Constant < 0;
            ebc::Natural N{static_cast<uint64_t>(Negative ? -I.Nat.Units : I.Nat.Units),
                           static_cast<uint64_t>(Negative ? -I.Nat.Constant : I.Nat.Constant), Negative};
            // Picks the narrowest width that fits. One unit plus 8 bytes fits 16 bits, which leave
            // 10 for the constant; one unit plus 2000 exceeds 1023 and takes 32.
            P.Movin(OperandOf(I.A), N, IndexFits(I.Nat, 16) ? 16 : IndexFits(I.Nat, 32) ? 32 : 64);
            break;
          }
          case MKind::Movrel:
            if (DataOffsets.count(I.Symbol)) {
              // The width is fixed at 32 bits because the patch below overwrites exactly the four
              // bytes that end at P.Size().
              P.Movrel(OperandOf(I.A), 0, 32);
              Fixups.push_back({P.Size(), I.Symbol, I.Imm});
            } else {
              if (I.Imm) throw CompileError("ebc-cc: an offset from the code label '" + I.Symbol + "'");
              P.Movrel(OperandOf(I.A), LabelOf(I.Symbol));
            }
            break;
          case MKind::DataOp:
            P.DataOp(I.Op, I.Is64, OperandOf(I.A), OperandOf(I.B));
            break;
          case MKind::Cmp:
            P.Cmp(I.Op, I.Is64, I.A.Reg, OperandOf(I.B));
            break;
          case MKind::Cmpi:
            // CMPI has only 16-bit and 32-bit immediates, so any other width is passed as 32.
            P.Cmpi(I.Op, I.Is64, OperandOf(I.A), I.Imm, ImmediateBits(I.Imm) == 16 ? 16 : 32);
            break;
          case MKind::Jmp:
            P.Jmp(I.Cond, LabelOf(I.Symbol));
            break;
          case MKind::Jmp8:
            P.Jmp8(I.Cond, LabelOf(I.Symbol));
            break;
          case MKind::Call:
            P.Call(LabelOf(I.Symbol));
            break;
          case MKind::CallEx:
            P.Call32(ebc::R(I.A.Reg), /*Relative=*/false, /*Native=*/true);
            break;
          case MKind::Ret:
            P.Ret();
            break;
          case MKind::Break:
            P.Break(static_cast<uint8_t>(I.Imm));
            break;
        }
      }
    // Labels also holds names that were only referred to; those have no true entry in Bound.
    for (const auto &[Name, L] : Labels)
      if (!Bound[Name]) throw CompileError("ebc-cc: undefined symbol '" + Name + "'");
    Image.Code = P.Finish();
  } catch (const std::invalid_argument &Error) {
    throw CompileError(std::string("ebc-cc: internal encoding error: ") + Error.what());
  }

  uint32_t TextRva = ebcimage::SectionRva(Image, ebcimage::Section::Text);
  uint32_t DataRva = ebcimage::SectionRva(Image, ebcimage::Section::Data);
  for (const DataFixup &Fix : Fixups) {
    // The displacement counts from the end of the instruction. With text at 0x1000, data at
    // 0x3000, ImmediateEnd 0x20, symbol offset 0x10 and addend 4, it is 0x3014 - 0x1020 = 0x1FF4,
    // stored low byte first.
    int64_t Target = static_cast<int64_t>(DataRva) + DataOffsets.at(Fix.Symbol) + Fix.Addend;
    int64_t Next = static_cast<int64_t>(TextRva) + static_cast<int64_t>(Fix.ImmediateEnd);
    uint32_t Value = static_cast<uint32_t>(static_cast<int32_t>(Target - Next));
    for (unsigned K = 0; K < 4; ++K) Image.Code[Fix.ImmediateEnd - 4 + K] = static_cast<uint8_t>(Value >> (8 * K));
  }
  for (const auto &[Name, L] : Labels) Result.Symbols[Name] = TextRva + static_cast<uint32_t>(P.Offset(L));
  for (const auto &[Name, Offset] : DataOffsets) Result.Symbols[Name] = DataRva + Offset;

  // Absolute addresses held in data.
  uint32_t Offset = 0;
  // Repeats the padding and item sizes of the first walk, so Offset matches the position in
  // Image.Data. A layout change in one loop must be made in both.
  for (const MData &D : Program.Data) {
    while (Offset % D.Align) ++Offset;
    for (const DataItem &Item : D.Items) {
      if (Item.AddressOf.empty()) {
        Offset += static_cast<uint32_t>(Item.Bytes.size());
        continue;
      }
      int64_t Target;
      ebcimage::Section Where;
      if (auto It = DataOffsets.find(Item.AddressOf); It != DataOffsets.end()) {
        Where = ebcimage::Section::Data;
        Target = It->second + Item.Addend;
      } else if (auto L = Labels.find(Item.AddressOf); L != Labels.end()) {
        Where = ebcimage::Section::Text;
        Target = static_cast<int64_t>(P.Offset(L->second)) + Item.Addend;
      } else {
        throw CompileError("ebc-cc: undefined symbol '" + Item.AddressOf + "'");
      }
      // The writer fills in the section's address; the addend may point past its end.
      if (Target < 0 || static_cast<uint64_t>(Target) > (Where == ebcimage::Section::Data ? Image.Data.size() : Image.Code.size()))
        throw CompileError("ebc-cc: the address '" + Item.AddressOf + "' plus " + std::to_string(Item.Addend) +
                           " lies outside its section");
      Image.Addresses.push_back({ebcimage::Section::Data, Offset, Where, static_cast<uint32_t>(Target)});
      Offset += 8;
    }
  }
  Image.EntryOffset = static_cast<uint32_t>(P.Offset(LabelOf(Program.Entry)));
  return Result;
}

}  // namespace ebccc
